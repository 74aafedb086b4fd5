// The UI toolkit headless: layout, hit-testing, pointer dispatch, text layout and fills.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/game.h"
#include "render/draw_list.h"
#include "ui/ui_system.h"

namespace {

using engine::vec2;
using engine::vec4;
namespace ui = engine::ui;

// Holds one headless game per test. Members are destroyed in reverse order: the scope closes
// before the game it refers to, and the clock goes last because the game's config holds its
// address. Changing the declaration order would leave the game with a clock that is already gone.
struct ui_fixture : ::testing::Test {
    engine::manual_clock clock;
    engine::game g{engine::game_config{.seed = 1, .clock = &clock}};
    engine::game::scope sc{g};
    engine::object* root = nullptr;

    // Elements made without a parent go under this canvas, so a test can place them straight in
    // reference units.
    void SetUp() override {
        root = g.create("canvas");
        root->add<ui::canvas>();
    }
    // Both anchors get the same point, so size_delta is the element's whole size and
    // anchored_position runs from that point to the pivot. A stretched element needs its
    // anchor_max changed afterwards.
    ui::rect_transform* element(const char* name, engine::object* parent, vec2 anchor, vec2 pos, vec2 size,
                                vec2 pivot = {0.5f, 0.5f}) {
        auto* o = g.create(name, parent ? parent : root);
        auto* r = o->add<ui::rect_transform>();
        r->anchor_min = r->anchor_max = anchor;
        r->anchored_position = pos;
        r->size_delta = size;
        r->pivot = pivot;
        return r;
    }
    ui::button* button(const char* name, vec2 pos, vec2 size, int* clicks, engine::object* parent = nullptr) {
        // With anchor and pivot both at the lower left, pos is the button's lower left corner. At
        // {100, 100} with size {200, 100} it covers x 100..300 and y 100..200, so the tests can
        // read pointer positions directly off the arguments.
        auto* r = element(name, parent, {0, 0}, pos, size, {0, 0});
        r->obj().add<ui::image>()->sprite = {"buttons/normal"};
        auto* b = r->obj().add<ui::button>();
        b->pressed_sprite = {"buttons/pressed"};
        // The handler keeps the pointer and not the count, so the caller's counter has to live
        // until the last click the test sends.
        b->on_click.add([clicks] { ++*clicks; });
        return b;
    }
    ui::ui_system& sys() { return ui::ui_system::of(g); }
};

TEST_F(ui_fixture, rectangles_follow_anchors_pivot_and_the_window_scale) {
    struct c {
        int w, h;
        vec2 amin, amax, pivot, pos, size;
        vec2 expect_min, expect_max;  // screen pixels
    } cases[] = {
        // Centred 200x100 at the reference size.
        {1920, 1080, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {200, 100}, {860, 490}, {1060, 590}},
        // Same at 1280x720: everything two thirds.
        {1280, 720, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {200, 100}, {573.33f, 326.67f}, {706.67f, 393.33f}},
        // Top-right corner, pivot top-right, 30 units in.
        {1920, 1080, {1, 1}, {1, 1}, {1, 1}, {-30, -30}, {100, 50}, {1790, 1000}, {1890, 1050}},
        // A bar stretched across the top, 120 high.
        {1920, 1080, {0, 1}, {1, 1}, {0.5f, 1}, {0, 0}, {0, 120}, {0, 960}, {1920, 1080}},
        // 4:3 window: the reference fits by its width (1440/1920), nothing of it is cut.
        {1440, 1080, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {100, 100}, {0, 0}, {75, 75}},
        // Portrait: a centred element as wide as the reference spans the screen's width exactly.
        {720, 1280, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {1920, 100}, {0, 621.25f}, {720, 658.75f}},
        // Wider than 16:9: it fits by the height.
        {2560, 1080, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {100, 100}, {0, 0}, {100, 100}},
    };
    // The expected numbers come from one scale, the smaller of width/1920 and height/1080. For
    // 720x1280 that is 0.375: the 1920 wide element becomes 720 pixels, and its height of 100
    // becomes 37.5 around the middle at 640, giving 621.25..658.75.
    for (auto& k : cases) {
        g.device().screen_width = k.w;
        g.device().screen_height = k.h;
        auto* r = element("e", nullptr, k.amin, k.pos, k.size, k.pivot);
        // Only the bar case has a second anchor that differs. Its anchors span the full width, so
        // a size_delta of 0 in x still gives 1920 pixels.
        r->anchor_max = k.amax;
        // Corner 0 is the lower left and corner 2 the upper right, with y growing upward; these
        // two are enough for a rectangle that is not rotated.
        auto c = r->screen_corners();
        EXPECT_NEAR(c[0].x, k.expect_min.x, 0.05) << k.w << "x" << k.h;
        EXPECT_NEAR(c[0].y, k.expect_min.y, 0.05) << k.w << "x" << k.h;
        EXPECT_NEAR(c[2].x, k.expect_max.x, 0.05) << k.w << "x" << k.h;
        EXPECT_NEAR(c[2].y, k.expect_max.y, 0.05) << k.w << "x" << k.h;
        engine::destroy(&r->obj());
        g.frame();
    }
}

TEST_F(ui_fixture, children_are_placed_in_their_parents_rectangle_and_scale) {
    auto* panel = element("panel", nullptr, {0.5f, 0.5f}, {0, 0}, {400, 200});
    // The scale works about the panel's pivot, here its centre at 960, 540, so 400x200 shrinks to
    // 100 pixels either side and 50 above and below.
    panel->obj().set_local_scale({0.5f, 0.5f, 1});
    auto* child = element("child", &panel->obj(), {1, 1}, {0, 0}, {100, 100}, {1, 1});
    auto c = child->screen_corners();
    // The panel spans 860..1060 x 490..590 on screen; the child sits in its top right, half size.
    EXPECT_NEAR(c[2].x, 1060, 0.01);
    EXPECT_NEAR(c[2].y, 590, 0.01);
    EXPECT_NEAR(c[0].x, 1010, 0.01);
    EXPECT_NEAR(c[0].y, 540, 0.01);
    // The size is read back in the child's own units: it stays 50 by 50 although the panel's scale
    // halves it on screen.
    child->set_size({50, 50});
    EXPECT_EQ(child->size(), (vec2{50, 50}));
}

TEST_F(ui_fixture, two_pointers_press_two_buttons_independently) {
    int a_clicks = 0, b_clicks = 0;
    auto* a = button("a", {100, 100}, {200, 100}, &a_clicks);
    auto* b = button("b", {1000, 100}, {200, 100}, &b_clicks);
    auto* a_img = a->obj().get<ui::image>();

    // Each pointer id keeps its own press, so the second press must neither release nor replace
    // the first.
    sys().pointer_down(0, {150, 150});
    sys().pointer_down(1, {1100, 150});
    EXPECT_TRUE(a->pressed());
    EXPECT_TRUE(b->pressed());
    EXPECT_EQ(a_img->sprite.name, "buttons/pressed");

    // The release is 50 pixels to the right of the press but still inside b, which ends at x 1200.
    // Pointer 0 is still down on a, so a must stay pressed and unclicked.
    sys().pointer_up(1, {1150, 120});  // released on b: a click
    EXPECT_EQ(b_clicks, 1);
    EXPECT_EQ(a_clicks, 0);
    EXPECT_TRUE(a->pressed());

    // The point 600, 600 lies outside both buttons. Letting go there must still end the press and
    // bring back the normal sprite, only without a click.
    sys().pointer_move(0, {600, 600});
    sys().pointer_up(0, {600, 600});  // released away from a: no click
    EXPECT_EQ(a_clicks, 0);
    EXPECT_FALSE(a->pressed());
    EXPECT_EQ(a_img->sprite.name, "buttons/normal");

    // A release of a pointer that is not down does nothing.
    sys().pointer_up(5, {150, 150});
    EXPECT_EQ(a_clicks, 0);
}

TEST_F(ui_fixture, the_topmost_element_takes_the_pointer_unless_a_group_lets_it_through) {
    int under = 0, over = 0;
    button("under", {100, 100}, {200, 200}, &under);
    auto* top = button("over", {100, 100}, {200, 200}, &over);  // a later sibling draws on top
    // Both buttons cover 100..300 on each axis, so this one point always lies inside both, and the
    // counters tell which of them took the click.
    auto click = [&] {
        sys().pointer_down(0, {200, 200});
        sys().pointer_up(0, {200, 200});
    };
    click();
    EXPECT_EQ(std::pair(under, over), std::pair(0, 1));

    auto* group = top->obj().add<ui::canvas_group>();
    // Neither counter may move here: the group's button ignores the click, yet it still keeps it
    // from the button below.
    group->interactable = false;  // still catches the pointer, does nothing
    click();
    EXPECT_EQ(std::pair(under, over), std::pair(0, 1));

    group->blocks_raycasts = false;  // transparent to pointers
    click();
    EXPECT_EQ(std::pair(under, over), std::pair(1, 1));

    top->obj().set_active(true);
    // Blocking and interaction are switched back on first, so that being inactive is the only
    // reason left for the pointer to pass through.
    group->blocks_raycasts = true;
    group->interactable = true;
    top->obj().set_active(false);  // inactive elements are not hit
    click();
    EXPECT_EQ(std::pair(under, over), std::pair(2, 1));

    // A canvas with a higher sort order lies above, whatever the creation order.
    auto* front = g.create("front");
    front->add<ui::canvas>()->sort_order = 5;
    int front_clicks = 0;
    button("frontbutton", {100, 100}, {200, 200}, &front_clicks, front);
    // The new canvas would win with its order of 5 over the root's default, so the root is raised
    // to 10. The button named over is still inactive, which leaves under to take the third click.
    root->get<ui::canvas>()->sort_order = 10;
    click();
    EXPECT_EQ(front_clicks, 0);
    EXPECT_EQ(under, 3);
}

TEST_F(ui_fixture, drags_begin_past_the_threshold_and_take_the_pointer_from_a_button) {
    // The panel fills the reference area and is the button's parent. The press lands on the
    // button, while the drag has to find its way up to the trigger on the panel.
    auto* panel = element("rotator", nullptr, {0, 0}, {0, 0}, {1920, 1080}, {0, 0});
    panel->obj().add<ui::image>();
    auto* trig = panel->obj().add<ui::event_trigger>();
    std::vector<std::string> seen;
    vec2 total{0};
    trig->begin_drag.add([&](const ui::pointer_event&) { seen.push_back("begin"); });
    trig->drag.add([&](const ui::pointer_event& e) {
        seen.push_back("drag");
        total += e.delta;
    });
    trig->end_drag.add([&](const ui::pointer_event&) { seen.push_back("end"); });
    int clicks = 0;
    auto* b = button("shoot", {100, 100}, {200, 200}, &clicks, &panel->obj());

    sys().pointer_down(3, {200, 200});
    EXPECT_TRUE(b->pressed());
    // Five pixels from the press is too little to start a drag, so the button keeps its press and
    // the trigger hears nothing.
    sys().pointer_move(3, {205, 200});  // under the threshold
    EXPECT_TRUE(seen.empty());
    // This move crosses the threshold and causes both begin and the first drag, whose delta is 25
    // (205 to 230). The next move adds {10, 10}, which makes {35, 10}; counted from the press, x
    // would be 40.
    sys().pointer_move(3, {230, 200});
    sys().pointer_move(3, {240, 210});
    EXPECT_FALSE(b->pressed());
    // The release position differs from the last move, but it adds neither a drag event nor
    // anything to the total.
    sys().pointer_up(3, {210, 200});  // back over the button: no click after a drag
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"begin", "drag", "drag", "end"}));
    EXPECT_EQ(total, (vec2{35, 10}));  // the moves up to the threshold start the drag, they are not part of it
}

