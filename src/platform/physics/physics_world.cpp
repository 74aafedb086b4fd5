/*
 * Moves bodies through a Bullet collision world by sweeping their colliders, and does the
 * velocity, blocking and event work itself. step() keeps a fixed order: scene poses go to Bullet,
 * bodies move one after another, triggers compare their contents with the last step, and only then
 * are listeners told. Colliders and bodies are held as plain pointers, so they must be removed
 * before they die. raycast(), sweep() and overlaps() query the same world without moving anything.
 */
#include "physics/physics_world.h"

#include <algorithm>
#include <cmath>

#include "engine/game.h"
#include "physics/bullet_internal.h"

namespace engine {

namespace {

// A body stops this far before what it hits, so the next sweep starts outside it.
constexpr float contact_gap = 1e-3f;

template <class T>
bool contains(const std::vector<ref<T>>& v, const T* p) {
    for (auto& r : v)
        if (r.get() == p) return true;
    return false;
}

// Callers can use the remaining refs without a null test, as step() does with the start overlaps.
template <class T>
void prune_dead(std::vector<ref<T>>& v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](const ref<T>& r) { return !r; }), v.end());
}

// Holds refs, not pointers, because a listener told of one event may destroy a collider named in a
// later one.
struct event {
    enum kind_t { contact_begin, trigger_enter, trigger_exit } kind;
    ref<collider> a, b;  // contact: a the moving body's collider; trigger: a the trigger
    vec3 point{0}, normal{0};
};

// The closest blocking hit of one sweep; triggers on the way are listed.
struct sweep_callback : btCollisionWorld::ConvexResultCallback {
    const btCollisionObject* self = nullptr;
    const rigid_body* body = nullptr;
    // step() passes the colliders the body started inside as skip_a, and the body's ignored
    // colliders as skip_b.
    const std::vector<ref<collider>>* skip_a = nullptr;
    const std::vector<ref<collider>>* skip_b = nullptr;
    btVector3 motion{0, 0, 0};
    const btCollisionObject* hit = nullptr;
    btVector3 point{0, 0, 0}, normal{0, 0, 0};
    std::vector<std::pair<collider*, float>>* triggers = nullptr;

    // Filters before the exact shape test: the swept collider itself, other colliders of its body
    // and both skip lists do not take part.
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        if (!ConvexResultCallback::needsCollision(proxy)) return false;
        auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (co == self) return false;
        collider* c = collider_of(co);
        if (!c) return false;
        if (body && c->body() == body) return false;
        if (skip_a && contains(*skip_a, c)) return false;
        if (skip_b && contains(*skip_b, c)) return false;
        return true;
    }

    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normal_in_world) override {
        collider* c = collider_of(r.m_hitCollisionObject);
        if (c && c->is_trigger()) {
            // Returning the fraction unchanged lets the sweep go on through a trigger. The list
            // may therefore hold triggers behind the final hit, which the caller sorts out by
            // fraction.
            if (triggers) triggers->emplace_back(c, static_cast<float>(r.m_hitFraction));
            return m_closestHitFraction;
        }
        btVector3 n = normal_in_world ? r.m_hitNormalLocal
                                      : r.m_hitCollisionObject->getWorldTransform().getBasis() *
                                            r.m_hitNormalLocal;
        // Leaving or grazing a surface is not a hit: a body that bounced moves on.
        if (motion.length2() > 1e-12f && n.dot(motion) >= 0) return m_closestHitFraction;
        if (r.m_hitFraction < m_closestHitFraction) {
            m_closestHitFraction = r.m_hitFraction;
            hit = r.m_hitCollisionObject;
            point = r.m_hitPointLocal;
            normal = n.length2() > 0 ? n.normalized() : n;
        }
        return m_closestHitFraction;
    }
};

struct touch_callback : btCollisionWorld::ContactResultCallback {
    bool touching = false;
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
        // Bullet also reports points where the shapes are near but still apart, so the distance
        // decides; a gap of up to 1e-4 counts as touching.
        if (cp.getDistance() <= 1e-4f) touching = true;
        return 0;
    }
};

