#include "app/server_parts.h"

namespace app {

// The room service is not built yet.
std::unique_ptr<server_part> make_rooms_part(const server_options&) { return nullptr; }

}  // namespace app
