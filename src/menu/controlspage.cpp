/*
 * Rebinds the player's actions through a small state machine. `listen` arms the page for one
 * action, `update` then polls for the first usable press, and `bind` offers it to the live input
 * table, which may refuse it. An accepted change works at once and is then written out by `save`,
 * whose outcome goes to the status line. At most one action waits at a time, and closing the page
 * disarms it.
 */
#include "menu/controlspage.h"

#include <algorithm>
#include <cctype>

#include "engine/game.h"
#include "services/backend/settings.h"
#include "ui/controls.h"
#include "ui/elements.h"

namespace torvane {

std::string controlspage::title(engine::action a) {
    switch (a) {
        case engine::action::step_left: return "STEP LEFT";
        case engine::action::step_right: return "STEP RIGHT";
        case engine::action::throw_knife: return "THROW";
        case engine::action::free_cursor: return "FREE THE CURSOR";
        case engine::action::back: return "BACK";
        default: return "";
    }
}

void controlspage::awake() { claim_singleton<controlspage>(); }

void controlspage::on_enable() {
    listening_ = false;
    say("");
    refresh();
}

void controlspage::refresh() {
    auto& b = owner_game().input().bound;
    for (auto& r : rows)
        if (r.keystext) r.keystext->value = listening_ && r.what == waiting_ ? "PRESS A KEY" : b.shown(r.what);
}

void controlspage::say(const std::string& words) {
    if (status) status->value = words;
}

// Calling this while another row is waiting simply moves the wait to the new action; the refresh
// puts the old row's keys back.
void controlspage::listen(engine::action a) {
    listening_ = true;
    fresh_ = true;
    waiting_ = a;
    say("PRESS THE NEW KEY FOR " + title(a) + "  (ESC LEAVES IT)");
    refresh();
}

void controlspage::cancel() {
    // Without this return, a cancel with nothing waiting would wipe the last message, such as the
    // result of a save.
    if (!listening_) return;
    listening_ = false;
    say("");
    refresh();
}

void controlspage::resettodefaults() {
    listening_ = false;
    owner_game().input().bound = engine::bindings::defaults();
    save();
    refresh();
}

void controlspage::bind(engine::bindings::control c) {
    auto& b = owner_game().input().bound;
    // Cleared before the outcome is known, so on a refusal the refresh shows the row's old keys
    // instead of the prompt.
    listening_ = false;
    if (auto refused = b.set(waiting_, {c})) {
        // Nothing changes; the player reads why.
        std::string words = "REFUSED: " + *refused;
        // The cast to unsigned char is required: `std::toupper` is undefined for negative values
        // other than EOF, which a plain char can hold.
        for (auto& ch : words) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (auto& ch : words)
            if (ch == '_') ch = ' ';
        say(words);
        refresh();
        return;
    }
    save();
    refresh();
}

void controlspage::save() {
    auto* s = owner_game().service<services::settings>();
    auto table = owner_game().input().bound.table();
    // The live table has already changed, so the new keys work until the game ends even without a
    // file.
    if (!s || s->path.empty()) {
        say("SET FOR THIS SESSION (NO SETTINGS FILE)");
        return;
    }
    s->bindings = table;
    std::string error;
    if (services::save_bindings(s->path, table, &error))
        say("SAVED");
    else
        say("NOT SAVED: " + error);
}

void controlspage::update() {
    if (!listening_) return;
    // The click that opened the listening may fall in this very frame: it is not the new key.
    if (fresh_) {
        fresh_ = false;
        return;
    }
    auto& in = owner_game().input();
    // Escape and the back keys leave (the menu closes the page on them); F11 stays the full screen.
    auto reserved = [&](engine::key k) {
        if (k == engine::key::escape || k == engine::key::f11) return true;
        auto& back = in.bound.of(engine::action::back);
        return std::find(back.begin(), back.end(), engine::bindings::of(k)) != back.end();
    };
    for (int k = 0; k < static_cast<int>(engine::key::count); ++k) {
        auto key = static_cast<engine::key>(k);
        // A reserved key is passed over without ending the wait. Keys are tried before mouse
        // buttons, and the first match ends the search, so one press is bound per listening.
        if (in.get_key_down(key) && !reserved(key)) {
            bind(engine::bindings::of(key));
            return;
        }
    }
    for (int m = 0; m < 3; ++m)
        if (in.get_mouse_button_down(m)) {
            bind(engine::bindings::mouse(m));
            return;
        }
}

}  // namespace torvane