struct overlap_callback : btCollisionWorld::ContactResultCallback {
    const btCollisionObject* self = nullptr;
    std::vector<collider*>* out = nullptr;
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                             const btCollisionObjectWrapper* w1, int, int) override {
        if (cp.getDistance() > 1e-4f) return 0;
        // Bullet may pass the pair in either order, so the other object is found by comparing with
        // self.
        const btCollisionObject* o = w0->getCollisionObject() == self ? w1->getCollisionObject()
                                                                     : w0->getCollisionObject();
        collider* c = collider_of(o);
        // A pair can report several contact points; the search keeps each collider in the list
        // once.
        if (c && !c->is_trigger() && std::find(out->begin(), out->end(), c) == out->end())
            out->push_back(c);
        return 0;
    }
};

void collect_listeners(object* o, std::vector<physics_listener*>& out) {
    if (!o || o->destroyed()) return;
    for (auto& c : o->components()) {
        if (!c->active_and_enabled()) continue;
        if (auto* l = dynamic_cast<physics_listener*>(c.get())) out.push_back(l);
    }
}

// The components told about an event of collider `c`: those on its object and on its body's.
void listeners_of(collider* c, std::vector<physics_listener*>& out) {
    out.clear();
    collect_listeners(&c->obj(), out);
    rigid_body* b = c->body();
    // Skipped when the body sits on the collider's own object, or its listeners would be told
    // twice.
    if (b && &b->obj() != &c->obj()) collect_listeners(&b->obj(), out);
}

}  // namespace

struct physics_world::impl {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btGhostPairCallback ghost_pairs;
    // Declared after the configuration, dispatcher and broadphase it uses, so it is also destroyed
    // before them.
    btCollisionWorld world{&dispatcher, &broadphase, &config};

    std::vector<collider*> colliders;
    std::vector<collider*> triggers;
    std::vector<rigid_body*> bodies;
    std::vector<event> events;
    std::vector<physics_listener*> listeners;
    std::vector<std::pair<collider*, float>> crossed;
    // Per step: which body colliders crossed which trigger during their sweep.
    std::vector<std::pair<collider*, collider*>> swept_into;
    std::vector<collider*> body_colliders;
    std::vector<collider*> scratch;

    // Bullet fills a ghost object's overlap list through this callback; without it the trigger
    // pass in step() would find nothing.
    impl() { broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghost_pairs); }

    static int group_of(collider* c) {
        if (c->is_trigger()) return group_trigger;
        return c->body() ? group_body : group_static;
    }
    // Bullet pairs two objects only if each one's mask holds the other's group, so these masks
    // must stay symmetric.
    static int mask_of(int group) {
        switch (group) {
            case group_static: return group_body;
            case group_trigger: return group_body;
            default: return group_static | group_body | group_trigger;
        }
    }

    void put(collider* c) {
        auto& P = c->internals();
        // The group is remembered so that sync() can notice when the collider gains or loses a
        // body.
        P.group = group_of(c);
        world.addCollisionObject(P.object.get(), P.group, mask_of(P.group));
        P.in_bullet = true;
    }

    // Gives Bullet the collider's current pose; re-files it when it changed between static and body.
    void sync(collider* c) {
        auto& P = c->internals();
        if (!P.object) return;
        int g = group_of(c);
        if (g != P.group) {
            // Bullet takes the group and mask when an object is added, so a changed group means
            // taking it out and adding it again.
            world.removeCollisionObject(P.object.get());
            put(c);
        }
        const object& o = c->obj();
        vec3 pos = o.position();
        quat rot = o.rotation();
        vec3 scale = o.lossy_scale();
        if (pos == P.pos && rot == P.rot && scale == P.scale) return;
        if (scale != P.scale) {
            // The shape gets the size without the sign, while the centre below uses the signed
            // scale. A centre of (1, 0, 0) under scale (-2, 1, 1) lands at -2 on x, with a shape
            // scale of 2.
            P.shape->setLocalScaling(to_bt(glm::abs(scale)));
            P.scale = scale;
        }
        P.pos = pos;
        P.rot = rot;
        vec3 center = pos + rot * (c->center() * scale);
        P.object->setWorldTransform(to_bt(center, rot));
        // Refreshes this object's broadphase box at once, so later sweeps in the same step find it
        // at its new place.
        world.updateSingleAabb(P.object.get());
    }

    bool touching(collider* a, collider* b) {
        touch_callback cb;
        world.contactPairTest(a->internals().object.get(), b->internals().object.get(), cb);
        return cb.touching;
    }

    void overlaps(collider* c, std::vector<collider*>& out) {
        overlap_callback cb;
        cb.self = c->internals().object.get();
        cb.out = &out;
        // Asks as a body, with triggers left out of the mask. Colliders of the same body are not
        // filtered here; step() does that itself.
        cb.m_collisionFilterGroup = group_body;
        cb.m_collisionFilterMask = group_static | group_body;
        world.contactTest(c->internals().object.get(), cb);
    }
};

