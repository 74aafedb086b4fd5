/*
 * Runs the sign-in panel around one stored reply: while answer_ is set, an opening is waiting.
 * Signing in or up, cancelling, reopening and destruction all end in finish, which answers that
 * reply once.
 */
#include "menu/signinpanel.h"

namespace torvane {

void signinpanel::awake() {
    claim_singleton<signinpanel>();
}

void signinpanel::on_destroy() {
    // The menu goes while the panel waits: the sign-in ends as cancelled, not never.
    finish(std::nullopt);
}

void signinpanel::open(reply answer) {
    // Must come before the new reply is stored, or the new caller would be the one cancelled.
    finish(std::nullopt);
    answer_ = std::move(answer);
    if (errortext) {
        errortext->set_enabled(!failure_.empty());
        if (!failure_.empty()) errortext->set("SIGN-IN FAILED: " + failure_);
    }
    failure_.clear();
    if (passwordinput) passwordinput->set_value("");
    if (panel) panel->set_active(true);
    if (nameinput) nameinput->focus();
}

void signinpanel::finish(std::optional<services::social_credentials> c) {
    if (!answer_) return;
    // The reply is taken out and the panel hidden before the call, so a reply that opens the panel
    // again keeps its new answer and a visible panel.
    auto a = std::move(answer_);
    answer_ = nullptr;
    if (panel) panel->set_active(false);
    a(std::move(c));
}

void signinpanel::signin() {
    if (!answer_) return;
    // A missing field counts as an empty one; the opening goes on waiting.
    if (!nameinput || !passwordinput || nameinput->value().empty() || passwordinput->value().empty()) {
        if (errortext) {
            errortext->set("ENTER A NAME AND A PASSWORD");
            errortext->set_enabled(true);
        }
        return;
    }
    finish(services::social_credentials{nameinput->value(), passwordinput->value(), false});
}

void signinpanel::signup() {
    if (!answer_) return;
    if (!nameinput || !passwordinput || nameinput->value().empty() || passwordinput->value().empty()) {
        if (errortext) {
            errortext->set("ENTER A NAME AND A PASSWORD");
            errortext->set_enabled(true);
        }
        return;
    }
    finish(services::social_credentials{nameinput->value(), passwordinput->value(), true});
}

void signinpanel::cancel() {
    finish(std::nullopt);
}

}  // namespace torvane
