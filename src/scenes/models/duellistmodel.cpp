#include "scenes/models/duellistmodel.h"

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "render/components.h"
#include "scenes/models/meshbuilder.h"

namespace torvane {

namespace {

using engine::anim_clip;
using engine::anim_key;
using engine::anim_track;
using engine::vec3;
using engine::vec4;

const vec4 skin{0.87f, 0.64f, 0.48f, 1}, skindark{0.78f, 0.54f, 0.4f, 1}, shirt{0.93f, 0.86f, 0.70f, 1},
    trousers{0.27f, 0.25f, 0.25f, 1}, boots{0.2f, 0.13f, 0.09f, 1}, sole{0.1f, 0.07f, 0.06f, 1},
    hair{0.16f, 0.10f, 0.07f, 1}, belt{0.42f, 0.27f, 0.14f, 1}, bracer{0.36f, 0.22f, 0.12f, 1},
    buckle{0.86f, 0.7f, 0.36f, 1}, eyewhite{0.96f, 0.94f, 0.9f, 1}, iris{0.12f, 0.09f, 0.08f, 1},
    lips{0.62f, 0.3f, 0.27f, 1};

using bands = std::vector<vec4>;

vec4 shade(vec4 c, float f) {
    return {c.r * f, c.g * f, c.b * f, c.a};
}

// An octagonal ring at height y, `w` wide and `d` deep (half sizes), its front (+Z) and back flat
// so a face has room; `dz` moves it forward. Points turn from +X toward +Z, as lofts up Y want.
std::vector<vec3> oct(float y, float w, float d, float dz = 0) {
    return {{w, y, dz - 0.45f * d},  {w, y, dz + 0.45f * d},  {0.6f * w, y, dz + d},  {-0.6f * w, y, dz + d},
            {-w, y, dz + 0.45f * d}, {-w, y, dz - 0.45f * d}, {-0.6f * w, y, dz - d}, {0.6f * w, y, dz - d}};
}

// A hexagonal ring of radius r at height y (a limb's section).
std::vector<vec3> hex(float y, float r) {
    std::vector<vec3> out;
    for (int i = 0; i < 6; ++i) {
        float a = glm::radians(30.f + 60.f * float(i));
        out.push_back({r * std::cos(a), y, r * std::sin(a)});
    }
    return out;
}

engine::object* part(engine::game& g, const char* name, engine::object* parent, vec3 at, meshbuilder&& m) {
    auto* o = g.create(name, parent);
    o->set_local_position(at);
    if (!m.data().positions.empty()) {
        auto* r = o->add<engine::mesh_renderer>();
        r->set_mesh(m.take());
    }
    return o;
}

// A key of one part at time t.
anim_key k(float t, float x, float y = 0, float z = 0) {
    return anim_key{t, {x, y, z}};
}
anim_key kp(float t, vec3 euler, vec3 position) {
    return anim_key{t, euler, true, position};
}

anim_track tr(const char* part, std::vector<anim_key> keys) {
    return anim_track{part, std::move(keys)};
}

// The ready stance: knife hand raised in front, the other arm loose.
std::vector<anim_track> readytracks(float t) {
    return {tr("upperarm_r", {k(t, -35, 0, 12)}), tr("lowerarm_r", {k(t, -70)}), tr("hand_r", {k(t, 10)}),
            tr("upperarm_l", {k(t, -10, 0, -10)}), tr("lowerarm_l", {k(t, -25)})};
}

std::vector<anim_clip> makeclips() {
    std::vector<anim_clip> c;

    // Breathing, the weight shifting a little.
    c.push_back({"idle",
                 2.4f,
                 true,
                 {tr("upperarm_r", {k(0, -35, 0, 12), k(1.2f, -38, 0, 12), k(2.4f, -35, 0, 12)}),
                  tr("lowerarm_r", {k(0, -70), k(1.2f, -74), k(2.4f, -70)}), tr("hand_r", {k(0, 10)}),
                  tr("upperarm_l", {k(0, -10, 0, -10), k(1.2f, -12, 0, -12), k(2.4f, -10, 0, -10)}),
                  tr("lowerarm_l", {k(0, -25), k(1.2f, -30), k(2.4f, -25)}),
                  tr("chest", {k(0, 0), k(1.2f, -2.5f), k(2.4f, 0)}),
                  tr("head", {k(0, 0, 0), k(1.2f, 2, 3), k(2.4f, 0, 0)}),
                  tr("hips", {kp(0, {0, 0, 0}, {0, 1.0f, 0}), kp(1.2f, {0, 0, 0}, {0, 0.99f, 0}),
                              kp(2.4f, {0, 0, 0}, {0, 1.0f, 0})})}});

    // A jogging sidestep cycle: legs and arms swing opposite, the body bobs twice a cycle.
    const float rl = 0.6f;
    c.push_back({"run",
                 rl,
                 true,
                 {tr("upperleg_l", {k(0, -35), k(rl / 2, 30), k(rl, -35)}),
                  tr("lowerleg_l", {k(0, 20), k(rl / 4, 10), k(rl / 2, 15), k(rl * 0.75f, 70), k(rl, 20)}),
                  tr("upperleg_r", {k(0, 30), k(rl / 2, -35), k(rl, 30)}),
                  tr("lowerleg_r", {k(0, 15), k(rl / 4, 70), k(rl / 2, 20), k(rl * 0.75f, 10), k(rl, 15)}),
                  tr("upperarm_l", {k(0, 30, 0, -8), k(rl / 2, -35, 0, -8), k(rl, 30, 0, -8)}),
                  tr("lowerarm_l", {k(0, -50)}),
                  tr("upperarm_r", {k(0, -30, 0, 10), k(rl / 2, -10, 0, 10), k(rl, -30, 0, 10)}),
                  tr("lowerarm_r", {k(0, -80)}), tr("chest", {k(0, 8, 6), k(rl / 2, 8, -6), k(rl, 8, 6)}),
                  tr("hips", {kp(0, {0, -5, 0}, {0, 0.98f, 0}), kp(rl / 4, {0, 0, 0}, {0, 1.04f, 0}),
                              kp(rl / 2, {0, 5, 0}, {0, 0.98f, 0}), kp(rl * 0.75f, {0, 0, 0}, {0, 1.04f, 0}),
                              kp(rl, {0, -5, 0}, {0, 0.98f, 0})})}});

    // Settling from the run back into the stance.
    {
        auto t = readytracks(0.35f);
        t.push_back(tr("upperleg_l", {k(0, -20), k(0.35f, 0)}));
        t.push_back(tr("upperleg_r", {k(0, 20), k(0.35f, 0)}));
        t.push_back(tr("lowerleg_l", {k(0, 30), k(0.35f, 0)}));
        t.push_back(tr("hips", {kp(0, {0, 0, 0}, {0, 0.96f, 0}), kp(0.35f, {0, 0, 0}, {0, 1.0f, 0})}));
        c.push_back({"idleafterrun", 0.35f, false, t});
    }

    // Overhand throw: wind up behind the head, whip through, follow through low.
    c.push_back({"throw",
                 0.35f,
                 false,
                 {tr("upperarm_r",
                     {k(0, -35, 0, 12), k(0.1f, -165, 0, 20), k(0.2f, -100, 0, 8), k(0.35f, -45, 0, -5)}),
                  tr("lowerarm_r", {k(0, -70), k(0.1f, -95), k(0.2f, -10), k(0.35f, -25)}),
                  tr("hand_r", {k(0, 10), k(0.1f, 40), k(0.2f, -20), k(0.35f, -10)}),
                  tr("upperarm_l", {k(0, -10, 0, -10), k(0.1f, -60, 0, -20), k(0.35f, 10, 0, -15)}),
                  tr("chest", {k(0, 0, 0), k(0.1f, -8, -25), k(0.2f, 5, 10), k(0.35f, 15, 20)}),
                  tr("spine", {k(0, 0), k(0.1f, -5), k(0.35f, 10)}),
                  tr("upperleg_l", {k(0, 0), k(0.2f, -20), k(0.35f, -25)}),
                  tr("lowerleg_l", {k(0, 0), k(0.2f, 15), k(0.35f, 20)})}});

    // Back from the follow-through to the stance.
    {
        std::vector<anim_track> t = {tr("upperarm_r", {k(0, -45, 0, -5), k(0.4f, -35, 0, 12)}),
                                     tr("lowerarm_r", {k(0, -25), k(0.4f, -70)}),
                                     tr("hand_r", {k(0, -10), k(0.4f, 10)}),
                                     tr("upperarm_l", {k(0, 10, 0, -15), k(0.4f, -10, 0, -10)}),
                                     tr("lowerarm_l", {k(0.4f, -25)}),
                                     tr("chest", {k(0, 15, 20), k(0.4f, 0, 0)}),
                                     tr("spine", {k(0, 10), k(0.4f, 0)}),
                                     tr("upperleg_l", {k(0, -25), k(0.4f, 0)}),
                                     tr("lowerleg_l", {k(0, 20), k(0.4f, 0)})};
        c.push_back({"idleafterthrow", 0.4f, false, t});
    }

    // A new knife from the belt: the hand drops to the hip, then comes back up.
    c.push_back({"reload",
                 0.5f,
                 false,
                 {tr("upperarm_r", {k(0, -35, 0, 12), k(0.2f, 15, 0, 18), k(0.5f, -35, 0, 12)}),
                  tr("lowerarm_r", {k(0, -70), k(0.2f, -35), k(0.5f, -70)}),
                  tr("hand_r", {k(0, 10), k(0.2f, -30), k(0.5f, 10)}),
                  tr("chest", {k(0, 0, 0), k(0.2f, 6, -12), k(0.5f, 0, 0)}),
                  tr("head", {k(0, 0), k(0.2f, 15), k(0.5f, 0)}), tr("upperarm_l", {k(0, -10, 0, -10)}),
                  tr("lowerarm_l", {k(0, -25)})}});

    // Struck: thrown back, arms out, then recovering.
    c.push_back({"hit",
                 0.3f,
                 false,
                 {tr("chest", {k(0, 0), k(0.08f, -22, 0, 8), k(0.3f, -6, 0, 2)}),
                  tr("spine", {k(0, 0), k(0.08f, -12), k(0.3f, -3)}),
                  tr("head", {k(0, 0), k(0.08f, -25, 0, -10), k(0.3f, -5)}),
                  tr("upperarm_r", {k(0, -35, 0, 12), k(0.08f, -20, 0, 45), k(0.3f, -30, 0, 15)}),
                  tr("lowerarm_r", {k(0, -70), k(0.08f, -30), k(0.3f, -60)}),
                  tr("upperarm_l", {k(0, -10, 0, -10), k(0.08f, -20, 0, -45), k(0.3f, -10, 0, -15)}),
                  tr("hips", {kp(0, {0, 0, 0}, {0, 1.0f, 0}), kp(0.08f, {0, 0, 0}, {0, 1.0f, -0.08f}),
                              kp(0.3f, {0, 0, 0}, {0, 1.0f, -0.03f})})}});

    // Death: the knees give, then the body falls on its back and lies still.
    c.push_back(
        {"dead1",
         1.2f,
         false,
         {tr("hips", {kp(0, {0, 0, 0}, {0, 1.0f, 0}), kp(0.3f, {-10, 0, 0}, {0, 0.8f, -0.05f}),
                      kp(0.8f, {-80, 0, 5}, {0, 0.25f, -0.35f}), kp(0.95f, {-86, 0, 6}, {0, 0.16f, -0.42f}),
                      kp(1.2f, {-88, 0, 6}, {0, 0.15f, -0.45f})}),
          tr("upperleg_l", {k(0, 0), k(0.3f, -45), k(0.8f, -30), k(1.2f, -10)}),
          tr("lowerleg_l", {k(0, 0), k(0.3f, 70), k(0.8f, 40), k(1.2f, 15)}),
          tr("upperleg_r", {k(0, 0), k(0.3f, -40), k(0.8f, -55), k(1.2f, -35, 0, 10)}),
          tr("lowerleg_r", {k(0, 0), k(0.3f, 65), k(0.8f, 70), k(1.2f, 60)}),
          tr("upperarm_r", {k(0, -35, 0, 12), k(0.4f, -140, 0, 30), k(1.2f, -170, 0, 60)}),
          tr("lowerarm_r", {k(0, -70), k(0.4f, -20), k(1.2f, -10)}),
          tr("upperarm_l", {k(0, -10, 0, -10), k(0.4f, -130, 0, -30), k(1.2f, -160, 0, -70)}),
          tr("lowerarm_l", {k(0, -25), k(1.2f, -15)}), tr("chest", {k(0, 0), k(0.5f, -10), k(1.2f, -4)}),
          tr("head", {k(0, 0), k(0.6f, 25), k(0.9f, -10, 25, 0), k(1.2f, -5, 30, 0)})}});

    // The ballistic knife: the arm points, the spring kicks it up.
    c.push_back({"ballthrow",
                 0.35f,
                 false,
                 {tr("upperarm_r",
                     {k(0, -35, 0, 12), k(0.08f, -88, 0, 4), k(0.13f, -104, 0, 4), k(0.35f, -80, 0, 8)}),
                  tr("lowerarm_r", {k(0, -70), k(0.08f, -4), k(0.13f, -12), k(0.35f, -20)}),
                  tr("hand_r", {k(0, 10), k(0.08f, 0), k(0.13f, -15), k(0.35f, 0)}),
                  tr("chest", {k(0, 0), k(0.13f, -5, 8), k(0.35f, 0, 4)}),
                  tr("upperarm_l", {k(0, -10, 0, -10)}), tr("lowerarm_l", {k(0, -25)})}});

    // Reloading the launcher: the left hand pushes a new blade into the tube held in front.
    c.push_back(
        {"ballreload",
         0.6f,
         false,
         {tr("upperarm_r", {k(0, -80, 0, 8), k(0.15f, -60, 0, 5), k(0.45f, -60, 0, 5), k(0.6f, -35, 0, 12)}),
          tr("lowerarm_r", {k(0, -20), k(0.15f, -50), k(0.45f, -50), k(0.6f, -70)}),
          tr("upperarm_l", {k(0, -10, 0, -10), k(0.15f, -55, 0, 25), k(0.3f, -65, 0, 30),
                            k(0.45f, -55, 0, 25), k(0.6f, -10, 0, -10)}),
          tr("lowerarm_l", {k(0, -25), k(0.15f, -60), k(0.3f, -45), k(0.45f, -60), k(0.6f, -25)}),
          tr("chest", {k(0, 0), k(0.3f, 5, -6), k(0.6f, 0)})}});
    return c;
}

}  // namespace

duellistlook sidelook(int side) {
    duellistlook l;
    if (side == 1) {
        l.accent = {0.98f, 0.3f, 0.2f, 1};
        l.cloth = {0.72f, 0.16f, 0.16f, 1};
        l.rim = {1.0f, 0.36f, 0.24f, 1};
    } else {
        l.rim = {0.4f, 0.7f, 1.0f, 1.2f};
    }
    return l;
}

engine::anim_clip_set duellistclips() {
    static const engine::anim_clip_set clips = engine::make_clip_set(makeclips());
    return clips;
}

engine::object* buildduellist(engine::game& g, const std::string& name, engine::object* parent,
                              duellistlook look) {
    auto* root = g.create(name, parent);
    const vec4 accent = look.accent, cloth = look.cloth;
    const vec4 clothdark = shade(cloth, 0.72f);
    std::vector<engine::object*> drawn;
    auto add = [&](const char* n, engine::object* p, vec3 at, meshbuilder&& m) {
        engine::object* o = part(g, n, p, at, std::move(m));
        if (o->get<engine::mesh_renderer>()) drawn.push_back(o);
        return o;
    };

    // Pelvis: trousers under a belt with a knotted sash in the side's colour.
    meshbuilder pelvis;
    if (!look.armsonly) {
        pelvis.loft({oct(-0.12f, 0.15f, 0.095f), oct(0.0f, 0.165f, 0.105f), oct(0.06f, 0.155f, 0.1f)},
                    trousers);
        pelvis.loft({oct(0.04f, 0.162f, 0.106f), oct(0.09f, 0.158f, 0.104f)}, belt);
        pelvis.box({0.0f, 0.065f, 0.108f}, {0.028f, 0.022f, 0.01f}, buckle);
        pelvis.box({0.12f, 0.03f, 0.085f}, {0.03f, 0.05f, 0.025f}, accent);  // sash knot
        pelvis.frustum({0.13f, -0.13f, 0.09f}, 0.12f, {0.02f, 0.008f}, {0.028f, 0.012f}, accent);  // its tail
    }
    auto* hips = add("hips", root, {0, 1.0f, 0}, std::move(pelvis));

    // Belly: the tunic, a little narrower at the waist.
    meshbuilder belly;
    if (!look.armsonly) belly.loft({oct(-0.02f, 0.15f, 0.098f), oct(0.24f, 0.162f, 0.104f)}, cloth);
    auto* spine = add("spine", hips, {0, 0.1f, 0}, std::move(belly));

    // Chest: broad shoulders, a collar, a leather strap across the front.
    meshbuilder torso;
    torso.loft({oct(-0.02f, 0.162f, 0.104f), oct(0.16f, 0.19f, 0.118f), oct(0.27f, 0.205f, 0.112f),
                oct(0.32f, 0.16f, 0.095f), oct(0.355f, 0.07f, 0.06f)},
               bands{cloth, cloth, clothdark, clothdark});
    torso.loft({oct(0.3f, 0.085f, 0.075f), oct(0.37f, 0.07f, 0.062f)}, shirt);  // collar
    torso.frame = glm::translate(engine::mat4{1.f}, vec3{0, 0.15f, 0}) *
                  glm::rotate(engine::mat4{1.f}, glm::radians(-32.f), vec3{0, 0, 1});
    torso.box({0, 0, 0}, {0.032f, 0.23f, 0.124f}, belt);
    torso.box({0, 0.02f, 0.125f}, {0.02f, 0.022f, 0.006f}, buckle);
    torso.frame = engine::mat4{1.f};
    auto* chest = add("chest", spine, {0, 0.22f, 0}, std::move(torso));

    if (!look.armsonly) {
        meshbuilder h;
        h.cylinder({0, -0.01f, 0.005f}, 0.1f, 0.05f, 0.045f, 6, skin);  // neck
        // The head from the chin up, faceted: a narrow chin, full cheeks, a rounded crown.
        h.loft({oct(0.065f, 0.045f, 0.05f, 0.025f), oct(0.1f, 0.075f, 0.085f, 0.012f),
                oct(0.16f, 0.088f, 0.098f), oct(0.21f, 0.09f, 0.097f), oct(0.265f, 0.072f, 0.08f),
                oct(0.295f, 0.035f, 0.04f)},
               bands{skin, skin, skin, hair, hair});
        // Hair over the crown and down the back, under a headband in the side's colour.
        h.loft({oct(0.2f, 0.095f, 0.09f, -0.012f), oct(0.27f, 0.078f, 0.076f, -0.008f),
                oct(0.31f, 0.04f, 0.042f)},
               bands{hair, hair});
        h.box({0, 0.15f, -0.075f}, {0.075f, 0.07f, 0.03f}, hair);
        h.loft({oct(0.2f, 0.096f, 0.103f), oct(0.226f, 0.095f, 0.1f)}, accent);
        h.box({0.03f, 0.215f, -0.1f}, {0.02f, 0.012f, 0.012f}, accent);  // the band's knot
        h.frustum({0.03f, 0.14f, -0.11f}, 0.065f, {0.006f, 0.004f}, {0.016f, 0.008f}, accent);  // its tail
        // The face: eyes with dark irises, brows, a nose, a mouth; ears at the sides.
        for (float s : {-1.f, 1.f}) {
            h.box({s * 0.034f, 0.17f, 0.094f}, {0.018f, 0.011f, 0.006f}, eyewhite);
            h.box({s * 0.031f, 0.17f, 0.099f}, {0.008f, 0.01f, 0.004f}, iris);
            h.frame = glm::translate(engine::mat4{1.f}, vec3{s * 0.036f, 0.192f, 0.096f}) *
                      glm::rotate(engine::mat4{1.f}, glm::radians(s * -10.f), vec3{0, 0, 1});
            h.box({0, 0, 0}, {0.024f, 0.0065f, 0.008f}, hair);
            h.frame = engine::mat4{1.f};
            h.box({s * 0.09f, 0.16f, 0.0f}, {0.012f, 0.024f, 0.018f}, skin * 0.94f);
        }
        h.frustum({0, 0.128f, 0.1f}, 0.05f, {0.015f, 0.016f}, {0.008f, 0.006f}, skindark);  // nose
        h.box({0, 0.112f, 0.086f}, {0.024f, 0.006f, 0.008f}, lips);
        add("head", chest, {0, 0.33f, 0}, std::move(h));
    }

    for (int side = 0; side < 2; ++side) {
        const float s = side ? 1.f : -1.f;
        const char* ua = side ? "upperarm_r" : "upperarm_l";
        const char* la = side ? "lowerarm_r" : "lowerarm_l";
        const char* ha = side ? "hand_r" : "hand_l";
        // The upper arm hangs from a rounded shoulder in the tunic's colour.
        meshbuilder upperarm;
        upperarm.loft({hex(-0.3f, 0.044f), hex(-0.1f, 0.056f), hex(0.02f, 0.062f), hex(0.06f, 0.03f)},
                      bands{cloth, cloth, cloth});
        upperarm.loft({hex(-0.3f, 0.046f), hex(-0.27f, 0.047f)}, clothdark);  // the sleeve's hem
        auto* upper = add(ua, chest, {s * 0.23f, 0.27f, 0}, std::move(upperarm));
        // The forearm: bare skin, a leather bracer at the wrist.
        meshbuilder forearm;
        forearm.loft({hex(-0.27f, 0.032f), hex(-0.1f, 0.043f), hex(0.02f, 0.04f)}, bands{skin, skin});
        forearm.loft({hex(-0.25f, 0.036f), hex(-0.15f, 0.042f)}, bracer);
        auto* lower = add(la, upper, {0, -0.28f, 0}, std::move(forearm));
        // A fist closed around a grip that runs through it front to back (the knife's own axis):
        // palm, curled fingers, the thumb over them on the inside.
        meshbuilder hand;
        hand.box({0, -0.03f, 0}, {0.03f, 0.035f, 0.042f}, skin);
        hand.box({s * 0.006f, -0.08f, 0.002f}, {0.034f, 0.024f, 0.045f}, skindark);
        hand.box({-s * 0.026f, -0.062f, 0.03f}, {0.012f, 0.026f, 0.014f}, skin);
        auto* h = add(ha, lower, {0, -0.26f, 0}, std::move(hand));
        if (side) {
            auto* socket = g.create("knifesocket", h);
            socket->set_local_position({0, -0.07f, 0.0f});
        }
    }

    if (!look.armsonly) {
        for (int side = 0; side < 2; ++side) {
            const float s = side ? 1.f : -1.f;
            meshbuilder thigh;
            thigh.loft({hex(-0.46f, 0.058f), hex(-0.05f, 0.08f), hex(0.06f, 0.07f)},
                       bands{trousers, trousers});
            auto* ul =
                add(side ? "upperleg_r" : "upperleg_l", hips, {s * 0.085f, -0.08f, 0}, std::move(thigh));
            // Tall boots with a turned-down top in the side's colour.
            meshbuilder shin;
            shin.loft({hex(-0.16f, 0.056f), hex(0.02f, 0.058f)}, trousers);
            shin.loft({hex(-0.17f, 0.064f), hex(-0.12f, 0.066f)}, shade(accent, 0.8f));
            shin.loft({hex(-0.43f, 0.048f), hex(-0.3f, 0.052f), hex(-0.15f, 0.06f)}, bands{boots, boots});
            auto* ll = add(side ? "lowerleg_r" : "lowerleg_l", ul, {0, -0.44f, 0}, std::move(shin));
            meshbuilder foot;
            foot.frustum({0, -0.06f, 0.035f}, 0.07f, {0.05f, 0.105f}, {0.046f, 0.07f}, boots);
            foot.box({0, -0.055f, 0.145f}, {0.048f, 0.008f, 0.02f}, sole);
            add(side ? "foot_r" : "foot_l", ll, {0, -0.42f, 0}, std::move(foot));
        }
    }
    (void)spine;

    if (look.rim.a > 0)
        for (engine::object* o : drawn) o->get<engine::mesh_renderer>()->material().rim = look.rim;

    auto* a = root->add<engine::animator>();
    a->clips = duellistclips();
    a->default_clip = "idle";
    a->play("idle");
    return root;
}

engine::object* knifesocket(engine::object& figure) {
    return figure.find_descendant("knifesocket");
}

}  // namespace torvane
