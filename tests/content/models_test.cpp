// The procedural models: every mesh is a closed, outward-facing, flat-shaded solid; knives keep
// their shape across tiers; the duellist's and the chest's clips move the parts they name.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "anim/animator.h"
#include "engine/game.h"
#include "render/components.h"
#include "scenes/models/chestmodel.h"
#include "scenes/models/duellistmodel.h"
#include "scenes/models/elevatormodel.h"
#include "scenes/models/knifemodels.h"

namespace {

using engine::mesh_data;
using engine::vec3;

// Solid means: every edge is shared by an even number of faces (no holes), the faces' winding
// encloses a positive volume (normals point out), and the normals are unit face normals.
void expect_solid(const mesh_data& m, const std::string& what) {
    // Adds the part's name to each failure below, which would otherwise only show an index or a
    // number.
    SCOPED_TRACE(what);
    ASSERT_FALSE(m.indices.empty());
    // These checks are fatal because the loop reads three indices at a time and looks up normals
    // by the same index as positions.
    ASSERT_EQ(m.indices.size() % 3, 0u);
    ASSERT_EQ(m.normals.size(), m.positions.size());
    ASSERT_EQ(m.colors.size(), m.positions.size());
    using key = std::tuple<long, long, long>;
    // Flat shading gives neighbouring faces their own copies of a corner, so edges have to be
    // matched by position and not by index. Coordinates are rounded to 1e-5 units to absorb float
    // noise: 0.12345 becomes 12345.
    auto q = [](vec3 p) { return key{std::lround(p.x * 1e5), std::lround(p.y * 1e5), std::lround(p.z * 1e5)}; };
    std::map<std::pair<key, key>, int> edges;
    double volume = 0;
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        vec3 p[3];
        for (int i = 0; i < 3; ++i) {
            uint32_t ix = m.indices[t + i];
            // The index is checked before it is used to read the position and the normal.
            ASSERT_LT(ix, m.positions.size());
            p[i] = m.positions[ix];
            ASSERT_TRUE(std::isfinite(p[i].x) && std::isfinite(p[i].y) && std::isfinite(p[i].z));
            ASSERT_NEAR(glm::length(m.normals[ix]), 1.f, 1e-4f);
        }
        // The direction follows from the order of the corners. A triangle without area gives NaN
        // here, and the comparison below then fails, so such faces are caught too.
        vec3 face = glm::normalize(glm::cross(p[1] - p[0], p[2] - p[0]));
        EXPECT_GT(glm::dot(face, m.normals[m.indices[t]]), 0.999f);
        // Adds the signed volume of the tetrahedron between the face and the origin. Corners
        // (1,0,0), (0,1,0), (0,0,1) give 1/6, and the reverse order gives -1/6. Over a closed mesh
        // the sum is the enclosed volume, wherever the origin lies.
        volume += glm::dot(p[0], glm::cross(p[1], p[2])) / 6.0;
        for (int i = 0; i < 3; ++i) {
            key a = q(p[i]), b = q(p[(i + 1) % 3]);
            // Two neighbouring faces run along their common edge in opposite directions. Sorting
            // the ends makes both count under one key.
            if (a > b) std::swap(a, b);
            ++edges[{a, b}];
        }
    }
    int open = 0;
    // Even rather than exactly two, because solids that touch along an edge give it four faces. An
    // odd count means a face is missing.
    for (auto& [e, n] : edges) open += n % 2;
    EXPECT_EQ(open, 0) << "edges with no face on the other side";
    EXPECT_GT(volume, 0.0) << "faces wound inward";
}

// Returns the smallest and largest corner of the box around the mesh. An empty mesh gives an
// inverted box, with the low corner above the high one.
std::pair<vec3, vec3> bounds(const mesh_data& m) {
    vec3 lo(1e9f), hi(-1e9f);
    for (auto p : m.positions) lo = glm::min(lo, p), hi = glm::max(hi, p);
    return {lo, hi};
}

