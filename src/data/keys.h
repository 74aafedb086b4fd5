// Every key the game keeps in the local store, with its type and what it reads while absent.
//
// A key is a small value object: `keys::gold.set(12)`, `keys::owned(3).get()`. Reads and writes go to
// the current game's store unless one is passed. Composed keys are a fixed word followed directly by
// a decimal index ("owned" + 3 -> "owned3"), built by the functions at the end.
#pragma once

#include <string>

#include "engine/game.h"
#include "engine/store.h"

namespace torvane::keys {

inline engine::store& current_store() {
    return engine::the_game().store();
}

struct int_key {
    std::string name;
    int absent = 0;

    int get(const engine::store& s) const { return s.get_int(name, absent); }
    void set(engine::store& s, int v) const { s.set_int(name, v); }
    bool has(const engine::store& s) const { return s.has_key(name); }
    // The stored value is exactly 1 (how the game tests its flags kept as ints).
    bool holds_one(const engine::store& s) const { return s.has_key(name) && s.get_int(name) == 1; }

    int get() const { return get(current_store()); }
    void set(int v) const { set(current_store(), v); }
    bool has() const { return has(current_store()); }
    bool holds_one() const { return holds_one(current_store()); }
};

// Only whether it exists is tested; it is always written as 1.
struct presence_key {
    std::string name;

    bool has(const engine::store& s) const { return s.has_key(name); }
    void mark(engine::store& s) const { s.set_int(name, 1); }
    bool holds_one(const engine::store& s) const { return s.has_key(name) && s.get_int(name) == 1; }

    bool has() const { return has(current_store()); }
    void mark() const { mark(current_store()); }
    bool holds_one() const { return holds_one(current_store()); }
};

struct float_key {
    std::string name;
    float absent = 0.f;

    float get(const engine::store& s) const { return s.get_float(name, absent); }
    void set(engine::store& s, float v) const { s.set_float(name, v); }
    bool has(const engine::store& s) const { return s.has_key(name); }

    float get() const { return get(current_store()); }
    void set(float v) const { set(current_store(), v); }
    bool has() const { return has(current_store()); }
};

struct string_key {
    std::string name;
    std::string absent;

    std::string get(const engine::store& s) const { return s.get_string(name, absent); }
    void set(engine::store& s, const std::string& v) const { s.set_string(name, v); }
    bool has(const engine::store& s) const { return s.has_key(name); }

    std::string get() const { return get(current_store()); }
    void set(const std::string& v) const { set(current_store(), v); }
    bool has() const { return has(current_store()); }
};

// ---- the trusted clock and the chests ----
inline const int_key stamptime{"stamptime"};          // seconds since 1970-01-01 on the trusted clock
inline const int_key curtime{"curtime"};              // trusted-clock second at which the free chest is ready
inline const int_key chestdaytimer{"chestdaytimer"};  // shifted time at which the combat chest's day ends
inline const int_key dailychestlimitcount{"dailychestlimitcount"};
inline const int_key golddaytimer{"golddaytimer"};  // also tested for presence: absent until the first win
inline const int_key dailygoldlimitcount{"dailygoldlimitcount"};

// ---- mirrors and progress ----
inline const int_key gold{"gold"};      // written on every change, read by nothing
inline const int_key rating{"rating"};  // written on every change, read by nothing
inline const int_key quarryopened{"quarryopened"};
inline const presence_key quarryunlocked{"quarryunlocked"};
inline const int_key currentknife{"currentknife"};
inline const int_key unlockedlevel{"unlockedlevel"};  // never written
inline const int_key emblemlevel{"emblemlevel"};      // never written
inline const int_key wincount{"wincount"};
inline const int_key gamecontinues{"gamecontinues"};
inline const int_key winopenreviewcount{"winopenreviewcount"};
inline const presence_key androidreviewed{"androidreviewed"};
inline const int_key reviewprompted{"reviewprompted"};  // the win count at which the review was last asked

// ---- emblem milestones ----
inline const presence_key win5{"win5"};
inline const presence_key win10{"win10"};
inline const presence_key win20{"win20"};
inline const presence_key rating1000{"1000rating"};
inline const presence_key rating2500{"2500rating"};
inline const presence_key allknifes{"allknifes"};

// ---- settings ----
inline const float_key sensitivity{"sensitivity"};  // aim factor = value / 5 + 1
inline const int_key sound{"sound"};                // 1 = sound effects off
inline const int_key music{"music"};                // 1 = music off
inline const int_key recording{"recording"};        // 1 = gameplay recording on
inline const int_key practicebest{"practicebest"};  // the practice range's best session score (0 before one)

// ---- account ----
inline const presence_key loggedinfirsttime{"loggedinfirsttime"};
inline const presence_key tutorialopened{"tutorialopened"};
inline const string_key customid{"customid"};
inline const string_key version{"version"};

// ---- the embedded bot's own store (its data folder, never the player's) ----
inline const int_key botmatches{"botmatches"};  // matches it finished against the player
inline const float_key botskill{"botskill"};    // its skill on the curve (bot/botlevel.h)

// ---- composed keys: word + decimal index, no separator, no leading zeros ----
inline std::string composed(const char* word, int index) {
    return word + std::to_string(index);
}
inline int_key owned(int knife) {
    return {composed("owned", knife)};
}  // bought on this device
inline int_key unlocked(int knife) {
    return {composed("unlocked", knife)};
}  // never written
inline presence_key knifeunlocked(int knife) {
    return {composed("knifeunlocked", knife)};
}  // banner shown
inline presence_key emblem(int number) {
    return {composed("emblem", number)};
}  // unlocked on this device

}  // namespace torvane::keys
