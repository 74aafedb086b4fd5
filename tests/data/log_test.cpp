/*
 * Checks the message log: how its lines are numbered and trimmed, and which input shows or hides
 * its panel. The logtest cases feed text through entermessage() or post() and compare message(),
 * mostly split back into lines. The loggesture cases set touches or mouse buttons on the input,
 * run a frame and then look at the open state, because the log reacts to input during a frame.
 * Collecting does not depend on showing: text entered while the panel is closed is still expected
 * in message().
 */
#include <gtest/gtest.h>

#include "fixture.h"

namespace torvane::testing {
namespace {

// Splits the log text, in which a newline precedes each line instead of ending it. "\n1- a\n2- b"
// gives "1- a" and "2- b"; text before the first newline is skipped, and an empty log gives an
// empty vector.
std::vector<std::string> lines(const std::string& m) {
    std::vector<std::string> out;
    size_t pos = 0;
    while ((pos = m.find('\n', pos)) != std::string::npos) {
        size_t next = m.find('\n', pos + 1);
        out.push_back(m.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
        // Moves past the newline just handled; without this find() would return the same position
        // for ever.
        pos = pos + 1;
    }
    return out;
}

using logtest = gamefixture;

TEST_F(logtest, LinesAreNumberedAndOnlyTheLastTwentyStay) {
    panel->entermessage("Facebook; initialized");
    EXPECT_EQ(panel->message(), "\n1- Facebook; initialized");
    for (int i = 2; i <= 20; ++i) panel->entermessage("line " + std::to_string(i));
    auto l = lines(panel->message());
    ASSERT_EQ(l.size(), 20u);
    EXPECT_EQ(l.front(), "1- Facebook; initialized");

    panel->entermessage("line 21");
    l = lines(panel->message());
    ASSERT_EQ(l.size(), 20u);
    EXPECT_EQ(l.front(), "2- line 2");
    EXPECT_EQ(l.back(), "21- line 21");
    EXPECT_EQ(panel->message().front(), '\n');

    for (int i = 22; i <= 100; ++i) panel->entermessage("line " + std::to_string(i));
    l = lines(panel->message());
    ASSERT_EQ(l.size(), 20u);
    EXPECT_EQ(l.front(), "81- line 81");
    // The counter holds the number the next message will get, and trimming does not turn it back:
    // 100 messages leave 101.
    EXPECT_EQ(panel->messagenumber(), 101);
}

TEST_F(logtest, TextWithLineBreaksCountsAsSeveralLines) {
    for (int i = 1; i <= 19; ++i) panel->entermessage("x");
    panel->entermessage("a\nb\nc");  // 22 lines now
    panel->entermessage("next");
    auto l = lines(panel->message());
    // Old lines go before the new one is added: 22 - 3 = 19, and "next" makes 20. Entries 0 to 15
    // are messages 4 to 19, so "20- a" sits at index 16. Its three lines use up a single number,
    // which is why "next" is 21.
    ASSERT_EQ(l.size(), 20u);
    EXPECT_EQ(l.front(), "4- x");  // lines 1..3 dropped to make room
    EXPECT_EQ(l[16], "20- a");
    EXPECT_EQ(l.back(), "21- next");
    // Multi-line texts cannot make the panel grow without end.
    for (int i = 0; i < 50; ++i) panel->entermessage("p\nq\nr");
    // At most 19 old lines are kept when a text arrives, and the newest one adds three: 19 + 3 =
    // 22.
    EXPECT_LE(lines(panel->message()).size(), 22u);
}

TEST_F(logtest, LaterPanelDestroysItselfAndLinesSurviveSceneLoads) {
    panel->entermessage("Photon; Search room start");
    g->register_scene(0, [](engine::game& gg) { gg.create("Log")->add<torvane::log>(); });
    g->load_scene_now(0);
    g->frame();
    EXPECT_EQ(torvane::log::ins(), panel);
    // The static call has to reach the first panel, whose numbering goes on at 2.
    torvane::log::post("Timer; Got time");
    EXPECT_EQ(panel->message(), "\n1- Photon; Search room start\n2- Timer; Got time");
}

struct gesture : world {
    engine::object* panelobject;
    // `debug`: the developer option (--debug).
    explicit gesture(engine::platform p, bool logopen, bool debug = false) : world(p) {
        g->device().debug = debug;
        panelobject = g->create("logpanel");
        // Hidden at the start, so the first toggle opens it and the second closes it.
        panelobject->set_active(false);
        panel->logobject = panelobject;
        panel->logopen = logopen;
        // The first frame runs before a test supplies any input, so start-up is not mixed with the
        // gesture under test.
        g->frame();
    }
    void frame() {
        clock.advance(1.0 / 60);
        g->frame();
    }
};

TEST(loggesture, FifthFingerDownToggles) {
    gesture w(engine::platform::android, true);
    auto& in = w.g->input();
    for (int i = 0; i < 4; ++i) in.touch_begin(i, {10.f * i, 10});
    w.frame();
    EXPECT_FALSE(w.panelobject->active_self()) << "four fingers do nothing";
    in.touch_begin(4, {50, 10});
    w.frame();
    EXPECT_TRUE(w.panelobject->active_self());
    for (int i = 0; i < 3; ++i) {
        w.frame();
        EXPECT_TRUE(w.panelobject->active_self()) << "holding five fingers does not toggle again";
    }
    in.touch_end(4, {50, 10});
    w.frame();
    // Fingers 0 to 3 are still down, so this makes five again: the number of fingers counts, not
    // the touch id.
    in.touch_begin(5, {60, 10});  // five again, a new touch began
    w.frame();
    EXPECT_FALSE(w.panelobject->active_self());
    // A new finger beyond the fifth toggles as well.
    in.touch_begin(6, {70, 10});  // six on the screen
    w.frame();
    EXPECT_TRUE(w.panelobject->active_self());
}

TEST(loggesture, PhoneWithoutLogopenCannotOpenButStillCollects) {
    gesture w(engine::platform::ios, false);
    auto& in = w.g->input();
    for (int i = 0; i < 5; ++i) in.touch_begin(i, {10.f * i, 10});
    in.mouse_button(1, true);
    w.frame();
    EXPECT_FALSE(w.panelobject->active_self());
    w.panel->entermessage("Photon; Connected");
    EXPECT_EQ(w.panel->message(), "\n1- Photon; Connected");
}

TEST(loggesture, RightMouseButtonTogglesWithTheDeveloperOption) {
    gesture w(engine::platform::desktop, false, true);
    auto& in = w.g->input();
    in.mouse_button(1, true);
    w.frame();
    EXPECT_TRUE(w.panelobject->active_self());
    w.frame();  // still held: no new press
    EXPECT_TRUE(w.panelobject->active_self());
    in.mouse_button(1, false);
    in.mouse_button(0, true);  // the left button does nothing
    w.frame();
    EXPECT_TRUE(w.panelobject->active_self());
    // The frame before saw the right button released, so this counts as a new press even with the
    // left one still held.
    in.mouse_button(1, true);
    w.frame();
    EXPECT_FALSE(w.panelobject->active_self());
}

// A desktop player without --debug: neither the right button nor five fingers (--touch) open it,
// and the lines are still kept.
TEST(loggesture, WithoutTheDeveloperOptionNothingOpensOnTheDesktop) {
    gesture w(engine::platform::desktop, false);
    auto& in = w.g->input();
    for (int round = 0; round < 2; ++round) {
        in.mouse_button(1, true);
        w.frame();
        in.mouse_button(1, false);
        w.frame();
    }
    for (int i = 0; i < 5; ++i) in.touch_begin(i, {10.f * i, 10});
    w.frame();
    EXPECT_FALSE(w.panelobject->active_self());
    EXPECT_FALSE(w.panel->panelopen());
    w.panel->entermessage("Photon; Connected");
    EXPECT_EQ(w.panel->message(), "\n1- Photon; Connected");
}

// No logobject is assigned here, so the open state has to live in the log itself and a toggle must
// work without an object to switch.
TEST(loggesture, StateIsKeptWithoutAPanelObject) {
    world w(engine::platform::desktop);
    w.g->device().debug = true;
    EXPECT_FALSE(w.panel->panelopen());
    w.g->input().mouse_button(1, true);
    w.clock.advance(0.02);
    w.g->frame();
    EXPECT_TRUE(w.panel->panelopen());
}

}  // namespace
}  // namespace torvane::testing
