// libnotify's calls block on the session bus, so they run on a thread of their own; the game's
// thread only queues and collects.
#include <libnotify/notify.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "notify/notifications.h"

namespace engine {

namespace {

// One notification_outcome carries a job all the way: show() queues it undelivered, the worker
// fills in the result, and poll() hands it back. mutex_ guards jobs_, done_ and stopping_.
class desktop_notifier : public notifier {
  public:
    explicit desktop_notifier(std::string application) : application_(std::move(application)) {
        // Started in the body, when the mutex, the condition and the queues are already
        // constructed, because run() uses them at once.
        thread_ = std::thread([this] { run(); });
    }
    ~desktop_notifier() override {
        {
            // Setting the flag under the mutex keeps the worker from missing it between testing
            // its condition and falling asleep.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // The members must outlive the worker, so this waits for it, including a delivery that is
        // still in progress.
        thread_.join();
    }

    void show(const std::string& kind, const notification& n) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back({kind, n, false, {}});
        }
        wake_.notify_all();
    }

    std::vector<notification_outcome> poll() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(done_, {});
    }

  private:
    void run() {
        bool initialised = false;
        for (;;) {
            notification_outcome job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                // Stopping is tested before the queue, so jobs still waiting at shutdown are
                // dropped without an outcome.
                if (stopping_) break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs without the lock; otherwise show() and poll() would block the game's thread for
            // as long as the bus takes.
            deliver(job, initialised);
            std::lock_guard<std::mutex> lock(mutex_);
            done_.push_back(std::move(job));
        }
        // The library is closed on the thread that opened it, and only if opening succeeded.
        if (initialised) notify_uninit();
    }

    void deliver(notification_outcome& job, bool& initialised) const {
        // Without a bus address GLib would try to start a bus of its own through X11; a machine
        // without a session has nobody to show a notification to.
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus || !*bus) {
            job.why = "no session bus";
            return;
        }
        // The library starts with the first job that finds a bus. The flag stays false after a
        // failure, so the next job tries again.
        if (!initialised && !(initialised = notify_init(application_.c_str()))) {
            job.why = "the notification library did not start";
            return;
        }
        NotifyNotification* n =
            notify_notification_new(job.shown.title.c_str(), job.shown.text.c_str(), "mail-message-new");
        notify_notification_set_urgency(n, NOTIFY_URGENCY_NORMAL);
        if (job.shown.sound) {
            notify_notification_set_hint(n, "sound-name", g_variant_new_string("message-new-instant"));
        } else {
            notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
        }
        GError* error = nullptr;
        if (notify_notification_show(n, &error)) {
            job.delivered = true;
        } else {
            // The message is copied into the job here, because the error that owns it is freed
            // just below.
            job.why = error && error->message ? error->message : "the notification service refused it";
        }
        if (error) g_error_free(error);
        g_object_unref(G_OBJECT(n));
    }

    std::string application_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<notification_outcome> jobs_;
    std::vector<notification_outcome> done_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<notifier> make_desktop_notifier(const std::string& application) {
    return std::make_unique<desktop_notifier>(application);
}

}  // namespace engine
