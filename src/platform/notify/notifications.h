// Local reminders: a notification scheduled after a delay, one per kind (scheduling a kind again
// replaces the one waiting), delivered by the game's clock while the game runs. Delivery goes to a
// notifier: the desktop's notification service, or a silent one that only reports what it would
// have shown (headless games, machines without a session bus). Outcomes come back on the game's
// thread through `take_outcomes()`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/math.h"

namespace engine {

struct notification {
    std::string title, text;
    vec4 color{1, 1, 1, 1};
    bool sound = true;
};

struct notification_outcome {
    std::string kind;
    notification shown;
    bool delivered = false;
    std::string why;  // when not delivered
};

// Shows notifications now. Answers may come from another thread; `poll` hands them over.
class notifier {
  public:
    virtual ~notifier() = default;
    virtual void show(const std::string& kind, const notification& n) = 0;
    virtual std::vector<notification_outcome> poll() = 0;
};

// Reports every notification as not delivered, with `reason`.
std::unique_ptr<notifier> make_silent_notifier(std::string reason);
// The desktop's notification service through libnotify, on a thread of its own (the session bus
// may be slow to answer). Without a session bus address it does not try, and says so.
std::unique_ptr<notifier> make_desktop_notifier(const std::string& application);

class notifications {
  public:
    struct pending {
        std::string kind;
        double due;  // on the game's clock
        notification n;
    };

    explicit notifications(game& g);
    ~notifications();
    notifications(const notifications&) = delete;
    notifications& operator=(const notifications&) = delete;

    // The game's reminders; created on first use with the desktop notifier for a game with a
    // window and the silent one for a headless game.
    static notifications& of(game& g);

    // Replaces a waiting notification of `kind`. A delay of zero or less schedules nothing and
    // drops the one waiting: what it announced is already there.
    void schedule(const std::string& kind, double delay_seconds, notification n);
    void cancel(const std::string& kind);
    const std::vector<pending>& waiting() const { return waiting_; }
    const pending* find(const std::string& kind) const;

    void set_notifier(std::unique_ptr<notifier> n);
    // What the notifier made of the notifications that fell due, oldest first; taken once.
    std::vector<notification_outcome> take_outcomes();

  private:
    void pump();

    game& g_;
    int pump_id_ = 0;
    std::unique_ptr<notifier> notifier_;
    std::vector<pending> waiting_;
    std::vector<notification_outcome> outcomes_;
};

}  // namespace engine