TEST_F(ui_fixture, slider_and_toggle_follow_the_pointer) {
    auto* sr = element("volume", nullptr, {0, 0}, {100, 100}, {1000, 40}, {0, 0});
    sr->obj().add<ui::image>();
    auto* s = sr->obj().add<ui::slider>();
    s->min_value = 0;
    s->max_value = 10;
    s->whole_numbers = true;
    std::vector<float> values;
    s->on_value_changed.add([&](float v) { values.push_back(v); });
    // The track starts at x 100 and is 1000 wide, so 340 along it is 0.34 of the range 0..10, or
    // 3.4, which whole_numbers rounds to 3. The press itself already sets the value.
    sys().pointer_down(0, {100 + 340, 120});
    sys().pointer_move(0, {100 + 900, 120});
    sys().pointer_move(0, {5000, 120});  // beyond the end: clamped
    // Releasing at the same clamped place reports nothing more, so the list ends with a single 10.
    sys().pointer_up(0, {5000, 120});
    EXPECT_EQ(values, (std::vector<float>{3, 9, 10}));

    auto* tr = element("sound", nullptr, {0, 0}, {100, 300}, {80, 80}, {0, 0});
    tr->obj().add<ui::image>();
    // The checkmark covers the middle of the toggle, exactly where the pointer goes down below.
    // The click has to reach the toggle on the parent even so.
    auto* check = element("check", &tr->obj(), {0.5f, 0.5f}, {0, 0}, {40, 40})->obj().add<ui::image>();
    auto* t = tr->obj().add<ui::toggle>();
    t->checkmark = check;
    // Starts as true so that false at the end proves the handler ran and was given the new state.
    bool last = true;
    t->on_value_changed.add([&](bool v) { last = v; });
    g.frame();
    sys().pointer_down(0, {140, 340});
    sys().pointer_up(0, {140, 340});
    EXPECT_FALSE(t->is_on());
    EXPECT_FALSE(last);
    // The checkmark is hidden through its alpha; its object is not switched off.
    EXPECT_EQ(check->alpha(), 0.f);
}

