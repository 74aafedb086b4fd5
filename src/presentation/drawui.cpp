#include "presentation/drawui.h"

namespace torvane {

void drawui::draw() {
    ++opened;
    start_routine("sequence", sequence());
}

engine::routine drawui::sequence() {
    co_return;
}

}  // namespace torvane
