#include "engine/game.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace engine {

void flush_retired_routines();

namespace {
thread_local game* current_game = nullptr;

template <class H>
void remove_hook(std::vector<H>& v, int id) {
    v.erase(std::remove_if(v.begin(), v.end(), [id](const H& h) { return h.id == id; }), v.end());
}
}  // namespace

game* game::current() { return current_game; }

int detail::next_type_slot() {
    static std::atomic<int> next{0};
    return next++;
}

game::scope::scope(game& g) : previous_(current_game) { current_game = &g; }
game::scope::~scope() { current_game = previous_; }

scheduler& current_scheduler() { return current_game->scheduler(); }
double current_time() { return current_game->time(); }
tween_system& current_tweens() { return current_game->tweens(); }
int random_range(int min, int max_exclusive) { return current_game->random().range(min, max_exclusive); }
float random_range(float min, float max) { return current_game->random().range(min, max); }

game::game(game_config config)
    : config_(std::move(config)),
      random_(config_.seed ? config_.seed : std::random_device{}()),
      store_(std::make_unique<engine::store>(config_.data_dir)) {
    if (config_.clock) {
        clock_ = config_.clock;
    } else {
        own_clock_ = std::make_unique<real_clock>();
        clock_ = own_clock_.get();
    }
    last_clock_ = clock_->now();
    device_.platform = config_.platform;
    device_.screen_width = config_.screen_width;
    device_.screen_height = config_.screen_height;
    device_.debug = config_.debug;
    device_.unique_id = device::load_or_create_id(config_.data_dir);
    components_.reserve(1024);
    unstarted_.reserve(1024);
    fixed_pass_.reserve(1024);
    update_pass_.reserve(1024);
    late_pass_.reserve(1024);
    objects_.reserve(1024);
}

game::~game() {
    scope s(*this);
    stop_all_routines();
    // Objects go children first so that nothing refers to a freed parent.
    for (auto& o : objects_) {
        o->destroyed_ = true;
        for (auto& c : o->components_) {
            c->stop_all_routines();
            c->destroyed_ = true;
        }
    }
    for (auto& o : objects_) {
        for (auto& c : o->components_) c->on_destroy();
    }
    components_.clear();
    unstarted_.clear();
    fixed_pass_.clear();
    update_pass_.clear();
    late_pass_.clear();
    objects_.clear();
    flush_retired_routines();
    // One at a time, so that a service torn down later still finds the ones that remain.
    while (!services_.empty()) {
        auto node = services_.extract(services_.begin());
        service_slots_[static_cast<size_t>(node.mapped().slot)] = nullptr;
    }
    if (store_) store_->flush();
}

// ---- objects ------------------------------------------------------------------------------------

object* game::create(std::string name, object* parent) {
    objects_.push_back(std::make_unique<object>(*this, std::move(name)));
    object* o = objects_.back().get();
    if (parent) o->set_parent(parent, false);
    return o;
}

object* game::find(std::string_view name) const {
    for (auto& o : objects_)
        if (!o->destroyed_ && o->name_ == name && o->active_in_hierarchy()) return o.get();
    return nullptr;
}

void game::destroy_object(object* o) {
    if (!o || o->destroyed_) return;
    pending_destroy_.push_back(o);
    // Mark the subtree at once so lookups stop finding it this frame.
    std::vector<object*> stack{o};
    while (!stack.empty()) {
        object* x = stack.back();
        stack.pop_back();
        x->destroyed_ = true;
        for (auto* ch : x->children_) stack.push_back(ch);
    }
}

void game::destroy_object(object* o, double after) {
    if (!o) return;
    if (after <= 0) return destroy_object(o);
    timed_destroy_.push_back({time_ + after, o->life(), o});
}

void game::register_component(component* c) {
    c->order_ = next_order_++;
    components_.push_back(c);
}

size_t game::insert_in_order(std::vector<listed>& list, component* c) {
    auto at = std::upper_bound(list.begin(), list.end(), c->order_,
                               [](uint64_t order, const listed& l) { return order < l.order; });
    size_t index = static_cast<size_t>(at - list.begin());
    list.insert(at, listed{c->order_, c});
    return index;
}

// A destroyed component leaves the lists in one sweep per frame rather than in a search of each
// list per component (a scene load destroys thousands).
void game::unregister_component(component*) {
    components_destroyed_ = true;
}

void game::forget_destroyed_components() {
    if (!components_destroyed_) return;
    components_destroyed_ = false;
    components_dirty_ = true;
    for (auto& c : components_)
        if (c && c->destroyed_) c = nullptr;
    for (auto* list : {&unstarted_, &fixed_pass_, &update_pass_, &late_pass_})
        for (auto& l : *list)
            if (l.c && l.c->destroyed_) l.c = nullptr;
}

void game::compact_component_lists() {
    if (!components_dirty_) return;
    components_dirty_ = false;
    components_.erase(std::remove(components_.begin(), components_.end(), nullptr), components_.end());
    for (auto* list : {&unstarted_, &fixed_pass_, &update_pass_, &late_pass_})
        list->erase(std::remove_if(list->begin(), list->end(), [](const listed& l) { return !l.c; }),
                    list->end());
}

