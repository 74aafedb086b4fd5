// Controls: buttons (with a pressed sprite), toggles, sliders, and the event trigger through which
// a scene binds pointer events of any element to callbacks.
#pragma once

#include <string>

#include "ui/elements.h"

namespace engine::ui {

class selectable : public behaviour {
public:
    bool interactable = true;
    // The image whose sprite changes when pressed (the element's own image when null or gone).
    ref<image> target_graphic;

    // Interactable here and in every canvas group above.
    bool is_interactable() const;
    bool pressed() const { return pressed_; }
    void on_disable() override;

protected:
    image* target() const;
    bool pressed_ = false;
};

class button : public selectable, public pointer_down_handler, public pointer_up_handler, public pointer_click_handler {
public:
    engine::sprite normal_sprite;   // empty: the image's sprite at the first press
    engine::sprite pressed_sprite;  // empty: no sprite change
    event_list<> on_click;

    void on_pointer_down(const pointer_event& e) override;
    void on_pointer_up(const pointer_event& e) override;
    void on_pointer_click(const pointer_event& e) override;
    // What a click does (tests and the bot call it like a press).
    void click();

private:
    void show(bool pressed);
};

class toggle : public selectable, public pointer_click_handler {
public:
    // Shown (alpha 1) when on, hidden (alpha 0) when off.
    ref<graphic> checkmark;
    event_list<bool> on_value_changed;

    bool is_on() const { return is_on_; }
    void set_is_on(bool on, bool notify = true);
    void start() override { apply(); }
    void on_pointer_click(const pointer_event& e) override;

private:
    void apply();
    bool is_on_ = true;
};

// A horizontal slider from left (min) to right (max), set by pressing or dragging on it.
class slider : public selectable, public pointer_down_handler, public drag_handler, public begin_drag_handler {
public:
    float min_value = 0, max_value = 1;
    bool whole_numbers = false;
    rect_transform* fill_rect = nullptr;    // anchored to the value along x
    rect_transform* handle_rect = nullptr;  // its anchor follows the value
    event_list<float> on_value_changed;

    float value() const { return value_; }
    void set_value(float v, bool notify = true);
    float normalized_value() const;
    void start() override { apply(); }
    void on_pointer_down(const pointer_event& e) override;
    void on_begin_drag(const pointer_event& e) override { (void)e; }
    void on_drag(const pointer_event& e) override;

private:
    void set_from_pointer(vec2 pixel);
    void apply();
    float value_ = 0;
};

// A one-line text field: a press gives it the keyboard (and takes it from any other field), typed
// text goes in, backspace takes the last character out, enter submits. It never holds control
// characters, nor more than `character_limit` characters (0: no limit).
class input_field : public selectable, public pointer_click_handler {
public:
    text* text_component = nullptr;  // shows the value (or dots for a password)
    text* placeholder = nullptr;     // shown while the value is empty
    int character_limit = 0;
    bool password = false;
    event_list<const std::string&> on_submit;

    const std::string& value() const { return value_; }
    void set_value(const std::string& v);
    bool focused() const { return focused_; }
    void focus();
    void blur() { focused_ = false; apply(); }
    // Takes typed text as the keyboard would deliver it (tests and the window both come here).
    void type(const std::string& utf8);
    void backspace();

    void start() override { apply(); }
    void update() override;
    void on_disable() override;
    void on_pointer_click(const pointer_event& e) override;

    // The number of characters (code points) of a UTF-8 text.
    static size_t length(const std::string& utf8);

private:
    void apply();
    std::string value_;
    bool focused_ = false;
    double focused_at_ = 0;
};

// Binds pointer events of its element to callbacks (the scenes' authored press events).
class event_trigger : public behaviour,
                      public pointer_down_handler,
                      public pointer_up_handler,
                      public pointer_click_handler,
                      public begin_drag_handler,
                      public drag_handler,
                      public end_drag_handler {
public:
    event_list<const pointer_event&> pointer_down, pointer_up, click, begin_drag, drag, end_drag;

    void on_pointer_down(const pointer_event& e) override { pointer_down.invoke(e); }
    void on_pointer_up(const pointer_event& e) override { pointer_up.invoke(e); }
    void on_pointer_click(const pointer_event& e) override { click.invoke(e); }
    void on_begin_drag(const pointer_event& e) override { begin_drag.invoke(e); }
    void on_drag(const pointer_event& e) override { drag.invoke(e); }
    void on_end_drag(const pointer_event& e) override { end_drag.invoke(e); }
};

}  // namespace engine::ui
