// Game controllers through SDL's game-controller layer: every pad that is plugged in (now or later)
// is opened, one taken out is closed, and their buttons and sticks go into the game's input. The
// D-pad moves the UI's focus among its buttons and A presses the focused one. The window owns one and
// hands it its controller events; a program without a window may pump SDL's queue through it alone.
#pragma once

#include <unordered_map>

union SDL_Event;
struct _SDL_GameController;

namespace engine {

class game;

class gamepads {
public:
    explicit gamepads(game& g);
    ~gamepads();
    gamepads(const gamepads&) = delete;
    gamepads& operator=(const gamepads&) = delete;

    // SDL's game-controller layer started (without it no pad is ever seen).
    bool ready() const { return ready_; }
    int count() const { return static_cast<int>(open_.size()); }
    // Takes one event; true when it was a controller's.
    bool handle(const SDL_Event& e);
    // Without a window: reads SDL's whole queue and takes the controllers' events.
    void pump();

private:
    void add(int device_index);
    void remove(int instance_id);
    game& game_;
    bool ready_ = false;
    std::unordered_map<int, _SDL_GameController*> open_;
};

}  // namespace engine
