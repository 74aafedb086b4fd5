// The social network's sign-in as a panel of the menu: name and password, sign in or sign up, or
// cancel. The social client asks for it when a sign-in needs the player's word; the panel answers
// once per opening.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/game.h"
#include "engine/object.h"
#include "services/social_api.h"
#include "ui/controls.h"
#include "ui/elements.h"

namespace torvane {

class signinpanel : public engine::behaviour, public engine::singleton<signinpanel> {
  public:
    using reply = std::function<void(std::optional<services::social_credentials>)>;

    engine::object* panel = nullptr;
    engine::ui::input_field* nameinput = nullptr;
    engine::ui::input_field* passwordinput = nullptr;
    engine::ui::text* errortext = nullptr;

    // Shows the panel; the player's answer goes to `answer`. An earlier opening still waiting is
    // answered as cancelled.
    void open(reply answer);
    // The next opening shows why the last sign-in failed.
    void failed(const std::string& why) { failure_ = why; }
    void signin();
    void signup();
    void cancel();
    bool waiting() const { return static_cast<bool>(answer_); }

    void awake() override;
    void on_destroy() override;

  private:
    void finish(std::optional<services::social_credentials> c);
    reply answer_;
    std::string failure_;
};

}  // namespace torvane
