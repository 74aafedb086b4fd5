#include "bot/botlevel.h"

#include <algorithm>
#include <cmath>

#include "bot/bot.h"

namespace torvane {

namespace {

// The tuning a skill sets; every other field of botconfig stays as the caller had it.
struct tuning {
    float skill;
    float starterror, settlederror, settletime, wanderseconds, turnspeed, lead, windsense, minaimtime,
        aimtolerance, dodgechance, reactionseconds, throwhesitation;
};

// The fixed points, in order of skill. Normal is botconfig's own defaults.
constexpr tuning points[] = {
    // The beginner: a hand that wanders far and settles late, no lead, blind to the wind, long
    // waits before a throw, never steps out of the way.
    {botskill::beginner, 14.f, 8.f, 3.5f, 0.6f, 50.f, 0.f, 0.f, 2.f, 1.2f, 0.f, 2.f, 4.f},
    // Easy: a shaky hand that settles slowly, little lead or wind allowance, slow to take a shot,
    // rarely steps out of the way.
    {botskill::easy, 8.f, 3.8f, 2.5f, 0.5f, 80.f, 0.15f, 0.2f, 1.3f, 0.8f, 0.1f, 1.4f, 1.6f},
    {botskill::normal, 5.f, 2.f, 1.5f, 0.35f, 150.f, 0.5f, 0.6f, 0.6f, 0.4f, 0.45f, 0.8f, 0.3f},
    {botskill::hard, 3.5f, 1.2f, 1.f, 0.35f, 220.f, 0.8f, 0.9f, 0.4f, 0.4f, 0.65f, 0.5f, 0.1f},
};

// (1 - t) a + t b gives a at t = 0 and b at t = 1 exactly, so a fixed point is its level.
float mix(float a, float b, float t) {
    return (1.f - t) * a + t * b;
}

}  // namespace

const char* botlevelname(botlevel l) {
    switch (l) {
        case botlevel::easy: return "easy";
        case botlevel::hard: return "hard";
        default: return "normal";
    }
}

bool parsebotlevel(const std::string& text, botlevel& out) {
    for (botlevel l : {botlevel::easy, botlevel::normal, botlevel::hard})
        if (text == botlevelname(l)) {
            out = l;
            return true;
        }
    return false;
}

namespace botskill {

float of(botlevel l) {
    switch (l) {
        case botlevel::easy: return easy;
        case botlevel::hard: return hard;
        default: return normal;
    }
}

float clamp(float skill) {
    if (!(skill >= beginner)) return beginner;  // NaN too
    return std::min(skill, hard);
}

int shown(float skill) {
    return std::clamp(static_cast<int>(std::lround(clamp(skill) * 10.f)), 1, 10);
}

std::string displayname(float skill) {
    return "BOT \u00b7 LEVEL " + std::to_string(shown(skill));
}

}  // namespace botskill

float botcurve::next(float skill, const std::string& botoutcome) const {
    skill = botskill::clamp(skill);
    if (botoutcome == "lost") return botskill::clamp(skill + up);
    if (botoutcome == "won") return botskill::clamp(skill - down);
    return skill;
}

void botconfig::setskill(float skill) {
    skill = botskill::clamp(skill);
    size_t i = 0;
    while (i + 2 < std::size(points) && skill > points[i + 1].skill) ++i;
    const tuning& a = points[i];
    const tuning& b = points[i + 1];
    const float t = std::clamp((skill - a.skill) / (b.skill - a.skill), 0.f, 1.f);
    starterror = mix(a.starterror, b.starterror, t);
    settlederror = mix(a.settlederror, b.settlederror, t);
    settletime = mix(a.settletime, b.settletime, t);
    wanderseconds = mix(a.wanderseconds, b.wanderseconds, t);
    turnspeed = mix(a.turnspeed, b.turnspeed, t);
    lead = mix(a.lead, b.lead, t);
    windsense = mix(a.windsense, b.windsense, t);
    minaimtime = mix(a.minaimtime, b.minaimtime, t);
    aimtolerance = mix(a.aimtolerance, b.aimtolerance, t);
    dodgechance = mix(a.dodgechance, b.dodgechance, t);
    reactionseconds = mix(a.reactionseconds, b.reactionseconds, t);
    throwhesitation = mix(a.throwhesitation, b.throwhesitation, t);
}

}  // namespace torvane
