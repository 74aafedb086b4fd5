#include "menu/gametimer.h"

#include <algorithm>
#include <charconv>

#include "data/keys.h"
#include "services/backend/settings.h"
#include "services/backend/web_client.h"
#include "support/log.h"

namespace torvane {

gametimer::gametimer() = default;
gametimer::~gametimer() = default;

void gametimer::awake() {
    if (!claim_singleton<gametimer>()) {
        engine::destroy(&obj());
        return;
    }
    obj().dont_destroy_on_load();
    if (timeaddress.empty()) {
        auto* s = owner_game().service<services::settings>();
        timeaddress = s ? s->time_url() : services::settings{}.time_url();
    }
    web_ = std::make_unique<services::web_client>();
}

void gametimer::start() {
    recompute();
    startgettime();
    start_routine("increasestamptime", increasestamptime());
}

void gametimer::update() {
    if (web_) web_->poll();
}

std::optional<int> gametimer::parsetime(std::string_view body) {
    if (body.empty() || body.size() > 10) return std::nullopt;
    for (char c : body)
        if (c < '0' || c > '9') return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec != std::errc{} || end != body.data() + body.size()) return std::nullopt;
    if (v <= 0 || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
}

void gametimer::updatetime() {
    auto& s = owner_game().store();
    keys::curtime.set(s, keys::stamptime.get(s) + waitingtime);
    recompute();
}

void gametimer::recompute() {
    auto& s = owner_game().store();
    // In 64 bits: a "curtime" from the cloud may be anything.
    const int64_t left = int64_t{keys::curtime.get(s)} - keys::stamptime.get(s);
    curtime = static_cast<int>(std::clamp<int64_t>(left, 0, maxcooldown));
}

void gametimer::startgettime() {
    stop_routine("gettime");
    waiting_ = false;
    start_routine("gettime", gettime());
}

engine::routine gametimer::gettime() {
    double pause = firstretry;
    for (;;) {
        // An answer to a fetch that was stopped (a newer one started) is dropped by its serial.
        const uint64_t serial = ++fetchserial_;
        auto answer = std::make_shared<std::optional<std::optional<int>>>();
        web_->get_text(
            timeaddress,
            [this, serial, answer](const std::string& body) {
                if (serial == fetchserial_) *answer = parsetime(body);
            },
            [this, serial, answer](const std::string&) {
                if (serial == fetchserial_) *answer = std::optional<int>{};
            });
        // The condition sees the answer through a plain pointer: it is only asked while this frame
        // is alive, and a capture that owns something does not survive GCC's co_await temporaries.
        const auto* arrived = answer.get();
        waiting_ = true;
        co_await engine::wait_until([arrived] { return arrived->has_value(); });
        waiting_ = false;

        auto& s = owner_game().store();
        if (const std::optional<int> t = **answer) {
            keys::stamptime.set(s, *t);
            timeknown_ = true;
            log::post("Timer; Got time");
            // The first ready time is set from a trusted answer only: from a stale or zero clock
            // a new player's first chest would be ready at once or far too late.
            if (!keys::curtime.has(s)) keys::curtime.set(s, *t + firstchestdelay);
            recompute();
            co_return;
        }
        log::post("Timer; Failed getting time");
        if (timeknown_) co_return;  // the clock goes on from its value until the next start or focus
        co_await engine::wait(pause);
        pause = std::min(pause * 2, maxretry);
    }
}

engine::routine gametimer::increasestamptime() {
    // Deadlines one second apart, so the frames that end each wait do not add up to a clock that
    // falls behind.
    double next = owner_game().time();
    for (;;) {
        next += 1;
        co_await engine::wait(next - owner_game().time());
        auto& s = owner_game().store();
        keys::stamptime.set(s, keys::stamptime.get(s) + 1);
        recompute();
    }
}

void gametimer::on_focus(bool focused) {
    start_routine("focusroutine", focusroutine(focused));
}

engine::routine gametimer::focusroutine(bool focused) {
    co_await engine::next_frame();
    if (!focused) co_return;
    log::post("Timer; Game resumed");
    startgettime();
}

}  // namespace torvane