TEST_F(ui_fixture, a_click_handler_may_destroy_its_own_button) {
    int clicks = 0;
    auto* b = button("once", {0, 0}, {100, 100}, &clicks);
    engine::object* o = &b->obj();
    // This second handler destroys the button while its click is still being delivered, so the
    // dispatch must not depend on the button once the handlers have run.
    b->on_click.add([o] { engine::destroy(o); });
    sys().pointer_down(0, {50, 50});
    sys().pointer_up(0, {50, 50});
    g.frame();
    EXPECT_EQ(clicks, 1);
    sys().pointer_down(0, {50, 50});
    sys().pointer_up(0, {50, 50});
    EXPECT_EQ(clicks, 1);
    // The canvas alone catches no pointer: with the button gone, the ray finds nothing at all.
    EXPECT_EQ(sys().raycast({50, 50}), nullptr);
}

// Triangle area of the draw list's batches, in pixels.
float area(const engine::draw_list& d) {
    float a = 0;
    // The bound i + 2 < size makes an empty list give 0 and never reads past the end, even if the
    // index count is not a multiple of three.
    for (size_t i = 0; i + 2 < d.indices.size(); i += 3) {
        vec2 p = d.vertices[d.indices[i]].position, q = d.vertices[d.indices[i + 1]].position,
             r = d.vertices[d.indices[i + 2]].position;
        // Half the absolute cross product, so winding does not matter. Overlapping triangles count
        // twice, and a fill that drew some part twice would show up as too large an area.
        a += std::fabs((q.x - p.x) * (r.y - p.y) - (r.x - p.x) * (q.y - p.y)) * 0.5f;
    }
    return a;
}

