#include "support/log.h"

#include <string_view>

namespace torvane {

void log::awake() {
    if (!claim_singleton<log>()) {
        engine::destroy(&obj());
        return;
    }
    obj().dont_destroy_on_load();
}

void log::post(const std::string& newmessage) {
    if (auto* l = ins()) l->entermessage(newmessage);
}

void log::entermessage(const std::string& newmessage) {
    // The text starts with a line break, so its first part is empty and the second is the oldest
    // line. Dropping oldest lines until no more than the kept number of parts remain keeps the
    // panel bounded even when callers write texts with line breaks of their own.
    size_t parts = 1;
    for (char c : message_)
        if (c == '\n') ++parts;
    if (parts > keptparts) {
        size_t drop = parts - keptparts;  // oldest lines to remove
        size_t pos = 0;                   // at the line break that starts the oldest line
        for (size_t i = 0; i < drop; ++i) pos = message_.find('\n', pos + 1);
        message_.erase(0, pos);
    }
    message_ += '\n';
    message_ += std::to_string(messagenumber_);
    message_ += "- ";
    message_ += newmessage;
    ++messagenumber_;
    if (auto* t = logtext.get()) t->set(message_);
}

bool log::panelopen() const {
    if (auto* p = logobject.get()) return p->active_self();
    return panelopen_;
}

void log::togglepanel() {
    panelopen_ = !panelopen();
    if (auto* p = logobject.get()) p->set_active(panelopen_);
}

void log::update() {
    auto& g = owner_game();
    const bool debug = g.device().debug;
    if (!debug && !logopen) return;
    const auto& in = g.input();
    bool began = false;
    int down = 0;
    for (const auto& t : in.touches()) {
        if (t.phase == engine::touch_phase::ended || t.phase == engine::touch_phase::cancelled) continue;
        ++down;
        if (t.phase == engine::touch_phase::began) began = true;
    }
    // Mouse button 1 is the right button.
    if ((began && down > 4) || (debug && in.get_mouse_button_down(1))) togglepanel();
}

}  // namespace torvane
