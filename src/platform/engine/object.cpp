/*
 * Keeps a tree of scene objects, derives their world pose and calls their components back as parts
 * of the tree switch on and off. Local position, rotation and scale are what is stored; world
 * values come from walking up to the root and are cached under a stamp drawn from the game's
 * counter. World setters convert back to local values through the parent, so they end in the same
 * change check as local ones. Switching, re-parenting and attaching all rely on one active flag
 * per object, set before the callbacks that depend on it.
 */
#include "engine/object.h"

#include <algorithm>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/game.h"

namespace engine {

// ---- component ----------------------------------------------------------------------------------

component::~component() = default;

game& component::owner_game() const { return object_->owner_game(); }
// Gives null until attach has set the object, whereas owner_game needs that to have happened
// already.
game* component::owning_game() const { return object_ ? &object_->owner_game() : nullptr; }

bool component::active_and_enabled() const {
    return object_ && !destroyed_ && enabled_ && !object_->destroyed() && object_->active_in_hierarchy();
}

// Compares the full running state before and after, so on an inactive object only the flag changes
// and no callback runs; propagate_activation reads the flag when the object comes on. Routines
// stop before on_disable is called.
void behaviour::set_enabled(bool e) {
    if (e == enabled_) return;
    bool was = active_and_enabled();
    enabled_ = e;
    bool now = active_and_enabled();
    if (now) owner_game().may_start(this);
    if (was && !now) {
        stop_all_routines();
        game::scope s(owner_game());
        on_disable();
    } else if (!was && now) {
        game::scope s(owner_game());
        on_enable();
    }
}

// ---- object -------------------------------------------------------------------------------------

object::object(game& g, std::string name) : game_(&g), name_(std::move(name)) {}

// Components go with the object through their unique_ptr; children are plain pointers and are not
// deleted here.
object::~object() = default;

void object::set_active(bool a) {
    if (a == active_) return;
    bool was = active_in_hierarchy_;
    active_ = a;
    propagate_activation(was);
}

// Tells the components of this subtree that their object started or stopped running. Every flag of
// the subtree is set before the first callback, so a callback sees the whole change.
void object::propagate_activation(bool was_active) {
    // Switching on a child under an inactive parent gives false both before and after, so nothing
    // is called until the parent comes on.
    bool now = active_ && (!parent_ || parent_->active_in_hierarchy_);
    if (was_active == now) return;
    std::vector<object*> stack{this};
    while (!stack.empty()) {
        object* o = stack.back();
        stack.pop_back();
        if (o != this && !o->active_) continue;  // its subtree stays off either way
        o->active_in_hierarchy_ = now;
        for (auto* ch : o->children_) stack.push_back(ch);
    }
    game::scope s(*game_);
    stack.push_back(this);
    while (!stack.empty()) {
        object* o = stack.back();
        stack.pop_back();
        if (o != this && !o->active_) continue;  // an inactive child stays as it was
        for (auto& c : o->components_) {
            if (c->destroyed_) continue;
            if (now) {
                // A component attached while the object was inactive was not woken by attach, so
                // it is woken here, ahead of on_enable.
                game_->awake_component(c.get());
                game_->may_start(c.get());
                if (c->enabled()) c->on_enable();
            } else {
                c->stop_all_routines();
                if (c->enabled()) c->on_disable();
            }
        }
        for (auto* ch : o->children_) stack.push_back(ch);
    }
}

// The flag goes on whichever object is the root now; persistent() reads the current root, so
// re-parenting under another root changes the answer.
void object::dont_destroy_on_load() { root()->persistent_ = true; }

bool object::persistent() const {
    const object* o = this;
    while (o->parent_) o = o->parent_;
    return o->persistent_;
}

object* object::root() {
    object* o = this;
    while (o->parent_) o = o->parent_;
    return o;
}

void object::world_changed() {
    changed_at_ = ++game_->transform_stamp_;
}

uint64_t object::transform_now() const {
    return game_->transform_stamp_;
}

// A value computed at stamp 7 goes stale once this object or a parent is stamped 8; recomputed, it
// carries 8 and holds, since 8 is not greater than 8.
bool object::world_current(uint64_t computed_at) const {
    for (const object* o = this; o; o = o->parent_)
        if (o->changed_at_ > computed_at) return false;
    return true;
}

// Applied to a point, the scale acts first, then the rotation, then the translation.
mat4 object::local_matrix() const {
    if (!local_matrix_valid_) {
        mat4 m = glm::translate(mat4(1.f), local_position_);
        m = m * glm::mat4_cast(local_rotation_);
        local_matrix_ = glm::scale(m, local_scale_);
        local_matrix_valid_ = true;
    }
    return local_matrix_;
}

// Multiplied from this object up to the root, as always: a cache must not change the rounding.
mat4 object::world_matrix() const {
    if (!world_current(world_matrix_at_)) {
        mat4 m = local_matrix();
        for (const object* p = parent_; p; p = p->parent_) m = p->local_matrix() * m;
        world_matrix_ = m;
        world_matrix_at_ = transform_now();
    }
    return world_matrix_;
}

// Goes through the parent's matrix alone, so changing this object's own rotation or scale needs no
// new matrix here.
vec3 object::position() const {
    if (!parent_) return local_position_;
    return vec3(parent_->world_matrix() * vec4(local_position_, 1.f));
}

quat object::rotation() const {
    if (!world_current(world_rotation_at_)) {
        quat q = local_rotation_;
        for (const object* p = parent_; p; p = p->parent_) q = p->local_rotation_ * q;
        world_rotation_ = glm::normalize(q);
        world_rotation_at_ = transform_now();
    }
    return world_rotation_;
}

// Multiplies axis by axis and ignores rotation: under a parent scaled (2, 1, 1), a child turned 90
// degrees about Z still reports (2, 1, 1), though the stretch runs along its own Y.
vec3 object::lossy_scale() const {
    if (!world_current(world_scale_at_)) {
        vec3 s = local_scale_;
        for (const object* p = parent_; p; p = p->parent_) s *= p->local_scale_;
        world_scale_ = s;
        world_scale_at_ = transform_now();
    }
    return world_scale_;
}

void object::set_position(vec3 p) {
    if (!parent_) {
        assign_local(local_position_, p);
        return;
    }
    assign_local(local_position_, vec3(glm::inverse(parent_->world_matrix()) * vec4(p, 1.f)));
}

void object::set_rotation(quat q) {
    if (!parent_) {
        assign_local(local_rotation_, glm::normalize(q));
        return;
    }
    // World rotation is parent times local, so the parent's inverse goes on the left.
    assign_local(local_rotation_, glm::normalize(glm::inverse(parent_->rotation()) * q));
}

void object::look_at(vec3 p, vec3 up) { set_rotation(look_rotation(p - position(), up)); }

vec3 object::transform_point(vec3 local) const { return vec3(world_matrix() * vec4(local, 1.f)); }

vec3 object::inverse_transform_point(vec3 world) const {
    return vec3(glm::inverse(world_matrix()) * vec4(world, 1.f));
}

void object::set_parent(object* p, bool keep_world) {
    if (p == parent_ || p == this) return;
    for (object* a = p; a; a = a->parent_)
        if (a == this) return;  // would make a cycle
    bool was_active = active_in_hierarchy_;
    // The world pose must be read before the links change, because these calls walk the current
    // parents.
    vec3 wp = position();
    quat wr = rotation();
    vec3 ws = lossy_scale();
    if (parent_) {
        auto& sib = parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    }
    parent_ = p;
    if (p) p->children_.push_back(this);
    ++game_->hierarchy_stamp_;
    // Needed even when no local value changes, as with keep_world false: the new parents alone
    // make cached world values stale.
    world_changed();
    if (keep_world) {
        set_position(wp);
        set_rotation(wr);
        // A world scale of 6 under a parent scale of 2 becomes a local 3; an axis where the
        // parent's scale is zero takes the world scale as it is.
        vec3 ps = p ? p->lossy_scale() : vec3(1.f);
        assign_local(local_scale_, vec3(ps.x != 0 ? ws.x / ps.x : ws.x, ps.y != 0 ? ws.y / ps.y : ws.y,
                                        ps.z != 0 ? ws.z / ps.z : ws.z));
    }
    // Comes last, so callbacks see the new parent and the final pose.
    propagate_activation(was_active);
}

// For "arm/hand" the slash is at 3: "arm" is matched, four characters are dropped and "hand" is
// sought below it. The first live child of a name is final, with no retry through a sibling of the
// same name. An empty path gives null.
object* object::find_child(std::string_view path) const {
    const object* cur = this;
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        const object* next = nullptr;
        for (auto* ch : cur->children_)
            if (!ch->destroyed_ && ch->name_ == part) {
                next = ch;
                break;
            }
        if (!next) return nullptr;
        cur = next;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return cur == this ? nullptr : const_cast<object*>(cur);
}

// Searches a child's whole subtree before its next sibling; inactive objects are found, while
// destroyed ones are skipped with everything below them.
object* object::find_descendant(std::string_view name) const {
    for (auto* ch : children_) {
        if (ch->destroyed_) continue;
        if (ch->name_ == name) return ch;
        if (auto* d = ch->find_descendant(name)) return d;
    }
    return nullptr;
}

void object::attach(std::unique_ptr<component> c) {
    // A remembered miss, or an earlier answer, might no longer hold once the new component is in
    // the list.
    for (auto& e : get_cache_) e = {};
    c->object_ = this;
    component* raw = c.get();
    components_.push_back(std::move(c));
    ++game_->hierarchy_stamp_;
    game_->register_component(raw);
    // On an inactive object waking is left to propagate_activation.
    if (active_in_hierarchy()) {
        game::scope s(*game_);
        game_->awake_component(raw);
        if (raw->enabled()) raw->on_enable();
    }
}

// Null is ignored.
void destroy(object* o) {
    if (o) o->owner_game().destroy_object(o);
}

void destroy(object* o, double after_seconds) {
    if (o) o->owner_game().destroy_object(o, after_seconds);
}

}  // namespace engine
