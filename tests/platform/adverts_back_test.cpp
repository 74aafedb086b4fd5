// The advert stand-in's overlay on a bare game and a manual clock: the back action closes the video
// as a skip, by whatever keys the player bound to back, or by a pad's B or Back.
#include <gtest/gtest.h>

#include <optional>

#include "adverts/adverts.h"
#include "engine/game.h"

namespace {

using engine::key;
using engine::pad_button;

// Each row sets exactly one of k and b, so a single press, from the keyboard or the pad, decides
// the outcome. An empty bindings table leaves the defaults in force.
struct row {
    const char* name;
    std::map<std::string, std::vector<std::string>> bindings;  // the settings file's table
    std::optional<key> k;
    std::optional<pad_button> b;
    bool closes;
};

TEST(adverts, the_back_binding_closes_the_video_as_a_skip) {
    const row rows[] = {
        {"Escape by default", {}, key::escape, {}, true},
        {"Backspace bound to back", {{"back", {"backspace"}}}, key::backspace, {}, true},
        {"Escape once back is Backspace", {{"back", {"backspace"}}}, key::escape, {}, false},
        {"Q bound to back beside Escape", {{"back", {"q", "escape"}}}, key::q, {}, true},
        {"Backspace by default", {}, key::backspace, {}, false},
        {"Space, the throw", {}, key::space, {}, false},
        {"pad B once back is Backspace", {{"back", {"backspace"}}}, {}, pad_button::b, true},
        {"pad Back", {}, {}, pad_button::back, true},
        {"pad A", {}, {}, pad_button::a, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Time moves only through frame(), by 1/60 s a call. A row runs four frames, about 0.067 s
        // in all.
        engine::manual_clock clock{100};
        engine::game_config c;
        c.clock = &clock;
        engine::game g{c};
        engine::game::scope sc{g};
        auto frame = [&] {
            clock.advance(1.0 / 60);
            g.frame();
        };
        // An empty string means the table was accepted. A listed action has its keys replaced, not
        // added to: with back set to backspace alone, Escape no longer closes the video, while the
        // pad's B still does.
        ASSERT_EQ(g.input().bound.load(r.bindings), "");
        auto* ads = g.set_service<engine::advert_service>(
            std::make_unique<engine::standin_adverts>(g, engine::standin_config{engine::standin_behaviour::watch, 0, 6}));
        ads->initialize("torvane-test", true);
        frame();
        std::optional<engine::advert_result> result;
        ads->show("rewardedVideo", [&](engine::advert_result a) { result = a; });
        auto* standin = dynamic_cast<engine::standin_adverts*>(ads);
        ASSERT_NE(standin->overlay(), nullptr);
        frame();
        g.input().set_pads(1);
        if (r.k) g.input().press(*r.k);
        if (r.b) g.input().pad_press(*r.b);
        // The press goes in before this frame and the release after it, so the overlay meets the
        // button while it is freshly down.
        frame();
        if (r.k) g.input().release(*r.k);
        if (r.b) g.input().pad_release(*r.b);
        frame();
        // A null overlay means the video is gone. A press that should not close it must also leave
        // the callback uncalled, hence the check for no result below.
        EXPECT_EQ(standin->overlay() == nullptr, r.closes);
        if (r.closes) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, engine::advert_result::skipped);
        } else {
            EXPECT_FALSE(result.has_value());
        }
    }
}

}  // namespace
