// Stands in for the generated table of the embedded front end where no page was built
// (unit-test builds): the table is empty.
#include <span>

#include "shell/app_setup.hpp"

namespace wug {
std::span<const shell::EmbeddedAsset> embedded_assets() { return {}; }
}  // namespace wug
