/*
 * Awake hangs two callbacks on the object's network view: the writer packs the pose into seven
 * floats, and the reader checks seven floats and stores them as positiondata and rotationdata. On
 * copies this client does not own, fixed_update eases the object towards those two fields. Without
 * a view nothing is sent, read or moved.
 */
#include "duel/positioner.h"

#include <cmath>

#include "services/network/network_view.h"

namespace torvane {

void positioner::awake() {
    positiondata = obj().position();
    rotationdata = obj().rotation();
    view_ = obj().get<services::network_view>();
    if (!view_) return;
    view_->stream_writer = [this](std::vector<float>& out) {
        if (!active_and_enabled()) return false;
        engine::vec3 p = obj().position();
        engine::quat q = obj().rotation();
        // A resting object sends nothing; wrotealready_ lets the first pose out even if it equals
        // the defaults.
        if (wrotealready_ && p == lastposition_ && q == lastrotation_) return false;
        out.insert(out.end(), {p.x, p.y, p.z, q.x, q.y, q.z, q.w});
        wrotealready_ = true;
        lastposition_ = p;
        lastrotation_ = q;
        ++written_;
        return true;
    };
    view_->stream_reader = [this](std::span<const float> v) {
        if (!active_and_enabled() || v.size() < 7) return;
        for (size_t i = 0; i < 7; ++i)
            if (!std::isfinite(v[i])) return;  // a peer's garbage must not poison the pose
        // The stream carries x, y, z, w, but this constructor takes w first.
        engine::quat q{v[6], v[3], v[4], v[5]};
        float len = glm::length(q);
        if (len < 1e-6f) return;
        positiondata = {v[0], v[1], v[2]};
        rotationdata = q / len;
        ++received_;
    };
}

void positioner::start() {
    positiondata = obj().position();
    rotationdata = obj().rotation();
}

void positioner::fixed_update() {
    if (!view_ || view_->is_mine()) return;
    // At 0.2 a gap of 1 shrinks to 0.8, then to 0.64.
    obj().set_position(engine::lerp(obj().position(), positiondata, positionlerp));
    engine::quat from = obj().rotation();
    engine::quat to = rotationdata;
    // The shorter of the two quaternions for the same turn, then a normalised linear blend.
    if (glm::dot(from, to) < 0) to = -to;
    engine::quat q = from * (1 - rotationlerp) + to * rotationlerp;
    obj().set_rotation(glm::normalize(q));
}

}  // namespace torvane
