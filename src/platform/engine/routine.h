// Timed routines: coroutines owned by a component (or the game) and addressed by name.
//
//   engine::routine throwknife() { ...; co_await engine::wait(0.2); ... }
//   start_routine("throwknife", throwknife());
//
// A routine runs at once up to its first wait. Stopping it destroys its frame (and the frames of
// the routines it is awaiting) at once, unless it is the code running right now: then it is cut
// off at its next wait and freed at the end of the frame.
#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {

class routine_host;
class game;
struct tween_ref;

// Shared by a started routine and every routine it awaits; the scheduler holds weak references to
// it so that a stopped routine's pending waits are simply skipped.
struct routine_root {
    routine_host* host = nullptr;
    uint64_t id = 0;
    bool cancelled = false;
};

class routine {
public:
    struct promise_type;
    using handle_type = std::coroutine_handle<promise_type>;

    struct final_awaiter {
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(handle_type h) noexcept;
        void await_resume() const noexcept {}
    };

    struct promise_type {
        std::coroutine_handle<> continuation;  // the routine awaiting this one, if any
        routine_root* root = nullptr;
        std::weak_ptr<routine_root> root_life;

        routine get_return_object() { return routine(handle_type::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        final_awaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };

    routine() = default;
    explicit routine(handle_type h) : h_(h) {}
    routine(routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    routine& operator=(routine&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    routine(const routine&) = delete;
    routine& operator=(const routine&) = delete;
    ~routine() { reset(); }

    bool valid() const { return static_cast<bool>(h_); }
    bool done() const { return !h_ || h_.done(); }
    handle_type handle() const { return h_; }

    // Awaiting a routine runs it inside the awaiting one and continues when it has finished.
    struct child_awaiter {
        handle_type child;
        bool await_ready() const noexcept { return !child || child.done(); }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            child.promise().continuation = parent;
            child.promise().root = parent.promise().root;
            child.promise().root_life = parent.promise().root_life;
            return child;
        }
        void await_resume() const noexcept {}
    };
    child_awaiter operator co_await() const& noexcept { return {h_}; }
    child_awaiter operator co_await() const&& noexcept { return {h_}; }

private:
    void reset() {
        if (h_) h_.destroy();
        h_ = {};
    }
    handle_type h_;
};

// A suspended routine that a wait will resume, with the guard that tells whether it still exists.
struct waiter {
    std::coroutine_handle<> h;
    std::weak_ptr<routine_root> life;
    bool alive() const {
        auto r = life.lock();
        return r && !r->cancelled;
    }
};

template <class P>
waiter make_waiter(std::coroutine_handle<P> h) {
    return waiter{h, h.promise().root_life};
}

// Something that owns started routines: every component, and the game itself.
class routine_host {
public:
    routine_host() = default;
    routine_host(const routine_host&) = delete;
    routine_host& operator=(const routine_host&) = delete;
    virtual ~routine_host();

    // Starts `r` under `name` and runs it to its first wait. False when the host cannot run
    // routines now (its object is inactive); the routine is then dropped.
    bool start_routine(std::string name, routine r);
    // Stops every running routine of that name.
    void stop_routine(const std::string& name);
    void stop_all_routines();
    bool is_running(const std::string& name) const;
    int running_count() const { return static_cast<int>(records_.size()); }

protected:
    virtual bool can_run_routines() const { return true; }
    // The game whose scheduler the host's routines wait in (made current while one starts).
    virtual game* owning_game() const { return nullptr; }

private:
    friend struct routine::final_awaiter;
    struct record {
        std::string name;
        std::shared_ptr<routine_root> root;
        routine r;
    };
    void finished(uint64_t id);
    void retire(record&& rec);
    std::vector<record> records_;
};

// ---- awaitables ---------------------------------------------------------------------------------

// Resumes once `seconds` of game time have passed (the next frame at the earliest).
struct wait_seconds {
    double seconds;
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h);
    void await_resume() const noexcept {}
};
inline wait_seconds wait(double seconds) { return {seconds}; }

// Resumes in the next frame, after update().
struct wait_frame {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h);
    void await_resume() const noexcept {}
};
inline wait_frame next_frame() { return {}; }

// Resumes after the next physics step's fixed_update().
struct wait_fixed {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h);
    void await_resume() const noexcept {}
};
inline wait_fixed next_fixed_step() { return {}; }

// Resumes at the end of this frame, after late_update().
struct wait_end_of_frame {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h);
    void await_resume() const noexcept {}
};
inline wait_end_of_frame end_of_frame() { return {}; }

// Resumes in the first frame where `condition` holds (checked after update()).
struct wait_condition {
    std::function<bool()> condition;
    bool await_ready() const { return condition(); }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h);
    void await_resume() const noexcept {}
};
inline wait_condition wait_until(std::function<bool()> c) { return {std::move(c)}; }

// The scheduler of one game instance; the awaitables above register with the current game's.
class scheduler {
public:
    scheduler();
    void add_timed(double deadline, waiter w);
    void add_frame(waiter w);
    void add_fixed(waiter w);
    void add_end_of_frame(waiter w);
    void add_condition(std::function<bool()> c, waiter w);

    // Called by the game loop at the points of the frame named after them.
    void run_fixed();
    void run_frame(double now);
    void run_end_of_frame();

    size_t waiting() const;

private:
    struct timed {
        double deadline;
        waiter w;
    };
    struct conditional {
        std::function<bool()> c;
        waiter w;
    };
    std::vector<timed> timed_, timed_swap_;
    std::vector<waiter> frame_, frame_swap_, fixed_, fixed_swap_, eof_, eof_swap_;
    std::vector<conditional> cond_, cond_swap_;
};

scheduler& current_scheduler();
double current_time();

template <class P>
void wait_seconds::await_suspend(std::coroutine_handle<P> h) {
    auto w = make_waiter(h);
    if (!w.alive()) return;
    current_scheduler().add_timed(current_time() + seconds, std::move(w));
}
template <class P>
void wait_frame::await_suspend(std::coroutine_handle<P> h) {
    auto w = make_waiter(h);
    if (w.alive()) current_scheduler().add_frame(std::move(w));
}
template <class P>
void wait_fixed::await_suspend(std::coroutine_handle<P> h) {
    auto w = make_waiter(h);
    if (w.alive()) current_scheduler().add_fixed(std::move(w));
}
template <class P>
void wait_end_of_frame::await_suspend(std::coroutine_handle<P> h) {
    auto w = make_waiter(h);
    if (w.alive()) current_scheduler().add_end_of_frame(std::move(w));
}
template <class P>
void wait_condition::await_suspend(std::coroutine_handle<P> h) {
    auto w = make_waiter(h);
    if (w.alive()) current_scheduler().add_condition(std::move(condition), std::move(w));
}

}  // namespace engine
