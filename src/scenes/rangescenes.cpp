/*
 * Turns the range level files into two playable scenes, a guided tutorial and a scored practice
 * range. A level's JSON is parsed and checked once, kept in a cache, and handed to the builder of
 * the scene being opened. Both builders lay the blocks first and then make the player's view, the
 * controlling components and the screen, joining them through callbacks that hold plain pointers
 * to objects of the same scene. Thrown knives are not built up front: each builder leaves its
 * control a factory function holding its own copy of the flight values. The shared helpers between
 * parser and builders make the signs, the knife bodies and the common pieces of the screen.
 */
#include "scenes/rangescenes.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <glm/gtc/matrix_transform.hpp>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "audio/audio_listener.h"
#include "audio/audio_source.h"
#include "data/catalogue.h"
#include "data/keys.h"
#include "data/register_.h"
#include "duel/colliderwall.h"
#include "duel/manager.h"
#include "duel/rotatepanel.h"
#include "duel/targetsign.h"
#include "duel/trail.h"
#include "duel/uimanager.h"
#include "duel/wind.h"
#include "physics/collider.h"
#include "physics/rigid_body.h"
#include "render/components.h"
#include "render/primitives.h"
#include "render/resources.h"
#include "scenes/knifetemplates.h"
#include "scenes/mapvisuals.h"
#include "scenes/models/duellistmodel.h"
#include "scenes/models/knifemodels.h"
#include "scenes/models/meshbuilder.h"
#include "scenes/hudlayout.h"
#include "scenes/hudwidgets.h"
#include "scenes/palette.h"
#include "services/network/network_view.h"
#include "support/log.h"
#include "support/soundmanager.h"
#include "tutorial/testcontrol.h"
#include "tutorial/practicescore.h"
#include "tutorial/testknifethrow.h"
#include "tutorial/tutorial.h"
#include "tutorial/tutorialcontrol.h"
#include "tutorial/tutorialknife.h"
#include "ui/controls.h"
#include "ui/elements.h"

