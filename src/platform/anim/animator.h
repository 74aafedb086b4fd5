// Articulated models playing named clips of keyframed part rotations (and optional positions).
//
//   auto* a = model->add<engine::animator>();
//   a->clips = engine::make_clip_set({idle, run, throw_});
//   a->play("idle");
//   a->cross_fade("run", 0.15f);
//
// A clip names parts by object name (a descendant of the animator's object, or the object itself);
// the animator finds them once and moves only their local transforms, so it runs headless alike.
// Parts a clip does not key keep the pose they had when the animator first bound them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"

namespace engine {

struct anim_key {
    float time = 0;
    vec3 euler{0};  // local Euler angles in degrees, the engine's convention
    bool has_position = false;
    vec3 position{0};
    quat rotation{1, 0, 0, 0};  // euler as a rotation, filled in by make_clip_set
};

struct anim_track {
    std::string part;
    std::vector<anim_key> keys;  // by increasing time
};

struct anim_clip {
    std::string name;
    float length = 1;
    bool loop = false;
    std::vector<anim_track> tracks;
    bool prepared = false;  // the keys' rotations are filled in
};

using anim_clip_set = std::shared_ptr<const std::vector<anim_clip>>;
anim_clip_set make_clip_set(std::vector<anim_clip> clips);

class animator : public behaviour {
public:
    anim_clip_set clips;
    // Played on the first frame when nothing has been played yet; also what `default_clip_name`
    // reports (the recording of a duel stores it with the time of the playing clip).
    std::string default_clip;
    float speed = 1;

    // Starts a clip from `start_time` seconds at full weight; false for an unknown name.
    bool play(std::string_view name, float start_time = 0);
    // Blends from the current pose into the clip over `seconds` (0 is a cut).
    bool cross_fade(std::string_view name, float seconds);
    // Freezes the pose where it is; nothing plays afterwards.
    void stop();
    // Puts the playing clip back to its start (with `sample()` the first pose shows at once).
    void rewind();
    // Applies the current pose now, without advancing time.
    void sample();

    bool has_clip(std::string_view name) const;
    const anim_clip* find_clip(std::string_view name) const;
    // The clip fading in or playing; empty when stopped.
    const std::string& playing_name() const;
    bool is_playing() const { return !states_.empty(); }
    bool is_playing(std::string_view name) const { return is_playing() && playing_name() == name; }
    // Seconds into the playing clip (wrapped for a loop, held at the end for a clip played once).
    float time() const;
    // time() / length: 0 at the start, 1 at the end of a clip played once.
    float normalized_time() const;
    // True while a cross-fade is still blending.
    bool fading() const;

    void start() override;
    void late_update() override;

    // Advances by dt seconds and applies the pose (what late_update does each frame).
    void advance(float dt);

private:
    struct state {
        const anim_clip* clip = nullptr;
        float time = 0;
        float weight = 1, fade = 0;  // weight rises to 1 over `fade` seconds
        std::vector<int> part_of_track;
    };
    struct bound_part {
        // A part destroyed while the animator lives (a held knife's model) is left alone.
        ref<object> o;
        quat rest_rotation{1, 0, 0, 0};
        vec3 rest_position{0};
        quat rotation{1, 0, 0, 0};
        vec3 position{0};
    };
    void bind();
    int part_index(const std::string& name);
    state make_state(const anim_clip& c, float start_time);
    void apply();

    // One pose per bound part, reused by every apply().
    struct sampled {
        quat r{1, 0, 0, 0};
        vec3 p{0};
        bool has_p = false;
    };
    std::vector<sampled> scratch_;
    std::vector<bound_part> parts_;
    std::vector<std::string> part_names_;
    std::vector<state> states_;  // oldest first; the last is the one fading in or playing
    anim_clip_set bound_clips_;
    bool bound_ = false;
};

}  // namespace engine
