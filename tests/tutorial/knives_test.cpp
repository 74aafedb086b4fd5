// The tutorial's knife in the built tutorial scene: its sounds and the signs it knocks over, the
// knife view it drives, no wind, the first stick being final, and its removal when it meets
// nothing.
#include "duel/manager.h"
#include "duel/targetsign.h"
#include "duel/wind.h"
#include "physics/collider.h"
#include "physics/rigid_body.h"
#include "range_fixture.h"
#include "render/components.h"
#include "tutorial/tutorialknife.h"

namespace range_test {
namespace {

struct tutorialknives : range {
    void SetUp() override {
        load(torvane::tutorialscene);
        tothrowlesson();
    }
    torvane::tutorialknife* throwat(vec3 target) {
        lookto(aimat(target));
        control().shoot();
        auto knives = g.find_all_of_type<torvane::tutorialknife>();
        return knives.empty() ? nullptr : knives.back();
    }
    torvane::targetsign* sign(int i) {
        engine::object* o = g.find("sign" + std::to_string(i));
        return o ? o->get<torvane::targetsign>() : nullptr;
    }
};

TEST_F(tutorialknives, a_sign_hit_knocks_it_over_once_and_a_second_knife_only_rings) {
    int whooshes = played("throw_whoosh");
    engine::ref<torvane::tutorialknife> k = throwat(signcentre(0));
    ASSERT_TRUE(k);
    frames(1);
    EXPECT_EQ(played("throw_whoosh"), whooshes + 1);
    seconds(1);
    ASSERT_TRUE(k->stuck());
    EXPECT_TRUE(sign(0)->shot);
    EXPECT_EQ(k->obj().parent(), &sign(0)->obj());
    EXPECT_EQ(played("target_ding"), 1);
    EXPECT_EQ(lesson().fallen(), 1);
    // The sign lies on its back now, its face up, the knife in it.
    engine::object& fallen = sign(0)->obj();
    EXPECT_NEAR(fallen.up().y, 0.f, 0.02f);
    EXPECT_GT((fallen.rotation() * vec3{-1, 0, 0}).y, 0.98f);

    // A second knife into the fallen sign rings again and counts nothing.
    seconds(1);
    engine::object& face = sign(0)->obj();
    vec3 lying = face.position() + face.up() * 0.5f + vec3{0, 0.05f, 0};
    engine::ref<torvane::tutorialknife> k2 = throwat(lying);
    seconds(1.2);
    ASSERT_TRUE(k2 && k2->stuck());
    EXPECT_EQ(k2->obj().parent(), &face);
    EXPECT_EQ(played("target_ding"), 2);
    EXPECT_EQ(lesson().fallen(), 1);
    EXPECT_EQ(played("knife_hit_wood"), 0);
}

// The game looks for the sign on the hit collider's own object: a collider on a child of the sign
// is a miss (sound 1), and the sign stands.
TEST_F(tutorialknives, a_hit_on_a_child_of_a_sign_is_a_miss) {
    engine::object& face = sign(1)->obj();
    engine::object* plate = g.create("plate", &face);
    plate->set_position(face.position() + face.up() * 0.8f);
    plate->set_local_rotation(engine::identity_rotation);
    plate->add<engine::collider>()->set_box({0.4f, 0.4f, 0.4f});
    face.get<engine::collider>()->set_enabled(false);
    engine::ref<torvane::tutorialknife> k = throwat(plate->position());
    seconds(1);
    ASSERT_TRUE(k && k->stuck());
    EXPECT_EQ(k->obj().parent(), plate);
    EXPECT_FALSE(sign(1)->shot);
    EXPECT_EQ(played("knife_hit_wood"), 1);
    EXPECT_EQ(played("target_ding"), 0);
    EXPECT_EQ(lesson().fallen(), 0);
}

// The view opens once the knife has been placed behind it in its first frame, follows the knife, stays two
// seconds on the stuck knife and closes; its camera is destroyed then. A camera already gone when a later
// knife opens the view is skipped, and an earlier knife's closing leaves a later knife's view open.
TEST_F(tutorialknives, the_knife_view_follows_the_last_knife_and_closes_two_seconds_after_it_stuck) {
    auto* view = control().camimage;
    engine::ref<torvane::tutorialknife> a = throwat(signcentre(2));
    engine::ref<engine::camera> acam = a->followingcamera;
    EXPECT_FALSE(view->obj().active_self());
    frames(1);
    EXPECT_TRUE(view->obj().active_self());
    EXPECT_EQ(control().currentcam(), acam.get());
    EXPECT_TRUE(acam->enabled());
    EXPECT_EQ(acam->target_texture, control().knifecamrender);
    frames(5);
    // Five steps of motion behind, half a unit up, looking at the knife.
    vec3 behind = a->obj().position() - 5.f * a->direction + vec3{0, 0.5f, 0};
    EXPECT_LT(glm::distance(acam->obj().position(), behind), 0.05f);
    seconds(1);
    ASSERT_TRUE(a->stuck());
    EXPECT_EQ(acam->obj().parent(), nullptr);
    seconds(1.5);
    // a stuck, b thrown: b's camera is the one shown when a's closing runs.
    engine::ref<torvane::tutorialknife> b = throwat(signcentre(1));
    engine::ref<engine::camera> bcam = b->followingcamera;
    frames(2);
    EXPECT_EQ(control().currentcam(), bcam.get());
    seconds(1.2);
    EXPECT_FALSE(acam);  // destroyed by a's closing routine
    EXPECT_TRUE(view->obj().active_self());
    ASSERT_TRUE(b->stuck());
    seconds(2.2);
    EXPECT_FALSE(bcam);
    EXPECT_FALSE(view->obj().active_self());
    // The last camera is gone: the next knife's view opens without touching it.
    engine::ref<torvane::tutorialknife> c = throwat(signcentre(3));
    frames(2);
    EXPECT_TRUE(view->obj().active_self());
    EXPECT_EQ(control().currentcam(), c->followingcamera);
}

// The tutorial knife flies without wind even where a match manager holds one.
TEST_F(tutorialknives, flies_without_wind) {
    engine::object* mo = g.create("manager");
    auto* m = mo->add<torvane::manager>();
    auto* w = g.create("wind")->add<torvane::wind>();
    m->wind = w;
    frames(1);
    m->startwind(3);
    ASSERT_NE(m->windstrength(), 0.f);
    player().set_rotation(engine::identity_rotation);
    player().set_rotation(engine::euler(-60, 0, 0));
    control().shoot();
    auto* k = g.find_all_of_type<torvane::tutorialknife>().back();
    frames(2);
    float x0 = k->obj().position().x;
    frames(20);
    EXPECT_NEAR(k->obj().position().x, x0, 1e-4f);
    EXPECT_FLOAT_EQ(k->direction.x, 0.f);
}

// A knife that meets nothing goes: through the range's border, or after the match knife's flight
// time when there is no border; its view closes with it.
TEST_F(tutorialknives, a_knife_that_meets_nothing_is_removed) {
    struct row {
        const char* what;
        bool borders;
        double within;
    };
    for (const row& r :
         {row{"through the border above", true, 2.0}, row{"after the flight time", false, 10.2}}) {
        SCOPED_TRACE(r.what);
        for (const char* b :
             {"bordertop", "borderbottom", "borderfront", "borderback", "borderleft", "borderright"})
            if (engine::object* o = g.find(b)) o->get<engine::collider>()->set_enabled(r.borders);
        seconds(1.1);
        player().set_rotation(engine::euler(-70, 0, 0));
        control().shoot();
        engine::ref<torvane::tutorialknife> k = g.find_all_of_type<torvane::tutorialknife>().back();
        frames(2);
        ASSERT_TRUE(control().camimage->obj().active_self());
        seconds(r.within - 0.3);
        if (!r.borders) {
            ASSERT_TRUE(k);
        }
        seconds(0.3);
        EXPECT_FALSE(k);
        EXPECT_FALSE(control().camimage->obj().active_self());
    }
}

// The first stick is final: a second contact in the same step, or a knife later thrown into this
// one, moves nothing.
TEST_F(tutorialknives, only_the_first_stick_counts) {
    engine::ref<torvane::tutorialknife> k = throwat(signcentre(0));
    seconds(1);
    ASSERT_TRUE(k->stuck());
    engine::object* parent = k->obj().parent();
    vec3 at = k->obj().position();
    engine::object* other = g.find("backstop");
    engine::contact c;
    c.point = at + vec3{1, 1, 1};
    c.normal = {0, 0, -1};
    c.other = other->get<engine::collider>();
    c.self = k->obj().get<engine::collider>();
    k->on_collision_enter(c);
    EXPECT_EQ(k->obj().parent(), parent);
    EXPECT_LT(glm::distance(k->obj().position(), at), 1e-4f);
    EXPECT_EQ(played("knife_hit_wood"), 0);
    EXPECT_EQ(lesson().fallen(), 1);
}

// A contact right at the knife's point gives no direction to look along: the knife keeps its turn
// and sticks there, its rotation still a rotation.
TEST_F(tutorialknives, a_contact_at_the_knifes_own_point_keeps_its_turn) {
    lookto({0, 10});
    control().shoot();
    auto* k = g.find_all_of_type<torvane::tutorialknife>().back();
    frames(2);
    ASSERT_FALSE(k->stuck());
    engine::quat before = k->obj().rotation();
    engine::contact c;
    c.point = k->obj().position();
    c.other = g.find("backstop")->get<engine::collider>();
    k->collided(c);
    EXPECT_TRUE(k->stuck());
    engine::quat after = k->obj().rotation();
    EXPECT_TRUE(std::isfinite(after.w) && std::isfinite(after.x) && std::isfinite(after.y) &&
                std::isfinite(after.z));
    EXPECT_NEAR(std::fabs(glm::dot(after, before)), 1.f, 1e-4f);
}

}  // namespace
}  // namespace range_test
