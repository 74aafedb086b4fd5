// The kill-cam's register: one track of recorded steps (position, rotation, and for duellists the
// playing clip) per recording object, told apart by network view id, and the step in the knife's
// and in the victim's track at which the deciding hit landed. Tracks are rings of a fixed size, so
// a long duel costs no more memory than a short one: a knife keeps its whole flight and the steps
// shown after the hit, a duellist its last steps; once the hit is registered its two tracks stop
// after the steps the replay shows, so later steps never push the hit out.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/game.h"
#include "engine/math.h"
#include "engine/object.h"

namespace torvane {

class replayplayer;

class replayregister : public engine::behaviour, public engine::singleton<replayregister> {
  public:
    struct objectdata {
        int frame = 0;
        engine::vec3 position{0};
        engine::quat rotation{1, 0, 0, 0};
        // Interned by the register: a step stores no string of its own.
        std::string_view animationname;
        float animationtime = 0;

        objectdata() = default;
        objectdata(engine::vec3 p, engine::quat r, int f) : frame(f), position(p), rotation(r) {}
        objectdata(engine::vec3 p, engine::quat r, std::string_view name, float time, int f)
            : frame(f), position(p), rotation(r), animationname(name), animationtime(time) {}
    };

    // The newest `capacity` steps of one object, addressed by their index since the track began.
    class track {
      public:
        explicit track(size_t capacity = 1) : capacity_(capacity < 1 ? 1 : capacity) {
            steps_.reserve(capacity_);
        }
        // Steps recorded so far, including those the ring has let go.
        size_t size() const { return count_; }
        // The oldest index still held.
        size_t first() const { return count_ > capacity_ ? count_ - capacity_ : 0; }
        bool has(size_t index) const { return index >= first() && index < count_; }
        const objectdata& at(size_t index) const { return steps_[index % capacity_]; }
        size_t capacity() const { return capacity_; }
        void push(const objectdata& d);
        // Recording stops after this index (the last step a replay shows); -1: never.
        long long lastindex = -1;

      private:
        std::vector<objectdata> steps_;
        size_t capacity_;
        size_t count_ = 0;
    };

    // Ten seconds of flight (the knife's limit) and the steps after the hit, with some room.
    static constexpr size_t knifesteps = 600;
    // About twenty seconds of a duellist: a replay starts at most a knife's flight before the hit.
    static constexpr size_t playersteps = 1024;
    // Steps of the knife shown after the hit.
    static constexpr int aftersteps = 60;
    // Steps filled in, at most, between a trailing knife's last recorded step and where it landed.
    static constexpr int catchupsteps = 25;

    std::unordered_map<int, track> positions;
    int knifeid = -1;
    int playerid = -1;
    int knifehitindex = -1;
    int playerhitindex = -1;
    bool registered = false;
    int currentframe = 0;
    // The knife template of the registered knife (which model the replay shows).
    int knifetype = 0;
    // Per-step trace lines in the log (debugging a replay); off in play.
    bool trace = false;

    // Starts an empty track for this id, holding its newest `capacity` steps. A second call for
    // the same id keeps the track it has.
    // `source`: the recorded object, whose pose at the registration is the knife's last step (on
    // the victim's client the knife's recorded flight trails the thrower's by the network's
    // smoothing, and the placement in the body arrives with the hit).
    void create(int objectid, size_t capacity = playersteps, engine::object* source = nullptr);
    void add(int objectid, engine::vec3 position, engine::quat rotation);
    void add(int objectid, engine::vec3 position, engine::quat rotation, std::string_view animationname,
             float animationtime);
    // Notes the deciding hit; only the first call that names two recorded tracks counts. Returns
    // whether this call registered.
    bool registerknifeandplayer(int knifeid, int playerid, int knifetype = 0);
    // Plays the registered hit through the replay player on this object; false when nothing can
    // play now (no registration, the match still running, a replay already playing).
    bool play();
    // Forgets a track (a knife that is gone), unless it is the registered knife's or duellist's.
    void drop(int objectid);

    const track* find(int objectid) const;

    void awake() override;
    void fixed_update() override { ++currentframe; }

  private:
    std::string_view intern(std::string_view name);
    std::set<std::string, std::less<>> names_;
    std::unordered_map<int, engine::ref<engine::object>> sources_;
};

}  // namespace torvane
