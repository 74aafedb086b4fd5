/*
 * Runs timed interpolations from a pool of reusable slots. The functions in tweens capture the
 * start value, register a closure that takes an eased fraction, and return the tween so that
 * setters can be chained onto it. step advances the live tweens, calls their closures and ends
 * those whose last cycle is done. finish only queues the completion callback and the waiting
 * routines; step runs them after its pass, callbacks first.
 */
#include "engine/tween.h"

#include <cmath>

#include "engine/object.h"

namespace engine {

// The input is clamped but the result is not: out_back passes 1 before it settles, giving about
// 1.09 at t = 0.5.
float apply_ease(ease e, float t) {
    constexpr float pi = 3.14159265358979323846f;
    t = clamp01(t);
    switch (e) {
        case ease::linear: return t;
        case ease::in_sine: return 1.f - std::cos(t * pi / 2.f);
        case ease::out_sine: return std::sin(t * pi / 2.f);
        case ease::in_out_sine: return -(std::cos(pi * t) - 1.f) / 2.f;
        case ease::out_back: {
            constexpr float c1 = 1.70158f, c3 = c1 + 1.f;
            float u = t - 1.f;
            return 1.f + c3 * u * u * u + c1 * u * u;
        }
        case ease::in_quad: return t * t;
        // Two parabola halves that meet at 0.5: t = 0.25 gives 0.125 and t = 0.75 gives 0.875.
        case ease::in_out_quad: return t < 0.5f ? 2.f * t * t : 1.f - (-2.f * t + 2.f) * (-2.f * t + 2.f) / 2.f;
        case ease::out_quad: break;
    }
    // out_quad ends up here: t = 0.5 gives 0.75.
    return 1.f - (1.f - t) * (1.f - t);
}

tween& tween::set_ease(ease e) {
    ease_ = e;
    return *this;
}
tween& tween::set_delay(float s) {
    delay_ = s > 0 ? s : 0;
    return *this;
}
// The count includes the first play, so 3 plays three times. Any negative count becomes -1, which
// step does not count down, so the tween loops until it is stopped.
tween& tween::set_loop_restart(int times) {
    loop_ = loop_kind::restart;
    loops_left_ = times < 0 ? -1 : times;
    return *this;
}
// There and back makes two legs, so 1 is stored as 2: step turns round after the first leg and
// finishes after the second.
tween& tween::set_loop_ping_pong(int times) {
    loop_ = loop_kind::ping_pong;
    loops_left_ = times < 0 ? -1 : times * 2;  // each way counts once
    return *this;
}
// Replaces the duration, using the distance recorded at creation: distance 6 at speed 3 lasts 2
// seconds. A speed of zero or less leaves the duration as it was.
tween& tween::set_speed(float speed) {
    if (speed > 0) duration_ = distance_ / speed;
    return *this;
}
// Runs only when the tween plays to its end; stopping it, or losing its object, drops the
// callback.
tween& tween::on_complete(std::function<void()> fn) {
    complete_ = std::move(fn);
    return *this;
}
tween& tween::on_update(std::function<void(float)> fn) {
    update_ = std::move(fn);
    return *this;
}

// Does not look for other tweens on the same target, so several can run on it at once; a caller
// that wants just one has to stop the older ones first.
tween& tween_system::add(const void* target, float duration, float distance, std::function<void(float)> apply) {
    uint32_t idx;
    if (!free_.empty()) {
        idx = free_.back();
        free_.pop_back();
    } else {
        idx = static_cast<uint32_t>(pool_.size());
        pool_.emplace_back();
        pool_.back().index_ = idx;
    }
    tween& t = pool_[idx];
    // A ref made for generation 4 of this slot fails is_live once the slot carries 5.
    uint32_t gen = t.generation_ + 1;
    // The list is carried around the reset so that its storage can serve the next tween; clear
    // drops what it held.
    auto waiters = std::move(t.waiters_);
    t = tween{};
    t.waiters_ = std::move(waiters);
    t.waiters_.clear();
    t.index_ = idx;
    t.generation_ = gen;
    t.live_ = true;
    t.target_ = target;
    t.duration_ = duration > 0 ? duration : 0;
    t.distance_ = distance;
    t.apply_ = std::move(apply);
    ++live_;
    return t;
}

// target must not be null. step checks the object's life before it calls apply, which matters
// because the closures built below hold a bare object pointer.
tween& tween_system::add_for_object(object* target, float duration, float distance,
                                    std::function<void(float)> apply) {
    tween& t = add(target, duration, distance, std::move(apply));
    t.target_life_ = target->life();
    t.has_target_life_ = true;
    return t;
}

// The live_ test keeps a slot from entering free_ twice. Waiters are queued whether the tween
// completed or was stopped, so a routine awaiting a stopped tween goes on as well. Clearing the
// closures releases what they captured without waiting for the slot's reuse.
void tween_system::finish(tween& t, bool completed) {
    if (!t.live_) return;
    t.live_ = false;
    --live_;
    if (completed && t.complete_) pending_completions_.push_back(std::move(t.complete_));
    for (auto& w : t.waiters_) pending_resumes_.push_back(std::move(w));
    t.waiters_.clear();
    t.apply_ = nullptr;
    t.update_ = nullptr;
    t.complete_ = nullptr;
    free_.push_back(t.index_);
}

void tween_system::stop(const void* target) {
    if (live_ == 0) return;
    for (auto& t : pool_)
        if (t.live_ && t.target_ == target) finish(t, false);
}

void tween_system::stop(tween_ref r) {
    if (auto* t = get(r)) finish(*t, false);
}

bool tween_system::is_tweening(const void* target) const {
    for (auto& t : pool_)
        if (t.live_ && t.target_ == target) return true;
    return false;
}

bool tween_system::is_live(tween_ref r) const {
    return r.valid() && r.index < pool_.size() && pool_[r.index].generation_ == r.generation &&
           pool_[r.index].live_;
}

tween* tween_system::get(tween_ref r) { return is_live(r) ? &pool_[r.index] : nullptr; }

// A ref that is no longer live stores nothing and the waiter is dropped, so the caller has to know
// that the tween is still live.
void tween_system::wait_for(tween_ref r, waiter w) {
    if (auto* t = get(r)) t->waiters_.push_back(std::move(w));
}

void tween_system::step(float dt) {
    // Tweens added by a callback below start with the next step.
    const size_t n = pool_.size();
    for (size_t i = 0; i < n; ++i) {
        tween& t = pool_[i];
        if (!t.live_) continue;
        if (t.has_target_life_ && t.target_life_.expired()) {
            finish(t, false);
            continue;
        }
        float advance = dt;
        // The part of the step left after the delay counts towards the tween: a delay of 0.05 and
        // a step of 0.08 leave delay_ at -0.03, so it advances by 0.03.
        if (t.delay_ > 0) {
            t.delay_ -= advance;
            if (t.delay_ > 0) continue;
            advance = -t.delay_;
            t.delay_ = 0;
        }
        t.elapsed_ += advance;
        bool cycle_done = t.duration_ <= 0 || t.elapsed_ >= t.duration_;
        float frac = t.duration_ <= 0 ? 1.f : clamp01(t.elapsed_ / t.duration_);
        float eased = apply_ease(t.ease_, frac);
        // The way back mirrors the eased value, not the time: in_quad at frac 0.25 gives 1 -
        // 0.0625 = 0.9375, so both legs start slowly.
        if (t.backwards_) eased = 1.f - apply_ease(t.ease_, frac);
        if (t.apply_) t.apply_(eased);
        if (t.update_) t.update_(eased);
        if (!cycle_done) continue;
        // A loop count of zero or one plays once, like no loop.
        if (t.loop_ == loop_kind::none || t.loops_left_ == 0 || t.loops_left_ == 1) {
            finish(t, true);
            continue;
        }
        if (t.loops_left_ > 0) --t.loops_left_;
        // Carrying the overshoot keeps loops in time: duration 0.5 with elapsed 0.53 starts the
        // next cycle at 0.03. A tween ends at most one cycle per step, however long the step is.
        float over = t.duration_ > 0 ? t.elapsed_ - t.duration_ : 0;
        t.elapsed_ = over;
        if (t.loop_ == loop_kind::ping_pong) t.backwards_ = !t.backwards_;
    }
    // Completion callbacks and resumed routines run after the pass, so they may start or stop tweens.
    if (!pending_completions_.empty()) {
        auto calls = std::move(pending_completions_);
        pending_completions_.clear();
        for (auto& c : calls) c();
    }
    // Tested after the callbacks, so routines awaiting a tween that a callback stopped resume in
    // this same step. Those released while the loop below runs go into the emptied list and wait
    // for the next step.
    if (!pending_resumes_.empty()) {
        auto resumes = std::move(pending_resumes_);
        pending_resumes_.clear();
        for (auto& w : resumes) {
            // Once its root is gone or cancelled the frame may already be destroyed, so the handle
            // is used only after this check.
            auto root = w.life.lock();
            if (root && !root->cancelled) w.h.resume();
        }
    }
}

namespace tweens {

tween& value(const void* target, float from, float to, float duration, std::function<void(float)> set) {
    return current_tweens().add(target, duration, std::fabs(to - from),
                                [from, to, set = std::move(set)](float e) { set(lerp(from, to, e)); });
}

tween& value(const void* target, vec3 from, vec3 to, float duration, std::function<void(vec3)> set) {
    return current_tweens().add(target, duration, glm::length(to - from),
                                [from, to, set = std::move(set)](float e) { set(lerp(from, to, e)); });
}

// The start is read now, not when a delay ends: an object moved in the meantime goes back to the
// old start when the tween begins.
tween& move(object* o, vec3 to, float duration) {
    vec3 from = o->position();
    return current_tweens().add_for_object(o, duration, glm::length(to - from),
                                           [o, from, to](float e) { o->set_position(lerp(from, to, e)); });
}

tween& move_local(object* o, vec3 to, float duration) {
    vec3 from = o->local_position();
    return current_tweens().add_for_object(o, duration, glm::length(to - from),
                                           [o, from, to](float e) { o->set_local_position(lerp(from, to, e)); });
}

// Each angle is interpolated as a plain number: going from 350 to 10 passes 180 half way instead
// of crossing zero.
tween& rotate_local(object* o, vec3 to, float duration) {
    vec3 from = o->local_euler_angles();
    return current_tweens().add_for_object(o, duration, glm::length(to - from), [o, from, to](float e) {
        o->set_local_euler_angles(lerp(from, to, e));
    });
}

// slerp follows the shorter arc between the two rotations. The distance is the angle between the z
// axes they turn, so a speed given to set_speed is an angle per second.
tween& rotate_local_shortest(object* o, quat to, float duration) {
    quat from = o->local_rotation();
    float dist = angle_between(from * vec3{0, 0, 1}, to * vec3{0, 0, 1});
    return current_tweens().add_for_object(o, duration, dist, [o, from, to](float e) {
        o->set_local_rotation(glm::normalize(glm::slerp(from, to, e)));
    });
}

tween& scale(object* o, vec3 to, float duration) {
    vec3 from = o->local_scale();
    return current_tweens().add_for_object(o, duration, glm::length(to - from),
                                           [o, from, to](float e) { o->set_local_scale(lerp(from, to, e)); });
}

void stop(const void* target) { current_tweens().stop(target); }
bool is_tweening(const void* target) { return current_tweens().is_tweening(target); }

}  // namespace tweens

}  // namespace engine
