#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "audio/audio.h"
#include "bot/bot.h"
#include "embedded.h"
#include "engine/clock.h"
#include "engine/game.h"
#include "options.h"
#include "scenes/rangescenes.h"
#include "services/backend/settings.h"
#include "support/log.h"
#include "record_mode.h"
#include "road_hooks.h"
#include "recording/video_recorder.h"
#include "window_mode.h"

namespace {

std::atomic<bool> stop_requested{false};

void on_signal(int) {
    stop_requested = true;
}

// SDL would fall back to an invisible off-screen surface drawn in software; with nobody to see
// it, the game is better off headless.
bool display_available() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Frames on the real clock at the device's frame rate until a bound, a quit or a signal.
int run_headless(engine::game& g, const app::client_options& o) {
    using steady = std::chrono::steady_clock;
    const auto begin = steady::now();
    auto next = begin;
    for (long n = 0;; ++n) {
        if (stop_requested || g.device().quit_requested) break;
        if (o.frames >= 0 && n >= o.frames) break;
        if (o.seconds >= 0 && std::chrono::duration<double>(steady::now() - begin).count() >= o.seconds)
            break;
        g.frame();
        int rate = g.device().target_frame_rate > 0 ? g.device().target_frame_rate : 60;
        next += std::chrono::microseconds(1000000 / rate);
        auto now = steady::now();
        if (next > now)
            std::this_thread::sleep_until(next);
        else
            next = now;  // behind: do not race to catch up
    }
    return 0;
}

// Echoes the lines the game writes to its log panel, each once, with a prefix naming the game.
void echo_log(engine::game& g, const std::string& prefix) {
    auto seen = std::make_shared<int>(0);
    g.add_frame_pump([&g, prefix, seen] {
        engine::game::scope s(g);
        auto* l = torvane::log::ins();
        if (!l || l->messagenumber() - 1 <= *seen) return;
        // The panel keeps its last lines as "\n<number>- <text>".
        const std::string& m = l->message();
        for (size_t pos = m.find('\n'); pos != std::string::npos; pos = m.find('\n', pos + 1)) {
            size_t dash = m.find("- ", pos);
            if (dash == std::string::npos) break;
            int number = std::atoi(m.c_str() + pos + 1);
            size_t next = m.find('\n', pos + 1);
            if (number > *seen) {
                std::cerr << prefix
                          << m.substr(dash + 2,
                                      next == std::string::npos ? std::string::npos : next - dash - 2)
                          << "\n";
                *seen = number;
            }
        }
    });
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build's leak report leaves out what the system's D-Bus library (opened by SDL for
// the desktop session) keeps for the process's life and never frees: it is not this program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

int main(int argc, char** argv) {
    // In every mode: a server that closes a connection while the client writes to it is an error
    // of that request, never the end of the game.
    std::signal(SIGPIPE, SIG_IGN);
    auto parsed = app::parse_client_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok()) {
        std::cerr << "torvane: " << parsed.error << "\n" << app::client_usage();
        return 2;
    }
    const auto& o = parsed.options;
    if (o.help) {
        std::cout << app::client_usage();
        return 0;
    }
    if (o.version) {
        std::cout << "torvane " << TORVANE_VERSION << "\n";
        return 0;
    }

    std::error_code ec;
    std::filesystem::create_directories(o.data_dir, ec);
    if (ec) {
        std::cerr << "torvane: cannot create the data folder " << o.data_dir << ": " << ec.message() << "\n";
        return 1;
    }
    std::string settings_error;
    std::string settings_path =
        o.settings.empty() ? (std::filesystem::path(o.data_dir) / "settings.json").string() : o.settings;
    services::settings_file settings_found = services::settings_file::absent;
    services::settings settings = services::load_settings(settings_path, &settings_error, &settings_found);
    // A settings file named on the command line must be there and readable; the default one is
    // optional, and one that cannot be read leaves the defaults with a warning.
    if (!o.settings.empty() && settings_found != services::settings_file::read) {
        std::cerr << "torvane: --settings: "
                  << (settings_found == services::settings_file::absent ? settings_path + ": no such file"
                                                                         : settings_error)
                  << "\n";
        return 2;
    }
    if (settings_found == services::settings_file::unreadable)
        std::cerr << "torvane: warning: settings: " << settings_error << "; playing on the defaults\n";
    else if (!settings_error.empty())
        std::cerr << "torvane: settings: " << settings_error << "\n";

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    // A screenshot runs on a manual clock so the picture is of a known moment.
    std::unique_ptr<engine::manual_clock> manual;
    if (!o.screenshot.empty()) manual = std::make_unique<engine::manual_clock>();
    // So does a recorded scene; a recorded match plays in real time against the embedded bot.
    const bool recordmatch = !o.record.empty() && o.scene < 0;
    if (!o.record.empty() && !recordmatch) manual = std::make_unique<engine::manual_clock>();

    engine::game_config gc;
    gc.data_dir = o.data_dir;
    gc.platform = o.platform;
    gc.headless = o.headless;
    gc.seed = o.seed;
    gc.clock = manual.get();
    gc.debug = o.debug;
    engine::game game(gc);
    if (!o.audio_out.empty()) {
        engine::audio_options ao;
        ao.capture_path = o.audio_out;
        auto& a = engine::audio::install(game, ao);
        if (!a.capturing()) {
            std::cerr << "torvane: --audio-out: " << a.capture_error() << "\n";
            return 1;
        }
    }

    const bool embedded = o.server.empty() && !o.bot;
    std::unique_ptr<app::embedded_services> services;
    app::client_config login;
    if (embedded) {
        app::embedded_config ec2;
        ec2.data_dir = o.data_dir;
        ec2.title_id = settings.title_id;
        services = std::make_unique<app::embedded_services>(ec2);
        std::string error;
        if (!services->start(&error)) {
            std::cerr << "torvane: cannot start the embedded services: " << error << "\n";
            return 1;
        }
        login = services->client_config();
        // The default time endpoint is the embedded backend's, on the port it was given.
        if (settings.time_base == services::settings{}.time_base) settings.time_base = services->backend_base();
    } else {
        // --server HOST, or a bot on this machine's torvane-server.
        std::string host = o.server.empty() ? "127.0.0.1" : o.server;
        if (!o.server.empty()) settings.point_at(host + ":" + std::to_string(o.http_port));
        login.backend_base = settings.backend_base;
        login.title_id = settings.title_id;
        login.social_base = settings.social_base;
        login.social_app_id = settings.social_app_id;
        login.room_host = host;
        login.room_port = o.rooms_port;
    }
    if (o.fps) settings.show_fps = true;
    if (std::string e = game.input().bound.load(settings.bindings); !e.empty())
        std::cerr << "torvane: settings: " << e << "\n";
    // The game reads its build settings (store pages, time endpoint, adverts) from here.
    game.set_service(std::make_unique<services::settings>(settings));
    app::start_client(game, login);
    if (o.practice) {
        engine::game::scope s(game);
        game.load_scene_now(torvane::practicescene);
    }

    if (o.log) {
        app::log_progress(game);
        echo_log(game, "");
    }
    app::install_road_hooks(game);

    std::unique_ptr<torvane::bot> own_bot;
    // The level: the command line's, else the settings file's; the embedded bot's default also
    // follows the player's results against it.
    std::optional<torvane::botlevel> level;
    torvane::botlevel l;
    if (torvane::parsebotlevel(o.bot_level.empty() ? settings.bot_level : o.bot_level, l)) level = l;
    if (o.bot || recordmatch)
        own_bot = std::make_unique<torvane::bot>(game, torvane::botconfig::of(level.value_or(torvane::botlevel::normal)));

    std::unique_ptr<app::embedded_bot> opponent;
    // The practice range has no opponent.
    if (embedded && !o.no_bot && !o.practice) {
        app::embedded_bot_config bc;
        bc.data_dir = (std::filesystem::path(o.data_dir) / "bot").string();
        bc.seed = o.seed ? o.seed + 1 : 0;
        bc.clock = manual.get();
        bc.level = level;
        opponent = std::make_unique<app::embedded_bot>(game, services->client_config(), bc);
        if (o.log) echo_log(opponent->game(), "bot: ");
    }

    int code = 0;
    if (!o.record.empty()) {
        record_options ro;
        ro.path = o.record;
        ro.scene = o.scene;
        ro.after = o.after;
        ro.width = o.width;
        ro.height = o.height;
        if (o.seconds >= 0) ro.limit = o.seconds;
        ro.stop = &stop_requested;
        code = run_record(game, ro);
    } else if (!o.screenshot.empty()) {
        screenshot_options so;
        so.path = o.screenshot;
        so.scene = o.scene;
        so.after = o.after;
        so.width = o.width;
        so.height = o.height;
        code = run_screenshot(game, so);
    } else if (o.headless || !display_available()) {
        if (!o.headless)
            std::cerr << "torvane: no display (DISPLAY and WAYLAND_DISPLAY are unset); playing on headless\n";
        code = run_headless(game, o);
    } else {
        window_options wo;
        wo.width = o.width;
        wo.height = o.height;
        wo.fullscreen = o.fullscreen;
        wo.touch = o.touch;
        wo.stop = &stop_requested;
        // The player's matches are recorded into the videos folder when the switch is on.
        auto* recorder =
            engine::video_recorder::install(game, {.folder = (std::filesystem::path(o.data_dir) / "videos").string()});
        code = run_window(game, wo);
        // Closed in the middle of a match: what was recorded is kept.
        recorder->stop();
    }
    // The opponent and the client go before the services they talk to.
    opponent.reset();
    own_bot.reset();
    return code;
}
