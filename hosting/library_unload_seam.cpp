#include "hosting/library_unloads.hpp"

namespace velkaphon::rack {

// Alone in its file, so that a test's own definition replaces it.
void libraryUnloadAwaited() noexcept {}

} // namespace velkaphon::rack