void game::awake_component(component* c) {
    if (c->awoken_ || c->destroyed_) return;
    c->awoken_ = true;
    may_start(c);
    c->awake();
}

// Listed in the middle of the start pass: one added before the component being started now waits
// for the next frame, one added after it starts in this pass, as they would in a walk over all
// components in their order.
void game::may_start(component* c) {
    if (c->awaiting_start_ || c->started_ || !c->awoken_ || c->destroyed_ || !c->enabled_) return;
    c->awaiting_start_ = true;
    size_t at = insert_in_order(unstarted_, c);
    if (in_start_pass_ && at <= start_cursor_) ++start_cursor_;
}

// Tears down one object and its subtree now: routines stop, components hear on_disable and
// on_destroy, tweens of the objects end, and the memory goes.
void game::destroy_now(object* root) {
    std::vector<object*> order;
    std::vector<object*> stack{root};
    while (!stack.empty()) {
        object* x = stack.back();
        stack.pop_back();
        order.push_back(x);
        for (auto* ch : x->children_) stack.push_back(ch);
    }
    bool was_active = root->active_in_hierarchy();
    for (object* x : order) {
        x->destroyed_ = true;
        for (auto& c : x->components_) {
            if (c->destroyed_) continue;
            c->stop_all_routines();
            bool running = was_active && x->active_in_hierarchy() && c->awoken_;
            if (running && c->enabled()) c->on_disable();
            if (c->awoken_) c->on_destroy();
            c->destroyed_ = true;
            if (c->singleton_ptr_) clear_singleton(c->singleton_slot_, c->singleton_ptr_);
            unregister_component(c.get());
            // A tween driving the component (its target) ends with it, as one of the object does.
            tweens_.stop(c.get());
        }
        tweens_.stop(x);
    }
    if (root->parent_) {
        auto& sib = root->parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), root), sib.end());
        root->parent_ = nullptr;
        root->active_in_hierarchy_ = root->active_;
        root->world_changed();
    }
    for (object* x : order) x->life_.reset();
}

void game::finish_destroyed() {
    for (auto& t : timed_destroy_)
        if (t.at <= time_ + 1e-9 && !t.life.expired()) destroy_object(t.o);
    timed_destroy_.erase(std::remove_if(timed_destroy_.begin(), timed_destroy_.end(),
                                        [&](const timed_destroy& t) { return t.life.expired() || t.o->destroyed_; }),
                         timed_destroy_.end());
    if (pending_destroy_.empty()) return;
    while (!pending_destroy_.empty()) {
        auto batch = std::move(pending_destroy_);
        pending_destroy_.clear();
        for (object* o : batch)
            if (o->life_) destroy_now(o);  // a parent destroyed first already took its children
    }
    forget_destroyed_components();
    objects_.erase(std::remove_if(objects_.begin(), objects_.end(), [](const std::unique_ptr<object>& o) {
                       return o->destroyed_ && !o->life_;
                   }),
                   objects_.end());
    // After the memory went: whatever was worked out from the hierarchy meanwhile is stale too.
    ++hierarchy_stamp_;
}

void game::set_singleton(int slot, void* p) {
    if (slot < 0) return;
    if (singletons_.size() <= static_cast<size_t>(slot)) singletons_.resize(static_cast<size_t>(slot) + 1);
    singletons_[static_cast<size_t>(slot)] = p;
}

void game::clear_singleton(int slot, void* p) {
    if (slot < 0 || static_cast<size_t>(slot) >= singletons_.size()) return;
    auto& cur = singletons_[static_cast<size_t>(slot)];
    if (p == nullptr || cur == p) cur = nullptr;
}

// ---- scenes -------------------------------------------------------------------------------------

void game::register_scene(int index, scene_builder b) { scenes_[index] = std::move(b); }

void game::load_scene(int index) { pending_scene_ = index; }

void game::load_scene_now(int index) {
    pending_scene_ = index;
    scope s(*this);
    run_scene_load();
}

void game::run_scene_load() {
    int index = pending_scene_;
    // Everything that is not persistent goes, at once, before the new scene is built.
    for (auto& o : objects_)
        if (!o->destroyed_ && !o->parent_ && !o->persistent_) destroy_object(o.get());
    finish_destroyed();
    flush_retired_routines();
    scene_index_ = index;
    auto it = scenes_.find(index);
    if (it != scenes_.end()) {
        it->second(*this);
    } else {
        std::fprintf(stderr, "game: no scene %d\n", index);
    }
    pending_scene_ = -1;
    each_component([&](component* c) { c->on_scene_loaded(index); });
    auto callbacks = scene_loaded_;
    for (auto& h : callbacks) h.fn(index);
}

int game::add_scene_loaded_callback(std::function<void(int)> fn) {
    scene_loaded_.push_back({next_hook_, std::move(fn)});
    return next_hook_++;
}
void game::remove_scene_loaded_callback(int id) { remove_hook(scene_loaded_, id); }

