// The network layer between two real clients: calls by name and target, scene views, instantiate
// through template factories, ownership, state streams, destroy, and held delivery during loads.
#include <gtest/gtest.h>

#include "duel_harness.h"

namespace {

using services::call_target;

struct probe : engine::component {
    std::vector<std::string> got;
    services::network_view* view = nullptr;
    void awake() override {
        view = obj().get<services::network_view>();
        view->calls.add("ping", [this](const services::call_reader& r) {
            int v = r.i(0, -1);
            got.push_back("ping " + std::to_string(v) + (r.ok() ? "" : " bad"));
        });
        view->calls.add("ping", [this](const services::call_reader&) { got.push_back("second"); });
        view->calls.add("text", [this](const services::call_reader& r) {
            auto v = r.v(1);
            got.push_back(r.s(0) + " " + std::to_string(static_cast<int>(v.x + v.y + v.z)));
        });
    }
};

engine::object* make_probe(engine::game& g, int id) {
    engine::game::scope s(g);
    auto* o = g.create("probe");
    o->add<services::network_view>()->set_view_id(id);
    o->add<probe>();
    return o;
}

TEST(duel_network, calls_reach_views_by_id_and_target) {
    duel_test::duel_harness h;
    ASSERT_TRUE(h.pair());
    auto* pa = make_probe(h.a, 5)->get<probe>();
    auto* pb = make_probe(h.b, 5)->get<probe>();

    h.in(h.a, [&] { pa->view->rpc("ping", call_target::all, {7}); });
    h.in(h.b, [&] { pb->view->rpc("ping", call_target::others, {std::string("x")}); });
    h.in(h.b, [&] {
        pb->view->rpc("text", call_target::master_client, {std::string("hi"), services::net_vec3{1, 2, 3}});
    });
    h.tick(3);
    // Every handler of the name runs; a mistyped argument reads as the fallback and is flagged.
    EXPECT_EQ(pa->got, (std::vector<std::string>{"ping 7", "second", "ping -1 bad", "second", "hi 6"}));
    EXPECT_EQ(pb->got, (std::vector<std::string>{"ping 7", "second"}));

    // A call for a view that does not exist here is dropped with a warning, not a crash.
    h.in(h.a, [&] { h.net(h.a).rpc(77, "ping", call_target::others, {1}); });
    h.tick(2);
    ASSERT_FALSE(h.warnings.empty());
    EXPECT_NE(h.warnings.back().find("missing view 77"), std::string::npos);
}

struct streamer : engine::component {
    engine::vec3 last{0};
    int writes = 0;
    std::vector<engine::vec3> received;
    void awake() override {
        auto* v = obj().get<services::network_view>();
        v->stream_writer = [this](std::vector<float>& out) {
            engine::vec3 p = obj().position();
            if (p == last && writes > 0) return false;
            last = p;
            ++writes;
            out.insert(out.end(), {p.x, p.y, p.z});
            return true;
        };
        v->stream_reader = [this](std::span<const float> in) {
            if (in.size() == 3) received.push_back({in[0], in[1], in[2]});
        };
    }
};

TEST(duel_network, instantiate_builds_copies_and_streams_flow_from_the_owner) {
    duel_test::duel_harness h;
    ASSERT_TRUE(h.pair());
    int built = 0;
    for (engine::game* g : {&h.a, &h.b})
        h.net(*g).register_template("box", [&](engine::game& gg, engine::vec3 p, engine::quat r, int data) {
            ++built;
            auto* o = gg.create("box");
            o->set_position(p);
            o->set_rotation(r);
            o->add<services::network_view>();
            o->add<streamer>();
            EXPECT_EQ(data, 42);
            return o;
        });
    engine::object* mine = h.in(h.b, [&] {
        return h.net(h.b).instantiate("box", {1, 2, 3}, engine::euler(0, 90, 0), 42);
    });
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(h.in(h.b, [&] { return h.net(h.b).instantiate("nothing", {}, {}, 0); }), nullptr);
    h.tick(3);
    EXPECT_EQ(built, 2);
    auto* copy = h.in(h.a, [&] { return h.a.find("box"); });
    ASSERT_NE(copy, nullptr);
    EXPECT_NEAR(copy->position().y, 2, 1e-5);
    EXPECT_NEAR(copy->euler_angles().y, 90, 1e-3);
    auto* cv = copy->get<services::network_view>();
    EXPECT_EQ(cv->instantiation_data, 42);
    EXPECT_FALSE(h.in(h.a, [&] { return cv->is_mine(); }));
    EXPECT_TRUE(h.in(h.b, [&] { return mine->get<services::network_view>()->is_mine(); }));

    // The owner streams; the copy receives; a standing object stops sending.
    h.in(h.b, [&] { mine->set_position({5, 0, 0}); });
    h.run(0.5);
    auto* rx = copy->get<streamer>();
    ASSERT_FALSE(rx->received.empty());
    EXPECT_EQ(rx->received.back(), engine::vec3(5, 0, 0));
    EXPECT_EQ(mine->get<streamer>()->writes, 2);

    // Another player's object stays its creator's: a request for it is refused and settles back.
    h.in(h.a, [&] { cv->request_ownership(); });
    h.tick(3);
    EXPECT_FALSE(h.in(h.a, [&] { return cv->is_mine(); }));
    EXPECT_TRUE(h.in(h.b, [&] { return mine->get<services::network_view>()->is_mine(); }));

    // Destroy by the owner removes both copies; the other side cannot.
    EXPECT_FALSE(h.in(h.a, [&] { return h.net(h.a).destroy(copy); }));
    EXPECT_TRUE(h.in(h.b, [&] { return h.net(h.b).destroy(mine); }));
    h.tick(3);
    EXPECT_EQ(h.in(h.a, [&] { return h.a.find("box"); }), nullptr);
    EXPECT_EQ(h.in(h.b, [&] { return h.b.find("box"); }), nullptr);
}

TEST(duel_network, calls_arriving_during_a_scene_load_wait_for_it) {
    duel_test::duel_harness h;
    ASSERT_TRUE(h.pair());
    std::vector<std::string> seen;
    // Scene 5 on B builds a view 9 whose handler records which scene it lived in.
    h.b.register_scene(5, [&](engine::game& g) {
        auto* o = g.create("target");
        auto* v = o->add<services::network_view>();
        v->set_view_id(9);
        v->calls.add("hello", [&, gg = &g](const services::call_reader&) {
            seen.push_back("scene " + std::to_string(gg->scene_index()));
        });
    });
    h.b.register_scene(4, [&](engine::game& g) {
        auto* o = g.create("loader");
        auto* v = o->add<services::network_view>();
        v->set_view_id(9);
        v->calls.add("go", [gg = &g](const services::call_reader&) { gg->load_scene(5); });
    });
    h.b.load_scene_now(4);
    // "go" and "hello" travel together; "hello" must reach the new scene's view 9.
    h.in(h.a, [&] {
        h.net(h.a).rpc(9, "go", call_target::others);
        h.net(h.a).rpc(9, "hello", call_target::others);
    });
    h.tick(4);
    EXPECT_EQ(seen, (std::vector<std::string>{"scene 5"}));
}

}  // namespace
