// Scene objects and their components.
//
// An object has a name, an active flag, a transform (local position, rotation and scale under an
// optional parent) and components. Objects are created and destroyed through their game; a
// destroyed object lives until the end of the frame, and `ref<T>` tells whether it still exists.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math.h"
#include "engine/routine.h"

namespace engine {

class game;
class object;

namespace detail {
int next_type_slot();
// A small number per type, the same in every game: singletons, services and the objects' lookup
// caches file things under it, so the lookups that game code makes every frame need no hashing.
template <class T>
int type_slot() {
    static const int slot = next_type_slot();
    return slot;
}
}  // namespace detail

class component : public routine_host {
public:
    virtual ~component();

    object& obj() const { return *object_; }
    game& owner_game() const;

    // Lifecycle, called by the game loop in the order the frame loop gives. The default update,
    // fixed_update and late_update tell the game that this class has nothing to do in that pass,
    // and the game stops calling it there; an override must therefore not call these defaults.
    virtual void awake() {}
    virtual void start() {}
    virtual void update() { idle_passes_ |= idle_update; }
    virtual void fixed_update() { idle_passes_ |= idle_fixed; }
    virtual void late_update() { idle_passes_ |= idle_late; }
    virtual void on_enable() {}
    virtual void on_disable() {}
    virtual void on_destroy() {}
    virtual void on_focus(bool /*focused*/) {}
    virtual void on_scene_loaded(int /*index*/) {}

    // Only a behaviour can be switched off; every other component stays enabled.
    bool enabled() const { return enabled_; }
    bool active_and_enabled() const;

    // Makes this component the game's instance of T when there is none yet. False when another
    // instance already holds the place (the caller usually destroys itself then).
    template <class T>
    bool claim_singleton();

protected:
    bool can_run_routines() const override { return active_and_enabled(); }
    game* owning_game() const override;

private:
    friend class object;
    friend class game;
    friend class behaviour;
    enum : uint8_t { idle_update = 1, idle_fixed = 2, idle_late = 4 };
    object* object_ = nullptr;
    bool enabled_ = true;
    bool awoken_ = false;
    bool started_ = false;
    bool destroyed_ = false;
    uint8_t idle_passes_ = 0;
    bool awaiting_start_ = false;  // listed for the start pass
    uint64_t order_ = 0;
    int singleton_slot_ = -1;
    void* singleton_ptr_ = nullptr;
};

class behaviour : public component {
public:
    void set_enabled(bool e);
};

// A reference to an object or component that may be destroyed meanwhile.
template <class T>
class ref {
public:
    ref() = default;
    ref(T* p);
    T* get() const { return life_.expired() ? nullptr : ptr_; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    T* ptr_ = nullptr;
    std::weak_ptr<int> life_;
};

class object {
public:
    object(game& g, std::string name);
    ~object();
    object(const object&) = delete;
    object& operator=(const object&) = delete;

    const std::string& name() const { return name_; }
    void set_name(std::string n) { name_ = std::move(n); }
    std::string tag;
    int layer = 0;

    game& owner_game() const { return *game_; }
    std::weak_ptr<int> life() const { return life_; }
    bool destroyed() const { return destroyed_; }

    // Activation: an object runs when it and all its parents are active.
    bool active_self() const { return active_; }
    bool active_in_hierarchy() const { return active_in_hierarchy_; }
    void set_active(bool a);

    // Survives scene loads (roots only: a child follows its root).
    void dont_destroy_on_load();
    bool persistent() const;

    // ---- transform ----
    vec3 local_position() const { return local_position_; }
    quat local_rotation() const { return local_rotation_; }
    vec3 local_scale() const { return local_scale_; }
    void set_local_position(vec3 p) { assign_local(local_position_, p); }
    void set_local_rotation(quat q) { assign_local(local_rotation_, glm::normalize(q)); }
    void set_local_scale(vec3 s) { assign_local(local_scale_, s); }
    vec3 local_euler_angles() const { return engine::euler_angles(local_rotation_); }
    void set_local_euler_angles(vec3 e) { assign_local(local_rotation_, engine::euler(e)); }

    vec3 position() const;
    quat rotation() const;
    vec3 lossy_scale() const;
    void set_position(vec3 p);
    void set_rotation(quat q);
    vec3 euler_angles() const { return engine::euler_angles(rotation()); }
    void set_euler_angles(vec3 e) { set_rotation(engine::euler(e)); }
    vec3 forward() const { return rotation() * vec3{0, 0, 1}; }
    vec3 right() const { return rotation() * vec3{1, 0, 0}; }
    vec3 up() const { return rotation() * vec3{0, 1, 0}; }
    void translate(vec3 world_delta) { set_position(position() + world_delta); }
    void look_at(vec3 world_point, vec3 up = {0, 1, 0});
    mat4 local_matrix() const;
    mat4 world_matrix() const;
    vec3 transform_point(vec3 local) const;
    vec3 inverse_transform_point(vec3 world) const;
    vec3 transform_direction(vec3 local) const { return rotation() * local; }

