#include "presentation/winui.h"

namespace torvane {

void winui::won() {
    ++opened;
    start_routine("sequence", sequence());
}

engine::routine winui::sequence() {
    co_return;
}

}  // namespace torvane
