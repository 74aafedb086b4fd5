// One client: its scene, persistent objects, clock, input, store, device and services. Two games
// can live in one process (two clients in a test, a client and its bot); `game::current()` is the
// one that is ticking, and singletons resolve in it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/clock.h"
#include "engine/device.h"
#include "engine/input.h"
#include "engine/object.h"
#include "engine/random.h"
#include "engine/routine.h"
#include "engine/store.h"
#include "engine/tween.h"

namespace engine {

struct game_config {
    std::string data_dir;  // empty: nothing is written to disk
    engine::platform platform = engine::platform::desktop;
    bool headless = true;
    uint64_t seed = 0;              // 0: seeded from the device
    engine::clock* clock = nullptr;  // null: the game's own real clock
    int screen_width = 1920, screen_height = 1080;
    bool debug = false;  // the developer option: device().debug
};

class game : public routine_host {
public:
    static constexpr float fixed_delta = 0.02f;
    // A frame never advances game time by more than this (a stalled process catches up slowly).
    static constexpr float max_delta = 1.f / 3.f;

    explicit game(game_config config = {});
    ~game() override;
    game(const game&) = delete;
    game& operator=(const game&) = delete;

    static game* current();
    // Makes `g` the current game for a scope (set up code, callbacks from outside the loop).
    class scope {
    public:
        explicit scope(game& g);
        ~scope();
        scope(const scope&) = delete;
        scope& operator=(const scope&) = delete;

    private:
        game* previous_;
    };

    const game_config& config() const { return config_; }

    // ---- objects ----
    object* create(std::string name, object* parent = nullptr);
    // The first active object of that name.
    object* find(std::string_view name) const;
    template <class T>
    T* find_of_type(bool include_inactive = false) const;
    template <class T>
    std::vector<T*> find_all_of_type(bool include_inactive = false) const;
    size_t object_count() const { return objects_.size(); }
    void destroy_object(object* o);
    void destroy_object(object* o, double after_seconds);

    // ---- scenes ----
    using scene_builder = std::function<void(game&)>;
    void register_scene(int index, scene_builder builder);
    bool has_scene(int index) const { return scenes_.count(index) > 0; }
    // Replaces the scene at the end of this frame; network messages are held until it has loaded.
    void load_scene(int index);
    // Loads a scene now (start-up, tests).
    void load_scene_now(int index);
    int scene_index() const { return scene_index_; }
    bool loading() const { return pending_scene_ >= 0; }
    bool messages_held() const { return loading() || hold_messages_; }
    void set_message_queue_running(bool running) { hold_messages_ = !running; }
    int add_scene_loaded_callback(std::function<void(int)> fn);
    void remove_scene_loaded_callback(int id);

    // ---- the frame ----
    // One frame at the clock's current time.
    void frame();
    // Frames at `fps` until `seconds` of the clock have passed (the game's own manual clock only).
    void run_for(double seconds, double fps = 60);
    void set_focus(bool focused);
    bool focused() const { return focused_; }

    double time() const { return time_; }
    float delta_time() const { return delta_; }
    double fixed_time() const { return fixed_time_; }
    double real_time() const { return clock_->now(); }
    uint64_t frame_count() const { return frame_count_; }
    // Moves on whenever an object changes parent, gains a component or is torn down: anything
    // worked out from the hierarchy (the component found above an object) holds while it stays.
    uint64_t hierarchy_stamp() const { return hierarchy_stamp_; }
    bool in_fixed_step() const { return in_fixed_step_; }

    // Hooks of the engine's servers. Pumps run at the start of a frame (network services deliver
    // their messages there); physics passes run in each physics step after the fixed routines;
    // renderers run at the end of the frame.
    int add_frame_pump(std::function<void()> fn);
    void remove_frame_pump(int id);
    int add_physics_pass(std::function<void(float)> fn);
    void remove_physics_pass(int id);
    int add_render_pass(std::function<void()> fn);
    void remove_render_pass(int id);
    void call_after_frame(std::function<void()> fn);

    // ---- parts of the game ----
    engine::clock& clock() { return *clock_; }
    engine::manual_clock* manual() { return dynamic_cast<manual_clock*>(clock_); }
    engine::scheduler& scheduler() { return scheduler_; }
    tween_system& tweens() { return tweens_; }
    random_source& random() { return random_; }
    input_state& input() { return input_; }
    engine::store& store() { return *store_; }
    engine::device& device() { return device_; }

    // Services and engine servers by type, owned by the game (room client, physics world, ...).
    template <class T>
    T* service() const;
    template <class T>
    T* set_service(std::unique_ptr<T> s);

    // Singletons of this game, by type slot.
    void* singleton(int slot) const {
        return slot >= 0 && static_cast<size_t>(slot) < singletons_.size()
                   ? singletons_[static_cast<size_t>(slot)]
                   : nullptr;
    }
    void set_singleton(int slot, void* p);
    void clear_singleton(int slot, void* p);

protected:
    game* owning_game() const override { return const_cast<game*>(this); }

private:
    friend class object;
    friend class component;
    friend class behaviour;
    void register_component(component* c);
    void unregister_component(component* c);
    void awake_component(component* c);
    // A component that may start now (woken, switched on or put under an active parent) joins the
    // start list; one that the start pass finds not running leaves it until it runs again.
    void may_start(component* c);
    void destroy_now(object* o);
    void finish_destroyed();
    void run_scene_load();
    template <class F>
    void each_component(F&& f);
    struct listed {
        uint64_t order;  // when the component was added: every list keeps this order
        component* c;    // null once it left the list
    };
    template <class F>
    void run_pass(std::vector<listed>& list, uint8_t idle_bit, F&& f);
    void run_starts();
    static size_t insert_in_order(std::vector<listed>& list, component* c);
    void forget_destroyed_components();
    void compact_component_lists();