physics_world::physics_world(game& g) : game_(g), p_(std::make_unique<impl>()) {}

physics_world::~physics_world() {
    for (collider* c : p_->colliders) {
        auto& P = c->internals();
        if (P.in_bullet) p_->world.removeCollisionObject(P.object.get());
        P.in_bullet = false;
        // Colliders that outlive the world then skip remove() in their own destructors.
        c->world_ = nullptr;
    }
    for (rigid_body* b : p_->bodies) b->world_ = nullptr;
    if (pass_id_) game_.remove_physics_pass(pass_id_);
}

physics_world& physics_world::of(game& g) {
    if (auto* w = g.service<physics_world>()) return *w;
    auto* w = g.set_service(std::make_unique<physics_world>(g));
    // The pass holds a plain pointer to the world, which is why the destructor removes it.
    w->pass_id_ = g.add_physics_pass([w](float dt) { w->step(dt); });
    return *w;
}

physics_world* physics_world::find(const game& g) { return g.service<physics_world>(); }

size_t physics_world::collider_count() const { return p_->colliders.size(); }

void physics_world::add(collider* c) {
    // A collider without a shape is left out; its rebuild() calls here again once it has an
    // object.
    if (c->world_ == this || !c->internals().object) return;
    if (c->world_) c->world_->remove(c);
    auto& P = c->internals();
    // A position no object should have makes sync() hand over the pose even if the object has not
    // moved since it last left the world.
    P.pos = vec3{1e30f};
    P.scale = vec3{0};
    p_->put(c);
    p_->sync(c);
    p_->colliders.push_back(c);
    if (c->is_trigger()) p_->triggers.push_back(c);
    c->world_ = this;
    // A new collider may already be inside something, so the body's next step collects what it
    // overlaps.
    if (rigid_body* b = c->body(); b && !b->is_kinematic()) b->check_start_overlaps_ = true;
}

void physics_world::remove(collider* c) {
    if (c->world_ != this) return;
    auto& P = c->internals();
    // Must happen before the collider frees its Bullet object, which the world holds by plain
    // pointer.
    if (P.in_bullet) p_->world.removeCollisionObject(P.object.get());
    P.in_bullet = false;
    // Emptied without exit events: removing a trigger does not tell its listeners about the
    // colliders inside.
    P.inside.clear();
    auto& v = p_->colliders;
    v.erase(std::remove(v.begin(), v.end(), c), v.end());
    auto& t = p_->triggers;
    t.erase(std::remove(t.begin(), t.end(), c), t.end());
    c->world_ = nullptr;
}

void physics_world::add(rigid_body* b) {
    if (b->world_ == this) return;
    p_->bodies.push_back(b);
    b->world_ = this;
}

void physics_world::remove(rigid_body* b) {
    if (b->world_ != this) return;
    auto& v = p_->bodies;
    v.erase(std::remove(v.begin(), v.end(), b), v.end());
    b->world_ = nullptr;
}

