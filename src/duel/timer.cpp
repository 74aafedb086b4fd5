/*
 * Counts a match down and hands over to the manager at zero. starttimer turns time into an end
 * moment and starts timerroutine, which recomputes the rest from sharedclock at each wake-up, so
 * late wake-ups add no drift. Under ten seconds it starts the warning, once.
 */
#include "duel/timer.h"

#include <cmath>
#include <cstdio>

#include "duel/manager.h"
#include "duel/uimanager.h"
#include "engine/tween.h"
#include "services/network/network.h"

namespace torvane {

double timer::sharedclock() {
    if (auto* n = services::network::ins()) return n->time();
    return engine::game_time();
}

// For example, 125.9 gives 2 minutes and 125 % 60 = 5 seconds, shown as 2:05.
std::string timer::clocktext(double r) {
    // Minutes from a single-precision division, seconds truncated then taken modulo 60.
    int minutes = static_cast<int>(std::floor(static_cast<float>(r) / 60.f));
    long long seconds = static_cast<long long>(std::trunc(r)) % 60;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02lld", minutes, seconds);
    return buf;
}

void timer::starttimer() {
    // A length of 120 at clock 1000 becomes 1120; a second call would add the clock again.
    time = time + sharedclock();
    start_routine("timerroutine", timerroutine());
}

void timer::stoptimer() {
    stop_routine("timerroutine");
}

engine::routine timer::timerroutine() {
    auto* ui = uimanager::ins();
    while (true) {
        double r = time - sharedclock();
        if (r <= 0) break;
        if (ui) ui->timertext.text = clocktext(r);
        if (r < 10 && !timedecrease) {
            timedecrease = true;
            if (ui) {
                ui->timerbackgroundimage.sprite = ui->timerbackgroundsprite;
                hudtext* t = &ui->timertext;
                engine::tweens::value(t, t->color.a, 0.3f, 0.5f, [t](float a) {
                    t->color.a = a;
                }).set_loop_ping_pong(-1);
            }
        }
        co_await engine::wait(0.1);
    }
    // The fade is stopped first, or it could overwrite the restored alpha.
    if (ui) {
        engine::tweens::stop(&ui->timertext);
        ui->timertext.color = {1, 1, 1, 1};
    }
    if (auto* m = manager::ins()) m->timefinished();
}

}  // namespace torvane
