// Throwing and reloading the chosen knife. A throw plays on both clients, creates the knife over
// the room service a fifth of a second later from the hand's pose, hides the knife in the hand until
// the reload has played, and for the karambits throws a second knife of the pair 1.2 s after the
// first, both with one hit id.
#pragma once

#include <string_view>

#include "engine/object.h"
#include "engine/routine.h"

namespace torvane {

class shooting : public engine::behaviour {
public:
    // Where a knife is created (the knife in the hand); its pose at the moment of the throw.
    engine::object* spawnplace = nullptr;
    engine::object* knifeobject = nullptr;
    float shoottimer = 3;
    float shoottimerdefault = 3;
    bool shootenabled = true;

    void shoot();
    void resetshooter();

    static bool iskarambit(std::string_view knifename);

    // Knives this component created (both of a karambit pair count); tests and the bot read it.
    int thrown() const { return thrown_; }

    void start() override;

private:
    engine::routine throwknife();
    engine::routine secondkarambit(int type);
    engine::routine startshoottimer();
    void play(const std::string& name);
    void createknife(int type);
    int thrown_ = 0;
};

}  // namespace torvane