void physics_world::step(float dt) {
    ++steps_;
    auto& P = *p_;
    P.events.clear();
    P.swept_into.clear();

    // 1. Poses from the scene.
    for (collider* c : P.colliders) P.sync(c);

    // 2. Bodies.
    for (rigid_body* b : P.bodies) {
        if (!b->obj().active_in_hierarchy() || b->obj().destroyed()) continue;
        object& o = b->obj();
        vec3 from_pos = o.position();
        quat from_rot = o.rotation();
        vec3 to_pos = b->has_move_pos_ ? b->move_pos_ : from_pos;
        quat to_rot = b->has_move_rot_ ? b->move_rot_ : from_rot;
        // A requested pose lasts for one step. Inactive bodies are skipped above and keep theirs.
        b->has_move_pos_ = b->has_move_rot_ = false;

        if (b->kinematic_) {
            // Kinematic bodies take their pose directly, without a sweep, so nothing blocks them
            // and they report no contacts of their own.
            if (to_pos != from_pos) o.set_position(to_pos);
            if (to_rot != from_rot) o.set_rotation(to_rot);
            continue;
        }
        // Velocity changes before position does: from rest, with gravity 10 downward and dt 0.02,
        // the speed becomes 0.2 and the body falls 0.004 in this step.
        if (b->use_gravity) b->velocity += gravity * dt;
        to_pos += b->velocity * dt;

        // This body's colliders (they may sit on child objects).
        P.body_colliders.clear();
        for (collider* c : P.colliders)
            if (!c->is_trigger() && c->body() == b) P.body_colliders.push_back(c);

        if (b->check_start_overlaps_) {
            // Whatever the body overlaps at the start is ignored by its sweeps until it has left
            // it; otherwise a body placed partly inside a wall could be held there.
            b->check_start_overlaps_ = false;
            b->start_overlaps_.clear();
            for (collider* c : P.body_colliders) {
                P.scratch.clear();
                P.overlaps(c, P.scratch);
                for (collider* x : P.scratch)
                    if (x->body() != b && !contains(b->start_overlaps_, x)) b->start_overlaps_.emplace_back(x);
            }
        } else if (!b->start_overlaps_.empty()) {
            prune_dead(b->start_overlaps_);
            auto& so = b->start_overlaps_;
            // An entry goes once none of the body's colliders touches it, and from then on it
            // blocks. The in_world() test comes first because touching() needs a Bullet object on
            // both sides.
            so.erase(std::remove_if(so.begin(), so.end(),
                                    [&](const ref<collider>& r) {
                                        collider* x = r.get();
                                        if (!x->in_world()) return true;
                                        for (collider* c : P.body_colliders)
                                            if (P.touching(c, x)) return false;
                                        return true;
                                    }),
                     so.end());
        }

        vec3 motion = to_pos - from_pos;
        // The absolute value is needed because q and -q are the same rotation. Turns below about
        // 0.001 radians count as none.
        bool turns = glm::abs(glm::dot(to_rot, from_rot)) < 1 - 1e-7f;
        // touching_ keeps its content here, so a body that pauses does not report the same contact
        // anew when it moves on.
        if (glm::dot(motion, motion) == 0 && !turns) continue;

        // Fraction of the motion that is free for the whole body; 1 means nothing blocks it.
        float best = 1;
        collider* best_self = nullptr;
        collider* best_other = nullptr;
        btVector3 best_point, best_normal;
        P.crossed.clear();
        for (collider* c : P.body_colliders) {
            btConvexShape* shape = c->internals().convex();
            // Bullet sweeps convex shapes only, so mesh colliders of a body do not stop it.
            if (!shape) continue;
            vec3 s = c->internals().scale;
            // The collider's pose relative to the body, carried to the new body pose.
            quat rel_rot = glm::inverse(from_rot) * c->obj().rotation();
            // Measured in the body's own frame, so a turn swings child colliders around: one at
            // (1, 0, 0) ends at (0, 0, -1) after a quarter turn about y.
            vec3 rel_pos = glm::inverse(from_rot) * (c->obj().position() - from_pos) + rel_rot * (c->center() * s);
            btTransform from = to_bt(from_pos + from_rot * rel_pos, from_rot * rel_rot);
            btTransform to = to_bt(to_pos + to_rot * rel_pos, to_rot * rel_rot);

            sweep_callback cb;
            cb.self = c->internals().object.get();
            cb.body = b;
            cb.skip_a = &b->start_overlaps_;
            cb.skip_b = &b->ignored_;
            cb.motion = to_bt(motion);
            cb.triggers = &P.crossed;
            cb.m_collisionFilterGroup = group_body;
            cb.m_collisionFilterMask = group_static | group_body | group_trigger;
            // Each collider starts from the nearest hit so far, so only a nearer one can replace
            // it.
            cb.m_closestHitFraction = best;
            P.world.convexSweepTest(shape, from, to, cb);
            if (cb.hit && cb.m_closestHitFraction < best) {
                best = static_cast<float>(cb.m_closestHitFraction);
                best_self = c;
                best_other = collider_of(cb.hit);
                best_point = cb.point;
                best_normal = cb.normal;
            }
            // With best at 0.4, a trigger crossed at 0.3 is kept and one at 0.7 is dropped.
            for (auto& [t, f] : P.crossed)
                if (f <= best) P.swept_into.emplace_back(t, c);
            P.crossed.clear();
        }
        // Triggers behind the blocking hit were never reached.
        if (best_other) {
            float len = glm::length(motion);
            // A motion of length 0.5 blocked at 0.4 gives up 0.001 / 0.5 = 0.002 and ends at
            // 0.398. A blocked pure turn has no length and stays at its old pose.
            float f = len > 0 ? std::max(0.f, best - contact_gap / len) : 0.f;
            to_pos = from_pos + motion * f;
            to_rot = glm::slerp(from_rot, to_rot, f);
            vec3 n = to_vec(best_normal);
            // Removes only the part going into the surface: velocity (3, -4, 0) against normal (0,
            // 1, 0) becomes (3, 0, 0), and a velocity already leading away is kept.
            b->velocity -= n * std::min(0.f, glm::dot(b->velocity, n));
        }
        o.set_position(to_pos);
        o.set_rotation(to_rot);
        // Bodies later in the loop, and the trigger pass, must meet this body at its new pose.
        for (collider* c : P.body_colliders) P.sync(c);

        if (best_other) {
            // Only a collider that did not block the body's previous move begins a contact, so a
            // body resting on a floor reports it once.
            if (!contains(b->touching_, best_other)) {
                event e{event::contact_begin, best_self, best_other, to_vec(best_point), to_vec(best_normal)};
                P.events.push_back(e);
            }
            b->touching_.clear();
            b->touching_.emplace_back(best_other);
        } else {
            b->touching_.clear();
        }
    }

    // 3. Triggers.
    P.world.computeOverlappingPairs();
    for (collider* t : P.triggers) {
        // The cast holds because rebuild() makes a ghost object for each trigger. Its overlap list
        // goes by bounding boxes, so touching() checks the real shapes.
        auto* ghost = static_cast<btGhostObject*>(t->internals().object.get());
        auto& inside = t->internals().inside;
        P.scratch.clear();
        for (int i = 0; i < ghost->getNumOverlappingObjects(); ++i) {
            collider* c = collider_of(ghost->getOverlappingObject(i));
            if (!c || c->is_trigger() || !c->body() || !c->in_world()) continue;
            if (P.touching(t, c)) P.scratch.push_back(c);
        }
        // A fast body can be past the trigger by the end of the step, where the overlap test
        // misses it. One already inside last step is left to the exit loop below.
        for (auto& [tr, c] : P.swept_into)
            if (tr == t && std::find(P.scratch.begin(), P.scratch.end(), c) == P.scratch.end() &&
                !contains(inside, c)) {
                // Crossed within the step and already out again: it did pass through.
                P.events.push_back({event::trigger_enter, t, c, {}, {}});
                P.events.push_back({event::trigger_exit, t, c, {}, {}});
            }
        for (collider* c : P.scratch)
            if (!contains(inside, c)) P.events.push_back({event::trigger_enter, t, c, {}, {}});
        // Whatever was inside after the last step and is not now has left. A destroyed collider
        // gives a null ref and gets no exit event.
        for (auto& r : inside)
            if (collider* c = r.get(); c && std::find(P.scratch.begin(), P.scratch.end(), c) == P.scratch.end())
                P.events.push_back({event::trigger_exit, t, c, {}, {}});
        inside.clear();
        for (collider* c : P.scratch) inside.emplace_back(c);
    }

    // 4. Events, after every move of the step.
    auto events = std::move(P.events);
    // Events are sent from the local list, so P.events is free for use while listeners run.
    P.events.clear();
    auto& ls = P.listeners;
    for (auto& e : events) {
        collider* a = e.a.get();
        collider* b = e.b.get();
        // An earlier listener in this loop may have destroyed either side.
        if (!a || !b) continue;
        if (e.kind == event::contact_begin) {
            listeners_of(a, ls);
            contact c{e.point, e.normal, a, b};
            for (auto* l : ls) l->on_collision_enter(c);
            listeners_of(b, ls);
            // The other side gets the same point with the normal turned round, so that it points
            // toward the receiver again.
            contact m{e.point, -e.normal, b, a};
            for (auto* l : ls) l->on_collision_enter(m);
        } else {
            bool enter = e.kind == event::trigger_enter;
            // Both sides hear of it: the trigger's listeners get the collider, and the collider's
            // listeners get the trigger.
            listeners_of(a, ls);
            for (auto* l : ls) enter ? l->on_trigger_enter(*b) : l->on_trigger_exit(*b);
            listeners_of(b, ls);
            for (auto* l : ls) enter ? l->on_trigger_enter(*a) : l->on_trigger_exit(*a);
        }
    }
    if (P.events.empty()) P.events = std::move(events);  // keep the capacity
}