TEST_F(ui_fixture, fills_cover_their_share_of_the_rectangle) {
    auto* r = element("fill", nullptr, {0, 0}, {0, 0}, {200, 100}, {0, 0});
    auto* img = r->obj().add<ui::image>();
    img->type = ui::image_type::filled;
    struct c {
        ui::fill_method m;
        int origin;
        float amount;
    } cases[] = {{ui::fill_method::horizontal, 0, 0.5f}, {ui::fill_method::horizontal, 1, 0.3f},
                 {ui::fill_method::vertical, 0, 0.75f},  {ui::fill_method::radial_360, 2, 0.25f},
                 {ui::fill_method::radial_360, 0, 0.625f}, {ui::fill_method::radial_360, 3, 1.0f},
                 {ui::fill_method::radial_360, 1, 0.0f}, {ui::fill_method::horizontal, 0, 1.5f}};
    // The full rectangle is 20000 pixels. The radial 0.625 must give 12500, so on this 2:1 shape
    // the sweep has to follow the rectangle's proportions, since true 45 degree steps would cover
    // unequal areas. The amount 1.5 must be clamped to the full 20000.
    for (auto& k : cases) {
        img->method = k.m;
        img->fill_origin = k.origin;
        img->fill_amount = k.amount;
        // A fresh list for each case, because the area is summed over everything the list holds.
        engine::draw_list d;
        sys().build(d, 1920, 1080);
        // Radial fills sweep angles, which equal area shares at multiples of an eighth turn.
        EXPECT_NEAR(area(d), 20000.f * std::clamp(k.amount, 0.f, 1.f), 1.0f) << int(k.m) << " " << k.amount;
    }
    // Horizontal from the right: the filled part is the right end.
    img->method = ui::fill_method::horizontal;
    img->fill_origin = 1;
    // A quarter of the 200 wide element is 50 pixels, so the leftmost vertex belongs at 150. The
    // area alone could not tell this from a fill that starts on the left.
    img->fill_amount = 0.25f;
    engine::draw_list d;
    sys().build(d, 1920, 1080);
    float min_x = 1e9f;
    for (auto& v : d.vertices) min_x = std::min(min_x, v.position.x);
    EXPECT_NEAR(min_x, 150, 0.01);
}

