#include "presentation/loseui.h"

namespace torvane {

void loseui::lost() {
    ++opened;
    start_routine("sequence", sequence());
}

engine::routine loseui::sequence() {
    co_return;
}

}  // namespace torvane