struct scene : ::testing::Test {
    // The clock comes before the game because the game's configuration keeps a pointer to it, and
    // the scope comes last because it refers to the game.
    engine::manual_clock clock;
    engine::game g{[this] {
        engine::game_config c;
        c.clock = &clock;
        return c;
    }()};
    engine::game::scope scope{g};
    // Steps the game at 60 frames a second, moving the clock before each frame. The number of
    // frames is rounded to the nearest: 0.12 seconds is 7.2 and runs 7.
    void run(double seconds) {
        for (int i = 0; i < int(seconds * 60 + 0.5); ++i) {
            clock.advance(1.0 / 60);
            g.frame();
        }
    }
    // Every mesh under an object, by the part's name.
    void expect_solids(engine::object* root) {
        int n = 0;
        for (auto* r : root->get_all_in_children<engine::mesh_renderer>(true)) {
            ASSERT_TRUE(r->mesh);
            expect_solid(r->mesh->data, r->obj().name());
            ++n;
        }
        // Without this an object that has no meshes would pass unnoticed.
        EXPECT_GT(n, 0);
    }
};

TEST(knife_models, every_knife_is_a_solid_of_knife_size) {
    for (int k = 0; k < torvane::knifecount; ++k) {
        auto m = torvane::knifemesh(k);
        expect_solid(m, "knife " + std::to_string(k));
        auto [lo, hi] = bounds(m);
        EXPECT_GT(hi.z - lo.z, 0.15f) << k;  // long enough to read as a knife at a distance
        EXPECT_LT(hi.z - lo.z, 0.5f) << k;
        EXPECT_LT(hi.x - lo.x, 0.08f) << k;  // and flat
        EXPECT_GT(hi.z, 0.1f) << k;          // pointing forward from the grip
    }
    // Nine models in two tiers use the indices 0 to 17, so 18 and -1 fall just outside and must
    // give an empty mesh.
    EXPECT_TRUE(torvane::knifemesh(18).positions.empty());
    EXPECT_TRUE(torvane::knifemesh(-1).positions.empty());
}

TEST(knife_models, tiers_share_a_shape_and_differ_in_finish_models_differ_in_shape) {
    std::set<size_t> shapes;
    for (int model = 0; model < torvane::knifemodelcount; ++model) {
        // A knife's index is twice its model plus its tier, so model 3 has knives 6 and 7.
        auto a = torvane::knifemesh(2 * model), b = torvane::knifemesh(2 * model + 1);
        EXPECT_EQ(a.positions, b.positions) << model;
        EXPECT_NE(a.colors, b.colors) << model;
        EXPECT_NE(torvane::knifefinishof(2 * model).coat, torvane::knifefinishof(2 * model + 1).coat);
        // The vertex count serves as a rough fingerprint of the shape. Different shapes can share
        // a count, so the check below asks for seven distinct values out of nine.
        shapes.insert(a.positions.size());
    }
    EXPECT_GE(shapes.size(), 7u) << "nine models should not be near-copies";
}

TEST_F(scene, a_built_knife_hides_by_its_first_mesh_child) {
    // Index 5 is the second tier of model 2, since 2 * 2 + 1 is 5.
    auto* k = torvane::buildknife(g, 5, "Karambit 2");
    ASSERT_EQ(k->children().size(), 1u);
    auto* r = k->get_in_children<engine::mesh_renderer>();
    ASSERT_TRUE(r);
    // The mesh sits on the single child and not on the root, so hiding that child hides the knife.
    EXPECT_EQ(&r->obj(), k->children()[0]);
    EXPECT_FLOAT_EQ(r->material().coat, torvane::knifefinishof(5).coat);
}

TEST_F(scene, duellist_parts_are_solids_and_every_clip_names_real_parts) {
    auto* d = torvane::buildduellist(g, "duellist");
    expect_solids(d);
    ASSERT_TRUE(torvane::knifesocket(*d));
    // Hanging under the right hand is what makes the knife follow the arm in every clip.
    EXPECT_EQ(torvane::knifesocket(*d)->parent()->name(), "hand_r");
    auto* a = d->get<engine::animator>();
    ASSERT_TRUE(a);
    for (const char* name : {"idle", "run", "idleafterrun", "throw", "idleafterthrow", "reload", "hit", "dead1",
                             "ballthrow", "ballreload"})
        EXPECT_TRUE(a->has_clip(name)) << name;
    // Tracks find their parts by name, so renaming a part means renaming it in the clips as well.
    for (auto& clip : *a->clips)
        for (auto& track : clip.tracks) EXPECT_TRUE(d->find_descendant(track.part)) << clip.name << " " << track.part;
}

