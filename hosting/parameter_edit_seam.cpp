#include "hosting/parameter_values.hpp"

namespace velkaphon::rack {

// Alone in its file, so that a test's own definition replaces it.
void parameterEditStored() noexcept {}
void parameterEditPublished() noexcept {}

} // namespace velkaphon::rack
