// The desktop notifier against a real session bus: a private dbus-daemon and, on it, a small
// notification service of the test's own (the org.freedesktop.Notifications interface a desktop's
// notification daemon offers). What libnotify sends is what the service receives.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notify/notifications.h"

// POSIX leaves this declaration to the program. posix_spawnp takes the environment as an argument,
// and the daemon is given the test's own.
extern char** environ;

namespace {

// GDBus checks incoming calls against these signatures before they reach the handler. The argument
// types of Notify must therefore agree with the format string that unpacks them in call().
const char* introspection = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

// Holds copies of the strings, because those unpacked from a message live only as long as the
// message does.
struct received {
    std::string application, icon, title, text, sound;
};

// A dbus-daemon of its own with a notification service on it, run on a thread of its own.
class sessionbus {
  public:
    // Starts the daemon, reads its address from a pipe, then starts the service thread and waits
    // for it to own its name. Any step that fails returns early and leaves ready() false, which
    // the test takes as a reason to skip.
    sessionbus() {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The daemon's standard output becomes the write end of the pipe, where the print-address
        // option sends the address.
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        const int rc = posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent must give up its own write end. Otherwise the read below would never see the
        // end of the stream if the daemon died before printing.
        close(out[1]);
        if (rc != 0) {
            // Keeps the destructor from signalling or waiting for a process that was never
            // started.
            pid_ = -1;
            close(out[0]);
            return;
        }
        // Reads byte by byte up to the newline. The daemon keeps running, so waiting for the end
        // of the stream would block.
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
        close(out[0]);
        if (address_.empty()) return;
        // A context of its own keeps the service's events off the default context, so they are
        // handled on the service thread.
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] { serve(); });
        // Waits at most about 2 s, 1000 rounds of 2 ms, until the service can be reached by name.
        for (int i = 0; i < 1000 && !owned_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The loop and its context are released only after the join, since the thread uses both until
    // it ends. The service has closed its connection by then, so the daemon goes last.
    ~sessionbus() {
        if (loop_) {
            g_main_loop_quit(loop_);
            thread_.join();
            g_main_loop_unref(loop_);
            g_main_context_unref(context_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Collects the ended child so that it does not stay behind as a zombie.
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return owned_; }
    const std::string& address() const { return address_; }
    // Returns a copy made under the lock, as the service thread may still be adding entries.
    std::vector<received> notifications() {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }

  private:
    void serve() {
        // Must come before the object is registered: GDBus delivers the method calls to the
        // context that is the thread's default at that moment.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        // The message bus flag makes GDBus greet the bus on connecting, which a bus requires
        // before it takes other calls such as RequestName.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
            static const GDBusInterfaceVTable vtable{&sessionbus::call, nullptr, nullptr, {}};
            // The object is exported before the name is requested, so a client that finds the name
            // also finds the object behind it.
            g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            GVariant* r = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                -1, nullptr, nullptr);
            if (r) {
                g_variant_unref(r);
                owned_ = true;
            }
            // Blocks here until the destructor quits the loop, and the cleanup below then runs on
            // this same thread.
            g_main_loop_run(loop_);
            g_dbus_node_info_unref(node);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        } else if (error) {
            g_error_free(error);
        }
        g_main_context_pop_thread_default(context_);
    }

    // Runs on the service thread. The object arrives as user data because GDBus calls a plain
    // function.
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<sessionbus*>(self);
        const std::string m = method;
        if (m == "Notify") {
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            GVariant *actions, *hints;
            gint32 timeout;
            // The "&s" parts borrow their text from the message, while the "@" parts hand over
            // references that have to be released below.
            g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                          &actions, &hints, &timeout);
            received r{app, icon, summary, body, {}};
            const gchar* sound = nullptr;
            // The sound name is borrowed from the hints, so it is copied before they are released.
            // Without the hint the field stays empty.
            if (g_variant_lookup(hints, "sound-name", "&s", &sound)) r.sound = sound;
            g_variant_unref(actions);
            g_variant_unref(hints);
            {
                // The entry is stored before the reply goes out. A client that has its answer can
                // therefore rely on the notification being in the list.
                std::lock_guard<std::mutex> lock(me->mutex_);
                me->got_.push_back(r);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
        } else if (m == "GetCapabilities") {
            const gchar* caps[] = {"body", "sound", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", "test", "torvane", "1", "1.2"));
        } else {
            // CloseNotification is the one declared method left, and it returns no values.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    pid_t pid_ = -1;
    std::string address_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    // Set by the service thread and polled by the constructor without the mutex, hence atomic.
    std::atomic<bool> owned_{false};
    std::mutex mutex_;
    std::vector<received> got_;
};

TEST(desktopnotifier,
     a_reminder_reaches_the_session_buss_notification_service_with_its_title_text_and_sound) {
    sessionbus bus;
    if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon to start";
    const char* had = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    const std::string saved = had ? had : "";
    // Set before the notifier is made, since the session bus is found through this variable when
    // the client connects.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    {
        auto n = engine::make_desktop_notifier("Torvane");
        n->show("freechest", {"Torvane", "Free chest is ready for collection.", {1, 1, 1, 1}, true});
        std::vector<engine::notification_outcome> got;
        // Delivery is reported through poll(), so the test asks for up to about 5 s, 2500 rounds
        // of 2 ms, and stops at the first outcome.
        for (int i = 0; i < 2500 && got.empty(); ++i) {
            got = n->poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].delivered) << got[0].why;
    }
    // A variable that was unset is removed again and not left behind as an empty string, which
    // clients could treat differently.
    if (had) {
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    auto shown = bus.notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].application, "Torvane");
    EXPECT_EQ(shown[0].title, "Torvane");
    EXPECT_EQ(shown[0].text, "Free chest is ready for collection.");
    EXPECT_EQ(shown[0].sound, "message-new-instant");
    // The icon only has to be present, and its value is left open.
    EXPECT_FALSE(shown[0].icon.empty());
}

}  // namespace