// ---- hooks --------------------------------------------------------------------------------------

int game::add_frame_pump(std::function<void()> fn) {
    pumps_.push_back({next_hook_, std::move(fn)});
    return next_hook_++;
}
void game::remove_frame_pump(int id) { remove_hook(pumps_, id); }
int game::add_physics_pass(std::function<void(float)> fn) {
    physics_.push_back({next_hook_, std::move(fn)});
    return next_hook_++;
}
void game::remove_physics_pass(int id) { remove_hook(physics_, id); }
int game::add_render_pass(std::function<void()> fn) {
    renders_.push_back({next_hook_, std::move(fn)});
    return next_hook_++;
}
void game::remove_render_pass(int id) { remove_hook(renders_, id); }
void game::call_after_frame(std::function<void()> fn) { after_frame_.push_back(std::move(fn)); }

// ---- the frame ----------------------------------------------------------------------------------

// Calls f on every live component whose object runs and which is enabled and started. Components
// created during the pass wait for the next frame (after their start()).
template <class F>
void game::each_component(F&& f) {
    const size_t n = components_.size();
    for (size_t i = 0; i < n; ++i) {
        component* c = components_[i];
        if (c && c->started_ && c->active_and_enabled()) f(c);
    }
}

// One pass of the frame over its list, as each_component. A component whose class turned out to
// have nothing for this pass (its default ran) leaves the list; it is looked at only on the next
// visit, because the call that revealed it may have been its last (a scene load inside it).
template <class F>
void game::run_pass(std::vector<listed>& list, uint8_t idle_bit, F&& f) {
    const size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
        component* c = list[i].c;
        if (!c) continue;
        if (c->idle_passes_ & idle_bit) {
            list[i].c = nullptr;
            components_dirty_ = true;
            continue;
        }
        if (c->active_and_enabled()) f(c);
    }
}

// start() before the first update, for every component that runs. Only this pass starts
// components, so the passes' lists take a started one at its place while none of them is walked.
void game::run_starts() {
    compact_component_lists();
    in_start_pass_ = true;
    for (start_cursor_ = 0; start_cursor_ < unstarted_.size(); ++start_cursor_) {
        component* c = unstarted_[start_cursor_].c;
        if (!c) continue;
        if (c->started_ || !c->active_and_enabled()) {
            c->awaiting_start_ = false;
            unstarted_[start_cursor_].c = nullptr;
            components_dirty_ = true;
            continue;
        }
        c->started_ = true;
        c->awaiting_start_ = false;
        unstarted_[start_cursor_].c = nullptr;
        components_dirty_ = true;
        insert_in_order(fixed_pass_, c);
        insert_in_order(update_pass_, c);
        insert_in_order(late_pass_, c);
        c->start();
    }
    in_start_pass_ = false;
}

void game::frame() {
    scope s(*this);
    double now = clock_->now();
    double dt = std::clamp(now - last_clock_, 0.0, static_cast<double>(max_delta));
    last_clock_ = now;
    delta_ = static_cast<float>(dt);
    time_ += dt;
    ++frame_count_;

    // Messages from the services, unless a scene load holds them.
    if (!messages_held()) {
        for (size_t i = 0; i < pumps_.size(); ++i) {
            pumps_[i].fn();
            if (messages_held()) break;
        }
    }

    run_starts();

    // Physics steps.
    accumulator_ += dt;
    while (accumulator_ + 1e-9 >= fixed_delta) {
        accumulator_ -= fixed_delta;
        fixed_time_ += fixed_delta;
        in_fixed_step_ = true;
        run_pass(fixed_pass_, component::idle_fixed, [](component* c) { c->fixed_update(); });
        scheduler_.run_fixed();
        for (size_t i = 0; i < physics_.size(); ++i) physics_[i].fn(fixed_delta);
        in_fixed_step_ = false;
    }

    run_pass(update_pass_, component::idle_update, [](component* c) { c->update(); });
    scheduler_.run_frame(time_);
    tweens_.step(delta_);
    run_pass(late_pass_, component::idle_late, [](component* c) { c->late_update(); });

    scheduler_.run_end_of_frame();
    if (!after_frame_.empty()) {
        auto calls = std::move(after_frame_);
        after_frame_.clear();
        for (auto& c : calls) c();
    }
    for (size_t i = 0; i < renders_.size(); ++i) renders_[i].fn();

    finish_destroyed();
    if (pending_scene_ >= 0) run_scene_load();
    flush_retired_routines();
    compact_component_lists();
    input_.end_frame();
}

void game::run_for(double seconds, double fps) {
    auto* m = manual();
    if (!m || fps <= 0) return;
    double step = 1.0 / fps;
    double end = m->now() + seconds;
    while (m->now() + 1e-9 < end) {
        m->advance(std::min(step, end - m->now()));
        frame();
    }
}

void game::set_focus(bool f) {
    if (f == focused_) return;
    focused_ = f;
    scope s(*this);
    if (!f) input_.release_all();
    each_component([f](component* c) { c->on_focus(f); });
}

}  // namespace engine
