// An opponent that plays a headless game through the inputs a person uses: buttons pressed through
// the UI system in the menu and on the result screen, the mouse axes (or the drag panel and the
// HUD's buttons on a phone platform) and the keys space, A and D in the duel. It reads the scene as
// a player reads the screen: where the opponent stands, whether the knife is back in the hand,
// a knife flying at it, the wind sign.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "bot/botlevel.h"
#include "engine/game.h"
#include "engine/math.h"

namespace torvane {

class player;

// What the bot searches for when its gate opens.
struct botsearch {
    int level = 1;    // the map's scene index
    int rating = -1;  // when set, the bot takes this rating so that it searches in that bucket
};

struct botconfig {
    // Aim error, degrees of look (one standard deviation per axis): when an aim begins, and what
    // it shrinks toward as the bot keeps aiming at a target that stays put.
    float starterror = 5.f;
    float settlederror = 2.0f;
    float settletime = 1.5f;  // seconds for the error's excess to shrink to a third
    // A new aim point is picked this often (the hand's wander).
    float wanderseconds = 0.35f;
    float turnspeed = 150.f;       // degrees per second the hand turns at most
    float lead = 0.5f;             // share of a moving target's flight-time travel aimed ahead
    float windsense = 0.6f;        // share of the wind's drift it allows for
    float minaimtime = 0.6f;       // seconds on a target before the first throw at it
    float aimtolerance = 0.4f;     // degrees between look and intended aim to let go
    float stepchance = 0.06f;      // per second: a step now and then
    float dodgechance = 0.45f;     // a knife flying at it: chance to step away (once per knife)
    float reactionseconds = 0.8f;  // before pressing a menu or result button
    // Seconds, on average, the knife stays in the hand once it is ready and the aim is on.
    float throwhesitation = 0.3f;
    float patience = 10.f;         // seconds alone in a room before it searches afresh (about)
    bool throws = true;
    bool steps = true;
    bool playagain = true;
    // The tuning of a skill (botlevel.h: aim, reaction, throw rate, lead, wind, dodging) or of a
    // level, one of its fixed points; the flags, the step rate and the gate stay as they are.
    void setskill(float skill);
    void setlevel(botlevel l) { setskill(botskill::of(l)); }
    static botconfig of(botlevel l) {
        botconfig c;
        c.setlevel(l);
        return c;
    }

    // Null: search at once on the first map. Otherwise asked every frame in the menu; the bot
    // presses play when it says true, on the map it names.
    std::function<bool(botsearch&)> gate;
};

class bot {
  public:
    enum class phase { waiting, menu, searching, duel, result };

    bot(engine::game& g, botconfig config = {});
    ~bot();
    bot(const bot&) = delete;
    bot& operator=(const bot&) = delete;

    botconfig config;

    phase current() const { return phase_; }
    // Knives thrown and hits seen on the opponent's health, over every match so far.
    int throws() const { return throws_; }
    int hits() const { return hits_; }
    int matches() const { return matches_; }      // duels that reached a result screen
    int okpresses() const { return okpresses_; }  // result screens left with OK
    int steps() const { return steps_; }
    // How the last match ended here ("won", "lost", "draw", "noconnection", "disconnected").
    const std::string& lastoutcome() const { return outcome_; }
    // Degrees between where it looks and the perfect aim at the opponent, and for how long the
    // current aim has gone on; both 0 outside a duel.
    float aimerror() const { return aimerror_; }
    float aimtime() const { return aimtime_; }

  private:
    void tick();
    void menu();
    void duel();
    void result();
    void dodge(player& me, float dt);
    void turn(player& me, float pitchchange, float yawchange, float dt);
    bool press(const char* name);
    bool touchplatform() const;
    float gauss(float sd);
    void newaim();

    engine::game& game_;
    int pump_ = 0;
    phase phase_ = phase::waiting;
    double waituntil_ = 0;
    bool pressedplay_ = false;
    bool pressedok_ = false;
    double searchsince_ = 0;
    float patience_ = 10;

    // The duel.
    bool induel_ = false;
    int lastthrown_ = 0;
    float lasthealth_ = -1;
    engine::vec3 lastme_{0}, lasttarget_{0}, targetvelocity_{0};
    bool haspositions_ = false;
    float aimtime_ = 0, aimerror_ = 0, wander_ = 0;
    float readyfor_ = 0, hesitation_ = 0;  // seconds the throw has been ready, and the wait drawn
    engine::vec2 offset_{0};  // the current aim's error, degrees (pitch, yaw)
    std::set<int> seenknives_;
    int heldkey_ = -1, heldframes_ = 0;
    bool fingerdown_ = false;
    engine::vec2 finger_{0};
    std::string outcome_;

    int throws_ = 0, hits_ = 0, matches_ = 0, okpresses_ = 0, steps_ = 0;
};

}  // namespace torvane
