#include "app/server_parts.h"

namespace app {

// The title backend is not built yet.
std::unique_ptr<server_part> make_backend_part(const server_options&) { return nullptr; }
std::optional<int> run_backend_command(const server_options&) { return std::nullopt; }

}  // namespace app
