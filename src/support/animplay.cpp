/*
 * Runs one routine from start that walks the clip names in order, playing and stopping each one
 * and tracing every step to stderr.
 */
#include "support/animplay.h"

#include <cstdio>

#include "anim/animator.h"

namespace torvane {

namespace {
void debugoutput(const std::string& s) {
    std::fprintf(stderr, "%s\n", s.c_str());
    std::fflush(stderr);
}
}  // namespace

void animplay::start() { start_routine("playall", playall()); }

engine::routine animplay::playall() {
    debugoutput("started");
    co_await engine::wait(1);
    auto names = animations;  // the list may be edited while it plays
    for (const auto& name : names) {
        auto* a = obj().get_in_children<engine::animator>();
        debugoutput("playing" + name);
        if (a) a->play(name);
        co_await engine::wait(2);
        // The animator is looked up afresh because the one found before the wait may be gone by
        // now.
        if ((a = obj().get_in_children<engine::animator>())) a->stop();
        debugoutput("stopped" + name);
        co_await engine::wait(1);
    }
}

}  // namespace torvane
