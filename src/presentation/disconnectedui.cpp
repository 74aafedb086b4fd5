#include "presentation/disconnectedui.h"

namespace torvane {

void disconnectedui::disconnected() {
    ++opened;
    start_routine("sequence", sequence());
}

engine::routine disconnectedui::sequence() {
    co_return;
}

}  // namespace torvane
