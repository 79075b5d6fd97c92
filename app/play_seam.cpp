#include "app/rack_application.hpp"

namespace velkaphon::rack {

// Alone in its file, so that a test's own definition replaces it.
void playFlagStored() noexcept {}

} // namespace velkaphon::rack
