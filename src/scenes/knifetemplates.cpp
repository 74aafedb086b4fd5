/*
 * Turns the JSON flight table in the assets folder into knives the network service can build by
 * name. The text is parsed and checked on the first request, and the result stays in a
 * function-local static for the rest of the process. Lookups and registered factories keep
 * pointers into that table, so it must not change once built. Registration makes one factory per
 * entry, and each factory runs the same builder, which assembles the object, model, trail and
 * cameras and copies the flight values onto the knife component. If the file is unusable, the
 * table is empty and no template is registered.
 */
#include "scenes/knifetemplates.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "data/catalogue.h"
#include "duel/knife.h"
#include "duel/positioner.h"
#include "duel/trail.h"
#include "presentation/knifereplayregisterer.h"
#include "presentation/knifereplaysave.h"
#include "scenes/replayscene.h"
#include "physics/collider.h"
#include "physics/rigid_body.h"
#include "render/components.h"
#include "scenes/models/knifemodels.h"
#include "services/network/network.h"
#include "services/network/network_view.h"
#include "support/log.h"

namespace torvane {

namespace {

// Tries each enum value from 0 to knifecount - 1, so the enum must stay contiguous from zero. The
// name must match exactly; without a match `out` keeps its old value.
bool knifetypefromname(const std::string& s, helper::knifetype& out) {
    for (int i = 0; i < helper::knifecount; ++i) {
        auto t = static_cast<helper::knifetype>(i);
        if (helper::knifetypename(t) == s) {
            out = t;
            return true;
        }
    }
    return false;
}

// JSON has no NaN or infinity, but a number such as 1e39 fits a double and not a float, and the
// conversion commonly yields infinity. This check catches that.
bool finite(float v) { return std::isfinite(v); }

// A small blade so that a knife shows something before the authored models exist.
engine::mesh_data blademesh(engine::vec3 h) {
    engine::mesh_data m;
    // Corners 0 to 3 go round the -z face, and 4 to 7 repeat them at +z, so corner i + 4 lies
    // straight across from corner i. The index list below depends on this order.
    const engine::vec3 c[8] = {{-h.x, -h.y, -h.z}, {h.x, -h.y, -h.z}, {h.x, h.y, -h.z}, {-h.x, h.y, -h.z},
                               {-h.x, -h.y, h.z},  {h.x, -h.y, h.z},  {h.x, h.y, h.z},  {-h.x, h.y, h.z}};
    m.positions.assign(std::begin(c), std::end(c));
    // Two triangles per face, wound so that (b - a) x (c - a) points out of the box: 0, 2, 1 gives
    // -z. Swapping two indices would turn that triangle inside out.
    m.indices = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    return m;
}

}  // namespace

bool parseknifeflights(const std::string& text, std::vector<knifeflight>& out, std::string& error) {
    // With exceptions off, malformed text comes back as a discarded value instead of throwing, so
    // it is tested before anything is looked up in it.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("knives") || !doc["knives"].is_array()) {
        error = "knifeflight: expected an object with a \"knives\" array";
        return false;
    }
    // Entries collect here and reach `out` only when all have passed, which keeps `out` unchanged
    // on failure.
    std::vector<knifeflight> table;
    for (const auto& k : doc["knives"]) {
        knifeflight f;
        // Every earlier entry was either pushed or ended the function, so the table's size is the
        // zero-based index of the entry being read.
        const std::string at = "knifeflight entry " + std::to_string(table.size());
        try {
            // `at` throws when the key is missing, which makes knifename, knifeType, power,
            // gravity and forwarddrag mandatory. The catch below turns that into a message naming
            // the entry.
            f.knifename = k.at("knifename").get<std::string>();
            if (!knifetypefromname(k.at("knifeType").get<std::string>(), f.knifeType)) {
                error = at + ": unknown knifeType";
                return false;
            }
            f.power = k.at("power").get<float>();
            f.gravity = k.at("gravity").get<float>();
            f.forwarddrag = k.at("forwarddrag").get<float>();
            // `value` falls back only when the key is absent; a value of the wrong type still
            // throws and rejects the table. These defaults repeat the struct's, so change both
            // together.
            f.horizontalpower = k.value("horizontalpower", 0.f);
            f.horizontaldrag = k.value("horizontaldrag", 0.001f);
            f.rotatespeed = k.value("rotatespeed", 1.f);
            f.bouncecount = k.value("bouncecount", 0);
            f.bouncestrength = k.value("bouncestrength", 0.5f);
            f.damage = k.value("damage", -1.f);
            f.shootsoundid = k.value("shootsoundid", 0);
            // The `contains` test is required because `k` is const, and reading a missing key with
            // [] on a const object is undefined. An array with fewer than three numbers throws
            // from `at`.
            if (k.contains("halfextents")) {
                auto& h = k["halfextents"];
                f.halfextents = {h.at(0).get<float>(), h.at(1).get<float>(), h.at(2).get<float>()};
            }
            if (k.contains("trailcolor")) {
                auto& c = k["trailcolor"];
                f.trailcolor = {c.at(0).get<float>(), c.at(1).get<float>(), c.at(2).get<float>(), c.at(3).get<float>()};
            }
        } catch (const nlohmann::json::exception& e) {
            error = at + ": " + e.what();
            return false;
        }
        // Power must be above zero, while gravity and the drags may be zero. Horizontal power,
        // rotation speed, bounce strength and damage need only be finite, so the default damage of
        // -1 passes.
        bool sane = !f.knifename.empty() && finite(f.power) && f.power > 0 && finite(f.gravity) && f.gravity >= 0 &&
                    finite(f.forwarddrag) && f.forwarddrag >= 0 && finite(f.horizontalpower) &&
                    finite(f.horizontaldrag) && f.horizontaldrag >= 0 && finite(f.rotatespeed) &&
                    f.bouncecount >= 0 && finite(f.bouncestrength) && finite(f.damage) && f.halfextents.x > 0 &&
                    f.halfextents.y > 0 && f.halfextents.z > 0;
        if (!sane) {
            error = at + " (" + f.knifename + "): a value is missing, negative or not a number";
            return false;
        }
        // The name is the key for lookups and templates. findknifeflight returns the first match,
        // so a second entry with the same name could never be found.
        for (const auto& other : table)
            if (other.knifename == f.knifename) {
                error = at + ": knifename " + f.knifename + " listed twice";
                return false;
            }
        table.push_back(std::move(f));
    }
    out = std::move(table);
    return true;
}