TEST_F(scene, duellist_clips_move_the_figure_as_they_are_named) {
    auto* d = torvane::buildduellist(g, "duellist");
    auto* a = d->get<engine::animator>();
    auto* head = d->find_descendant("head");
    auto* hand = d->find_descendant("hand_r");
    // Lets the figure settle into its resting pose before the hand's height is taken as the
    // reference for the reload.
    run(0.5);
    EXPECT_GT(head->position().y, 1.5f);  // standing
    float rest_hand = hand->position().y;

    a->cross_fade("throw", 0.05f);
    run(0.12);  // the wind-up: the knife hand high behind the head
    EXPECT_GT(hand->position().y, head->position().y);
    EXPECT_LT(hand->position().z, head->position().z + 0.1f);
    // Time adds up from the cross-fade, so the checks that follow look at the pose about 0.42
    // seconds into the throw.
    run(0.3);
    EXPECT_LT(hand->position().y, head->position().y);  // followed through
    EXPECT_GT(hand->position().z, 0.2f);                // in front of the body

    a->cross_fade("reload", 0.05f);
    run(0.2);
    EXPECT_LT(hand->position().y, rest_hand - 0.1f);  // down to the belt

    a->cross_fade("dead1", 0.15f);
    run(1.5);
    EXPECT_LT(head->position().y, 0.5f);  // lying on the ground
    EXPECT_LT(head->position().z, -0.5f);  // fallen backward
    EXPECT_EQ(a->playing_name(), "dead1");
    // The clip has run out and holds its last pose instead of starting over, so the figure stays
    // down.
    EXPECT_FLOAT_EQ(a->normalized_time(), 1.f);
}

// Nothing floats: every part hangs from a point inside the mesh of the part above it, the knife
// socket sits inside the fist, and a knife built there passes through it. Then every clip, sampled
// across its length, keeps every part of the figure near its feet and the knife hand within the
// arm's reach of the shoulder.
TEST_F(scene, duellist_parts_join_and_every_clip_keeps_the_knife_in_the_hand) {
    for (int side : {0, 1}) {
        SCOPED_TRACE(side);
        auto* d =
            torvane::buildduellist(g, "duellist" + std::to_string(side), nullptr, torvane::sidelook(side));
        expect_solids(d);
        for (auto* r : d->get_all_in_children<engine::mesh_renderer>(true)) {
            engine::object* up = r->obj().parent();
            auto* ur = up ? up->get<engine::mesh_renderer>() : nullptr;
            // A part whose parent has no mesh, such as one directly under a bare root, has nothing
            // to be attached to and is passed over.
            if (!ur) continue;
            auto [lo, hi] = bounds(ur->mesh->data);
            // The local position is the part's joint in its parent's space, the same space as the
            // parent's vertices, so the two compare without a transform. The box is widened by
            // 0.03 on each side.
            vec3 at = r->obj().local_position();
            EXPECT_TRUE(glm::all(glm::greaterThanEqual(at, lo - 0.03f)) &&
                        glm::all(glm::lessThanEqual(at, hi + 0.03f)))
                << r->obj().name() << " hangs away from " << up->name();
        }
        engine::object* socket = torvane::knifesocket(*d);
        ASSERT_TRUE(socket);
        auto [flo, fhi] = bounds(socket->parent()->get<engine::mesh_renderer>()->mesh->data);
        vec3 grip = socket->local_position();
        EXPECT_TRUE(glm::all(glm::greaterThan(grip, flo)) && glm::all(glm::lessThan(grip, fhi)))
            << "the grip is outside the fist";
        auto knife = torvane::knifemesh(0);
        auto [klo, khi] = bounds(knife);
        // The knife's bounds are moved by the grip to bring them into the hand's space. The knife
        // has to stick out of the fist at both ends along z.
        EXPECT_LT(klo.z + grip.z, flo.z) << "the grip does not pass through the fist";
        EXPECT_GT(khi.z + grip.z, fhi.z);

        auto* a = d->get<engine::animator>();
        engine::object* hand = d->find_descendant("hand_r");
        engine::object* shoulder = d->find_descendant("upperarm_r");
        for (auto& clip : *a->clips) {
            SCOPED_TRACE(clip.name);
            a->play(clip.name);
            for (int step = 0; step <= 4; ++step) {
                // Takes five poses, at 0, a quarter, half, three quarters and the full length.
                // sample() applies each one directly, without running frames or moving the clock.
                a->play(clip.name, clip.length * float(step) / 4);
                a->sample();
                for (auto* r : d->get_all_in_children<engine::mesh_renderer>(true)) {
                    vec3 p = r->obj().position();
                    EXPECT_LT(std::abs(p.x), 1.2f) << r->obj().name();
                    EXPECT_LT(std::abs(p.z), 1.4f) << r->obj().name();
                    EXPECT_GT(p.y, -0.05f) << r->obj().name() << " under the ground";
                    EXPECT_LT(p.y, 2.4f) << r->obj().name();
                }
                EXPECT_LT(glm::distance(hand->position(), shoulder->position()), 0.56f);
                // The socket has to stay close to the hand in each pose, or a knife there would
                // appear to float.
                EXPECT_LT(glm::distance(socket->position(), hand->position()), 0.1f);
            }
        }
    }
}

