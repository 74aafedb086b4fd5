// A duellist: its knife models, its marker, its reactions to being hit, losing and winning, and
// the body parts hidden from its own view. Both duellist objects of a scene are identical; which
// one is this client's is the match manager's `playerid`.
#pragma once

#include <string>
#include <vector>

#include "engine/object.h"
#include "engine/routine.h"

namespace services {
class network_view;
}

namespace torvane {

class movement;
class animation;
#if __has_include("duel/shooting.h")
class shooting;
#endif

class player : public engine::behaviour {
  public:
    static constexpr int knifecount = 18;

    engine::object* lookCamera = nullptr;
    bool finished = false;
    engine::object* arrow = nullptr;
    std::vector<engine::object*> knifemodelsfps;
    std::vector<engine::object*> knifemodelstps;
    std::vector<engine::object*> disabledparts;
    torvane::movement* movement = nullptr;
    torvane::animation* anim = nullptr;
#if __has_include("duel/shooting.h")
    torvane::shooting* shooting = nullptr;
#endif

    void closearrow();
    void openknifes();
    void openknifesall(int value);
    void won();
    void lost();
    void turnside();
    void tpsdeathlook();
    engine::routine damaged();

    // Hands a command ("shoot", "move left", "move right") to this duellist's input.
    void command(const std::string& text);
    // This client's duellist (the match manager's current player).
    bool own() const;
    services::network_view* view() const {
        return view_;
    }

    void awake() override;
    void start() override;

  private:
    void stopactions();
    services::network_view* view_ = nullptr;
};

}  // namespace torvane
