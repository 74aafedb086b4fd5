#include "scenes/models/duellistmodel.h"

#include <vector>

#include "render/components.h"
#include "scenes/models/meshbuilder.h"

namespace torvane {

namespace {

using engine::anim_clip;
using engine::anim_key;
using engine::anim_track;
using engine::vec3;
using engine::vec4;

const vec4 skin{0.87f, 0.64f, 0.48f, 1}, shirt{0.93f, 0.86f, 0.70f, 1}, vest{0.30f, 0.22f, 0.17f, 1},
    trousers{0.24f, 0.27f, 0.33f, 1}, boots{0.18f, 0.12f, 0.09f, 1}, hair{0.16f, 0.10f, 0.07f, 1},
    belt{0.42f, 0.27f, 0.14f, 1};

engine::object* part(engine::game& g, const char* name, engine::object* parent, vec3 at, meshbuilder&& m) {
    auto* o = g.create(name, parent);
    o->set_local_position(at);
    if (!m.data().positions.empty()) {
        auto* r = o->add<engine::mesh_renderer>();
        r->set_mesh(m.take());
    }
    return o;
}

meshbuilder limb(float length, float r0, float r1, vec4 color, vec4 endcolor) {
    meshbuilder m;
    m.frustum({0, -length, 0}, length * 0.85f, {r1, r1 * 0.9f}, {r0, r0 * 0.9f}, color);
    m.frustum({0, -length * 0.15f, 0}, length * 0.15f, {r0 * 0.9f, r0 * 0.85f}, {r0, r0 * 0.9f}, endcolor);
    return m;
}

// A key of one part at time t.
anim_key k(float t, float x, float y = 0, float z = 0) { return anim_key{t, {x, y, z}}; }
anim_key kp(float t, vec3 euler, vec3 position) { return anim_key{t, euler, true, position}; }

anim_track tr(const char* part, std::vector<anim_key> keys) { return anim_track{part, std::move(keys)}; }

// The ready stance: knife hand raised in front, the other arm loose.
std::vector<anim_track> readytracks(float t) {
    return {tr("upperarm_r", {k(t, -35, 0, 12)}), tr("lowerarm_r", {k(t, -70)}), tr("hand_r", {k(t, 10)}),
            tr("upperarm_l", {k(t, -10, 0, -10)}), tr("lowerarm_l", {k(t, -25)})};
}

std::vector<anim_clip> makeclips() {
    std::vector<anim_clip> c;

    // Breathing, the weight shifting a little.
    c.push_back({"idle", 2.4f, true,
                 {tr("upperarm_r", {k(0, -35, 0, 12), k(1.2f, -38, 0, 12), k(2.4f, -35, 0, 12)}),
                  tr("lowerarm_r", {k(0, -70), k(1.2f, -74), k(2.4f, -70)}),
                  tr("hand_r", {k(0, 10)}),
                  tr("upperarm_l", {k(0, -10, 0, -10), k(1.2f, -12, 0, -12), k(2.4f, -10, 0, -10)}),
                  tr("lowerarm_l", {k(0, -25), k(1.2f, -30), k(2.4f, -25)}),
                  tr("chest", {k(0, 0), k(1.2f, -2.5f), k(2.4f, 0)}),
                  tr("head", {k(0, 0, 0), k(1.2f, 2, 3), k(2.4f, 0, 0)}),
                  tr("hips", {kp(0, {0, 0, 0}, {0, 1.0f, 0}), kp(1.2f, {0, 0, 0}, {0, 0.99f, 0}), kp(2.4f, {0, 0, 0}, {0, 1.0f, 0})})}});

    // A jogging sidestep cycle: legs and arms swing opposite, the body bobs twice a cycle.
    const float rl = 0.6f;
    c.push_back({"run", rl, true,
                 {tr("upperleg_l", {k(0, -35), k(rl / 2, 30), k(rl, -35)}),
                  tr("lowerleg_l", {k(0, 20), k(rl / 4, 10), k(rl / 2, 15), k(rl * 0.75f, 70), k(rl, 20)}),
                  tr("upperleg_r", {k(0, 30), k(rl / 2, -35), k(rl, 30)}),
                  tr("lowerleg_r", {k(0, 15), k(rl / 4, 70), k(rl / 2, 20), k(rl * 0.75f, 10), k(rl, 15)}),
                  tr("upperarm_l", {k(0, 30, 0, -8), k(rl / 2, -35, 0, -8), k(rl, 30, 0, -8)}),
                  tr("lowerarm_l", {k(0, -50)}),
                  tr("upperarm_r", {k(0, -30, 0, 10), k(rl / 2, -10, 0, 10), k(rl, -30, 0, 10)}),
                  tr("lowerarm_r", {k(0, -80)}),
                  tr("chest", {k(0, 8, 6), k(rl / 2, 8, -6), k(rl, 8, 6)}),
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
    c.push_back({"throw", 0.35f, false,
                 {tr("upperarm_r", {k(0, -35, 0, 12), k(0.1f, -165, 0, 20), k(0.2f, -100, 0, 8), k(0.35f, -45, 0, -5)}),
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
    c.push_back({"reload", 0.5f, false,
                 {tr("upperarm_r", {k(0, -35, 0, 12), k(0.2f, 15, 0, 18), k(0.5f, -35, 0, 12)}),
                  tr("lowerarm_r", {k(0, -70), k(0.2f, -35), k(0.5f, -70)}),
                  tr("hand_r", {k(0, 10), k(0.2f, -30), k(0.5f, 10)}),
                  tr("chest", {k(0, 0, 0), k(0.2f, 6, -12), k(0.5f, 0, 0)}),
                  tr("head", {k(0, 0), k(0.2f, 15), k(0.5f, 0)}),
                  tr("upperarm_l", {k(0, -10, 0, -10)}),
                  tr("lowerarm_l", {k(0, -25)})}});

    // Struck: thrown back, arms out, then recovering.
    c.push_back({"hit", 0.3f, false,
                 {tr("chest", {k(0, 0), k(0.08f, -22, 0, 8), k(0.3f, -6, 0, 2)}),
                  tr("spine", {k(0, 0), k(0.08f, -12), k(0.3f, -3)}),
                  tr("head", {k(0, 0), k(0.08f, -25, 0, -10), k(0.3f, -5)}),
                  tr("upperarm_r", {k(0, -35, 0, 12), k(0.08f, -20, 0, 45), k(0.3f, -30, 0, 15)}),
                  tr("lowerarm_r", {k(0, -70), k(0.08f, -30), k(0.3f, -60)}),
                  tr("upperarm_l", {k(0, -10, 0, -10), k(0.08f, -20, 0, -45), k(0.3f, -10, 0, -15)}),
                  tr("hips", {kp(0, {0, 0, 0}, {0, 1.0f, 0}), kp(0.08f, {0, 0, 0}, {0, 1.0f, -0.08f}),
                              kp(0.3f, {0, 0, 0}, {0, 1.0f, -0.03f})})}});

    // Death: the knees give, then the body falls on its back and lies still.
    c.push_back({"dead1", 1.2f, false,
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
                  tr("lowerarm_l", {k(0, -25), k(1.2f, -15)}),
                  tr("chest", {k(0, 0), k(0.5f, -10), k(1.2f, -4)}),
                  tr("head", {k(0, 0), k(0.6f, 25), k(0.9f, -10, 25, 0), k(1.2f, -5, 30, 0)})}});

    // The ballistic knife: the arm points, the spring kicks it up.
    c.push_back({"ballthrow", 0.35f, false,
                 {tr("upperarm_r", {k(0, -35, 0, 12), k(0.08f, -88, 0, 4), k(0.13f, -104, 0, 4), k(0.35f, -80, 0, 8)}),
                  tr("lowerarm_r", {k(0, -70), k(0.08f, -4), k(0.13f, -12), k(0.35f, -20)}),
                  tr("hand_r", {k(0, 10), k(0.08f, 0), k(0.13f, -15), k(0.35f, 0)}),
                  tr("chest", {k(0, 0), k(0.13f, -5, 8), k(0.35f, 0, 4)}),
                  tr("upperarm_l", {k(0, -10, 0, -10)}),
                  tr("lowerarm_l", {k(0, -25)})}});

    // Reloading the launcher: the left hand pushes a new blade into the tube held in front.
    c.push_back({"ballreload", 0.6f, false,
                 {tr("upperarm_r", {k(0, -80, 0, 8), k(0.15f, -60, 0, 5), k(0.45f, -60, 0, 5), k(0.6f, -35, 0, 12)}),
                  tr("lowerarm_r", {k(0, -20), k(0.15f, -50), k(0.45f, -50), k(0.6f, -70)}),
                  tr("upperarm_l", {k(0, -10, 0, -10), k(0.15f, -55, 0, 25), k(0.3f, -65, 0, 30), k(0.45f, -55, 0, 25), k(0.6f, -10, 0, -10)}),
                  tr("lowerarm_l", {k(0, -25), k(0.15f, -60), k(0.3f, -45), k(0.45f, -60), k(0.6f, -25)}),
                  tr("chest", {k(0, 0), k(0.3f, 5, -6), k(0.6f, 0)})}});
    return c;
}

}  // namespace

engine::anim_clip_set duellistclips() {
    static const engine::anim_clip_set clips = engine::make_clip_set(makeclips());
    return clips;
}

engine::object* buildduellist(engine::game& g, const std::string& name, engine::object* parent, duellistlook look) {
    auto* root = g.create(name, parent);
    const vec4 accent = look.accent;

    meshbuilder pelvis;
    if (!look.armsonly) {
        pelvis.frustum({0, -0.1f, 0}, 0.16f, {0.15f, 0.1f}, {0.16f, 0.1f}, trousers);
        pelvis.box({0, 0.07f, 0}, {0.165f, 0.03f, 0.105f}, belt);
        pelvis.box({0.12f, 0.02f, 0.09f}, {0.03f, 0.05f, 0.02f}, accent);  // sash knot
    }
    auto* hips = part(g, "hips", root, {0, 1.0f, 0}, std::move(pelvis));

    meshbuilder belly;
    if (!look.armsonly) belly.frustum({0, 0, 0}, 0.22f, {0.14f, 0.095f}, {0.16f, 0.1f}, shirt);
    auto* spine = part(g, "spine", hips, {0, 0.1f, 0}, std::move(belly));

    meshbuilder torso;
    torso.frustum({0, 0, 0}, 0.3f, {0.16f, 0.1f}, {0.2f, 0.11f}, vest);
    torso.box({0, 0.15f, 0.1f}, {0.07f, 0.13f, 0.02f}, shirt);  // the open front of the vest
    torso.frustum({0, 0.3f, 0}, 0.05f, {0.12f, 0.09f}, {0.07f, 0.06f}, accent);  // scarf
    auto* chest = part(g, "chest", spine, {0, 0.22f, 0}, std::move(torso));

    if (!look.armsonly) {
        meshbuilder h;
        h.frustum({0, 0.0f, 0}, 0.06f, {0.045f, 0.045f}, {0.05f, 0.05f}, skin);  // neck
        h.frustum({0, 0.06f, 0}, 0.2f, {0.085f, 0.1f}, {0.09f, 0.1f}, skin);
        h.frustum({0, 0.2f, -0.01f}, 0.08f, {0.095f, 0.105f}, {0.07f, 0.08f}, hair);
        h.box({0, 0.19f, 0}, {0.097f, 0.018f, 0.107f}, accent);  // headband
        h.box({0, 0.12f, 0.1f}, {0.015f, 0.025f, 0.015f}, skin * 0.92f);  // nose
        for (float s : {-1.f, 1.f}) h.box({s * 0.035f, 0.15f, 0.1f}, {0.012f, 0.01f, 0.005f}, hair);
        part(g, "head", chest, {0, 0.33f, 0}, std::move(h));
    }

    for (int side = 0; side < 2; ++side) {
        float s = side ? 1.f : -1.f;
        const char* ua = side ? "upperarm_r" : "upperarm_l";
        const char* la = side ? "lowerarm_r" : "lowerarm_l";
        const char* ha = side ? "hand_r" : "hand_l";
        auto* upper = part(g, ua, chest, {s * 0.23f, 0.27f, 0}, limb(0.28f, 0.055f, 0.045f, shirt, vest));
        auto* lower = part(g, la, upper, {0, -0.28f, 0}, limb(0.26f, 0.045f, 0.035f, shirt, shirt));
        meshbuilder hand;
        hand.frustum({0, -0.1f, 0}, 0.1f, {0.03f, 0.04f}, {0.035f, 0.045f}, skin);
        hand.box({0, -0.01f, 0}, {0.04f, 0.015f, 0.05f}, accent * 0.8f);  // wrist wrap
        auto* h = part(g, ha, lower, {0, -0.26f, 0}, std::move(hand));
        if (side) {
            auto* socket = g.create("knifesocket", h);
            socket->set_local_position({0, -0.07f, 0.0f});
        }
    }

    if (!look.armsonly) {
        for (int side = 0; side < 2; ++side) {
            float s = side ? 1.f : -1.f;
            auto* ul = part(g, side ? "upperleg_r" : "upperleg_l", hips, {s * 0.085f, -0.08f, 0},
                            limb(0.44f, 0.075f, 0.06f, trousers, trousers));
            auto* ll = part(g, side ? "lowerleg_r" : "lowerleg_l", ul, {0, -0.44f, 0},
                            limb(0.42f, 0.06f, 0.05f, boots, trousers));
            meshbuilder foot;
            foot.frustum({0, -0.06f, 0.04f}, 0.06f, {0.05f, 0.11f}, {0.05f, 0.08f}, boots);
            foot.box({0, -0.05f, 0.12f}, {0.051f, 0.01f, 0.03f}, accent * 0.7f);
            part(g, side ? "foot_r" : "foot_l", ll, {0, -0.42f, 0}, std::move(foot));
        }
    }
    (void)spine;

    auto* a = root->add<engine::animator>();
    a->clips = duellistclips();
    a->default_clip = "idle";
    a->play("idle");
    return root;
}

engine::object* knifesocket(engine::object& figure) { return figure.find_descendant("knifesocket"); }

}  // namespace torvane