const std::vector<knifeflight>& knifeflights() {
    static const std::vector<knifeflight> table = [] {
        std::vector<knifeflight> t;
        std::string path = assetsdir() + "/catalogue/knifeflight.json";
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string error;
        // Copying through rdbuf leaves the state of `in` alone, so it still tells whether the file
        // opened. An empty file therefore gets the parser's message, not "cannot read". In either
        // case `t` stays empty.
        if (!in || !parseknifeflights(ss.str(), t, error))
            log::post("Game: knife flights unusable: " + (in ? error : "cannot read " + path));
        return t;
    }();
    return table;
}

// Returns a pointer into the static table, valid for the life of the process, or null when the
// name is unknown or the table is empty.
const knifeflight* findknifeflight(std::string_view knifename) {
    for (const auto& f : knifeflights())
        if (f.knifename == knifename) return &f;
    return nullptr;
}

// Returns the component rather than its object, because buildknife stores it on the knife as
// `trontrail`.
trail* addknifetrail(engine::game& g, engine::object* knife, engine::vec4 colour) {
    engine::object* trailobject = g.create("trail", knife);
    // The ribbon glows in the knife's colour from either side and throws no shadow; its vertex
    // colours carry the fade.
    auto* ribbon = trailobject->add<engine::mesh_renderer>();
    ribbon->material().transparent = true;
    ribbon->material().unlit = true;
    ribbon->material().double_sided = true;
    ribbon->cast_shadows = false;
    auto* tr = trailobject->add<trail>();
    tr->height = 0.06f;
    tr->time = 0.6f;
    tr->minDistance = 0.1f;
    tr->colorit(colour);
    tr->startColor = colour;
    return tr;
}

