#include "tutorial/practicescore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "data/keys.h"
#include "duel/manager.h"
#include "duel/wind.h"
#include "physics/collider.h"
#include "render/components.h"
#include "render/primitives.h"
#include "scenes/palette.h"
#include "support/soundmanager.h"
#include "tutorial/testknifethrow.h"
#include "ui/elements.h"

namespace torvane {

namespace {

// The horizontal direction from `from` to `to` (unit; +z when they stand on one vertical).
engine::vec3 across(engine::vec3 from, engine::vec3 to) {
    engine::vec3 d = to - from;
    d.y = 0;
    float l = glm::length(d);
    return l > 1e-4f ? d / l : engine::vec3{0, 0, 1};
}

}  // namespace

void practicescore::start() {
    best_ = keys::practicebest.get(owner_game().store());
    showscore();
}

void practicescore::prepare(testknifethrow& k, engine::vec3 from) {
    k.watches.clear();
    for (auto& t : targets) k.watches.push_back({t.centre, across(from, t.centre), std::nullopt});
    engine::ref<practicescore> self(this);
    k.onlanded = [self, from](testknifethrow& knife, engine::collider* into) {
        if (auto* s = self.get()) s->answer(knife, into, from);
    };
}

int practicescore::points(float distance, float radius) {
    if (!(radius > 0) || !(distance <= radius)) return 0;
    const float rings[] = {0.21f, 0.39f, 0.58f, 0.75f};
    int p = 50;
    for (float r : rings) {
        if (distance <= r * radius) return p;
        p -= 10;
    }
    return 10;
}

std::string practicescore::length(float metres) {
    char buf[32];
    metres = std::fabs(metres);
    if (metres < 0.5f)
        std::snprintf(buf, sizeof buf, "%d cm", static_cast<int>(std::lround(metres * 100)));
    else
        std::snprintf(buf, sizeof buf, "%.1f m", static_cast<double>(metres));
    return buf;
}

practiceresult practicescore::judge(const testknifethrow& k, engine::collider* into, engine::vec3 from) const {
    practiceresult r;
    const engine::vec3 end = k.obj().position();
    if (into) r.at = end;
    // A knife in a target's body (or in a knife already in it) is a hit on that target.
    int struck = -1;
    if (into)
        for (engine::object* o = &into->obj(); o && struck < 0; o = o->parent())
            for (size_t i = 0; i < targets.size(); ++i)
                if (targets[i].body == o) struck = static_cast<int>(i);
    // Where the knife met each target's plane: where it passed the plane, else where it ended (then
    // short of the plane, which counts too).
    auto met = [&](size_t i) {
        return i < k.watches.size() && k.watches[i].crossing ? *k.watches[i].crossing : end;
    };
    r.target = struck;
    if (r.target < 0) {
        // The angle between the target and where the knife met its plane, as the thrower sees them.
        float nearest = glm::radians(aimcone);
        for (size_t i = 0; i < targets.size(); ++i) {
            engine::vec3 a = met(i) - from, b = targets[i].centre - from;
            if (glm::length(a) < 1e-4f || glm::length(b) < 1e-4f) continue;
            float off = std::acos(std::clamp(glm::dot(glm::normalize(a), glm::normalize(b)), -1.f, 1.f));
            if (off < nearest) {
                nearest = off;
                r.target = static_cast<int>(i);
            }
        }
    }
    if (r.target < 0) {
        r.caption = "MISS";
        return r;
    }
    const practicetarget& t = targets[static_cast<size_t>(r.target)];
    const engine::vec3 line = across(from, t.centre);
    const engine::vec3 sideways{line.z, 0, -line.x};
    // Where the knife met the target's plane: in the target when it hit, where it crossed the plane
    // when it passed it, else where it ended (short of the plane).
    engine::vec3 at = struck >= 0 ? end : met(static_cast<size_t>(r.target));
    if (!r.at) r.at = at;
    engine::vec3 off = at - t.centre;
    r.up = off.y;
    r.right = glm::dot(off, sideways);
    r.distance = std::sqrt(r.up * r.up + r.right * r.right);
    r.hit = struck >= 0 && (t.figure || r.distance <= t.radius);
    if (r.hit) {
        r.points = std::max(t.figure ? 10 : 0, points(r.distance, t.radius));
        char buf[64];
        std::snprintf(buf, sizeof buf, "HIT · %d cm from centre  +%d",
                      static_cast<int>(std::lround(r.distance * 100)), r.points);
        r.caption = buf;
        return r;
    }
    // The larger way off first; the other too when it counts.
    std::string vertical = length(r.up) + (r.up < 0 ? " low" : " high");
    std::string lateral = length(r.right) + (r.right < 0 ? " left" : " right");
    float v = std::fabs(r.up), h = std::fabs(r.right);
    std::string first = v >= h ? vertical : lateral, second = v >= h ? lateral : vertical;
    float big = std::max(v, h), small = std::min(v, h);
    r.caption = "MISS · " + first;
    if (small >= 0.2f && small >= 0.35f * big) r.caption += ", " + second;
    return r;
}

void practicescore::answer(const testknifethrow& k, engine::collider* into, engine::vec3 from) {
    last_ = judge(k, into, from);
    ++answered_;
    if (into)
        if (auto* s = soundmanager::ins()) s->playoffline(k.obj().position(), last_.hit ? 0 : 1);
    if (last_.at) mark(*last_.at, last_.hit, from);
    if (last_.hit) {
        score_ += last_.points;
        if (score_ > best_) {
            best_ = score_;
            keys::practicebest.set(owner_game().store(), best_);
        }
    }
    if (captiontext) {
        captiontext->value = last_.caption;
        captiontext->color = last_.hit ? palette::gold : palette::warning;
    }
    if (captionplate) captionplate->set_active(true);
    start_routine("hidecaption", hidecaption(++captionserial_));
    if (answered_ % throwsperround == 0) {
        ++round_;
        newwind();
    }
    showscore();
}

engine::routine practicescore::hidecaption(int serial) {
    co_await engine::wait(captionlife);
    if (serial == captionserial_ && captionplate) captionplate->set_active(false);
}

void practicescore::mark(engine::vec3 at, bool hit, engine::vec3 from) {
    engine::game& g = owner_game();
    engine::object* m = g.create(hit ? "practicehitmark" : "practicemissmark");
    m->set_position(at);
    m->set_euler_angles({45, 0, 45});
    // Large enough to see at the far target: about ten pixels at 720p wherever it is.
    float size = std::max(0.08f, 0.014f * glm::length(at - from));
    m->add<engine::mesh_renderer>()->set_mesh(
        engine::primitives::box({size, size, size}, hit ? palette::gold : palette::warning));
    engine::destroy(m, marklife);
}

void practicescore::newwind() {
    auto* m = manager::ins();
    if (!m || !m->wind) return;
    // The arrow is mirrored for a wind the other way only; a new draw starts from unmirrored.
    if (m->wind->windpoint) m->wind->windpoint->set_local_scale({1, 1, 1});
    // A new round's wind is another wind: drawn again (a few times at most) while it is the same.
    const float scale = m->wind->windmultiplier * 0.0001f;
    const float now = scale > 0 ? m->windstrength() / scale : 0.f;
    float next = m->wind->calculatewind();
    for (int i = 0; i < 8 && std::fabs(next - now) < 0.01f; ++i) next = m->wind->calculatewind();
    m->startwind(next);
}

void practicescore::showscore() {
    if (scoretext) scoretext->value = "SCORE " + std::to_string(score_) + "   BEST " + std::to_string(best_);
    if (roundtext)
        roundtext->value = "ROUND " + std::to_string(round_) + "   THROW " +
                           std::to_string(answered_ % throwsperround + 1) + " / " +
                           std::to_string(throwsperround);
}

}  // namespace torvane