namespace torvane {

namespace ui = engine::ui;
using engine::vec2;
using engine::vec3;
using engine::vec4;
using json = nlohmann::json;

// ---- the level file ----

namespace {

// Refuses bad input by throwing; parserangelevel catches it and turns it into its error text. A
// wrong element type throws from the JSON library in the same way.
vec3 v3(const json& j) {
    if (!j.is_array() || j.size() != 3) throw std::runtime_error("expected [x, y, z], got " + j.dump());
    vec3 v{j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
    // A JSON number can be finite as a double and still overflow a float: 1e39 becomes infinity
    // here and is refused.
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
        throw std::runtime_error("a point that is not a number");
    return v;
}

// A missing key gives the fallback, which passes through the same check. The finite test has to
// stand beside the sign test because a NaN compares false with v <= 0 and would slip through.
float positive(const json& j, const char* key, float fallback) {
    float v = j.value(key, fallback);
    if (!std::isfinite(v) || v <= 0)
        throw std::runtime_error(std::string(key) + " must be a positive number");
    return v;
}

// Compares whole names, case included. On no match `out` is left as it was, so the caller's
// default survives.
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

}  // namespace

// Anything wrong in the text ends in an exception caught below, so the caller gets either a
// complete level or nullopt with `error` set, not a half-filled level. `error` is left alone on
// success.
std::optional<rangelevel> parserangelevel(const std::string& text, std::string& error) {
    try {
        json j = json::parse(text);
        rangelevel l;
        l.blocks.name = j.value("name", "");
        std::set<std::string> names;
        // One set of names covers blocks, borders, signs and dummies together. The practice range
        // finds a sign's face with g.find(name), which would be ambiguous if a block carried the
        // same name.
        auto unique = [&names](const std::string& n) {
            if (!names.insert(n).second) throw std::runtime_error("name " + n + " used twice");
        };
        // at() throws on a missing key, so geometry, places and signs are required, while borders,
        // dummies, knife and wind may be left out.
        for (auto& b : j.at("geometry")) {
            l.blocks.geometry.push_back(readblock(b));
            unique(l.blocks.geometry.back().name);
        }
        if (j.contains("borders"))
            for (auto& b : j["borders"]) {
                l.blocks.borders.push_back(readblock(b));
                unique(l.blocks.borders.back().name);
            }
        for (auto& p : j.at("places")) l.places.push_back(v3(p));
        // Both builders rely on this: one takes places.front(), the other computes places.size() -
        // 1, which would wrap round to a huge index for an empty list.
        if (l.places.empty()) throw std::runtime_error("a range needs a place to stand");
        for (auto& s : j.at("signs")) {
            rangelevel::signdata d;
            d.name = s.at("name").get<std::string>();
            if (d.name.empty()) throw std::runtime_error("a sign without a name");
            unique(d.name);
            d.at = v3(s.at("at"));
            // The struct's own default goes in as the fallback, so a sign that gives no height or
            // radius keeps the values declared in signdata.
            d.height = positive(s, "height", d.height);
            d.radius = positive(s, "radius", d.radius);
            // buildsign makes a post of height minus radius. At height 1.5 and radius 0.5 that is
            // 1.0; with the two equal the post would have no length, and beyond that a negative
            // one.
            if (d.radius >= d.height)
                throw std::runtime_error("sign " + d.name + " would stand in the ground");
            l.signs.push_back(std::move(d));
        }
        if (j.contains("dummies"))
            for (auto& s : j["dummies"]) {
                rangelevel::dummydata d;
                d.name = s.at("name").get<std::string>();
                if (d.name.empty()) throw std::runtime_error("a dummy without a name");
                unique(d.name);
                d.at = v3(s.at("at"));
                d.yaw = s.value("yaw", d.yaw);
                if (!std::isfinite(d.yaw)) throw std::runtime_error("dummy " + d.name + " has no yaw");
                l.dummies.push_back(std::move(d));
            }
        // A key left out keeps the level struct's default. Power must be above zero, gravity and
        // the two drags may be zero, and the sideways power and the rotation speed may also be
        // negative, since their sign gives a direction.
        if (j.contains("knife")) {
            auto& k = j["knife"];
            if (k.contains("knifeType") &&
                !knifetypefromname(k["knifeType"].get<std::string>(), l.knife.knifeType))
                throw std::runtime_error("unknown knifeType");
            l.knife.power = positive(k, "power", l.knife.power);
            l.knife.gravity = k.value("gravity", l.knife.gravity);
            l.knife.forwarddrag = k.value("forwarddrag", l.knife.forwarddrag);
            l.knife.horizontalpower = k.value("horizontalpower", l.knife.horizontalpower);
            l.knife.horizontaldrag = k.value("horizontaldrag", l.knife.horizontaldrag);
            l.knife.rotatespeed = k.value("rotatespeed", l.knife.rotatespeed);
            for (float v : {l.knife.gravity, l.knife.forwarddrag, l.knife.horizontaldrag})
                if (!std::isfinite(v) || v < 0)
                    throw std::runtime_error("a knife value is negative or not a number");
            if (!std::isfinite(l.knife.horizontalpower) || !std::isfinite(l.knife.rotatespeed))
                throw std::runtime_error("a knife value is not a number");
        }
        // An explicit null means the same as no wind at all, and l.wind stays empty.
        if (j.contains("wind") && !j["wind"].is_null()) {
            leveldata::winddata w;
            auto d = j["wind"].at("winddirection");
            w.winddirection = {d.at(0).get<float>(), d.at(1).get<float>()};
            w.windmultiplier = j["wind"].value("windmultiplier", 1.f);
            // The pair is a lower and an upper bound, not a vector: [-3, 3] is accepted, [3, -3]
            // is refused, and two equal values pass.
            if (w.winddirection.x > w.winddirection.y) throw std::runtime_error("winddirection x above y");
            l.wind = w;
        }
        return l;
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

// Returns a pointer the cache owns. Entries are not erased and each level sits in its own
// allocation, so the pointer stays good while other levels are added. A level that failed is not
// remembered and is read again on the next call; one that loaded is not reread, so edits to its
// file show after a restart. The map has no lock, so calls belong on one thread.
const rangelevel* loadrangelevel(const std::string& file, std::string& error) {
    static std::map<std::string, std::unique_ptr<rangelevel>> cache;
    if (auto it = cache.find(file); it != cache.end()) return it->second.get();
    std::ifstream in(assetsdir() + "/levels/" + file);
    if (!in) {
        error = "cannot read levels/" + file;
        return nullptr;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    auto l = parserangelevel(ss.str(), error);
    if (!l) {
        error = "levels/" + file + ": " + error;
        return nullptr;
    }
    // The slot is made after parsing has succeeded. Made earlier, a bad file would leave an empty
    // entry, and the next call would return null from the lookup above without setting an error.
    auto& slot = cache[file];
    slot = std::make_unique<rangelevel>(std::move(*l));
    return slot.get();
}

// ---- the 3D parts both ranges share ----

namespace {

namespace colour = palette;

bool phone(engine::game& g) {
    auto p = g.device().platform;
    return p == engine::platform::android || p == engine::platform::ios;
}

// Block sizes in the level are full extents while colliders take half extents, so a block 4 wide
// gets a half width of 2; the drawn box takes the full size.
void buildblocks(engine::game& g, const rangelevel& level) {
    for (auto& b : level.blocks.geometry) {
        engine::object* o = g.create(b.name);
        o->tag = b.kind;
        o->set_position(b.center);
        o->set_euler_angles(b.rotation);
        o->add<engine::collider>()->set_box(b.size * 0.5f);
        o->add<engine::mesh_renderer>()->set_mesh(engine::primitives::box(b.size, b.color));
    }
    // Borders get a trigger collider, which reports contact without stopping anything, and no mesh
    // of their own here.
    for (auto& b : level.blocks.borders) {
        engine::object* o = g.create(b.name);
        o->set_position(b.center);
        o->set_euler_angles(b.rotation);
        auto* c = o->add<engine::collider>();
        c->set_box(b.size * 0.5f);
        c->set_trigger(true);
        o->add<colliderwall>();
    }
}

const vec4 wood{0.70f, 0.50f, 0.30f, 1}, woodlight{0.86f, 0.68f, 0.44f, 1}, bark{0.40f, 0.27f, 0.18f, 1};
// This red is the paint on the signs; the red shared by the HUD and the menus is colour::red.
const vec4 paint{0.98f, 0.92f, 0.80f, 1}, red{0.78f, 0.18f, 0.16f, 1};

// A round target of planks on a post, turned to face the place the player starts from. The face
// is the sign's own object (its collider too), pivoting on its lower edge so that a hit knocks it
// over backward; the post is an object of its own and a knife in it is a miss.
targetsign* buildsign(engine::game& g, const rangelevel::signdata& s, vec3 facing, bool target) {
    // The base stands at the sign's foot and carries the post and the face, so its one rotation
    // turns both. With `target` false the face gets no targetsign component and the result is
    // null, so callers must not use it.
    engine::object* base = g.create(s.name + "base");
    base->set_position(s.at);
    // The direction runs from the player to the sign, so the base's +Z points away from the player
    // and its -Z side faces them. From a place at the origin, a sign at (5, 0, 5) gives atan2(5,
    // 5), a yaw of 45 degrees. The height difference is left out, which keeps the sign upright.
    vec3 d = s.at - facing;
    base->set_euler_angles({0, std::atan2(d.x, d.z) * 57.29578f, 0});

    // `bottom` is the height of the face's lower edge. For height 1.6 and radius 0.45 it is 1.15,
    // so the post has a half height of 0.575 and its centre at 0.575, reaching exactly from the
    // ground to the face.
    const float r = s.radius, bottom = s.height - r;
    engine::object* post = g.create(s.name + "post", base);
    post->set_local_position({0, bottom * 0.5f, 0.12f});
    post->add<engine::collider>()->set_box({0.07f, bottom * 0.5f, 0.07f});
    meshbuilder pm;
    pm.box({0, 0, 0}, {0.07f, bottom * 0.5f, 0.07f}, bark);
    // Two short braces at the foot, mirrored left and right. The frame applies to primitives added
    // after it is set, so the upright has to go in first. The braces are mesh alone: the post's
    // collider covers just the upright.
    for (float sx : {-1.f, 1.f}) {
        pm.frame = glm::translate(engine::mat4(1), vec3{sx * 0.28f, -bottom * 0.5f + 0.1f, 0.1f}) *
                   glm::mat4_cast(engine::euler({0, 0, sx * 35}));
        pm.box({0, 0, 0}, {0.05f, 0.2f, 0.05f}, bark);
    }
    post->add<engine::mesh_renderer>()->set_mesh(pm.take());

    engine::object* face = g.create(s.name, base);
    // The face's origin is its lower edge, not its centre. The collider and the mesh are therefore
    // shifted up by r, and turning the object swings the whole disc about that edge.
    face->set_local_position({0, bottom, 0});
    // The face looks along local -x: the fall to Euler (0, -90, -90) lays it on its back.
    face->set_local_euler_angles({0, -90, 0});
    face->add<engine::collider>()->set_box({0.1f, r, r}, {0, r, 0});
    meshbuilder m;
    // meshbuilder makes cylinders along Y; the quarter turn about Z lays that axis along local -x,
    // the side the player sees. A larger y in the calls below therefore means nearer to the
    // player.
    m.frame = glm::translate(engine::mat4(1), vec3{0, r, 0}) * glm::mat4_cast(engine::euler({0, 0, 90}));
    m.cylinder({0, -0.1f, 0}, 0.2f, r, r, 16, wood);
    m.cylinder({0, 0.1f, 0}, 0.012f, r * 0.92f, r * 0.92f, 16, woodlight);
    const float rings[] = {0.75f, 0.58f, 0.39f, 0.21f};
    // Each ring starts 0.006 in front of the one before: 0.112, 0.118, 0.124 and 0.130, and the
    // centre spot at 0.136, where the last ring ends. Were their fronts in one plane, the colours
    // would flicker through each other.
    for (int i = 0; i < 4; ++i)
        m.cylinder({0, 0.112f + 0.006f * float(i), 0}, 0.006f, r * rings[i], r * rings[i], 16,
                   i % 2 ? paint : red);
    m.cylinder({0, 0.136f, 0}, 0.006f, r * 0.08f, r * 0.08f, 10, paint);
    face->add<engine::mesh_renderer>()->set_mesh(m.take());
    return target ? face->add<targetsign>() : nullptr;
}

// The look: a camera on the player's eye, the listener with it.
engine::camera* buildview(engine::object* eye) {
    auto* cam = eye->add<engine::camera>();
    cam->field_of_view = 60;
    // Close enough that the knife held about 0.6 ahead of the eye is not cut away.
    cam->near_clip = 0.05f;
    cam->far_clip = 400;
    eye->add<engine::audio_listener>();
    return cam;
}

// A thrown knife's body: a simulated body once its component starts, the collider, the model.
engine::object* knifebody(engine::game& g, const std::string& name, int type, vec3 at, engine::quat rotation,
                          vec3 half) {
    engine::object* o = g.create(name);
    o->set_position(at);
    o->set_rotation(rotation);
    o->add<engine::rigid_body>();
    auto* c = o->add<engine::collider>();
    // The collider starts switched off, so whoever asks for the body decides when it can touch
    // things. The practice factory enables it at once; the tutorial's factory leaves it off when
    // it returns.
    c->set_enabled(false);
    c->set_box(half);
    engine::object* model = g.create("model", o);
    auto* mr = model->add<engine::mesh_renderer>();
    // An index outside the knife table gives an empty mesh, and the knife would fly unseen;
    // shownknife keeps the player's choice in range for this reason.
    mr->set_mesh(knifemesh(type));
    knifefinish finish = knifefinishof(type);
    mr->set_color(finish.maincolor);
    mr->material().coat = finish.coat;
    return o;
}

// The player's own knife if the register exists and holds an index in range, otherwise the
// level's. An index of -1, for instance, gives the fallback.
int shownknife(helper::knifetype fallback) {
    if (auto* r = register_::ins(); r && r->currentknife >= 0 && r->currentknife < helper::knifecount)
        return r->currentknife;
    return static_cast<int>(fallback);
}

// ---- UI helpers (1920 x 1080 reference) ----

using hudwidgets::button;
using hudwidgets::fillbar;
using hudwidgets::fullscreen;
using hudwidgets::group;
using hudwidgets::image;
using hudwidgets::node;

// The range's captions wrap inside their rectangles (a lesson's line may run long).
ui::text* label(engine::object* o, const std::string& value, float size, vec4 color = colour::cream,
                ui::text_anchor align = ui::text_anchor::middle_center, bool bold = true) {
    auto* t = hudwidgets::label(o, value, size, color, align, bold);
    t->wrap = true;
    return t;
}

// A lesson's text box at the top of the screen: a title and a line, hidden until its lesson.
// A tip, when given, is a third line in gold under it.
ui::canvas_group* lessonbox(engine::game& g, const std::string& name, engine::object* parent,
                            const std::string& title, const std::string& line, bool shown,
                            const std::string& tip = "") {
    // A tip makes the box 60 taller, 290 in place of 230, and lifts the line from 30 to 90 above
    // the bottom. The tip occupies 26 to 82, so it fits under the line. The title hangs from the
    // top edge and needs no change.
    const float extra = tip.empty() ? 0.f : 60.f;
    engine::object* box = node(g, name, parent, {0.5f, 1}, {0.5f, 1}, {0, -36}, {1180, 230 + extra});
    image(box, "ui/panel");
    engine::object* t = node(g, "title", box, {0.5f, 1}, {0.5f, 1}, {0, -26}, {1100, 80});
    label(t, title, 64, colour::gold);
    engine::object* l = node(g, "line", box, {0.5f, 0}, {0.5f, 0}, {0, 30 + extra}, {1080, 110});
    label(l, line, 40, colour::cream, ui::text_anchor::middle_center, false);
    if (!tip.empty())
        label(node(g, "tip", box, {0.5f, 0}, {0.5f, 0}, {0, 26}, {1080, 56}), tip, 34, colour::gold,
              ui::text_anchor::middle_center, false);
    auto* cg = group(box, shown ? 1.f : 0.f);
    // The box lies over areas that take drags, so it must let presses through or looking around
    // would stop wherever the text is.
    cg->blocks_raycasts = false;
    // A hidden box is both transparent and inactive, so showing it takes two steps: making it
    // active and raising its alpha.
    if (!shown) box->set_active(false);
    return cg;
}

// The knife view: the knife camera's picture in a gold frame, hidden until a knife flies.
ui::raw_image* knifeview(engine::game& g, engine::object* parent,
                         std::shared_ptr<engine::render_texture> target) {
    // The picture ignores presses, so a drag begun on it still reaches the area behind. It shares
    // ownership of the render texture with the caller, who keeps a pointer for the camera's side.
    engine::object* view = node(g, "camimage", parent, {1, 0.5f}, {1, 0.5f}, {-28, 60}, {400, 400});
    auto* raw = view->add<ui::raw_image>();
    raw->raycast_target = false;
    raw->set_texture(std::move(target));
    // Anchor and pivot are the same point for each bar, so the bars lie flush inside the edges.
    // They cover the outer 8 units of the picture and leave 384 x 384 of it in view.
    const std::pair<vec2, vec2> edges[] = {
        {{0.5f, 1}, {400, 8}}, {{0.5f, 0}, {400, 8}}, {{0, 0.5f}, {8, 400}}, {{1, 0.5f}, {8, 400}}};
    int k = 0;
    for (auto& [anchor, size] : edges)
        image(node(g, "edge" + std::to_string(k++), view, anchor, anchor, {0, 0}, size), "", colour::gold);
    engine::object* tag = node(g, "knifecameratag", view, {0.5f, 1}, {0.5f, 0.5f}, {0, 0}, {200, 44});
    image(tag, "", colour::ink);
    label(tag, "KNIFE", 28, colour::gold);
    view->set_active(false);
    return raw;
}

// A desktop run with mouse_as_touch on gets the touch wording as well, since it is then played
// like a phone.
std::string words(engine::game& g, const char* touchwords, const char* desktopwords) {
    return phone(g) || g.input().mouse_as_touch ? touchwords : desktopwords;
}

// The desktop words name the player's own keys once they differ from the defaults.
std::string keywords(engine::game& g, const char* touchwords, const char* defaultwords,
                     std::initializer_list<engine::action> actions, const std::string& ownwords) {
    // One changed key is enough to switch the whole sentence: with step_left rebound and
    // step_right untouched, the player's own wording names both. The text is chosen while the
    // scene is built, so a key changed later does not alter a label already on screen.
    if (phone(g) || g.input().mouse_as_touch) return touchwords;
    const auto& b = g.input().bound;
    const auto d = engine::bindings::defaults();
    for (engine::action a : actions)
        if (b.of(a) != d.of(a)) return ownwords;
    return defaultwords;
}

}  // namespace

// ---- the tutorial ----

void buildtutorialscene(engine::game& g, const rangelevel& level) {
    engine::game::scope scope(g);
    buildblocks(g, level);

    std::array<vec3, 3> places{};
    // The lesson works with exactly three places. A shorter list repeats its last one, so A, B
    // becomes A, B, B; places after the third are ignored.
    for (size_t i = 0; i < 3; ++i) places[i] = level.places[std::min(i, level.places.size() - 1)];

    engine::object* player = g.create(tutorialnames::player);
    // The player starts at the middle entry, leaving a step free on either side. The signs are
    // turned toward this same place.
    player->set_position(places[1]);
    buildview(player);
    // The chosen knife held low on the right of the view.
    const int held = shownknife(level.knife.knifeType);
    // A child of the player, so it stays put in the view as the player turns. `held` settles the
    // looks alone, both here and in the factory below; how the knife flies comes from the level
    // file, so the lesson is equally hard with any chosen knife.
    engine::object* hand = buildknife(g, held, "heldknife", player);
    hand->set_local_position({0.32f, -0.28f, 0.62f});
    hand->set_local_euler_angles({-8, -6, 0});

    engine::object* tutorialobject = g.create("tutorial");
    auto* t = tutorialobject->add<tutorial>();
    auto* control = tutorialobject->add<tutorialcontrol>();
    t->tutorialcontrol = control;
    control->player = player;
    control->places = places;

    // Copied so that the factory, which is called long after this function has returned, does not
    // depend on the level reference.
    const auto flight = level.knife;
    control->knife = [flight, held](engine::game& gg, vec3 at, engine::quat rotation) {
        engine::object* o = knifebody(gg, "tutorialknife", held, at, rotation, {0.03f, 0.02f, 0.25f});
        trail* tr = addknifetrail(gg, o, colour::gold);
        auto* k = o->add<tutorialknife>();
        k->knifeType = flight.knifeType;
        k->power = flight.power;
        k->gravity = flight.gravity;
        k->horizontalpower = flight.horizontalpower;
        k->horizontaldrag = flight.horizontaldrag;
        k->forwarddrag = flight.forwarddrag;
        k->rotatespeed = flight.rotatespeed;
        k->followingcamera = addknifecamera(gg, o);
        k->trontrail = tr->obj().get<engine::mesh_renderer>();
        return o;
    };

    engine::object* ambience = g.create("ambience");
    auto* source = ambience->add<engine::audio_source>();
    source->clip = soundmanager::loadmusic("tutorial");
    source->loop = true;
    // The music starts at volume zero, so it is silent until the volume is raised. A stored
    // setting of 1 keeps it from starting at all.
    source->set_volume(0);
    source->play_on_awake = keys::music.get(g.store()) != 1;
    t->ambienceaudio = source;

    // ---- the screen ----
    engine::object* root = g.create("tutorialui");
    root->add<ui::rect_transform>();
    root->add<ui::canvas>();

    engine::object* first = fullscreen(g, "firstcanvas", root);
    t->firstcanvas = group(first, 0, false);
    engine::object* area = fullscreen(g, tutorialnames::movearea, first);
    // Fully transparent, but marked to take presses: this is what gives the empty area something a
    // drag can land on.
    image(area, "", colour::clear, true);
    auto* drags = area->add<ui::event_trigger>();
    drags->drag.add([control](const ui::pointer_event& e) { control->rotate(e); });
    t->movearea = area;
    image(node(g, "crosshair", first, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {110, 110}), "ui/crosshair");
    t->firsttutorialbox = lessonbox(
        g, "firsttutorialbox", first, "LOOK AROUND",
        words(g, "Drag anywhere on the screen to look around.", "Move the mouse to look around."), true);
    engine::object* thumb =
        node(g, "thumbmovebackground", first, {0.5f, 0}, {0.5f, 0.5f}, {0, 330}, {300, 300});
    t->thumbmovebackground = group(thumb, 1);
    // The picture sits in the middle of the drag area and must not swallow a drag that begins on
    // it.
    t->thumbmovebackground->blocks_raycasts = false;
    image(thumb, "tutorial/thumb");
    for (int side = 0; side < 2; ++side) {
        engine::object* arrow = node(g, side ? "arrowright" : "arrowleft", thumb, {side ? 1.f : 0.f, 0.5f},
                                     {0.5f, 0.5f}, {side ? 40.f : -40.f, 0}, {110, 110});
        // The arrow picture points right, so the left one is the same picture turned half round.
        if (!side) arrow->set_local_euler_angles({0, 0, 180});
        image(arrow, "ui/arrow");
    }

    t->secondtutorialbox = lessonbox(g, "secondtutorialbox", root, "STEP ASIDE",
                                     keywords(g, "Press an arrow to step to the next position.",
                                              "Press A or D (or the arrow keys) to step to the next position.",
                                              {engine::action::step_left, engine::action::step_right},
                                              "Press " + g.input().bound.shown(engine::action::step_left) +
                                                  " or " + g.input().bound.shown(engine::action::step_right) +
                                                  " to step to the next position."),
                                     false);
    engine::object* moves = fullscreen(g, "movebutton", root);
    t->movebutton = group(moves, 0);
    // The group starts transparent and inactive like the lesson boxes, but unlike them it must
    // take presses once it is shown.
    t->movebutton->blocks_raycasts = true;
    for (size_t i = 0; i < 2; ++i) {
        bool right = i == 1;
        // The first button starts at 36 and the second at 286. At 230 wide, that leaves a gap of
        // 20 between them.
        auto* b = button(g, right ? tutorialnames::moveright : tutorialnames::moveleft, moves, {0, 0}, {0, 0},
                         {36.f + 250.f * static_cast<float>(i), 36}, {230, 190}, true);
        b->on_click.add([control, right] { control->move(right ? 1 : -1); });
        engine::object* arrow = node(g, "arrow", &b->obj(), {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 14}, {112, 112});
        if (!right) arrow->set_local_euler_angles({0, 0, 180});
        image(arrow, "ui/arrow");
        // The index ties each bar and glow to its button, 0 for left and 1 for right, and must
        // stay in step with the -1 and +1 passed to move above.
        control->movebuttons[i] =
            fillbar(g, "movetimer", &b->obj(), {0.5f, 0}, {0.5f, 0}, {0, 20}, {190, 30}, colour::gold);
        engine::object* glow = node(g, "moveglow", &b->obj(), {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {300, 260});
        t->moveglowsimage[i] = image(glow, "tutorial/glow", colour::gold);
    }
    moves->set_active(false);

    t->thirdtutorialbox =
        lessonbox(g, "thirdtutorialbox", root, "THROW",
                  keywords(g, "Aim at a target and press THROW. Knock down three targets!",
                           "Aim at a target, then click or press Space to throw. Knock down three targets!",
                           {engine::action::throw_knife},
                           "Aim at a target, then press " + g.input().bound.shown(engine::action::throw_knife) +
                               " to throw. Knock down three targets!"),
                  false, "The knife drops and, in a duel, the wind pushes it: aim high.");
    engine::object* shooting = fullscreen(g, "shootcanvas", root);
    t->shootcanvas = group(shooting, 0);
    auto* throwbutton =
        button(g, tutorialnames::shoot, shooting, {1, 0}, {1, 0}, {-36, 36}, {360, 210}, false);
    throwbutton->on_click.add([control, t] {
        control->shoot();
        t->stopattackglow();
    });
    engine::object* icon =
        node(g, "knifeicon", &throwbutton->obj(), {0, 0.5f}, {0.5f, 0.5f}, {76, 12}, {110, 110});
    // This picture is the fallback. It is replaced when there is a register, it knows the current
    // knife, and that knife names an icon; failing any of these, the button still shows a knife.
    auto* iconimage = image(icon, "knives/bayonet1");
    if (auto* r = register_::ins())
        if (auto* k = r->currentknifedata(); k && !k->knifeicon.empty()) iconimage->sprite = k->knifeicon;
    iconimage->preserve_aspect = true;
    label(node(g, "label", &throwbutton->obj(), {1, 0.5f}, {1, 0.5f}, {-30, 12}, {210, 90}), "THROW", 50,
          colour::cream, ui::text_anchor::middle_right);
    control->shootbutton =
        fillbar(g, "reload", shooting, {1, 0}, {1, 0}, {-36, 258}, {360, 34}, colour::orange);
    engine::object* glow =
        node(g, "attackglow", &throwbutton->obj(), {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {440, 290});
    t->attackglowimage = image(glow, "tutorial/glow", colour::orange);
    engine::object* tally = node(g, "targetcount", shooting, {1, 1}, {1, 1}, {-36, -300}, {380, 90});
    image(tally, "", {colour::ink.r, colour::ink.g, colour::ink.b, 0.8f});
    auto* tallytext = label(tally, "TARGETS 0 / 3", 40, colour::gold);
    shooting->set_active(false);

    // Square, like the 400 x 400 frame it is shown in, so the picture is scaled but not stretched.
    control->knifecamrender = std::make_shared<engine::render_texture>(512, 512);
    control->camimage = knifeview(g, root, control->knifecamrender);

    // The victory panel: a dimmed screen (it takes every press from now on), the sign sliding in
    // from the left, then its button.
    engine::object* victory = fullscreen(g, "victorycanvas", root);
    t->victorycanvas = group(victory, 0);
    image(victory, "", {colour::ink.r, colour::ink.g, colour::ink.b, 0.55f}, true);
    // At x -1500 and 980 wide, the sign's right edge is at -1010, just beyond the left edge of the
    // 1920-wide reference screen at -960, so it starts out of sight.
    engine::object* sign = node(g, "sign", victory, {0.5f, 0.5f}, {0.5f, 0.5f}, {-1500, 150}, {980, 300});
    image(sign, "ui/panel");
    label(node(g, "title", sign, {0.5f, 1}, {0.5f, 1}, {0, -34}, {900, 140}), "VICTORY", 120, colour::gold);
    label(node(g, "line", sign, {0.5f, 0}, {0.5f, 0}, {0, 34}, {900, 80}), "YOU ARE READY FOR A DUEL", 44);
    t->sign = sign->get<ui::rect_transform>();
    engine::object* ok = node(g, "ok", victory, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, -150}, {420, 150});
    t->ok = group(ok, 0);
    // The button is hidden twice, by a zero scale and by its group's zero alpha, and both have to
    // be raised before it can be seen.
    ok->set_local_scale({0, 0, 0});
    auto* okbutton = button(g, tutorialnames::ok, ok, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {420, 150}, true);
    label(fullscreen(g, "caption", &okbutton->obj()), "TO THE MENU", 48);
    okbutton->on_click.add([t] { t->gobacktomainmenu(); });
    victory->set_active(false);

    // The back key's question.
    engine::object* leave = fullscreen(g, "leavepanel", root);
    t->leavepanel = group(leave, 1);
    image(leave, "", {0, 0, 0, 0.6f}, true);
    engine::object* box = node(g, "box", leave, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 40}, {1000, 420});
    image(box, "ui/panel");
    label(node(g, "question", box, {0.5f, 1}, {0.5f, 1}, {0, -40}, {900, 120}), "LEAVE THE TUTORIAL?", 64,
          colour::gold);
    // The two buttons hang from the box's centre line by opposite corners, 20 to each side: 400 +
    // 40 + 400 is 840 of the box's 1000.
    auto* stay = button(g, tutorialnames::stay, box, {0.5f, 0}, {1, 0}, {-20, 40}, {400, 150}, true);
    label(fullscreen(g, "caption", &stay->obj()), "STAY", 48);
    stay->on_click.add([t] { t->closeleavepanel(); });
    auto* go = button(g, tutorialnames::leave, box, {0.5f, 0}, {0, 0}, {20, 40}, {400, 150}, false);
    label(fullscreen(g, "caption", &go->obj()), "TO THE MENU", 44);
    go->on_click.add([t] { t->gobacktomainmenu(); });
    leave->set_active(false);

    // The lessons' actions, in the order the guards allow.
    control->onlooked = [t] { t->opensecondcanvas(); };
    control->onmoved = [t] { t->openthirdcanvas(); };

    for (auto& s : level.signs) {
        targetsign* ts = buildsign(g, s, places[1], true);
        // The count is read after finished() has run, so the text shows the tally as that call
        // leaves it. It is capped at 3 because a level may hold more signs than the lesson asks
        // for.
        ts->onhit = [t, tallytext] {
            t->finished();
            tallytext->value = "TARGETS " + std::to_string(std::min(t->fallen(), 3)) + " / 3";
        };
    }

    dressmap(g, level.blocks);
}

// ---- the practice range ----

void buildpracticescene(engine::game& g, const rangelevel& level) {
    engine::game::scope scope(g);
    buildblocks(g, level);
    // Every sign's face and every standing figure is a target the range scores.
    engine::object* scoring = g.create("practicescore");
    auto* score = scoring->add<practicescore>();
    for (auto& s : level.signs) {
        buildsign(g, s, level.places.front(), false);
        // buildsign returns null here, so the face is found by its name, which the parser has made
        // sure is unique in the level. The centre is the sign's foot raised by its height: the
        // face starts at height minus radius and its middle is one radius above that. The last
        // value is false for signs and true for figures.
        score->targets.push_back({s.name, g.find(s.name), s.at + vec3{0, s.height, 0}, s.radius, false});
    }
    for (auto& d : level.dummies) {
        engine::object* figure = buildduellist(g, d.name, nullptr);
        figure->set_position(d.at);
        figure->set_euler_angles({0, d.yaw, 0});
        // The figure's origin is at its feet, so a capsule 1.8 tall is centred at 0.9 to reach
        // from the ground to the head. The 1 picks the Y axis.
        figure->add<engine::collider>()->set_capsule(0.35f, 1.8f, 1, {0, 0.9f, 0});
        score->targets.push_back({d.name, figure, d.at + vec3{0, practicefigurecentre, 0}, 0.9f, true});
    }

    engine::object* mo = g.create("manager");
    mo->add<services::network_view>();
    auto* m = mo->add<manager>();
    engine::object* windobject = g.create("wind");
    auto* w = windobject->add<wind>();
    // Without wind in the level m->wind is left unset, and the wind panel further down is skipped
    // on that account. With it, the object starts at zero scale and so takes up no room on screen
    // until it is scaled up.
    if (level.wind) {
        w->winddirection = level.wind->winddirection;
        w->windmultiplier = level.wind->windmultiplier;
        m->wind = w;
        windobject->set_local_scale({0, 0, 0});
    }
    w->windpoint = g.create("windpoint", windobject);

    engine::object* view = g.create("practiceview");
    view->set_position(level.places.front());
    buildview(view);
    // A child of the view, a little to the right, below and ahead of the eye, so the point knives
    // start from follows the player's aim.
    engine::object* spawn = g.create("spawnplace", view);
    spawn->set_local_position({0.25f, -0.2f, 0.5f});
    auto* tc = view->add<testcontrol>();
    tc->spawnplace = spawn;

    // Three steps: the flight values of the player's current knife by name, else the first entry
    // of the flight table, else a default knifeflight if the table is empty. Unlike the tutorial,
    // the practice range flies each knife by its own values.
    const knifeflight* f = nullptr;
    if (auto* r = register_::ins())
        if (auto* k = r->currentknifedata()) f = findknifeflight(k->knifename);
    if (!f && !knifeflights().empty()) f = &knifeflights().front();
    knifeflight values = f ? *f : knifeflight{};
    tc->testknife = [values, score](engine::game& gg, vec3 at, engine::quat rotation) {
        engine::object* o = knifebody(gg, "practiceknife", static_cast<int>(values.knifeType), at, rotation,
                                      values.halfextents);
        // knifebody hands the knife over with its collider off. Here it is made a moving body that
        // can collide before the throw component is added.
        o->get<engine::rigid_body>()->set_kinematic(false);
        o->get<engine::collider>()->set_enabled(true);
        auto* k = o->add<testknifethrow>();
        k->power = values.power;
        k->gravity = values.gravity;
        k->horizontalpower = values.horizontalpower;
        k->horizontaldrag = values.horizontaldrag;
        k->forwarddrag = values.forwarddrag;
        k->rotatespeed = values.rotatespeed;
        k->bouncecount = values.bouncecount;
        k->bouncestrength = values.bouncestrength;
        k->followingcamera = addknifecamera(gg, o);
        // Judged as the eye (the spawn place's parent) sees it.
        engine::object* eye = gg.find("practiceview");
        // The eye is looked up when a knife is made, so the throw is judged from where the view is
        // at that moment. If the view is gone, the knife's own position stands in.
        score->prepare(*k, eye ? eye->position() : at);
        return o;
    };

    // The HUD's parts the range uses: the knife view, the wind, the drag panel.
    engine::object* hudobject = g.create("uimanager");
    auto* u = hudobject->add<uimanager>();
    engine::object* hud = fullscreen(g, "hud", hudobject);
    hud->get<ui::rect_transform>()->stretch();
    hud->add<ui::canvas>();
    engine::object* aim = fullscreen(g, "rotatepanel", hud);
    image(aim, "", colour::clear, true);
    u->rotator = aim->add<rotatepanel>();
    // Both components hold the same panel, so a drag on it serves the HUD and the throwing control
    // alike.
    tc->rotator = u->rotator;
    image(node(g, "crosshair", hud, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {110, 110}), "ui/crosshair");
    u->knifecamrender = std::make_shared<engine::render_texture>(512, 512);
    ui::raw_image* pic = knifeview(g, hud, u->knifecamrender);
    // knifeview returns its picture hidden. The tutorial leaves it so, but here it is switched on
    // before it is bound to the HUD.
    pic->obj().set_active(true);
    u->bind(u->camimage, pic);
    // The duel's wind panel, at the top in the middle (there is no clock above it here).
    if (m->wind) {
        // This has to come before the next line: the wind object was created plain, and nothing
        // above gives it the rect_transform that is moved there.
        windpanel(g, *u, *m, hud);
        windobject->get<ui::rect_transform>()->anchored_position = {0, -24};
    }
    // The score at the top right, the last throw's answer low in the middle.
    engine::object* scoreplate = node(g, "scoreplate", hud, {1, 1}, {1, 1}, {-28, -24}, {520, 150});
    image(scoreplate, "ui/panel");
    score->scoretext = label(node(g, practicenames::score, scoreplate, {0.5f, 1}, {0.5f, 1}, {0, -18}, {480, 60}),
                             "", 40, colour::gold);
    score->roundtext = label(node(g, practicenames::round, scoreplate, {0.5f, 0}, {0.5f, 0}, {0, 22}, {480, 50}),
                             "", 32, colour::cream, ui::text_anchor::middle_center, false);
    // Low on the screen, above the hint: the aim's neighbourhood (a wall before a target) stays in sight.
    engine::object* answer = node(g, "practiceanswer", hud, {0.5f, 0}, {0.5f, 0}, {0, 130}, {900, 84});
    image(answer, "", {colour::ink.r, colour::ink.g, colour::ink.b, 0.78f});
    score->captiontext = label(node(g, practicenames::caption, answer, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {880, 80}),
                               "", 46, colour::gold);
    // The text is a child of the plate, so switching the plate on or off shows or hides both
    // together.
    score->captionplate = answer;
    answer->set_active(false);
    engine::object* hint = node(g, "hint", hud, {0.5f, 0}, {0.5f, 0}, {0, 36}, {1200, 70});
    image(hint, "", {colour::ink.r, colour::ink.g, colour::ink.b, 0.7f});
    label(hint, words(g, "PRACTICE RANGE  -  TAP TO THROW", "PRACTICE RANGE  -  CLICK TO THROW"), 36,
          colour::cream);

    // The way out: a BACK control at the top left (on the desktop the back key, as the cursor is
    // held), and the question it opens.
    auto* back = button(g, practicenames::back, hud, {0, 1}, {0, 1}, {28, -24}, {300, 110}, false);
    label(fullscreen(g, "caption", &back->obj()), keywords(g, "BACK", "BACK  (ESC)", {engine::action::back},
                                                           "BACK  (" + g.input().bound.shown(engine::action::back) + ")"), 40, colour::cream);
    back->on_click.add([tc] { tc->openleavepanel(); });
    engine::object* leave = fullscreen(g, "practiceleavepanel", hud);
    image(leave, "", {0, 0, 0, 0.6f}, true);
    engine::object* box = node(g, "box", leave, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 40}, {1000, 420});
    image(box, "ui/panel");
    label(node(g, "question", box, {0.5f, 1}, {0.5f, 1}, {0, -40}, {900, 120}), "LEAVE THE RANGE?", 64,
          colour::gold);
    auto* stay = button(g, practicenames::stay, box, {0.5f, 0}, {1, 0}, {-20, 40}, {400, 150}, true);
    label(fullscreen(g, "caption", &stay->obj()), "STAY", 48);
    stay->on_click.add([tc] { tc->closeleavepanel(); });
    auto* go = button(g, practicenames::leave, box, {0.5f, 0}, {0, 0}, {20, 40}, {400, 150}, false);
    // With no scene 0 registered there is no menu to go back to, so the button says so. Its action
    // is the same in both cases.
    label(fullscreen(g, "caption", &go->obj()), g.has_scene(0) ? "TO THE MENU" : "QUIT", 44);
    go->on_click.add([tc] { tc->leave(); });
    leave->set_active(false);
    tc->leavepanel = leave;

    dressmap(g, level.blocks);
    // The range's own match: the wind is drawn as at a match's start, then again every round.
    m->startshowwind();
    log::post("Game; Practice range open");
}

void register_range_scenes(engine::game& g) {
    // The level is read when the scene is opened, not when it is registered, so a bad file comes
    // to light only then. The stored callback keeps its own copy of the file name and takes the
    // game as an argument; it must not hold `add`'s reference to g.
    auto add = [&g](int index, std::string file, void (*build)(engine::game&, const rangelevel&)) {
        g.register_scene(index, [file, build](engine::game& gg) {
            std::string error;
            const rangelevel* level = loadrangelevel(file, error);
            if (!level) {
                // The failure goes to the console and to the log, and the scene is left empty
                // rather than half built. As failures are not cached, opening the scene again
                // tries the file again.
                std::fprintf(stderr, "range scene: %s\n", error.c_str());
                log::post("Game; " + error);
                return;
            }
            build(gg, *level);
        });
    };
    add(tutorialscene, "tutorial.json", buildtutorialscene);
    add(practicescene, "practice.json", buildpracticescene);
}

}  // namespace torvane
