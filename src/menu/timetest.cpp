/*
 * Start creates the web client and then the routine that uses it, update polls the client so the
 * request can move on, and gettime waits for the answer and writes the lines that describe makes
 * of it.
 */
#include "menu/timetest.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>

#include "menu/gametimer.h"
#include "services/backend/settings.h"
#include "services/backend/web_client.h"

namespace torvane {

timetest::timetest() = default;
timetest::~timetest() = default;

std::array<std::string, 3> timetest::describe(int t) {
    // Widened before subtracting, so a very low t cannot overflow an int.
    const int64_t moment = int64_t{t} - shift;
    const std::time_t tt = static_cast<std::time_t>(moment);
    std::tm parts{};
    gmtime_r(&tt, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    // The remainder is made non-negative for moments before 1970: t = 0 gives -28800, 57600
    // seconds into its day, so 28800 are left, "08:00:00". Exactly at midnight a whole day is
    // left, "24:00:00".
    const int64_t intoday = ((moment % 86400) + 86400) % 86400;
    const int64_t left = 86400 - intoday;
    char span[32];
    std::snprintf(span, sizeof span, "%02lld:%02lld:%02lld", static_cast<long long>(left / 3600),
                  static_cast<long long>(left / 60 % 60), static_cast<long long>(left % 60));
    return {stamp, std::to_string(left), span};
}

void timetest::start() {
    if (timeaddress.empty()) {
        auto* s = owner_game().service<services::settings>();
        timeaddress = s ? s->time_url() : services::settings{}.time_url();
    }
    web_ = std::make_unique<services::web_client>();
    start_routine("gettime", gettime());
}

void timetest::update() {
    if (web_) web_->poll();
}

engine::routine timetest::gettime() {
    // The outer optional says that an answer arrived, the inner one whether it held a time. The
    // error callback therefore stores an empty inner value; clearing the outer one would leave the
    // routine waiting.
    auto answer = std::make_shared<std::optional<std::optional<int>>>();
    web_->get_text(
        timeaddress, [answer](const std::string& body) { *answer = gametimer::parsetime(body); },
        [answer](const std::string&) { *answer = std::optional<int>{}; });
    const auto* arrived = answer.get();
    co_await engine::wait_until([arrived] { return arrived->has_value(); });
    if (!**answer) co_return;
    for (const auto& line : describe(***answer)) {
        if (console) {
            console(line);
        } else {
            std::cerr << line << "\n";
        }
    }
}

}  // namespace torvane
