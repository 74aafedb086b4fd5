// A game controller for tests: SDL's virtual joystick with the standard controller layout (button i
// is SDL_GameControllerButton i, axis i is SDL_GameControllerAxis i), a real SDL device that SDL's
// game-controller layer opens and maps like a plugged-in pad.
#pragma once

#include <SDL.h>

namespace test_pad {

class virtual_pad {
public:
    // Plugs the pad in (SDL's joystick layer must be up: a window or engine::gamepads starts it).
    bool plug() {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "Torvane test pad";
        int index = SDL_JoystickAttachVirtualEx(&d);
        if (index < 0) return false;
        joy_ = SDL_JoystickOpen(index);
        if (!joy_) return false;
        id_ = SDL_JoystickInstanceID(joy_);
        return true;
    }
    void unplug() {
        if (!joy_) return;
        SDL_JoystickClose(joy_);
        joy_ = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id_) SDL_JoystickDetachVirtual(i);
    }
    ~virtual_pad() { unplug(); }
    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joy_, b, down ? 1 : 0); }
    // -1..1 for sticks (y positive toward the player), 0..1 for triggers.
    void axis(SDL_GameControllerAxis a, float v) {
        SDL_JoystickSetVirtualAxis(joy_, a, static_cast<Sint16>(v * 32767.f));
    }
    const char* error() const { return SDL_GetError(); }

private:
    SDL_Joystick* joy_ = nullptr;
    SDL_JoystickID id_ = -1;
};

}  // namespace test_pad
