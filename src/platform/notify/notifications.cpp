/*
 * Holds a game's waiting reminders and passes each to a notifier once the game's clock reaches its
 * due time. The constructor hooks pump() into the game's frames and the destructor unhooks it.
 * Each pump first shows what is due, then moves the notifier's answers into outcomes_, where they
 * stay until take_outcomes() empties it.
 */
#include "notify/notifications.h"

#include <algorithm>

namespace engine {

namespace {

// Answers within show() itself, so the pump that shows a reminder also collects its outcome.
class silent_notifier : public notifier {
  public:
    explicit silent_notifier(std::string reason) : reason_(std::move(reason)) {}
    void show(const std::string& kind, const notification& n) override {
        outcomes_.push_back({kind, n, false, reason_});
    }
    std::vector<notification_outcome> poll() override { return std::exchange(outcomes_, {}); }

  private:
    std::string reason_;
    std::vector<notification_outcome> outcomes_;
};

}  // namespace

std::unique_ptr<notifier> make_silent_notifier(std::string reason) {
    return std::make_unique<silent_notifier>(std::move(reason));
}

notifications::notifications(game& g) : g_(g) {
    pump_id_ = g_.add_frame_pump([this] { pump(); });
}

notifications::~notifications() {
    // The pump holds a plain pointer to this object and must not outlive it.
    g_.remove_frame_pump(pump_id_);
}

notifications& notifications::of(game& g) {
    if (auto* n = g.service<notifications>()) return *n;
    auto* n = g.set_service(std::make_unique<notifications>(g));
    n->set_notifier(g.config().headless ? make_silent_notifier("headless")
                                        : make_desktop_notifier("Torvane"));
    return *n;
}

void notifications::schedule(const std::string& kind, double delay_seconds, notification n) {
    // Comes before the delay test, so a refused delay still drops the old entry and a kind never
    // waits twice.
    cancel(kind);
    // Written as a negated comparison so that a NaN delay is refused too.
    if (!(delay_seconds > 0)) return;
    waiting_.push_back({kind, g_.real_time() + delay_seconds, std::move(n)});
}

void notifications::cancel(const std::string& kind) {
    std::erase_if(waiting_, [&](const pending& p) { return p.kind == kind; });
}

const notifications::pending* notifications::find(const std::string& kind) const {
    for (auto& p : waiting_)
        if (p.kind == kind) return &p;
    return nullptr;
}

void notifications::set_notifier(std::unique_ptr<notifier> n) {
    // The old notifier is destroyed here, along with outcomes it had not yet handed over.
    notifier_ = std::move(n);
}

void notifications::pump() {
    // Without a notifier, due reminders stay in the list until one is set.
    if (!notifier_) return;
    const double now = g_.real_time();
    for (size_t i = 0; i < waiting_.size();) {
        if (waiting_[i].due <= now) {
            pending p = std::move(waiting_[i]);
            // Erasing moves the next entry into slot i, so i advances only in the other branch.
            waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
            notifier_->show(p.kind, p.n);
        } else {
            ++i;
        }
    }
    for (auto& o : notifier_->poll()) outcomes_.push_back(std::move(o));
}

std::vector<notification_outcome> notifications::take_outcomes() {
    return std::exchange(outcomes_, {});
}

}  // namespace engine