TEST_F(ui_fixture, group_alpha_multiplies_into_every_child) {
    auto* panel = element("panel", nullptr, {0.5f, 0.5f}, {0, 0}, {100, 100});
    panel->obj().add<ui::canvas_group>()->alpha = 0.5f;
    auto* inner = element("inner", &panel->obj(), {0.5f, 0.5f}, {0, 0}, {50, 50});
    inner->obj().add<ui::canvas_group>()->alpha = 0.5f;
    inner->obj().add<ui::image>()->color = {1, 1, 1, 0.8f};
    engine::draw_list d;
    sys().build(d, 1920, 1080);
    // Without this check, an empty list would let the loop below pass without comparing anything.
    ASSERT_FALSE(d.vertices.empty());
    // The alphas multiply down the tree: 0.5 from the panel, 0.5 from the inner group and 0.8 from
    // the image's own colour make 0.2.
    for (auto& v : d.vertices) EXPECT_NEAR(v.color.a, 0.2f, 1e-5);
}

TEST_F(ui_fixture, tweens_fade_and_shrink_elements_and_stop_with_them) {
    auto* r = element("circle", nullptr, {0.5f, 0.5f}, {0, 0}, {80, 80});
    auto* img = r->obj().add<ui::image>();
    // With linear easing, half of the 0.5 seconds leaves half the alpha. The resize takes 0.25
    // seconds and is already complete at that same moment, so both tweens must run side by side.
    ui::fade(img, 0, 0.5f).set_ease(engine::ease::linear);
    ui::resize(r, {50, 50}, 0.25f);
    g.run_for(0.25);
    EXPECT_NEAR(img->alpha(), 0.5f, 0.04);
    EXPECT_NEAR(r->size().x, 50, 0.01);
    g.run_for(0.3);
    EXPECT_NEAR(img->alpha(), 0.f, 1e-6);

    ui::fade(img, 1, 1);
    engine::destroy(&r->obj());
    // Half a second is only half of the fade's duration, so the tween would still be running here
    // if the destroyed element had not ended it.
    g.run_for(0.5);  // the tween of a destroyed element must not touch it
    EXPECT_FALSE(engine::tweens::is_tweening(img));
}

