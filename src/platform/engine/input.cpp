/*
 * Maps named actions to keys and mouse buttons, and gathers keyboard, mouse, pad and touch events
 * into state the game can poll. Bindings change one action at a time, refused on conflict, or from
 * a whole table in which clashing entries fall back to their former keys. Events write held state,
 * which lasts until a release, and down and up marks, which last until end_frame; the action
 * queries look up an action's controls in that state. end_frame has to follow the frame's readers,
 * or one press would be seen again in the next frame.
 */
#include "engine/input.h"

#include <algorithm>
#include <cmath>

namespace engine {

// ---- bindings -----------------------------------------------------------------------------------

namespace {

// `name` is the spelling that load and table exchange and that error messages use; `shown` is only
// for display and is not accepted as input.
struct named_key {
    const char* name;
    const char* shown;
    key k;
};
constexpr named_key key_names[] = {
    {"space", "SPACE", key::space}, {"escape", "ESC", key::escape}, {"enter", "ENTER", key::enter},
    {"tab", "TAB", key::tab}, {"backspace", "BACKSPACE", key::backspace}, {"left", "LEFT", key::left},
    {"right", "RIGHT", key::right}, {"up", "UP", key::up}, {"down", "DOWN", key::down},
    {"left_shift", "SHIFT", key::left_shift}, {"left_ctrl", "CTRL", key::left_ctrl},
    {"1", "1", key::alpha1}, {"2", "2", key::alpha2}, {"3", "3", key::alpha3}, {"4", "4", key::alpha4},
    {"5", "5", key::alpha5}, {"6", "6", key::alpha6}, {"7", "7", key::alpha7}, {"8", "8", key::alpha8},
    {"9", "9", key::alpha9}, {"0", "0", key::alpha0},
    {"a", "A", key::a}, {"b", "B", key::b}, {"c", "C", key::c}, {"d", "D", key::d}, {"e", "E", key::e},
    {"f", "F", key::f}, {"g", "G", key::g}, {"h", "H", key::h}, {"i", "I", key::i}, {"j", "J", key::j},
    {"k", "K", key::k}, {"l", "L", key::l}, {"m", "M", key::m}, {"n", "N", key::n}, {"o", "O", key::o},
    {"p", "P", key::p}, {"q", "Q", key::q}, {"r", "R", key::r}, {"s", "S", key::s}, {"t", "T", key::t},
    {"u", "U", key::u}, {"v", "V", key::v}, {"w", "W", key::w}, {"x", "X", key::x}, {"y", "Y", key::y},
    {"z", "Z", key::z},
};
// Indexed by the control's offset from mouse(0): column 0 is the name load accepts, column 1 the
// text for display.
constexpr const char* mouse_names[3][2] = {
    {"mouse_left", "CLICK"}, {"mouse_right", "RIGHT CLICK"}, {"mouse_middle", "MIDDLE CLICK"}};
// Indexed by the value of `action`, so the order here must stay that of the enum.
constexpr const char* action_names[] = {"step_left", "step_right", "throw", "free_cursor", "back"};
constexpr size_t most_controls = 4;

}  // namespace

// Escape serves both free_cursor and back, which is no conflict because same_place keeps back
// apart from the other actions.
bindings bindings::defaults() {
    bindings b;
    b.of_[size_t(action::step_left)] = {of(key::a), of(key::left)};
    b.of_[size_t(action::step_right)] = {of(key::d), of(key::right)};
    b.of_[size_t(action::throw_knife)] = {of(key::space), mouse(0)};
    b.of_[size_t(action::free_cursor)] = {of(key::escape)};
    b.of_[size_t(action::back)] = {of(key::escape)};
    return b;
}

// Two actions can clash only if both are back or neither is: step_left and throw_knife compete for
// keys, while back may share a key with any other action.
bool bindings::same_place(action x, action y) { return (x == action::back) == (y == action::back); }

// Returns nothing on success and a message on refusal. All checks come before the one assignment,
// so a refused call leaves the bindings as they were.
std::optional<std::string> bindings::set(action a, const std::vector<control>& controls) {
    if (controls.empty() || controls.size() > most_controls)
        return name_of(a) + " takes one to " + std::to_string(most_controls) + " keys";
    for (size_t i = 0; i < controls.size(); ++i) {
        control c = controls[i];
        if (c < 0 || c >= mouse(3)) return name_of(a) + ": not a key";
        // Searches only the controls before position i, so a control does not match itself.
        if (std::find(controls.begin(), controls.begin() + std::ptrdiff_t(i), c) != controls.begin() + std::ptrdiff_t(i))
            return name_of(a) + " names " + name_of(c) + " twice";
        for (size_t o = 0; o < of_.size(); ++o) {
            auto other = static_cast<action>(o);
            if (other == a || !same_place(a, other)) continue;
            if (std::find(of_[o].begin(), of_[o].end(), c) != of_[o].end())
                return name_of(c) + " already does " + name_of(other);
        }
    }
    of_[size_t(a)] = controls;
    return std::nullopt;
}

// Applies what it can and returns the problems joined by "; ", empty if there were none. Actions
// the table does not name keep their controls, because `next` starts as a copy.
std::string bindings::load(const std::map<std::string, std::vector<std::string>>& table) {
    std::string errors;
    auto fail = [&](const std::string& e) { errors += (errors.empty() ? "" : "; ") + e; };
    // Every named action first takes its new controls at once, then each is checked against the
    // others: swapping two actions' keys in one file is not a conflict.
    bindings next = *this;
    // Only actions listed here may be reverted below; the others already hold their former
    // controls.
    std::vector<action> changed;
    for (auto& [name, names] : table) {
        auto a = action_named(name);
        if (!a) {
            fail("bindings: no action " + name);
            continue;
        }
        std::vector<control> cs;
        bool ok = true;
        for (auto& n : names) {
            auto c = control_named(n);
            if (!c) {
                fail("bindings: " + name + ": no key " + n);
                ok = false;
                break;
            }
            cs.push_back(*c);
        }
        // One unknown key drops the whole entry, so an action is not left with half of its list.
        if (!ok) continue;
        if (cs.empty() || cs.size() > most_controls) {
            fail("bindings: " + name + " takes one to " + std::to_string(most_controls) + " keys");
            continue;
        }
        next.of_[size_t(*a)] = cs;
        changed.push_back(*a);
    }
    // A changed action that clashes goes back to what it had, and so does the one it clashed
    // with if that changed too; this holds no clash, so the reverting ends.
    for (;;) {
        // The search restarts after each revert, as a restored key can clash anew. From the
        // defaults, take step_left = d and step_right = space: space clashes with throw_knife, so
        // step_right gets d and right back; now d clashes with step_left, which returns to a and
        // left; the third round finds nothing.
        bool clash = false;
        size_t cx = 0, cy = 0;
        for (size_t x = 0; x < next.of_.size() && !clash; ++x)
            for (size_t y = x + 1; y < next.of_.size() && !clash; ++y) {
                if (!same_place(static_cast<action>(x), static_cast<action>(y))) continue;
                for (control c : next.of_[x])
                    if (!clash && std::find(next.of_[y].begin(), next.of_[y].end(), c) != next.of_[y].end()) {
                        clash = true;
                        cx = x;
                        cy = y;
                        fail("bindings: " + name_of(c) + " cannot both " + name_of(static_cast<action>(x)) +
                             " and " + name_of(static_cast<action>(y)) + "; keeping the keys they had");
                    }
            }
        if (!clash) break;
        bool reverted = false;
        for (size_t z : {cx, cy}) {
            auto it = std::find(changed.begin(), changed.end(), static_cast<action>(z));
            if (it == changed.end()) continue;
            changed.erase(it);
            next.of_[z] = of_[z];
            reverted = true;
        }
        // Neither side was changed by this table, so nothing is left to restore and another round
        // would find the same clash forever. Otherwise each round shortens `changed`, which bounds
        // the loop.
        if (!reverted) break;
    }
    *this = next;
    return errors;
}

// Writes the form load reads, with an entry for each action.
std::map<std::string, std::vector<std::string>> bindings::table() const {
    std::map<std::string, std::vector<std::string>> out;
    for (size_t a = 0; a < of_.size(); ++a) {
        auto& names = out[name_of(static_cast<action>(a))];
        for (control c : of_[a]) names.push_back(name_of(c));
    }
    return out;
}

std::optional<bindings::control> bindings::control_named(const std::string& name) {
    for (auto& k : key_names)
        if (name == k.name) return of(k.k);
    for (int b = 0; b < 3; ++b)
        if (name == mouse_names[b][0]) return mouse(b);
    return std::nullopt;
}

std::string bindings::name_of(control c) {
    if (c >= mouse(0) && c < mouse(3)) return mouse_names[c - mouse(0)][0];
    for (auto& k : key_names)
        if (of(k.k) == c) return k.name;
    return "?";
}

std::optional<action> bindings::action_named(const std::string& name) {
    for (size_t i = 0; i < std::size(action_names); ++i)
        if (name == action_names[i]) return static_cast<action>(i);
    return std::nullopt;
}

std::string bindings::name_of(action a) { return action_names[size_t(a)]; }

// Joins the display names in binding order: the default throw_knife gives "SPACE / CLICK".
std::string bindings::shown(action a) const {
    std::string out;
    for (control c : of(a)) {
        if (!out.empty()) out += " / ";
        if (c >= mouse(0) && c < mouse(3)) {
            out += mouse_names[c - mouse(0)][1];
            continue;
        }
        for (auto& k : key_names)
            if (of(k.k) == c) out += k.shown;
    }
    return out;
}

// ---- the state ----------------------------------------------------------------------------------

void input_state::set_key(key k, bool from_keyboard, bool on) {
    // A key has two sources, the keyboard and the pad, and counts as held while either holds it.
    // The down and up marks follow the combined state, so pressing pad B while Escape is already
    // down on the keyboard makes no second press.
    const size_t i = idx(k);
    const bool was = held_[i];
    if (from_keyboard) {
        // Must be tested before keyboard_ is overwritten; a repeated press of a held key then
        // leaves no new mark. The keyboard has its own mark because control_down must not react to
        // the Escape that the pad produces.
        if (on && !keyboard_[i]) keyboard_down_[i] = true;
        keyboard_[i] = on;
    } else {
        padkeys_[i] = on;
    }
    held_[i] = keyboard_[i] || padkeys_[i];
    if (held_[i] && !was) down_[i] = true;
    if (!held_[i] && was) up_[i] = true;
}

void input_state::press(key k) {
    pad_last_ = false;
    set_key(k, true, true);
}

void input_state::release(key k) { set_key(k, true, false); }

// Reads the keyboard's own state rather than held_: Escape coming from pad B does not trigger
// free_cursor, which is bound to Escape by default.
bool input_state::control_held(bindings::control c) const {
    if (c >= bindings::mouse(0)) return get_mouse_button(c - bindings::mouse(0));
    return c >= 0 && keyboard_[size_t(c)];
}

bool input_state::control_down(bindings::control c) const {
    if (c >= bindings::mouse(0)) return get_mouse_button_down(c - bindings::mouse(0));
    return c >= 0 && keyboard_down_[size_t(c)];
}

bool input_state::action_held(action a, bool with_mouse) const {
    for (auto c : bound.of(a))
        if ((with_mouse || c < bindings::mouse(0)) && control_held(c)) return true;
    // The pad answers for back directly, whatever keys are bound to it, since the loop above sees
    // only keyboard and mouse.
    return a == action::back && (get_pad(pad_button::b) || get_pad(pad_button::back));
}

bool input_state::action_down(action a, bool with_mouse) const {
    for (auto c : bound.of(a))
        if ((with_mouse || c < bindings::mouse(0)) && control_down(c)) return true;
    return a == action::back && (get_pad_down(pad_button::b) || get_pad_down(pad_button::back));
}

// A rising count makes the pad the last used device. At zero the buttons are released through
// pad_release, so held ones leave their up marks and the pad's Escape is let go; going from two
// pads to one releases nothing.
void input_state::set_pads(int count) {
    const bool plugged = count > pads_;
    pads_ = std::max(0, count);
    if (plugged) pad_last_ = true;
    if (pads_ > 0) return;
    for (size_t b = 0; b < np; ++b) pad_release(static_cast<pad_button>(b));
    axes_.fill(0);
    pad_last_ = false;
}

void input_state::pad_press(pad_button b) {
    const size_t i = pidx(b);
    if (!pad_held_[i]) pad_down_[i] = true;
    pad_held_[i] = true;
    pad_last_ = true;
    // B and Back close what Escape closes, wherever the game reads the key itself.
    if (b == pad_button::b || b == pad_button::back)
        set_key(key::escape, false, get_pad(pad_button::b) || get_pad(pad_button::back));
}

void input_state::pad_release(pad_button b) {
    const size_t i = pidx(b);
    if (pad_held_[i]) pad_up_[i] = true;
    pad_held_[i] = false;
    // Runs after the held flag is cleared, so with B and Back both down, letting go of B keeps
    // Escape held until Back is released too.
    if (b == pad_button::b || b == pad_button::back)
        set_key(key::escape, false, get_pad(pad_button::b) || get_pad(pad_button::back));
}

void input_state::pad_move(pad_axis a, float value) {
    // Clamping would let a NaN through, and it would then fail every threshold test below.
    if (!std::isfinite(value)) value = 0;
    const bool trigger = a == pad_axis::left_trigger || a == pad_axis::right_trigger;
    value = std::clamp(value, trigger ? 0.f : -1.f, 1.f);
    axes_[static_cast<size_t>(a)] = value;
    // Smaller values are still stored, but a drifting stick does not take over from the keyboard
    // as the last used device.
    if (std::abs(value) > 0.5f) pad_last_ = true;
    // Past half way presses, back under a third releases: a stick resting near the edge of the
    // threshold does not chatter.
    auto edge = [&](pad_button b, float v) {
        // For example 0.6 presses, a fall to 0.4 changes nothing, and 0.3 releases.
        if (v > 0.5f && !get_pad(b)) pad_press(b);
        if (v < 0.33f && get_pad(b)) pad_release(b);
    };
    if (a == pad_axis::left_x) {
        // The axis is negated for the left side, so -0.8 presses left_stick_left and, in the same
        // call, releases left_stick_right if it was held.
        edge(pad_button::left_stick_left, -value);
        edge(pad_button::left_stick_right, value);
    } else if (a == pad_axis::right_trigger) {
        edge(pad_button::right_trigger, value);
    }
}

vec2 input_state::right_stick() const {
    vec2 v{pad(pad_axis::right_x), pad(pad_axis::right_y)};
    float len = std::sqrt(v.x * v.x + v.y * v.y);
    // Also keeps a centred stick, whose length is 0, from reaching the division below.
    if (len <= stick_dead_zone) return {0, 0};
    // Rescales so that output grows from 0 at the edge of the dead zone instead of jumping. With a
    // dead zone of 0.2, a length of 0.6 becomes 0.4 / 0.8 = 0.5; a corner at (1, 1) is capped at
    // length 1.
    float scaled = std::min(1.f, (len - stick_dead_zone) / (1.f - stick_dead_zone));
    return v * (scaled / len);
}

void input_state::move_mouse(vec2 position, vec2 delta) {
    mouse_position_ = position;
    // Several moves in one frame add up, until end_frame resets the sum.
    mouse_delta_ += delta;
    // Tests this one move, not the frame's sum, so a tiny jitter does not take over from the pad.
    if (std::abs(delta.x) + std::abs(delta.y) > 2) pad_last_ = false;
    if (mouse_as_touch && mouse_held_[0]) touch_move(0, position);
}

void input_state::mouse_button(int b, bool down) {
    if (b < 0 || b >= 3) return;
    if (down) pad_last_ = false;
    if (down && !mouse_held_[b]) mouse_down_[b] = true;
    if (!down && mouse_held_[b]) mouse_up_[b] = true;
    mouse_held_[b] = down;
    // The left button plays finger 0, placed where move_mouse last put the pointer.
    if (mouse_as_touch && b == 0) {
        if (down)
            touch_begin(0, mouse_position_);
        else
            touch_end(0, mouse_position_);
    }
}

void input_state::touch_begin(int id, vec2 p) {
    auto it = std::find_if(touches_.begin(), touches_.end(), [id](const touch& t) { return t.id == id; });
    // An id already in the list is restarted in place, so a finger that lifts and lands within one
    // frame does not appear twice.
    if (it != touches_.end()) {
        it->position = p;
        it->delta = {0, 0};
        it->phase = touch_phase::began;
        return;
    }
    touches_.push_back(touch{id, p, {0, 0}, touch_phase::began});
}

void input_state::touch_move(int id, vec2 p) {
    for (auto& t : touches_) {
        if (t.id != id) continue;
        // The delta is taken from the old position, so it has to come before the position is
        // overwritten.
        t.delta += p - t.position;
        t.position = p;
        // A new touch stays `began` until end_frame even if it moves, so the frame's readers do
        // not miss its start.
        if (t.phase != touch_phase::began) t.phase = touch_phase::moved;
    }
}

void input_state::touch_end(int id, vec2 p) {
    for (auto& t : touches_) {
        if (t.id != id) continue;
        t.delta += p - t.position;
        t.position = p;
        // The touch stays in the list so that this frame can see it end; end_frame removes it.
        t.phase = touch_phase::ended;
    }
}

void input_state::release_all() {
    for (size_t i = 0; i < n; ++i) {
        // Both sources have to be let go, as either one alone keeps the key held.
        set_key(static_cast<key>(i), true, false);
        set_key(static_cast<key>(i), false, false);
    }
    for (int b = 0; b < 3; ++b) mouse_button(b, false);
    for (size_t b = 0; b < np; ++b) pad_release(static_cast<pad_button>(b));
    axes_.fill(0);
    // Comes after the mouse release, which may have set touch 0 to `ended`; here it becomes
    // `cancelled` like the rest.
    for (auto& t : touches_) t.phase = touch_phase::cancelled;
    mouse_captured_ = false;
}

// Text that would pass the limit is dropped whole, not cut: with 4090 bytes waiting, 6 more fit
// and 10 more are all refused.
void input_state::type_text(const std::string& utf8) {
    // Typing is bounded per frame; anything beyond is a paste gone wrong, not a person.
    if (typed_.size() + utf8.size() <= 4096) typed_ += utf8;
}

// Clears what belongs to one frame and leaves held keys, buttons and axes alone.
void input_state::end_frame() {
    typed_.clear();
    down_.fill(false);
    up_.fill(false);
    keyboard_down_.fill(false);
    pad_down_.fill(false);
    pad_up_.fill(false);
    mouse_down_.fill(false);
    mouse_up_.fill(false);
    mouse_delta_ = {0, 0};
    // Must come before the loop below, which would turn finished touches into stationary ones that
    // never leave.
    touches_.erase(std::remove_if(touches_.begin(), touches_.end(),
                                  [](const touch& t) {
                                      return t.phase == touch_phase::ended || t.phase == touch_phase::cancelled;
                                  }),
                   touches_.end());
    for (auto& t : touches_) {
        t.delta = {0, 0};
        t.phase = touch_phase::stationary;
    }
}

}  // namespace engine
