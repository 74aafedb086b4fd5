#include "presentation/noconnectionui.h"

namespace torvane {

void noconnectionui::disconnected() {
    ++opened;
    start_routine("sequence", sequence());
}

engine::routine noconnectionui::sequence() {
    co_return;
}

}  // namespace torvane
