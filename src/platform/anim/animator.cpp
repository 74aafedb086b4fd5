#include "anim/animator.h"

#include <algorithm>
#include <cmath>

#include "engine/game.h"

namespace engine {

namespace {
constexpr size_t max_states = 8;

float clip_time(const anim_clip& c, float t) {
    if (c.length <= 0) return 0;
    if (c.loop) {
        float w = std::fmod(t, c.length);
        return w < 0 ? w + c.length : w;
    }
    return std::clamp(t, 0.f, c.length);
}

// The pose of one track at time t: keys are interpolated (rotations along the shortest arc).
void sample_track(const anim_track& tr, bool prepared, float t, quat& rotation, vec3& position,
                  bool& has_position) {
    const auto& k = tr.keys;
    if (k.empty()) return;
    size_t i = 0;
    while (i + 1 < k.size() && k[i + 1].time <= t) ++i;
    const anim_key& a = k[i];
    const anim_key& b = i + 1 < k.size() ? k[i + 1] : a;
    float span = b.time - a.time;
    float f = span > 1e-6f ? std::clamp((t - a.time) / span, 0.f, 1.f) : 0.f;
    // Smoothstep between keys: motion eases in and out of each pose, as hand-keyed clips do.
    f = f * f * (3 - 2 * f);
    rotation = prepared ? slerp(a.rotation, b.rotation, f) : slerp(euler(a.euler), euler(b.euler), f);
    if (a.has_position || b.has_position) {
        has_position = true;
        vec3 pa = a.has_position ? a.position : b.position;
        vec3 pb = b.has_position ? b.position : a.position;
        position = lerp(pa, pb, f);
    }
}
}  // namespace

anim_clip_set make_clip_set(std::vector<anim_clip> clips) {
    for (auto& c : clips) {
        for (auto& tr : c.tracks)
            for (auto& k : tr.keys) k.rotation = euler(k.euler);
        c.prepared = true;
    }
    return std::make_shared<const std::vector<anim_clip>>(std::move(clips));
}

const anim_clip* animator::find_clip(std::string_view name) const {
    if (!clips) return nullptr;
    for (auto& c : *clips)
        if (c.name == name) return &c;
    return nullptr;
}

bool animator::has_clip(std::string_view name) const { return find_clip(name) != nullptr; }

int animator::part_index(const std::string& name) {
    for (size_t i = 0; i < part_names_.size(); ++i)
        if (part_names_[i] == name) return int(i);
    object* o = name == obj().name() ? &obj() : obj().find_descendant(name);
    if (!o) return -1;
    bound_part p;
    p.o = o;
    p.rest_rotation = p.rotation = o->local_rotation();
    p.rest_position = p.position = o->local_position();
    parts_.push_back(p);
    part_names_.push_back(name);
    return int(parts_.size() - 1);
}

void animator::bind() {
    if (bound_ && bound_clips_ == clips) return;
    // A new clip set: parts bound before keep their rest pose, the states of the old set end.
    states_.clear();
    bound_clips_ = clips;
    bound_ = true;
    if (!clips) return;
    for (auto& c : *clips)
        for (auto& tr : c.tracks) part_index(tr.part);
}

animator::state animator::make_state(const anim_clip& c, float start_time) {
    state s;
    s.clip = &c;
    s.time = start_time;
    s.part_of_track.reserve(c.tracks.size());
    for (auto& tr : c.tracks) s.part_of_track.push_back(part_index(tr.part));
    return s;
}

bool animator::play(std::string_view name, float start_time) {
    bind();
    const anim_clip* c = find_clip(name);
    if (!c) return false;
    states_.clear();
    states_.push_back(make_state(*c, start_time));
    apply();
    return true;
}

bool animator::cross_fade(std::string_view name, float seconds) {
    bind();
    const anim_clip* c = find_clip(name);
    if (!c) return false;
    if (seconds <= 0 || states_.empty()) return play(name);
    state& last = states_.back();
    // Fading into the clip that already plays keeps it going, unless a clip played once has ended.
    if (last.clip == c && (c->loop || last.time < c->length)) return true;
    if (states_.size() >= max_states) states_.erase(states_.begin());
    state s = make_state(*c, 0);
    s.weight = 0;
    s.fade = seconds;
    states_.push_back(std::move(s));
    return true;
}

void animator::stop() { states_.clear(); }

void animator::rewind() {
    if (!states_.empty()) states_.back().time = 0;
}

void animator::sample() { apply(); }

const std::string& animator::playing_name() const {
    static const std::string none;
    return states_.empty() ? none : states_.back().clip->name;
}

float animator::time() const { return states_.empty() ? 0.f : clip_time(*states_.back().clip, states_.back().time); }

float animator::normalized_time() const {
    if (states_.empty()) return 0;
    const anim_clip& c = *states_.back().clip;
    return c.length > 0 ? time() / c.length : 1.f;
}

bool animator::fading() const { return states_.size() > 1; }

void animator::start() {
    if (states_.empty() && !default_clip.empty()) play(default_clip);
}

void animator::late_update() { advance(owner_game().delta_time()); }

void animator::advance(float dt) {
    if (states_.empty()) return;
    dt *= speed;
    for (auto& s : states_) s.time += dt;
    state& last = states_.back();
    if (last.weight < 1) {
        last.weight = last.fade > 0 ? std::min(1.f, last.weight + dt / last.fade) : 1.f;
        // Once the newest clip has the full weight, the older ones no longer show.
        if (last.weight >= 1) states_.erase(states_.begin(), states_.end() - 1);
    }
    apply();
}

void animator::apply() {
    if (states_.empty()) return;
    for (size_t si = 0; si < states_.size(); ++si) {
        const state& s = states_[si];
        const anim_clip& c = *s.clip;
        float t = clip_time(c, s.time);
        // Every clip of the set poses every bound part: a part that this clip does not key sits
        // at rest, so fading out of a clip brings its parts home.
        scratch_.resize(parts_.size());
        for (size_t pi = 0; pi < parts_.size(); ++pi)
            scratch_[pi] = {parts_[pi].rest_rotation, parts_[pi].rest_position, false};
        // The tracks of a part in their order, as a walk over the tracks per part would take them.
        for (size_t ti = 0; ti < c.tracks.size(); ++ti) {
            int pi = s.part_of_track[ti];
            if (pi < 0 || static_cast<size_t>(pi) >= parts_.size()) continue;
            sampled& x = scratch_[static_cast<size_t>(pi)];
            sample_track(c.tracks[ti], c.prepared, t, x.r, x.p, x.has_p);
        }
        for (size_t pi = 0; pi < parts_.size(); ++pi) {
            quat r = scratch_[pi].r;
            vec3 p = scratch_[pi].has_p ? scratch_[pi].p : parts_[pi].rest_position;
            if (si == 0) {
                parts_[pi].rotation = r;
                parts_[pi].position = p;
            } else {
                parts_[pi].rotation = slerp(parts_[pi].rotation, r, s.weight);
                parts_[pi].position = lerp(parts_[pi].position, p, s.weight);
            }
        }
    }
    for (auto& p : parts_) {
        object* o = p.o.get();
        if (!o) continue;
        o->set_local_rotation(p.rotation);
        o->set_local_position(p.position);
    }
}

}  // namespace engine