    object* parent() const { return parent_; }
    // Re-parents; with keep_world the world pose stays as it was.
    void set_parent(object* p, bool keep_world = true);
    const std::vector<object*>& children() const { return children_; }
    object* root();
    // A direct child by name, or a path of names separated by '/'.
    object* find_child(std::string_view path) const;
    // Any descendant by name, depth first.
    object* find_descendant(std::string_view name) const;

    // ---- components ----
    template <class T, class... A>
    T* add(A&&... args);
    template <class T>
    T* get() const;
    template <class T>
    T* get_in_children(bool include_inactive = false) const;
    template <class T>
    T* get_in_parent() const;
    template <class T>
    std::vector<T*> get_all_in_children(bool include_inactive = false) const;
    const std::vector<std::unique_ptr<component>>& components() const { return components_; }

private:
    friend class game;
    void attach(std::unique_ptr<component> c);
    void propagate_activation(bool was_active);
    // A local value that really changed (bit for bit) makes this subtree's world pose stale.
    template <class V>
    void assign_local(V& field, const V& value) {
        if (std::memcmp(&field, &value, sizeof(V)) == 0) return;
        field = value;
        local_matrix_valid_ = false;
        world_changed();
    }
    void world_changed();
    void* cached_get(int slot, bool& hit) const {
        for (const auto& e : get_cache_)
            if (e.slot == slot) {
                hit = true;
                return e.found;
            }
        hit = false;
        return nullptr;
    }
    void remember_get(int slot, void* found) const {
        get_cache_[get_next_] = {slot, found};
        get_next_ = static_cast<uint8_t>((get_next_ + 1) % std::size(get_cache_));
    }

    game* game_;
    std::string name_;
    bool active_ = true;
    // Kept current by set_active and set_parent for the whole subtree, so the frame loop and the
    // lookups read one flag instead of walking up the parents.
    bool active_in_hierarchy_ = true;
    bool persistent_ = false;
    bool destroyed_ = false;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    vec3 local_position_{0};
    quat local_rotation_{1, 0, 0, 0};
    vec3 local_scale_{1};
    object* parent_ = nullptr;
    std::vector<object*> children_;
    std::vector<std::unique_ptr<component>> components_;

    // The derived pose, computed on demand by the same sums as without a cache. A change stamps
    // the object with the game's next transform number; a cached value holds while no object on
    // the way to the root carries a newer stamp than the value, so a change costs nothing more and
    // a look-up walks the parents without any arithmetic.
    bool world_current(uint64_t computed_at) const;
    uint64_t transform_now() const;
    uint64_t changed_at_ = 1;
    mutable uint64_t world_matrix_at_ = 0, world_rotation_at_ = 0, world_scale_at_ = 0;
    mutable bool local_matrix_valid_ = false;
    mutable mat4 local_matrix_{1.f};
    mutable mat4 world_matrix_{1.f};
    mutable quat world_rotation_{1, 0, 0, 0};
    mutable vec3 world_scale_{1};

    // The last few get<T>() answers (a miss included), by type slot; adding a component clears them.
    struct get_entry {
        int slot = -1;
        void* found = nullptr;
    };
    mutable get_entry get_cache_[4];
    mutable uint8_t get_next_ = 0;
};

template <class T>
ref<T>::ref(T* p) : ptr_(p) {
    if (p) {
        if constexpr (std::is_base_of_v<object, T>)
            life_ = p->life();
        else
            life_ = p->obj().life();
    }
}

template <class T, class... A>
T* object::add(A&&... args) {
    auto c = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = c.get();
    attach(std::move(c));
    return raw;
}

template <class T>
T* object::get() const {
    const int slot = detail::type_slot<T>();
    bool hit = false;
    void* cached = cached_get(slot, hit);
    if (hit) return static_cast<T*>(cached);
    T* found = nullptr;
    for (auto& c : components_)
        if (auto* t = dynamic_cast<T*>(c.get())) {
            found = t;
            break;
        }
    remember_get(slot, found);
    return found;
}

template <class T>
T* object::get_in_children(bool include_inactive) const {
    if (!include_inactive && !active_in_hierarchy()) return nullptr;
    if (auto* t = get<T>()) return t;
    for (auto* ch : children_) {
        if (!include_inactive && !ch->active_self()) continue;
        if (auto* t = ch->get_in_children<T>(include_inactive)) return t;
    }
    return nullptr;
}

template <class T>
T* object::get_in_parent() const {
    for (const object* o = this; o; o = o->parent_)
        if (auto* t = o->get<T>()) return t;
    return nullptr;
}

template <class T>
std::vector<T*> object::get_all_in_children(bool include_inactive) const {
    std::vector<T*> out;
    if (!include_inactive && !active_self()) return out;
    for (auto& c : components_)
        if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    for (auto* ch : children_) {
        auto sub = ch->get_all_in_children<T>(include_inactive);
        out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
}

// Marks an object (and its children) for destruction at the end of the frame.
void destroy(object* o);
void destroy(object* o, double after_seconds);

}  // namespace engine
