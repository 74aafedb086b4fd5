#include "engine/routine.h"

#include <optional>

#include "engine/game.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace engine {

namespace {

// Roots of the routines whose code is executing right now, innermost last.
thread_local std::vector<routine_root*> running_roots;
// Routines stopped while running; freed at the end of the frame (see flush_retired_routines).
struct retired {
    std::shared_ptr<routine_root> root;
    routine r;
};
thread_local std::vector<retired> retired_routines;
uint64_t next_routine_id = 1;

bool is_running_now(const routine_root* r) {
    return std::find(running_roots.begin(), running_roots.end(), r) != running_roots.end();
}

void resume(waiter& w) {
    auto root = w.life.lock();
    if (!root || root->cancelled) return;
    running_roots.push_back(root.get());
    w.h.resume();
    running_roots.pop_back();
}

}  // namespace

void flush_retired_routines() {
    // Destroying a frame can retire others (a host destroyed with it); take turns until quiet.
    while (!retired_routines.empty()) {
        auto batch = std::move(retired_routines);
        retired_routines.clear();
        batch.clear();
    }
}

void routine::promise_type::unhandled_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "routine failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "routine failed\n");
    }
}

std::coroutine_handle<> routine::final_awaiter::await_suspend(handle_type h) noexcept {
    auto& p = h.promise();
    if (p.continuation) return p.continuation;
    // A started routine that has run to its end: its host lets go of it.
    if (auto root = p.root_life.lock(); root && root->host && !root->cancelled) root->host->finished(root->id);
    return std::noop_coroutine();
}

routine_host::~routine_host() { stop_all_routines(); }

bool routine_host::start_routine(std::string name, routine r) {
    if (!r.valid() || !can_run_routines()) return false;
    std::optional<game::scope> context;
    if (game* g = owning_game(); g && game::current() != g) context.emplace(*g);
    auto root = std::make_shared<routine_root>();
    root->host = this;
    root->id = next_routine_id++;
    auto h = r.handle();
    h.promise().root = root.get();
    h.promise().root_life = root;
    records_.push_back(record{std::move(name), root, std::move(r)});
    running_roots.push_back(root.get());
    h.resume();
    running_roots.pop_back();
    return true;
}

void routine_host::finished(uint64_t id) {
    auto it = std::find_if(records_.begin(), records_.end(), [id](const record& r) { return r.root->id == id; });
    if (it == records_.end()) return;
    // The frame is suspended at its final point; it is the one executing, so free it later.
    record rec = std::move(*it);
    records_.erase(it);
    rec.root->cancelled = true;
    retired_routines.push_back({std::move(rec.root), std::move(rec.r)});
}

void routine_host::retire(record&& rec) {
    rec.root->cancelled = true;
    rec.root->host = nullptr;
    if (is_running_now(rec.root.get())) {
        retired_routines.push_back({std::move(rec.root), std::move(rec.r)});
    }
    // Otherwise rec goes out of scope here and its frames are destroyed at once.
}

void routine_host::stop_routine(const std::string& name) {
    std::vector<record> stopping;
    for (auto it = records_.begin(); it != records_.end();) {
        if (it->name == name) {
            stopping.push_back(std::move(*it));
            it = records_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& r : stopping) retire(std::move(r));
}

void routine_host::stop_all_routines() {
    auto stopping = std::move(records_);
    records_.clear();
    for (auto& r : stopping) retire(std::move(r));
}

bool routine_host::is_running(const std::string& name) const {
    return std::any_of(records_.begin(), records_.end(), [&](const record& r) { return r.name == name; });
}

// ---- scheduler ----------------------------------------------------------------------------------

scheduler::scheduler() {
    for (auto* v : {&frame_, &frame_swap_, &fixed_, &fixed_swap_, &eof_, &eof_swap_}) v->reserve(256);
    timed_.reserve(1024);
    timed_swap_.reserve(1024);
}

void scheduler::add_timed(double deadline, waiter w) { timed_.push_back({deadline, std::move(w)}); }
void scheduler::add_frame(waiter w) { frame_.push_back(std::move(w)); }
void scheduler::add_fixed(waiter w) { fixed_.push_back(std::move(w)); }
void scheduler::add_end_of_frame(waiter w) { eof_.push_back(std::move(w)); }
void scheduler::add_condition(std::function<bool()> c, waiter w) { cond_.push_back({std::move(c), std::move(w)}); }

size_t scheduler::waiting() const {
    return timed_.size() + frame_.size() + fixed_.size() + eof_.size() + cond_.size();
}

namespace {
// Resumes every waiter of `list` registered before this pass; those registered while resuming wait
// for the next pass.
void run_list(std::vector<waiter>& list, std::vector<waiter>& swap) {
    swap.swap(list);
    for (auto& w : swap) resume(w);
    swap.clear();
}
}  // namespace

void scheduler::run_fixed() { run_list(fixed_, fixed_swap_); }
void scheduler::run_end_of_frame() { run_list(eof_, eof_swap_); }

void scheduler::run_frame(double now) {
    run_list(frame_, frame_swap_);

    timed_swap_.swap(timed_);
    for (auto& t : timed_swap_) {
        if (t.deadline <= now + 1e-9) {
            resume(t.w);
        } else if (t.w.alive()) {
            timed_.push_back(std::move(t));
        }
    }
    timed_swap_.clear();

    cond_swap_.swap(cond_);
    for (auto& c : cond_swap_) {
        if (!c.w.alive()) continue;
        if (c.c()) {
            resume(c.w);
        } else {
            cond_.push_back(std::move(c));
        }
    }
    cond_swap_.clear();
}

}  // namespace engine
