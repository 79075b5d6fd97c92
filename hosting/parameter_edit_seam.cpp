#include "hosting/parameter_values.hpp"

namespace velkaphon::rack {

// Alone in their file, so that a test's own definitions replace both.
void parameterEditStored() noexcept {}
void parameterEditPublished() noexcept {}

} // namespace velkaphon::rack