TEST_F(ui_fixture, text_wraps_and_aligns_within_its_rectangle) {
    auto& fonts = sys().resources().fonts;
    if (!fonts.loaded()) GTEST_SKIP() << "DejaVu Sans is not installed";
    // The box is 1000 by 100, so middle_center puts the ink near 500, 50. The ink of the glyphs is
    // measured, not the line's box, hence the tolerance of several pixels.
    auto one = fonts.layout("Knife", 32, {1000, 100}, ui::text_anchor::middle_center, true, false, 1, false);
    ASSERT_EQ(one.line_widths.size(), 1u);
    float ink_mid = (one.ink_min.x + one.ink_max.x) * 0.5f;
    EXPECT_NEAR(ink_mid, 500, 4);
    float ink_y = (one.ink_min.y + one.ink_max.y) * 0.5f;
    EXPECT_NEAR(ink_y, 50, 8);

    auto right = fonts.layout("Knife", 32, {1000, 100}, ui::text_anchor::upper_right, true, false, 1, false);
    EXPECT_NEAR(right.ink_max.x, 1000, 4);
    // With y growing upward, the upper anchor brings the ink close to the box's top at 100.
    EXPECT_GT(right.ink_max.y, 90);

    // A narrow box breaks between words; a word wider than the box breaks inside it.
    auto wrapped = fonts.layout("throw the knife now", 32, {150, 400}, ui::text_anchor::upper_left, true, false, 1, false);
    EXPECT_GE(wrapped.line_widths.size(), 3u);
    for (float w : wrapped.line_widths) EXPECT_LE(w, 150.5f);
    auto long_word = fonts.layout("aaaaaaaaaaaaaaaaaaaa", 32, {100, 400}, ui::text_anchor::upper_left, true, false, 1, false);
    EXPECT_GE(long_word.line_widths.size(), 3u);
    auto no_wrap = fonts.layout("throw the knife now", 32, {150, 400}, ui::text_anchor::upper_left, false, false, 1, false);
    EXPECT_EQ(no_wrap.line_widths.size(), 1u);
    // The empty line between the two breaks counts as a line of its own, which makes three.
    auto lines = fonts.layout("Ping : 40\n\nRegion : eu", 24, {1000, 400}, ui::text_anchor::upper_left, true, false, 1, false);
    EXPECT_EQ(lines.line_widths.size(), 3u);

    // The text component reports its lines headless.
    auto* t = element("label", nullptr, {0.5f, 0.5f}, {0, 0}, {150, 400})->obj().add<ui::text>();
    t->value = "throw the knife now";
    // Size and wrapping are left at the component's defaults, which must give as many lines as the
    // explicit layout at size 32 in the same 150 by 400 box.
    EXPECT_EQ(t->line_count(), int(wrapped.line_widths.size()));
}

TEST(utf8, decodes_text_and_replaces_malformed_bytes) {
    // One character each of one, two, three and four bytes.
    EXPECT_EQ(ui::decode_utf8("Aé€😀"), (std::vector<uint32_t>{'A', 0xe9, 0x20ac, 0x1f600}));
    EXPECT_EQ(ui::decode_utf8("\xff"), (std::vector<uint32_t>{0xfffd}));
    // The first two bytes of the three-byte euro sign, cut off by the end of the string: each
    // leftover byte gets its own replacement, not one for the pair.
    EXPECT_EQ(ui::decode_utf8("a\xe2\x82"), (std::vector<uint32_t>{'a', 0xfffd, 0xfffd}));
    EXPECT_EQ(ui::decode_utf8("\xed\xa0\x80"), (std::vector<uint32_t>{0xfffd, 0xfffd, 0xfffd}));  // surrogate
    // The lead byte lacks its continuation, so it alone is replaced and the A after it is kept.
    // The literal is split because A is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(ui::decode_utf8("\xc3" "A"), (std::vector<uint32_t>{0xfffd, 'A'}));
}

// A control keeps working once the element it shows its state on is gone: a toggle whose
// checkmark was destroyed still switches, and a button whose target image went shows its
// pressed sprite on its own image.
TEST_F(ui_fixture, controls_outlive_the_graphics_they_show_their_state_on) {
    auto* tr = element("sound", nullptr, {0, 0}, {100, 300}, {80, 80}, {0, 0});
    tr->obj().add<ui::image>();
    auto* check = element("check", &tr->obj(), {0.5f, 0.5f}, {0, 0}, {40, 40})->obj().add<ui::image>();
    auto* t = tr->obj().add<ui::toggle>();
    t->checkmark = check;
    int clicks = 0;
    auto* b = button("play", {400, 0}, {100, 100}, &clicks);
    auto* face = element("face", &b->obj(), {0.5f, 0.5f}, {0, 0}, {50, 50})->obj().add<ui::image>();
    face->sprite = {"buttons/face"};
    // While face exists it, and not the button's own image, is the graphic meant to show the
    // pressed state.
    b->target_graphic = face;
    g.frame();
    engine::destroy(&check->obj());
    engine::destroy(&face->obj());
    // This frame runs with both images destroyed while the toggle and the button were still set up
    // to use them; neither reference is cleared by hand.
    g.frame();
    t->set_is_on(false);
    EXPECT_FALSE(t->is_on());
    // This point is the button's centre, which face used to cover, so the press now has to land on
    // the button's own image.
    sys().pointer_down(0, {450, 50});
    EXPECT_EQ(b->obj().get<ui::image>()->sprite.name, "buttons/pressed");
    sys().pointer_up(0, {450, 50});
    EXPECT_EQ(clicks, 1);
}

}  // namespace
