// How well the bot plays, as one skill value from 0 (a harmless beginner: a shaky hand that rarely
// lets go, no lead, no wind, never dodges) to 1 (the hard level). Easy, normal and hard are fixed
// points on it; between the points every tuning value (aim error, settling, reaction, throw rate,
// lead, wind, dodging) is interpolated, so a small step of skill is a small change of play.
//
// The curve: the embedded bot moves its skill with the player's own results against it, up after a
// player's win and down after a loss, in small steps within [0, 1]. A pinned level (--bot-level,
// the settings file's "bot_level") has no curve.
#pragma once

#include <string>

namespace torvane {

// Easy loses most matches to a person who aims roughly; normal is a fair match for a regular
// player; hard punishes a duellist who stands still.
enum class botlevel { easy, normal, hard };
const char* botlevelname(botlevel l);
// "easy", "normal" or "hard"; false for anything else.
bool parsebotlevel(const std::string& text, botlevel& out);

namespace botskill {

constexpr float beginner = 0.f;
constexpr float easy = 0.3f;
constexpr float normal = 0.6f;
constexpr float hard = 1.f;

float of(botlevel l);
// Clamped to [beginner, hard]; anything not a number is the beginner.
float clamp(float skill);
// The level a player reads on the versus card: 1 to 10 (easy 3, normal 6, hard 10).
int shown(float skill);
// The bot's name on the versus card and the duel's name plate: "BOT · LEVEL 3".
std::string displayname(float skill);

}  // namespace botskill

// The embedded bot's curve. Measured with bench_bot_levels' curve mode (docs/architecture.md).
struct botcurve {
    float start = 0.4f;  // a newcomer's first match
    float up = 0.06f;    // after a player's win
    float down = 0.06f;  // after a player's loss
    // The skill after a match the bot ended with `botoutcome` ("won", "lost", "draw",
    // "noconnection", "disconnected"): the bot's loss is the player's win. Only a decided match
    // moves it; a draw or a broken connection leaves it where it was.
    float next(float skill, const std::string& botoutcome) const;
};

}  // namespace torvane