    game_config config_;
    std::unique_ptr<engine::clock> own_clock_;
    engine::clock* clock_;
    engine::scheduler scheduler_;
    tween_system tweens_;
    random_source random_;
    input_state input_;
    std::unique_ptr<engine::store> store_;
    engine::device device_;

    std::vector<std::unique_ptr<object>> objects_;
    // Every component in the order it was added, and the ones the frame loop visits: the awoken
    // that have not started, and per pass the started whose class does something in it. All keep
    // the order of addition, so a component that wakes or starts late takes its old place. A
    // destroyed component's place turns null before its memory goes and the lists close up at the
    // end of the frame, so a pass that a scene load interrupts never meets a freed component.
    std::vector<component*> components_;
    std::vector<listed> unstarted_;
    std::vector<listed> fixed_pass_;
    std::vector<listed> update_pass_;
    std::vector<listed> late_pass_;
    uint64_t next_order_ = 0;
    bool in_start_pass_ = false;
    size_t start_cursor_ = 0;
    bool components_dirty_ = false;
    bool components_destroyed_ = false;
    std::vector<object*> pending_destroy_;
    struct timed_destroy {
        double at;
        std::weak_ptr<int> life;
        object* o;
    };
    std::vector<timed_destroy> timed_destroy_;

    std::unordered_map<int, scene_builder> scenes_;
    int scene_index_ = -1;
    int pending_scene_ = -1;
    bool hold_messages_ = false;

    template <class F>
    struct hook {
        int id;
        F fn;
    };
    int next_hook_ = 1;
    std::vector<hook<std::function<void(int)>>> scene_loaded_;
    std::vector<hook<std::function<void()>>> pumps_;
    std::vector<hook<std::function<void(float)>>> physics_;
    std::vector<hook<std::function<void()>>> renders_;
    std::vector<std::function<void()>> after_frame_;

    double last_clock_ = 0, time_ = 0, fixed_time_ = 0, accumulator_ = 0;
    float delta_ = 0;
    uint64_t frame_count_ = 0;
    uint64_t transform_stamp_ = 1;
    uint64_t hierarchy_stamp_ = 1;
    bool focused_ = true, in_fixed_step_ = false;

    struct service_entry {
        int slot;
        std::shared_ptr<void> owned;
    };
    std::unordered_map<std::type_index, service_entry> services_;
    std::vector<void*> service_slots_;
    std::vector<void*> singletons_;
};

template <class T>
T* game::find_of_type(bool include_inactive) const {
    for (auto& o : objects_) {
        if (o->destroyed() || (!include_inactive && !o->active_in_hierarchy())) continue;
        if (auto* t = o->get<T>()) return t;
    }
    return nullptr;
}

template <class T>
std::vector<T*> game::find_all_of_type(bool include_inactive) const {
    std::vector<T*> out;
    for (auto& o : objects_) {
        if (o->destroyed() || (!include_inactive && !o->active_in_hierarchy())) continue;
        for (auto& c : o->components())
            if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    }
    return out;
}

template <class T>
T* game::service() const {
    const auto slot = static_cast<size_t>(detail::type_slot<T>());
    return slot < service_slots_.size() ? static_cast<T*>(service_slots_[slot]) : nullptr;
}

template <class T>
T* game::set_service(std::unique_ptr<T> s) {
    T* raw = s.get();
    const int slot = detail::type_slot<T>();
    if (service_slots_.size() <= static_cast<size_t>(slot))
        service_slots_.resize(static_cast<size_t>(slot) + 1);
    // The new one is in place before a replaced one goes, as a lookup from its destructor expects.
    service_slots_[static_cast<size_t>(slot)] = raw;
    services_[typeid(T)] = service_entry{slot, std::shared_ptr<T>(std::move(s))};
    return raw;
}

template <class T>
bool component::claim_singleton() {
    game& g = owner_game();
    const int slot = detail::type_slot<T>();
    void* cur = g.singleton(slot);
    if (cur && cur != static_cast<T*>(this)) return false;
    g.set_singleton(slot, static_cast<T*>(this));
    singleton_slot_ = slot;
    singleton_ptr_ = static_cast<T*>(this);
    return true;
}

// The current game's instance of T: `class manager : public engine::behaviour,
// public engine::singleton<manager>` gives `manager::ins()`.
template <class T>
class singleton {
public:
    static T* ins() {
        game* g = game::current();
        return g ? static_cast<T*>(g->singleton(detail::type_slot<T>())) : nullptr;
    }
};

// Shorthands for the current game.
inline game& the_game() { return *game::current(); }
inline float delta_time() { return game::current()->delta_time(); }
inline double game_time() { return game::current()->time(); }

}  // namespace engine
