// The practice range's answer to every throw: where the knife landed (a mark that stays a few
// seconds), how far from the aimed target's centre (a caption such as "HIT · 12 cm from centre" or
// "MISS · 0.8 m low"), the duel's hit sounds, the session's score and the best score kept in the
// local store ("practicebest"), and the rounds: every `throwsperround` answered throws the range's
// wind is drawn again and shown on the duel's wind panel.
//
// A hit is a knife stuck in a target's body (a sign's face within its radius, or a standing
// figure); its distance is measured in the target's plane, across the line of flight. A miss is
// told against the target the flight came nearest to as seen from the thrower (within `aimcone`
// degrees): measured where the knife passed that target's plane, or, when it never got there
// (short, into a wall), where it ended.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace engine {
class collider;
namespace ui {
class text;
}
}  // namespace engine

namespace torvane {

class testknifethrow;
class manager;

struct practicetarget {
    std::string name;
    engine::object* body = nullptr;  // a knife in it (or in a child of a figure) is a hit
    engine::vec3 centre{0};
    float radius = 0.75f;  // a sign's face; a figure's scoring circle about its chest
    bool figure = false;
};

struct practiceresult {
    bool hit = false;
    int target = -1;          // the target hit, or the one a miss came nearest; -1: none near
    float distance = 0;       // metres from the target's centre in its plane
    float up = 0, right = 0;  // the offset of the knife from the centre, metres (up, to the right)
    int points = 0;
    std::optional<engine::vec3> at;  // where the mark goes
    std::string caption;
};

class practicescore : public engine::behaviour {
  public:
    static constexpr int throwsperround = 5;
    static constexpr double marklife = 4, captionlife = 3;
    static constexpr float aimcone = 20;

    std::vector<practicetarget> targets;
    engine::ui::text* captiontext = nullptr;
    engine::object* captionplate = nullptr;
    engine::ui::text* scoretext = nullptr;
    engine::ui::text* roundtext = nullptr;

    // Ties a knife just thrown by a thrower at `from` to its answer.
    void prepare(testknifethrow& k, engine::vec3 from);
    // The verdict on a knife's end (what it stuck in, null when it went without sticking).
    practiceresult judge(const testknifethrow& k, engine::collider* into, engine::vec3 from) const;
    // Judges, marks, captions, sounds and scores a knife's end.
    void answer(const testknifethrow& k, engine::collider* into, engine::vec3 from);

    // Points for a hit `distance` from the centre of a circle of `radius`: 50 in the middle ring
    // down to 10 at the edge, as the sign's painted rings.
    static int points(float distance, float radius);
    // "12 cm" below half a metre, "0.8 m" above.
    static std::string length(float metres);

    int score() const { return score_; }
    int best() const { return best_; }
    int round() const { return round_; }
    int answered() const { return answered_; }
    const practiceresult& last() const { return last_; }

    // Draws a new wind for the range and shows it (the duel's wind panel and its gust sound).
    void newwind();

    void start() override;

  private:
    engine::routine hidecaption(int serial);
    void mark(engine::vec3 at, bool hit, engine::vec3 from);
    void showscore();

    int score_ = 0, best_ = 0, round_ = 1, answered_ = 0, captionserial_ = 0;
    practiceresult last_;
};

}  // namespace torvane
