// The input state's actions and pads: bindings from a settings table (defaults, changes, refused
// conflicts, wrong names), the keys an action reads, and the pad's derived presses.
#include <gtest/gtest.h>

#include "engine/input.h"

namespace {

using engine::action;
using engine::bindings;
using engine::key;
using engine::pad_axis;
using engine::pad_button;

// Builds the expected control list for an action. The comparisons are between vectors, so the
// order of the keys counts as well as which keys they are.
std::vector<bindings::control> keys(std::initializer_list<key> ks) {
    std::vector<bindings::control> out;
    for (key k : ks) out.push_back(bindings::of(k));
    return out;
}

// Escape belongs to both free_cursor and back without counting as a conflict. The text shown to
// the player joins the controls in list order with a slash.
TEST(bindings, defaults_are_the_fixed_keys) {
    auto b = bindings::defaults();
    EXPECT_EQ(b.of(action::step_left), keys({key::a, key::left}));
    EXPECT_EQ(b.of(action::step_right), keys({key::d, key::right}));
    EXPECT_EQ(b.of(action::throw_knife), (std::vector<bindings::control>{bindings::of(key::space), bindings::mouse(0)}));
    EXPECT_EQ(b.of(action::free_cursor), keys({key::escape}));
    EXPECT_EQ(b.of(action::back), keys({key::escape}));
    EXPECT_EQ(b.shown(action::throw_knife), "SPACE / CLICK");
}

// Each row: a settings table, whether it errs, and what step_left / step_right / throw end up as.
TEST(bindings, a_settings_table_changes_or_is_refused) {
    struct row {
        const char* what;
        std::map<std::string, std::vector<std::string>> table;
        bool error;
        std::vector<bindings::control> left, right, thr;
    };
    const auto d = bindings::defaults();
    // A bad entry is refused alone: with step_left on space and step_right on l, the first keeps
    // its default and the second is taken, though load still reports an error. The swap row needs
    // the table judged as a whole, since D put on step_left would clash with the default
    // step_right if entries were checked one by one against the defaults.
    const std::vector<row> rows = {
        {"empty", {}, false, d.of(action::step_left), d.of(action::step_right), d.of(action::throw_knife)},
        {"new keys", {{"step_left", {"j"}}, {"step_right", {"l", "right"}}, {"throw", {"k", "mouse_right"}}}, false,
         keys({key::j}), keys({key::l, key::right}), {bindings::of(key::k), bindings::mouse(1)}},
        {"swap in one file", {{"step_left", {"d"}}, {"step_right", {"a"}}}, false, keys({key::d}), keys({key::a}),
         d.of(action::throw_knife)},
        {"clash with a default", {{"step_left", {"space"}}}, true, d.of(action::step_left), d.of(action::step_right),
         d.of(action::throw_knife)},
        {"clash between two changed", {{"step_left", {"q"}}, {"throw", {"q"}}}, true, d.of(action::step_left),
         d.of(action::step_right), d.of(action::throw_knife)},
        {"clash leaves the others", {{"step_left", {"space"}}, {"step_right", {"l"}}}, true, d.of(action::step_left),
         keys({key::l}), d.of(action::throw_knife)},
        {"unknown key", {{"step_left", {"f13"}}}, true, d.of(action::step_left), d.of(action::step_right),
         d.of(action::throw_knife)},
        {"unknown action", {{"jump", {"j"}}}, true, d.of(action::step_left), d.of(action::step_right),
         d.of(action::throw_knife)},
        {"no keys", {{"step_left", {}}}, true, d.of(action::step_left), d.of(action::step_right),
         d.of(action::throw_knife)},
        {"back on a duel key is fine", {{"back", {"a"}}}, false, d.of(action::step_left), d.of(action::step_right),
         d.of(action::throw_knife)},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Fresh defaults for each row, so that no row inherits the changes of the one before.
        auto b = bindings::defaults();
        std::string e = b.load(r.table);
        EXPECT_EQ(!e.empty(), r.error) << e;
        EXPECT_EQ(b.of(action::step_left), r.left);
        EXPECT_EQ(b.of(action::step_right), r.right);
        EXPECT_EQ(b.of(action::throw_knife), r.thr);
    }
}

TEST(bindings, one_change_that_clashes_is_refused_and_named) {
    auto b = bindings::defaults();
    // D is a default key of step_right, so the change is refused: set returns a message naming
    // that action and leaves step_left alone. An empty optional, as for Z below, means the change
    // was made.
    auto e = b.set(action::step_left, {bindings::of(key::d)});
    ASSERT_TRUE(e.has_value());
    EXPECT_NE(e->find("step_right"), std::string::npos) << *e;
    EXPECT_EQ(b.of(action::step_left), bindings::defaults().of(action::step_left));
    EXPECT_FALSE(b.set(action::step_left, {bindings::of(key::z)}).has_value());
    EXPECT_EQ(b.of(action::step_left), keys({key::z}));
    // Names must survive the trip to a control and back, because the settings file stores bindings
    // by name.
    for (auto& name : {"a", "space", "left_shift", "mouse_middle", "0"})
        EXPECT_EQ(bindings::name_of(*bindings::control_named(name)), name);
}

TEST(input_actions, read_the_bound_keys_and_mouse) {
    engine::input_state in;
    // Setting an action replaces its whole list, so A stops stepping as soon as J is bound.
    in.bound.set(action::step_left, keys({key::j}));
    in.press(key::a);
    EXPECT_FALSE(in.action_held(action::step_left)) << "the old key no longer steps";
    in.press(key::j);
    EXPECT_TRUE(in.action_held(action::step_left));
    EXPECT_TRUE(in.action_down(action::step_left));
    // Ending the frame clears the fresh press but not the hold: J still counts as held, and no
    // longer as just pressed.
    in.end_frame();
    EXPECT_TRUE(in.action_held(action::step_left));
    EXPECT_FALSE(in.action_down(action::step_left));
    in.mouse_button(0, true);
    EXPECT_TRUE(in.action_down(action::throw_knife));
    // Passing false leaves the mouse out, so the same click that threw a line above is not seen.
    EXPECT_FALSE(in.action_down(action::throw_knife, false)) << "keys only";
}

TEST(input_pads, stick_pushes_trigger_pulls_and_back_buttons) {
    engine::input_state in;
    in.set_pads(1);
    EXPECT_TRUE(in.pad_in_use());
    // The left stick past half way is one press; resting between a third and a half does not chatter.
    in.pad_move(pad_axis::left_x, -0.6f);
    // -0.6 is past half way to the left, so the axis yields a button press of its own.
    EXPECT_TRUE(in.get_pad_down(pad_button::left_stick_left));
    in.end_frame();
    // The press begins past a half and ends only below a third. At -0.45 the stick is still held,
    // so going back out to -0.55 is no second press; with a single threshold at a half it would be
    // one.
    for (float v : {-0.45f, -0.55f, -0.4f}) {
        in.pad_move(pad_axis::left_x, v);
        EXPECT_FALSE(in.get_pad_down(pad_button::left_stick_left)) << v;
        in.end_frame();
    }
    in.pad_move(pad_axis::left_x, 0);
    // Zero is below a third, so the left push ends here. The move to 0.9 that follows starts the
    // opposite push in the same frame.
    EXPECT_TRUE(in.get_pad_up(pad_button::left_stick_left));
    in.pad_move(pad_axis::left_x, 0.9f);
    EXPECT_TRUE(in.get_pad_down(pad_button::left_stick_right));
    in.pad_move(pad_axis::right_trigger, 1);
    EXPECT_TRUE(in.get_pad_down(pad_button::right_trigger));
    // B stands in for Escape (what reads the key itself) and is the back action.
    in.pad_press(pad_button::b);
    // B raises the Escape key itself, yet free_cursor, which is bound to Escape by default, does
    // not fire. Actions therefore have to tell the pad's Escape from the keyboard's.
    EXPECT_TRUE(in.get_key_down(key::escape));
    EXPECT_TRUE(in.action_down(action::back));
    EXPECT_FALSE(in.action_down(action::free_cursor)) << "a pad has no cursor to free";
    // The dead zone: a worn stick at rest turns nothing; full push is full.
    in.pad_move(pad_axis::right_x, 0.15f);
    // A push of 0.15 falls inside the dead zone and reads as exactly zero, while a full push must
    // still reach 1.
    EXPECT_EQ(in.right_stick(), engine::vec2(0, 0));
    in.pad_move(pad_axis::right_x, 1);
    EXPECT_FLOAT_EQ(in.right_stick().x, 1);
    // The last pad out lets go of everything it held.
    in.end_frame();
    // Dropping to no pads acts as a release of everything held: Escape reports a key-up, so code
    // waiting for the release is not left hanging, and the stick returns to zero.
    in.set_pads(0);
    EXPECT_FALSE(in.get_key(key::escape));
    EXPECT_TRUE(in.get_key_up(key::escape));
    EXPECT_FALSE(in.get_pad(pad_button::right_trigger));
    EXPECT_EQ(in.right_stick(), engine::vec2(0, 0));
    EXPECT_FALSE(in.pad_in_use());
    // A key held on the keyboard is not dropped by the pad's Escape going.
    in.press(key::escape);
    in.set_pads(1);
    in.pad_press(pad_button::b);
    in.pad_release(pad_button::b);
    EXPECT_TRUE(in.get_key(key::escape));
    EXPECT_TRUE(in.pad_in_use());
    // Whichever device was touched last is the one in use. The Escape still held from earlier does
    // not count as a new touch, but this press does.
    in.press(key::space);
    EXPECT_FALSE(in.pad_in_use()) << "the keys were touched last";
}

}  // namespace
