// The real menu with a pad and the controls page: the D-pad walks the focus through the open panel's
// buttons only (the menu under its veil is out of reach), A opens the controls page from the
// settings, B leaves it; on the page a new key is bound by pressing it and written to the settings
// file, a key another action has is refused and said, Escape leaves a listening row, and the
// defaults come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "menu/controlspage.h"
#include "menu_fixture.h"
#include "services/backend/settings.h"
#include "ui/controls.h"

namespace {

using menu_test::menugame;

bool under(engine::object* o, engine::object* root) {
    for (; o; o = o->parent())
        if (o == root) return true;
    return false;
}

TEST(menu_pad, the_dpad_reaches_the_open_panels_buttons_and_a_opens_the_controls_page) {
    menugame m;
    m.load();
    auto s = m.scope();
    auto& ui = engine::ui::ui_system::of(*m.g);
    auto& in = m.g->input();
    in.set_pads(1);
    // On the bare menu the focus lands on something pressable, and each move keeps it on one.
    engine::object* f = ui.move_focus({1, 0});
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(m.press("settingsbutton"));
    m.frames();
    ASSERT_TRUE(m.active("settingsmenuobject"));
    engine::object* settings = m.menu().settingsmenuobject;
    // From wherever it was, down and down again: only the settings' own buttons, ending on the
    // lowest (CONTROLS), never one of the menu under the veil.
    f = ui.move_focus({0, -1});
    for (int i = 0; i < 12 && f; ++i) {
        EXPECT_TRUE(under(f, settings)) << f->name() << " lies outside the open panel";
        engine::object* next = ui.move_focus({0, -1});
        if (next == f) break;
        f = next;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name(), "controlsbutton");
    EXPECT_TRUE(ui.press_focus());
    m.frames();
    ASSERT_TRUE(m.active("controlsmenuobject"));
    // B leaves the page (the settings stay), as Escape does.
    in.pad_press(engine::pad_button::b);
    m.frames();
    in.pad_release(engine::pad_button::b);
    m.frames();
    EXPECT_FALSE(m.active("controlsmenuobject"));
    EXPECT_TRUE(m.active("settingsmenuobject"));
}

struct page_fixture : ::testing::Test {
    menugame m;
    std::string path;
    void SetUp() override {
        path = (std::filesystem::temp_directory_path() / ("torvane_controls_" + std::to_string(getpid()) + ".json"))
                   .string();
        std::ofstream(path) << R"({"show_fps": true, "bot_level": "hard"})";
        services::settings s = services::load_settings(path);
        m.g->set_service(std::make_unique<services::settings>(s));
        m.load();
    }
    void TearDown() override { std::filesystem::remove(path); }
    torvane::controlspage& page() { return *torvane::controlspage::ins(); }
    void press_row(engine::action a) {
        for (auto& r : page().rows)
            if (r.what == a) {
                auto& ui = engine::ui::ui_system::of(*m.g);
                auto p = m.middle(&r.keys->obj());
                ui.pointer_down(0, p);
                ui.pointer_up(0, p);
            }
        m.frames();
    }
    std::string row_text(engine::action a) {
        for (auto& r : page().rows)
            if (r.what == a) return r.keystext->value;
        return "";
    }
    nlohmann::json file() {
        std::ifstream in(path);
        return nlohmann::json::parse(in, nullptr, false);
    }
};

TEST_F(page_fixture, a_pressed_key_binds_a_conflict_is_refused_and_defaults_come_back) {
    auto s = m.scope();
    auto& in = m.g->input();
    ASSERT_TRUE(m.press("settingsbutton"));
    m.frames();
    ASSERT_TRUE(m.press("controlsbutton"));
    m.frames();
    ASSERT_TRUE(m.active("controlsmenuobject"));
    EXPECT_EQ(row_text(engine::action::step_left), "A / LEFT");
    EXPECT_EQ(row_text(engine::action::throw_knife), "SPACE / CLICK");

    // J for step left: bound, shown, written beside the file's other keys.
    press_row(engine::action::step_left);
    EXPECT_TRUE(page().listening());
    EXPECT_EQ(row_text(engine::action::step_left), "PRESS A KEY");
    m.key(engine::key::j);
    EXPECT_FALSE(page().listening());
    EXPECT_EQ(in.bound.of(engine::action::step_left), std::vector<int>{engine::bindings::of(engine::key::j)});
    EXPECT_EQ(row_text(engine::action::step_left), "J");
    auto j = file();
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["show_fps"], true);
    EXPECT_EQ(j["bot_level"], "hard");
    EXPECT_EQ(j["bindings"]["step_left"], nlohmann::json::array({"j"}));
    // Read back as the client reads it at start.
    {
        engine::bindings b = engine::bindings::defaults();
        EXPECT_EQ(b.load(services::load_settings(path).bindings), "");
        EXPECT_EQ(b, in.bound);
    }

    // J again, for step right: refused and said; nothing changes.
    press_row(engine::action::step_right);
    m.key(engine::key::j);
    EXPECT_NE(page().status->value.find("REFUSED"), std::string::npos) << page().status->value;
    EXPECT_NE(page().status->value.find("STEP LEFT"), std::string::npos) << page().status->value;
    EXPECT_EQ(in.bound.of(engine::action::step_right), engine::bindings::defaults().of(engine::action::step_right));
    EXPECT_EQ(row_text(engine::action::step_right), "D / RIGHT");

    // Escape while listening leaves the row as it was and the page open; the next one closes it.
    press_row(engine::action::throw_knife);
    ASSERT_TRUE(page().listening());
    m.key(engine::key::escape);
    EXPECT_FALSE(page().listening());
    EXPECT_TRUE(m.active("controlsmenuobject"));
    EXPECT_EQ(in.bound.of(engine::action::throw_knife), engine::bindings::defaults().of(engine::action::throw_knife));

    // The defaults, back in the input and the file.
    ASSERT_TRUE(m.press("controlsreset"));
    m.frames();
    EXPECT_EQ(in.bound, engine::bindings::defaults());
    EXPECT_EQ(file()["bindings"]["step_left"], nlohmann::json::array({"a", "left"}));
    m.key(engine::key::escape);
    EXPECT_FALSE(m.active("controlsmenuobject"));
    EXPECT_TRUE(m.active("settingsmenuobject"));
}

}  // namespace