engine::camera* addknifecamera(engine::game& g, engine::object* knife) {
    engine::object* camobject = g.create("knifecamera", knife);
    // Relative to the knife: half a unit up and two units back along its local z, the blade's long
    // axis by default. As a child, the camera moves with the knife.
    camobject->set_local_position({0, 0.5f, -2});
    auto* cam = camobject->add<engine::camera>();
    cam->field_of_view = 50;
    cam->near_clip = 0.05f;
    cam->far_clip = 300;
    // Drawn before the screen's cameras into the texture the HUD's knife view shows (the HUD
    // gives it that target when it routes the camera there).
    cam->depth = -1;
    cam->set_enabled(false);  // the HUD switches on the camera it shows
    return cam;
}

// Copies each flight value, so the finished knife keeps no reference to `f`. The unused last
// parameter keeps the signature in line with the arguments a template factory receives.
engine::object* buildknife(engine::game& g, const knifeflight& f, engine::vec3 position, engine::quat rotation,
                           int /*data*/) {
    engine::game::scope s(g);
    engine::object* o = g.create(f.knifename);
    o->set_position(position);
    o->set_rotation(rotation);
    o->add<services::network_view>();
    o->add<positioner>();
    o->add<engine::rigid_body>();  // kinematic until the thrower's client flies it
    auto* col = o->add<engine::collider>();
    col->set_enabled(false);
    col->set_box(f.halfextents);

    // The first mesh-rendering child: the one a hit hides.
    engine::object* model = g.create("model", o);
    auto* mr = model->add<engine::mesh_renderer>();
    const int index = static_cast<int>(f.knifeType);
    engine::mesh_data authored = knifemesh(index);
    if (authored.positions.empty()) {
        mr->set_mesh(blademesh(f.halfextents));
        mr->set_color({0.8f, 0.82f, 0.86f, 1});
    } else {
        mr->set_mesh(std::move(authored));
        knifefinish finish = knifefinishof(index);
        mr->set_color(finish.maincolor);
        mr->material().coat = finish.coat;
    }

    // Has to come after the model: the trail also carries a mesh renderer, and created earlier it
    // would become the first such child, the one a hit hides.
    trail* tr = addknifetrail(g, o, f.trailcolor);
    engine::camera* cam = addknifecamera(g, o);

    auto* k = o->add<knife>();
    k->knifeType = f.knifeType;
    k->power = f.power;
    k->gravity = f.gravity;
    k->horizontalpower = f.horizontalpower;
    k->horizontaldrag = f.horizontaldrag;
    k->forwarddrag = f.forwarddrag;
    k->rotatespeed = f.rotatespeed;
    k->bouncecount = f.bouncecount;
    k->bouncestrength = f.bouncestrength;
    k->damage = f.damage;
    k->shootsoundid = f.shootsoundid;
    k->followingcamera = cam;
    k->trontrail = tr;
    o->add<knifereplayregisterer>();
    // The picture replay: from just behind and above the knife, looking along its flight.
    auto* save = o->add<knifereplaysave>();
    save->savecamera = buildcapturecamera(g, o, {0, 0.3f, -1.2f}, {0, 0, 2});
    // The texture is taken from the camera just built, so this must follow the line above.
    save->rendertexture = save->savecamera->target_texture;
    return o;
}

void registerknifetemplates(services::network& n) {
    for (const auto& f : knifeflights()) {
        // The factory outlives this loop, so it captures a pointer to the table's element, which
        // stays valid because the table is static and never altered.
        const knifeflight* fp = &f;
        n.register_template(f.knifename, [fp](engine::game& g, engine::vec3 p, engine::quat r, int data) {
            return buildknife(g, *fp, p, r, data);
        });
    }
}

}  // namespace torvane
