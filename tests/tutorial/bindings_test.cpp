// The player's bindings in the tutorial and the practice range: with a settings file that rebinds
// throw to K, the steps to J and L and back to Backspace, the new keys do what the old did and the
// old keys do nothing; a pad's A, right trigger, shoulders, stick and B work as in a duel.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "range_fixture.h"
#include "services/backend/settings.h"
#include "tutorial/testcontrol.h"

namespace range_test {
namespace {

using engine::key;
using engine::pad_axis;
using engine::pad_button;

// One control a player works: a key, a pad button, or a pad axis pushed to `value`.
struct poke {
    const char* name;
    enum { keyboard, button, axis } what;
    key k = key::count;
    pad_button b = pad_button::count;
    pad_axis a = pad_axis::count;
    float value = 0;
};
poke bykey(const char* name, key k) { return {name, poke::keyboard, k}; }
poke bypad(const char* name, pad_button b) { return {name, poke::button, key::count, b}; }
poke byaxis(const char* name, pad_axis a, float v) {
    return {name, poke::axis, key::count, pad_button::count, a, v};
}

// What the case expects the poke to have done.
enum class outcome { threw, stepped_left, stepped_right, asked_to_leave, nothing };

struct row {
    poke p;
    bool rebound;  // with the settings file below, or the defaults
    outcome want;
};

std::ostream& operator<<(std::ostream& o, const row& r) {
    return o << r.p.name << (r.rebound ? " (rebound)" : " (defaults)");
}

constexpr const char* rebinding =
    R"({"show_fps": false, "bindings": {"throw": ["k"], "step_left": "j", "step_right": ["l"], "back": ["backspace"]}})";

// The range fixture with the settings file's bindings loaded as the client loads them at start.
struct bound : range, ::testing::WithParamInterface<row> {
    std::string path;
    void usesettings() {
        path = (std::filesystem::temp_directory_path() /
                ("torvane_rangebindings_" + std::to_string(getpid()) + ".json"))
                   .string();
        std::ofstream(path) << rebinding;
        std::string error;
        services::settings s = services::load_settings(path, &error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(g.input().bound.load(s.bindings), "");
    }
    void TearDown() override {
        if (!path.empty()) std::filesystem::remove(path);
    }
    // Works the control for a frame, lets it go and runs one more.
    void work(const poke& p) {
        auto& in = g.input();
        in.set_pads(1);
        switch (p.what) {
        case poke::keyboard: in.press(p.k); break;
        case poke::button: in.pad_press(p.b); break;
        case poke::axis: in.pad_move(p.a, p.value); break;
        }
        frames(1);
        switch (p.what) {
        case poke::keyboard: in.release(p.k); break;
        case poke::button: in.pad_release(p.b); break;
        case poke::axis: in.pad_move(p.a, 0); break;
        }
        frames(1);
    }
};

// Every row: a fresh tutorial at its throw lesson (the look, the steps and the throw all open),
// standing in the middle place.
const row tutorialrows[] = {
    {bykey("K", key::k), true, outcome::threw},
    {bykey("Space once throw is K", key::space), true, outcome::nothing},
    {bykey("J", key::j), true, outcome::stepped_left},
    {bykey("L", key::l), true, outcome::stepped_right},
    {bykey("A once the left step is J", key::a), true, outcome::nothing},
    {bykey("D once the right step is L", key::d), true, outcome::nothing},
    {bykey("Left once the left step is J", key::left), true, outcome::nothing},
    {bykey("Backspace", key::backspace), true, outcome::asked_to_leave},
    {bykey("Escape once back is Backspace", key::escape), true, outcome::nothing},
    {bypad("pad A", pad_button::a), true, outcome::threw},
    {byaxis("pad right trigger", pad_axis::right_trigger, 1), true, outcome::threw},
    {bypad("pad left shoulder", pad_button::left_shoulder), true, outcome::stepped_left},
    {bypad("pad right shoulder", pad_button::right_shoulder), true, outcome::stepped_right},
    {byaxis("pad stick left", pad_axis::left_x, -1), true, outcome::stepped_left},
    {byaxis("pad stick right", pad_axis::left_x, 1), true, outcome::stepped_right},
    {bypad("pad B", pad_button::b), true, outcome::asked_to_leave},
    {bypad("pad Back", pad_button::back), false, outcome::asked_to_leave},
    {bykey("Space", key::space), false, outcome::threw},
    {bykey("D", key::d), false, outcome::stepped_right},
    {bykey("K unbound", key::k), false, outcome::nothing},
    {bykey("Escape", key::escape), false, outcome::asked_to_leave},
};

using tutorialbinding = bound;

TEST_P(tutorialbinding, the_lessons_follow_the_bound_controls) {
    const row& r = GetParam();
    if (r.rebound) usesettings();
    load(torvane::tutorialscene);
    tothrowlesson();
    ASSERT_EQ(control().place, 1);
    ASSERT_FALSE(lesson().leavepanelopen());
    work(r.p);
    seconds(1.2);  // a step's walk is over
    EXPECT_EQ(control().thrown(), r.want == outcome::threw ? 1 : 0);
    const int place = r.want == outcome::stepped_left ? 0 : r.want == outcome::stepped_right ? 2 : 1;
    EXPECT_EQ(control().place, place);
    EXPECT_EQ(lesson().leavepanelopen(), r.want == outcome::asked_to_leave);
}

INSTANTIATE_TEST_SUITE_P(rows, tutorialbinding, ::testing::ValuesIn(tutorialrows));

// Every row: a fresh range whose first frame has taken the cursor.
const row rangerows[] = {
    {bykey("K", key::k), true, outcome::threw},
    {bykey("Space once throw is K", key::space), true, outcome::nothing},
    {bypad("pad A", pad_button::a), true, outcome::threw},
    {byaxis("pad right trigger", pad_axis::right_trigger, 1), true, outcome::threw},
    {byaxis("pad trigger half pulled", pad_axis::right_trigger, 0.4f), true, outcome::nothing},
    {bykey("Backspace", key::backspace), true, outcome::asked_to_leave},
    {bykey("Escape once back is Backspace", key::escape), true, outcome::nothing},
    {bypad("pad B", pad_button::b), true, outcome::asked_to_leave},
    {bypad("pad Back", pad_button::back), false, outcome::asked_to_leave},
    {bykey("Space", key::space), false, outcome::threw},
    {bykey("Escape", key::escape), false, outcome::asked_to_leave},
    {bykey("K unbound", key::k), false, outcome::nothing},
};

using rangebinding = bound;

TEST_P(rangebinding, the_range_throws_and_asks_by_the_bound_controls) {
    const row& r = GetParam();
    if (r.rebound) usesettings();
    load(torvane::practicescene);
    auto* tc = g.find_of_type<torvane::testcontrol>();
    ASSERT_NE(tc, nullptr);
    frames(1);
    ASSERT_TRUE(g.input().mouse_captured());
    work(r.p);
    EXPECT_EQ(tc->live(), r.want == outcome::threw ? 1u : 0u);
    EXPECT_EQ(tc->leavepanelopen(), r.want == outcome::asked_to_leave);
}

INSTANTIATE_TEST_SUITE_P(rows, rangebinding, ::testing::ValuesIn(rangerows));

// A throw no longer bound to the mouse: the held cursor's click throws nothing in the range.
TEST_F(bound, a_click_throws_nothing_once_throw_is_only_a_key) {
    usesettings();
    load(torvane::practicescene);
    auto* tc = g.find_of_type<torvane::testcontrol>();
    ASSERT_NE(tc, nullptr);
    frames(1);
    g.input().mouse_button(0, true);
    frames(1);
    g.input().mouse_button(0, false);
    frames(1);
    EXPECT_EQ(tc->live(), 0u);
}

// The words that teach a control name the player's own keys once they are rebound.
TEST_F(bound, the_lessons_and_the_range_name_the_bound_keys) {
    // The lessons not yet reached are switched off: they are looked for under the canvas.
    auto texts = [&](const char* name) {
        std::string all;
        engine::object* root = g.find("tutorialui");
        if (!root) root = g.find(name);
        if (root)
            for (auto* t : root->get_all_in_children<engine::ui::text>(true))
                for (engine::object* o = &t->obj(); o; o = o->parent())
                    if (o->name() == name) {
                        all += t->value + "\n";
                        break;
                    }
        return all;
    };
    load(torvane::tutorialscene);
    EXPECT_NE(texts("secondtutorialbox").find("Press A or D"), std::string::npos) << texts("secondtutorialbox");
    EXPECT_NE(texts("thirdtutorialbox").find("press Space"), std::string::npos) << texts("thirdtutorialbox");
    usesettings();
    load(torvane::tutorialscene);
    const std::string step = texts("secondtutorialbox"), shoot = texts("thirdtutorialbox");
    EXPECT_NE(step.find("Press " + g.input().bound.shown(engine::action::step_left) + " or " +
                        g.input().bound.shown(engine::action::step_right)),
              std::string::npos)
        << step;
    EXPECT_EQ(step.find("Press A or D"), std::string::npos) << step;
    EXPECT_NE(shoot.find("press " + g.input().bound.shown(engine::action::throw_knife) + " to throw"),
              std::string::npos)
        << shoot;
    load(torvane::practicescene);
    const std::string back = texts(torvane::practicenames::back);
    EXPECT_NE(back.find("BACK  (" + g.input().bound.shown(engine::action::back) + ")"), std::string::npos) << back;
    EXPECT_EQ(back.find("ESC"), std::string::npos) << back;
}

}  // namespace
}  // namespace range_test