std::optional<ray_hit> physics_world::raycast(vec3 from, vec3 direction, float max_distance, bool hit_triggers) {
    float len = glm::length(direction);
    // Also prevents a division by zero below; the direction itself need not have unit length.
    if (len <= 0 || max_distance <= 0) return std::nullopt;
    vec3 to = from + direction / len * max_distance;
    btCollisionWorld::ClosestRayResultCallback cb(to_bt(from), to_bt(to));
    cb.m_collisionFilterGroup = group_body;
    cb.m_collisionFilterMask = group_static | group_body | (hit_triggers ? group_trigger : 0);
    p_->world.rayTest(to_bt(from), to_bt(to), cb);
    if (!cb.hasHit()) return std::nullopt;
    // Bullet returns a fraction of the ray, so 0.25 of a 20 unit ray is a distance of 5.
    return ray_hit{collider_of(cb.m_collisionObject), to_vec(cb.m_hitPointWorld),
                   to_vec(cb.m_hitNormalWorld.normalized()), cb.m_closestHitFraction * max_distance};
}

std::optional<contact> physics_world::sweep(collider& c, vec3 to_position, quat to_rotation) {
    btConvexShape* shape = c.internals().convex();
    // Null here can mean that the sweep was not possible, as for a mesh, and not only that the way
    // is free.
    if (!shape || !c.in_world()) return std::nullopt;
    // The scene may have changed since the last step, and the sweep uses the scale stored here.
    p_->sync(&c);
    vec3 s = c.internals().scale;
    quat from_rot = c.obj().rotation();
    vec3 from_pos = c.obj().position();
    btTransform from = to_bt(from_pos + from_rot * (c.center() * s), from_rot);
    btTransform to = to_bt(to_position + to_rotation * (c.center() * s), to_rotation);
    sweep_callback cb;
    cb.self = c.internals().object.get();
    cb.body = c.body();
    // skip_a stays null, so colliders the body started inside can block here, unlike in step().
    if (cb.body) cb.skip_b = &cb.body->ignored_;
    cb.motion = to_bt(to_position - from_pos);
    cb.m_collisionFilterGroup = group_body;
    cb.m_collisionFilterMask = group_static | group_body;
    p_->world.convexSweepTest(shape, from, to, cb);
    if (!cb.hit) return std::nullopt;
    return contact{to_vec(cb.point), to_vec(cb.normal), &c, collider_of(cb.hit)};
}

std::vector<collider*> physics_world::overlaps(collider& c) {
    std::vector<collider*> out;
    if (!c.in_world()) return out;
    // Brings only this collider up to date; the others are tested at the pose Bullet last
    // received.
    p_->sync(&c);
    p_->overlaps(&c, out);
    return out;
}

}  // namespace engine
