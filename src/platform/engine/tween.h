// Tweens: a value driven from a start to an end over a time, with an easing and loops.
//
//   engine::tweens::move(obj, target, 0.5f).set_ease(engine::ease::out_back).on_complete([]{...});
//   co_await engine::wait_tween(engine::tweens::scale(obj, {1, 1, 1}, 0.2f));
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "engine/math.h"
#include "engine/routine.h"

namespace engine {

class object;

enum class ease { out_quad, linear, in_sine, out_sine, in_out_sine, out_back, in_quad, in_out_quad };
// The eased fraction of t in [0, 1]; every easing maps 0 to 0 and 1 to 1.
float apply_ease(ease e, float t);

enum class loop_kind { none, restart, ping_pong };

struct tween_ref {
    uint32_t index = UINT32_MAX;
    uint32_t generation = 0;
    bool valid() const { return index != UINT32_MAX; }
};

class tween {
public:
    // Chained settings; each returns the tween.
    tween& set_ease(ease e);
    tween& set_delay(float seconds);
    // Plays `times` times from the start (negative: endless).
    tween& set_loop_restart(int times = -1);
    // Goes there and back `times` times (negative: endless).
    tween& set_loop_ping_pong(int times = -1);
    // Replaces the duration by distance / speed (units or degrees per second).
    tween& set_speed(float units_per_second);
    // Runs once, after the last loop; never for an endless or stopped tween.
    tween& on_complete(std::function<void()> fn);
    tween& on_update(std::function<void(float)> fn);

    tween_ref ref() const { return {index_, generation_}; }
    float duration() const { return duration_; }

private:
    friend class tween_system;
    uint32_t index_ = 0, generation_ = 0;
    bool live_ = false;
    const void* target_ = nullptr;
    std::weak_ptr<int> target_life_;  // set when the target is an object
    bool has_target_life_ = false;
    float duration_ = 0, elapsed_ = 0, delay_ = 0, distance_ = 0;
    ease ease_ = ease::out_quad;
    loop_kind loop_ = loop_kind::none;
    int loops_left_ = 0;  // negative: endless
    bool backwards_ = false;
    std::function<void(float)> apply_;  // eased fraction -> target
    std::function<void()> complete_;
    std::function<void(float)> update_;
    std::vector<waiter> waiters_;
};

class tween_system {
public:
    tween_system() = default;
    tween_system(const tween_system&) = delete;
    tween_system& operator=(const tween_system&) = delete;

    // A raw tween: `apply` receives the eased fraction in [0, 1] (beyond it for out_back).
    tween& add(const void* target, float duration, float distance, std::function<void(float)> apply);
    tween& add_for_object(object* target, float duration, float distance, std::function<void(float)> apply);

    void stop(const void* target);
    void stop(tween_ref r);
    bool is_tweening(const void* target) const;
    bool is_live(tween_ref r) const;
    tween* get(tween_ref r);
    size_t live_count() const { return live_; }

    // Advances every tween by dt (called once per frame by the game loop).
    void step(float dt);
    void wait_for(tween_ref r, waiter w);

private:
    void finish(tween& t, bool completed);
    std::deque<tween> pool_;
    std::vector<uint32_t> free_;
    size_t live_ = 0;
    std::vector<std::function<void()>> pending_completions_;
    std::vector<waiter> pending_resumes_;
};

tween_system& current_tweens();

// Resumes when the tween has ended (completed or stopped); at once when it no longer runs.
struct wait_tween {
    tween_ref r;
    bool await_ready() const { return !current_tweens().is_live(r); }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        auto w = make_waiter(h);
        if (w.alive()) current_tweens().wait_for(r, std::move(w));
    }
    void await_resume() const noexcept {}
    wait_tween(tween_ref ref) : r(ref) {}
    wait_tween(tween& t) : r(t.ref()) {}
};

// Tweens of the current game, by what they drive.
namespace tweens {
tween& value(const void* target, float from, float to, float duration, std::function<void(float)> set);
tween& value(const void* target, vec3 from, vec3 to, float duration, std::function<void(vec3)> set);
tween& move(object* o, vec3 to, float duration);        // world position
tween& move_local(object* o, vec3 to, float duration);  // local position
// Turns the local Euler angles to `to` along the straight line between the angle values, so a
// change of 360 is a full turn.
tween& rotate_local(object* o, vec3 to_euler, float duration);
// Turns the local rotation the shortest way to `to`.
tween& rotate_local_shortest(object* o, quat to, float duration);
tween& scale(object* o, vec3 to, float duration);
void stop(const void* target);
bool is_tweening(const void* target);
}  // namespace tweens

}  // namespace engine
