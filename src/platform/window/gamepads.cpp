/*
 * Turns SDL's controller events into presses, releases and axis moves on the game's input. Open
 * pads are kept by SDL instance id, and events from a pad not in that map are swallowed. No pad id
 * is passed on, so several pads drive the same controls together. Whenever a pad is opened or
 * closed, the new count goes to the input.
 */
#include "window/gamepads.h"

#include <SDL.h>

#include <algorithm>

#include "engine/game.h"
#include "ui/ui_system.h"

namespace engine {

namespace {

// Writes `out` only when it returns true. The caller passes an uninitialised variable, so it must
// check the result first. Buttons not listed here are dropped.
bool map_button(int b, pad_button& out) {
    switch (b) {
        case SDL_CONTROLLER_BUTTON_A: out = pad_button::a; return true;
        case SDL_CONTROLLER_BUTTON_B: out = pad_button::b; return true;
        case SDL_CONTROLLER_BUTTON_X: out = pad_button::x; return true;
        case SDL_CONTROLLER_BUTTON_Y: out = pad_button::y; return true;
        case SDL_CONTROLLER_BUTTON_BACK: out = pad_button::back; return true;
        case SDL_CONTROLLER_BUTTON_START: out = pad_button::start; return true;
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: out = pad_button::left_shoulder; return true;
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: out = pad_button::right_shoulder; return true;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: out = pad_button::dpad_up; return true;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: out = pad_button::dpad_down; return true;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: out = pad_button::dpad_left; return true;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: out = pad_button::dpad_right; return true;
        default: return false;
    }
}

bool map_axis(int a, pad_axis& out) {
    switch (a) {
        case SDL_CONTROLLER_AXIS_LEFTX: out = pad_axis::left_x; return true;
        case SDL_CONTROLLER_AXIS_LEFTY: out = pad_axis::left_y; return true;
        case SDL_CONTROLLER_AXIS_RIGHTX: out = pad_axis::right_x; return true;
        case SDL_CONTROLLER_AXIS_RIGHTY: out = pad_axis::right_y; return true;
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT: out = pad_axis::left_trigger; return true;
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: out = pad_axis::right_trigger; return true;
        default: return false;
    }
}

}  // namespace

gamepads::gamepads(game& g) : game_(g) {
    // SDL counts subsystem starts, so the destructor gives back this one only if it succeeded.
    ready_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    if (!ready_) return;
    // Pads already plugged in are announced as added by SDL's first pump; opening them here as
    // well is harmless (add() skips one already open).
    for (int i = 0; i < SDL_NumJoysticks(); ++i) add(i);
}

// Pads are closed while the subsystem still runs, since quitting it first would leave dead
// handles. The game is held by reference and must outlive this object.
gamepads::~gamepads() {
    for (auto& [id, c] : open_) SDL_GameControllerClose(c);
    open_.clear();
    if (ready_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    game_.input().set_pads(0);
}

void gamepads::add(int index) {
    if (!SDL_IsGameController(index)) return;
    // A device index shifts as devices come and go, whereas the instance id stays with one
    // connection. The added event carries an index, but the removed, button and axis events carry
    // the id, so the map is keyed by id.
    const int id = SDL_JoystickGetDeviceInstanceID(index);
    if (id < 0 || open_.count(id)) return;
    SDL_GameController* c = SDL_GameControllerOpen(index);
    if (!c) return;
    open_[id] = c;
    game_.input().set_pads(count());
}

void gamepads::remove(int id) {
    auto it = open_.find(id);
    if (it == open_.end()) return;
    SDL_GameControllerClose(it->second);
    open_.erase(it);
    // The last pad out drops whatever it held: no step or turn stays on.
    game_.input().set_pads(count());
}

// Returns true even for a controller event it ignores, so that the window stops there and does not
// look at it again.
bool gamepads::handle(const SDL_Event& e) {
    auto& in = game_.input();
    switch (e.type) {
        case SDL_CONTROLLERDEVICEADDED: add(e.cdevice.which); return true;
        case SDL_CONTROLLERDEVICEREMOVED: remove(e.cdevice.which); return true;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            if (!open_.count(e.cbutton.which)) return true;
            pad_button b;
            if (!map_button(e.cbutton.button, b)) return true;
            const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
            if (!down) {
                // Releases skip the UI. After a focused button has taken the A press, the input
                // still gets a release that had no press before it.
                in.pad_release(b);
                return true;
            }
            auto& ui = ui::ui_system::of(game_);
            // A on a focused button is that button's press alone: it throws nothing in a duel.
            if (b == pad_button::a && ui.press_focus()) return true;
            // A D-pad press reaches the game's input as well as moving the focus; up is positive
            // y.
            in.pad_press(b);
            switch (b) {
                case pad_button::dpad_up: ui.move_focus({0, 1}); break;
                case pad_button::dpad_down: ui.move_focus({0, -1}); break;
                case pad_button::dpad_left: ui.move_focus({-1, 0}); break;
                case pad_button::dpad_right: ui.move_focus({1, 0}); break;
                default: break;
            }
            return true;
        }
        case SDL_CONTROLLERAXISMOTION: {
            if (!open_.count(e.caxis.which)) return true;
            pad_axis a;
            if (!map_axis(e.caxis.axis, a)) return true;
            // SDL's axis range is -32768 to 32767. Dividing gives exactly 1 at the top but about
            // -1.00003 at the bottom, hence the clamp to -1. No dead zone is applied here.
            in.pad_move(a, std::max(-1.f, float(e.caxis.value) / 32767.f));
            return true;
        }
        default: return false;
    }
}

// Events that handle() declines are lost, so this must not run beside a window that reads the same
// queue.
void gamepads::pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(e);
}

}  // namespace engine
