// Pointer events of the UI: a pointer is the mouse (id -1), or a finger (its id; the mouse acting as
// a finger is 0). Components receive them by implementing the handler interfaces below; the
// ui_system finds the handler on the element under the pointer or its nearest parent that has one.
#pragma once

#include <functional>
#include <vector>

#include "engine/math.h"

namespace engine {
class object;
}

namespace engine::ui {

struct pointer_event {
    int pointer_id = -1;
    vec2 position{0};        // pixels, origin bottom left
    vec2 delta{0};           // since the previous event of this pointer
    vec2 press_position{0};  // where it went down
    object* pressed = nullptr;  // the object that received the down event
    bool dragging = false;
};

class pointer_down_handler {
public:
    virtual void on_pointer_down(const pointer_event& e) = 0;

protected:
    virtual ~pointer_down_handler() = default;
};
class pointer_up_handler {
public:
    virtual void on_pointer_up(const pointer_event& e) = 0;

protected:
    virtual ~pointer_up_handler() = default;
};
class pointer_click_handler {
public:
    virtual void on_pointer_click(const pointer_event& e) = 0;

protected:
    virtual ~pointer_click_handler() = default;
};
class begin_drag_handler {
public:
    virtual void on_begin_drag(const pointer_event& e) = 0;

protected:
    virtual ~begin_drag_handler() = default;
};
class drag_handler {
public:
    virtual void on_drag(const pointer_event& e) = 0;

protected:
    virtual ~drag_handler() = default;
};
class end_drag_handler {
public:
    virtual void on_end_drag(const pointer_event& e) = 0;

protected:
    virtual ~end_drag_handler() = default;
};

// A list of callbacks, invoked in the order added (button clicks, value changes, authored events).
template <class... A>
class event_list {
public:
    void add(std::function<void(A...)> fn) { fns_.push_back(std::move(fn)); }
    void clear() { fns_.clear(); }
    size_t size() const { return fns_.size(); }
    void invoke(A... args) const {
        // A callback may add to the list (or destroy its owner): call a copy.
        auto fns = fns_;
        for (auto& f : fns)
            if (f) f(args...);
    }

private:
    std::vector<std::function<void(A...)>> fns_;
};

}  // namespace engine::ui
