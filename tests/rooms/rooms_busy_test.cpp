// What the room server reports as its own processor time when a game serves it between frames of
// its own on the same thread.
#include <gtest/gtest.h>

#include <ctime>

#include "room_harness.h"

namespace rooms_test {
namespace {

double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

TEST(room_busy, the_callers_own_work_between_service_rounds_is_not_counted) {
    room_harness h;
    ASSERT_TRUE(h.started());
    auto& a = h.add_client();
    auto& b = h.add_client();
    ASSERT_TRUE(h.connect(a));
    ASSERT_TRUE(h.connect(b));
    double busy0 = h.server().busy_seconds(), cpu0 = thread_seconds();
    // Long enough to close at least one window of the once-a-second processor clock read.
    for (int frame = 0; thread_seconds() - cpu0 < 1.6 && frame < 100000; ++frame) {
        double until = thread_seconds() + 0.004;  // the game's frame
        while (thread_seconds() < until) {
        }
        h.advance(1.0 / 60);
    }
    double busy = h.server().busy_seconds() - busy0, cpu = thread_seconds() - cpu0;
    EXPECT_GT(busy, 0.0);
    EXPECT_LT(busy, 0.5 * cpu) << "busy " << busy << " s of " << cpu << " s on the thread";
}

}  // namespace
}  // namespace rooms_test
