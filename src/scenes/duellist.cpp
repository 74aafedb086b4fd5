#include "scenes/duellist.h"

#include "duel/animation.h"
#include "duel/gameknifes.h"
#include "duel/health.h"
#include "duel/localenabler.h"
#include "duel/movement.h"
#include "duel/placerandomiser.h"
#include "duel/player.h"
#include "duel/positioner.h"
#include "presentation/playerreplayregisterer.h"
#include "presentation/playerreplaysave.h"
#include "scenes/replayscene.h"
#include "audio/audio_listener.h"
#include "render/components.h"
#include "scenes/duellistview.h"
#include "scenes/models/duellistmodel.h"
#include "scenes/models/knifemodels.h"
#include "scenes/models/meshbuilder.h"
#include "services/network/network_view.h"

#if __has_include("physics/collider.h")
#include "physics/collider.h"
#define TORVANE_HAS_PHYSICS 1
#endif
#if __has_include("duel/input.h")
#include "duel/input.h"
#define TORVANE_HAS_DUEL_INPUT 1
#endif
#if __has_include("duel/shooting.h")
#include "duel/shooting.h"
#define TORVANE_HAS_SHOOTING 1
#endif

namespace torvane {

namespace {

struct partdef {
    const char* part;
    engine::vec3 position;  // local, feet at the origin
    engine::vec3 half;      // half extents of its collider
    bool hiddenfromself;    // in the way of the own look camera
};

// A low figure of about 1.8 units: the body a knife hits.
constexpr partdef parts[] = {
    {"head", {0, 1.62f, 0}, {0.14f, 0.16f, 0.14f}, true},
    {"torso", {0, 1.15f, 0}, {0.24f, 0.32f, 0.14f}, true},
    {"armleft", {-0.34f, 1.15f, 0}, {0.08f, 0.3f, 0.08f}, false},
    {"armright", {0.34f, 1.15f, 0}, {0.08f, 0.3f, 0.08f}, false},
    {"legleft", {-0.13f, 0.42f, 0}, {0.1f, 0.42f, 0.1f}, false},
    {"legright", {0.13f, 0.42f, 0}, {0.1f, 0.42f, 0.1f}, false},
};

int sideof(const std::string& name) {
    return !name.empty() && name.back() == '1' ? 1 : 0;
}

// The marker over the other duellist's head: a bright arrow pointing down.
void arrowmodel(engine::game& g, engine::object* arrow, engine::vec4 accent) {
    meshbuilder m;
    m.cylinder({0, -0.25f, 0}, 0.25f, 0.f, 0.16f, 4, accent);
    m.box({0, 0.12f, 0}, {0.06f, 0.14f, 0.06f}, accent);
    engine::object* o = g.create(arrow->name() + "model", arrow);
    auto* r = o->add<engine::mesh_renderer>();
    r->set_mesh(m.take());
    r->material().unlit = true;
    r->cast_shadows = false;
}

}  // namespace

engine::vec4 duellistaccent(int side) {
    return sidelook(side).accent;
}

engine::object* buildduellist(engine::game& g, const std::string& name, const leveldata::side& side,
                              int viewid) {
    engine::object* root = g.create(name);
    root->tag = "Player";
    root->set_position(side.paths.empty() ? engine::vec3{0} : side.paths[0].front());
    root->set_euler_angles({0, side.yaw, 0});

    // The view first: every component registers its calls on it when it wakes.
    root->add<services::network_view>()->set_view_id(viewid);

    // The models: [1] in play with the body parts, [0] the death view, hidden.
    engine::object* model = g.create(name + "model", root);
    engine::object* deathmodel = g.create(name + "deathmodel", root);
    deathmodel->set_active(false);
    std::vector<engine::object*> disabled;
    engine::object* righthand = nullptr;
    for (auto& p : parts) {
        engine::object* o = g.create(name + p.part, model);
        o->set_local_position(p.position);
#ifdef TORVANE_HAS_PHYSICS
        o->add<engine::collider>()->set_box(p.half);
#endif
        if (p.hiddenfromself) disabled.push_back(o);
        if (std::string(p.part) == "armright") righthand = o;
    }
    for (auto& p : parts) g.create(name + "dead" + p.part, deathmodel)->set_local_position(p.position);

    // The figures: the body the other client sees (its knife in the right hand), the same body
    // for the own death view, and the arms the own look camera sees.
    // Only the other client sees the body, so the rim light marks the opponent; the own death
    // view shows the figure without it.
    const duellistlook look = sidelook(sideof(name));
    duellistlook plain = look;
    plain.rim = {0, 0, 0, 0};
    engine::object* body = buildduellist(g, name + "body", model, look);
    buildduellist(g, name + "deathbody", deathmodel, plain);
    engine::object* bodyhand = knifesocket(*body);
    if (bodyhand) righthand = bodyhand;

    engine::object* lookcamera = g.create(name + "lookcamera", root);
    lookcamera->set_local_position({0, 1.6f, 0});
    auto* view = lookcamera->add<engine::camera>();
    view->field_of_view = 60;
    view->near_clip = 0.05f;
    view->far_clip = 400;
    view->set_enabled(false);  // until the first frame tells which duellist is this client's
    auto* ears = lookcamera->add<engine::audio_listener>();
    ears->set_enabled(false);
    engine::object* fpsknife = g.create(name + "fpsknife", lookcamera);
    fpsknife->set_local_position({0.3f, -0.25f, 0.6f});
    // The arms sit so that the hand holding the knife shows low on the right of the view.
    engine::object* arms = buildduellist(g, name + "arms", lookcamera, [&] {
        duellistlook a = plain;
        a.armsonly = true;
        return a;
    }());
    arms->set_local_position({0.03f, -1.71f, 0.08f});
    arms->set_local_euler_angles({0, -4, 0});
    // The chest would fill the view from inside: only the arms and hands are drawn.
    if (engine::object* chest = arms->find_descendant("chest"))
        if (auto* r = chest->get<engine::mesh_renderer>()) r->set_enabled(false);
    arms->set_active(false);
    engine::object* armshand = knifesocket(*arms);
    engine::object* fpsknifeview = g.create(name + "fpsknifeview", armshand ? armshand : fpsknife);
    engine::object* arrow = g.create(name + "arrow", root);
    arrow->set_local_position({0, 2.3f, 0});
    arrowmodel(g, arrow, look.accent);

    auto* pl = root->add<player>();
    pl->lookCamera = lookcamera;
    pl->arrow = arrow;
    pl->disabledparts = disabled;
    for (int k = 0; k < player::knifecount; ++k) {
        engine::object* f = buildknife(g, k, name + "fpsknifemodel" + std::to_string(k), fpsknifeview);
        engine::object* t = buildknife(g, k, name + "tpsknifemodel" + std::to_string(k), righthand);
        if (!bodyhand) t->set_local_position({0, -0.3f, 0.05f});
        f->set_active(false);
        t->set_active(false);
        pl->knifemodelsfps.push_back(f);
        pl->knifemodelstps.push_back(t);
    }

    auto* mv = root->add<movement>();
    for (auto& path : side.paths) mv->positions.push_back({path});
    mv->startdegree = {0, side.yaw};
    // A pitch range around the start pitch: 30 degrees up and down. The class default (330, 30)
    // would pin every upward look at the top of the range.
    mv->verticalRotationLimit = {-30, 30};
    mv->set_enabled(false);
    root->add<placerandomiser>();
    auto* an = root->add<animation>();
    an->models = {deathmodel, model};
    an->fpsknife = fpsknife;
    root->add<gameknifes>()->fpsknife = fpsknife;
    root->add<health>();
    root->add<positioner>();
    root->add<playerreplayregisterer>()->animations = an;
    // The picture replay of this duellist: from in front of it, a little above the head.
    auto* save = root->add<playerreplaysave>();
    save->savecamera = buildcapturecamera(g, root, {0.4f, 2.1f, 2.8f}, {0, 1.2f, 0});
    save->rendertexture = save->savecamera->target_texture;
    auto* dv = root->add<duellistview>();
    dv->body = body;
    dv->arms = arms;
    dv->playmodel = model;
    dv->fpsknife = fpsknife;
    dv->fpsknifeview = fpsknifeview;
    dv->camera = view;
    dv->ears = ears;
    auto* le = root->add<localenabler>();
    le->enablingobjects.push_back(mv);
    le->disablingobjects.push_back(mv);
#ifdef TORVANE_HAS_DUEL_INPUT
    auto* in = root->add<torvane::input>();
    in->set_enabled(false);
    le->enablingobjects.push_back(in);
    le->disablingobjects.push_back(in);
#endif
#ifdef TORVANE_HAS_SHOOTING
    auto* sh = root->add<shooting>();
    sh->set_enabled(false);
    le->enablingobjects.push_back(sh);
    le->disablingobjects.push_back(sh);
#endif
    return root;
}

}  // namespace torvane
