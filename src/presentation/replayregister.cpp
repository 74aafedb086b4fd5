/*
 * Records poses per object id into ring tracks and fixes the step at which the deciding hit
 * landed. An id must go through create before add has any effect. registerknifeandplayer then
 * extends the knife's track to its landing pose, notes both hit indices and limits further growth
 * of the two tracks. From there play hands over to the replayplayer on the same object, which
 * reads the tracks through find.
 */
#include "presentation/replayregister.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "presentation/replayplayer.h"
#include "support/log.h"

namespace torvane {

namespace {

std::string vectext(engine::vec3 v) {
    char b[64];
    std::snprintf(b, sizeof b, "(%.2f, %.2f, %.2f)", double(v.x), double(v.y), double(v.z));
    return b;
}

std::string quattext(engine::quat q) {
    char b[80];
    std::snprintf(b, sizeof b, "(%.5f, %.5f, %.5f, %.5f)", double(q.x), double(q.y), double(q.z),
                  double(q.w));
    return b;
}

}  // namespace

// count_ is the index of the incoming step, so the step at lastindex is still stored and the next
// one dropped. A full ring overwrites its oldest: with capacity 4 and count_ 5, index 5 lands in
// slot 1 over index 1, and first() becomes 2.
void replayregister::track::push(const objectdata& d) {
    if (lastindex >= 0 && static_cast<long long>(count_) > lastindex) return;
    if (steps_.size() < capacity_)
        steps_.push_back(d);
    else
        steps_[count_ % capacity_] = d;
    ++count_;
}

void replayregister::awake() {
    claim_singleton<replayregister>();
}

// A repeated call keeps the track, yet a non-null source replaces the earlier one.
void replayregister::create(int objectid, size_t capacity, engine::object* source) {
    positions.try_emplace(objectid, capacity);
    if (source) sources_[objectid] = engine::ref<engine::object>(source);
}

void replayregister::add(int objectid, engine::vec3 position, engine::quat rotation) {
    auto it = positions.find(objectid);
    if (it == positions.end()) return;
    it->second.push(objectdata(position, rotation, currentframe));
    if (trace) log::post(std::to_string(objectid) + " X " + vectext(position) + " X " + quattext(rotation));
}

void replayregister::add(int objectid, engine::vec3 position, engine::quat rotation,
                         std::string_view animationname, float animationtime) {
    auto it = positions.find(objectid);
    if (it == positions.end()) return;
    it->second.push(objectdata(position, rotation, intern(animationname), animationtime, currentframe));
    if (trace)
        log::post(std::to_string(objectid) + " X " + vectext(position) + " X " + quattext(rotation) + " X " +
                  std::string(animationname) + " X " + std::to_string(animationtime));
}

bool replayregister::registerknifeandplayer(int k, int p, int type) {
    if (registered) return false;
    auto ki = positions.find(k), pi = positions.find(p);
    // Without both tracks there is nothing to show; a later hit may still register.
    if (ki == positions.end() || pi == positions.end() || ki->second.size() == 0 || pi->second.size() == 0)
        return false;
    registered = true;
    knifeid = k;
    playerid = p;
    knifetype = type;
    // Where the knife landed, if its last step is short of it: the steps between are filled in at
    // the knife's fastest recorded pace, so the replayed knife reaches the body on the hit.
    if (auto si = sources_.find(k); si != sources_.end())
        if (engine::object* o = si->second.get(); o && !o->destroyed()) {
            track& t = ki->second;
            const engine::vec3 to = o->position();
            const objectdata last = t.at(t.size() - 1);
            float pace = 0;
            for (size_t i = t.first() + 1; i < t.size(); ++i)
                pace = std::max(pace, glm::distance(t.at(i).position, t.at(i - 1).position));
            const float gap = glm::distance(to, last.position);
            if (gap > 1e-3f) {
                // With gap 1.0 and pace 0.4, n is 3 and f runs 1/3, 2/3, 1, ending on the landing
                // pose. A lone recorded step gives no pace, so one step closes the gap.
                int n = pace > 1e-4f ? static_cast<int>(std::ceil(gap / pace)) : 1;
                n = std::clamp(n, 1, catchupsteps);
                for (int i = 1; i <= n; ++i) {
                    const float f = float(i) / float(n);
                    t.push(objectdata(glm::mix(last.position, to, f), engine::slerp(last.rotation, o->rotation(), f),
                                      currentframe));
                }
            }
        }
    // Read after the fill, so the landing step counts as the hit: 101 knife steps give index 100,
    // and recording stops after 160.
    knifehitindex = static_cast<int>(ki->second.size()) - 1;
    playerhitindex = static_cast<int>(pi->second.size()) - 1;
    ki->second.lastindex = knifehitindex + aftersteps;
    pi->second.lastindex = playerhitindex + aftersteps;
    return true;
}

bool replayregister::play() {
    auto* p = obj().get<replayplayer>();
    return p && p->play();
}

void replayregister::drop(int objectid) {
    // replayplayer::animate holds pointers to these two tracks across frames, so erasing either
    // would leave them dangling.
    if (registered && (objectid == knifeid || objectid == playerid)) return;
    positions.erase(objectid);
    sources_.erase(objectid);
}

const replayregister::track* replayregister::find(int objectid) const {
    auto it = positions.find(objectid);
    return it == positions.end() ? nullptr : &it->second;
}

// Set nodes don't move, so views held by recorded steps survive later insertions; removing a name
// would break them.
std::string_view replayregister::intern(std::string_view name) {
    auto it = names_.find(name);
    if (it == names_.end()) it = names_.emplace(name).first;
    return *it;
}

}  // namespace torvane