// The two sides read apart at a glance: the figure's tunic is blue on the first side and red on the
// second, and only the side looks carry a rim light.
TEST_F(scene, the_two_sides_wear_their_own_colours) {
    auto tint = [&](int side) {
        auto* d = torvane::buildduellist(g, "side" + std::to_string(side), nullptr, torvane::sidelook(side));
        vec3 sum{0};
        // Sums the colours over all vertices without averaging. Comparing one side with the other
        // therefore relies on both chests having the same number of vertices.
        for (auto c : d->find_descendant("chest")->get<engine::mesh_renderer>()->mesh->data.colors)
            sum += vec3(c);
        EXPECT_GT(d->find_descendant("chest")->get<engine::mesh_renderer>()->material().rim.a, 0.f);
        return sum;
    };
    vec3 blue = tint(0), red = tint(1);
    EXPECT_GT(blue.b, blue.r);
    EXPECT_GT(red.r, 2.f * red.b);
    EXPECT_GT(blue.b, 1.5f * red.b);
    EXPECT_GT(red.r, 1.2f * blue.r);
    // The default look must come out with no rim at all, which is why this is an exact comparison
    // with zero.
    auto* plain = torvane::buildduellist(g, "plain");
    EXPECT_EQ(plain->find_descendant("chest")->get<engine::mesh_renderer>()->material().rim.a, 0.f);
}

TEST_F(scene, first_person_arms_play_the_same_clips) {
    // The flag at the end of the look leaves out the head and the legs, while the socket and the
    // animator stay.
    auto* d = torvane::buildduellist(g, "arms", nullptr, torvane::duellistlook{{0.2f, 0.4f, 0.9f, 1}, true});
    EXPECT_FALSE(d->find_descendant("head"));
    EXPECT_FALSE(d->find_descendant("upperleg_l"));
    ASSERT_TRUE(torvane::knifesocket(*d));
    auto* a = d->get<engine::animator>();
    EXPECT_TRUE(a->cross_fade("ballthrow", 0.15f));
    run(0.5);
    EXPECT_EQ(a->playing_name(), "ballthrow");
}

TEST_F(scene, chest_lid_opens_and_rewinds_to_closed) {
    auto* c = torvane::buildchest(g, "freevisiblechest", false);
    expect_solids(c);
    auto* lid = c->find_child("lid");
    auto* a = c->get<engine::animator>();
    // Follows a point on the lid half a unit from its origin. The lid turns about its hinge, so
    // its own position would say little, while this point rises as it opens.
    auto front = [&] { return lid->transform_point({0, 0, 0.5f}).y; };
    run(0.1);
    float closed = front();
    a->play("open");
    run(0.7);
    EXPECT_GT(front(), closed + 0.3f);
    a->rewind();
    // rewind() sets the time back and sample() applies the pose at once, so the lid is closed
    // again without another frame.
    a->sample();
    EXPECT_NEAR(front(), closed, 1e-3f);
    EXPECT_TRUE(torvane::buildchest(g, "combatvisiblechest", true)->get<engine::animator>()->has_clip("open"));
}

TEST_F(scene, elevator_cage_and_platform_are_separate_solids) {
    auto parts = torvane::buildelevator(g, "elevator", {2, 0, 3}, 6.f);
    ASSERT_TRUE(parts.cage && parts.platform);
    EXPECT_NE(parts.cage, parts.platform);
    expect_solids(parts.cage);
    expect_solids(parts.platform);
    // The platform starts exactly at the position passed in, so callers can count its travel from
    // there.
    EXPECT_EQ(parts.platform->position(), vec3(2, 0, 3));
}

}  // namespace
