/*
 * Turns the client's argument list into checked settings or one error text. A single pass reads
 * the words left to right and stops at the first bad one; then come the checks of options against
 * each other, which need the whole line read first. The small number and host checkers serve these
 * two stages. A caller has to look at ok() before using the settings, since a refused line leaves
 * them partly filled.
 */
#include "options.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "window_mode.h"

namespace app {

namespace {

// Reads a decimal integer that must fill the whole string. from_chars takes no leading space or
// plus sign and reports overflow through ec, and the end test refuses trailing text: "12x" stores
// 12 in out but still returns false, so out means nothing after a failure.
template <class T>
bool whole(const std::string& s, T& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size();
}

// Like whole(), for fractions: strtod also takes forms such as "1e3", and the end test refuses
// leftovers as in "5s". The isfinite test turns away "inf", "nan" and values too large for a
// double, so the callers' range checks compare real numbers.
bool decimal(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && std::isfinite(out);
}

// A host name, an IPv4 address or a bracketed IPv6 address: it becomes part of a URL.
bool validhost(const std::string& h) {
    // The caller must not pass an empty string, because front() and back() need a character. 253
    // is the longest a DNS name can be in text form.
    if (h.size() > 253) return false;
    if (h.front() == '[') {
        // The size test refuses "[]", and a lone "[" fails on its last character. Only hex digits,
        // colons and dots may stand between the brackets, so "[::1]" passes.
        if (h.back() != ']' || h.size() < 3) return false;
        for (size_t i = 1; i + 1 < h.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(h[i])) && h[i] != ':' && h[i] != '.') return false;
        return true;
    }
    // A colon or slash is refused here, so "host:8080" fails: ports have their own options. The
    // cast to unsigned char matters because isalnum is undefined for negative values.
    for (char c : h)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    return h.front() != '-' && h.front() != '.';
}

}  // namespace

const char* client_usage() {
    return "usage: torvane [options]\n"
           "  (no --server)         play on services started inside this process, against a bot\n"
           "  --server HOST         play on the services at HOST\n"
           "  --rooms-port N        the room service's UDP port there (default 5055)\n"
           "  --http-port N         the title backend's HTTP port there (default 8080)\n"
           "  --data-dir DIR        where the game keeps its store (default $XDG_DATA_HOME/torvane)\n"
           "  --settings FILE       the settings file (default DIR/settings.json)\n"
           "  --headless            no window, no audio\n"
           "  --frames N            headless: stop after N frames\n"
           "  --seconds S           headless: stop after S seconds\n"
           "  --bot                 this process is a bot: headless, plays whoever it meets\n"
           "  --no-bot              the embedded services without the bot\n"
           "  --fps                 show the frame rate in the lower left corner\n"
           "  --bot-level L         easy, normal or hard: how well the bot plays (default: the\n"
           "                        embedded bot follows the player's results against it)\n"
           "  --platform P          android, ios or desktop (the paths the game takes)\n"
           "  --touch               the mouse acts as one finger\n"
           "  --fullscreen          fill the screen\n"
           "  --size WxH            window size (default 1280x720)\n"
           "  --screenshot FILE     run the scene, write one frame as PNG and quit\n"
           "  --scene N             with --screenshot: load scene N first\n"
           "  --after SECONDS       with --screenshot: game seconds before the picture (default 1)\n"
           "  --record FILE         write an MP4 in a hidden window and quit: of scene N for\n"
           "                        --after seconds with --scene, else of a match bot against bot\n"
           "  --seed N              seed of the game's random numbers\n"
           "  --log                 echo the game's log lines to standard error\n"
           "  --debug               developer option: the right button (or five fingers) opens\n"
           "                        the testers' log panel, and the debug commands answer\n"
           "  --audio-out FILE.wav  write what the run sounds like to FILE.wav (no sound card needed)\n"
           "  --practice            open the practice range (throws at targets, no opponent)\n"
           "  --version             print the version\n"
           "  --help                this text\n";
}

std::string default_data_dir() {
    // A variable that is set but empty counts as unset, so the choice falls through to HOME and at
    // last to a folder relative to the working directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return (std::filesystem::path(xdg) / "torvane").string();
    if (const char* home = std::getenv("HOME"); home && *home)
        return (std::filesystem::path(home) / ".local/share/torvane").string();
    return "torvane-data";
}

parsed_options parse_client_options(const std::vector<std::string>& args) {
    parsed_options r;
    auto& o = r.options;
    // These remember that an option was typed, which its value can't always tell: "--size
    // 1280x720" and "--after 1" equal the defaults.
    bool size_given = false, scene_given = false, after_given = false;
    for (size_t i = 0; i < args.size() && r.ok(); ++i) {
        const std::string& a = args[i];
        // Fetches the word after the current option and moves i onto it, so the loop's own ++i
        // then skips past it. An empty word counts as a value, which is why callers that need text
        // test for empty() themselves. A single dash passes: "--scene -5" gets the range message,
        // not the missing-value one.
        auto value = [&](std::string& out) {
            // The next word is another option, not this one's value: "--screenshot --headless" is
            // a missing file name, not a file called "--headless".
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
                r.error = "option " + a + " wants a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        // value() has already set the error when it fails, so this just returns. "70000" reads
        // well as an int and is then refused by the range.
        auto port = [&](int& out) {
            std::string v;
            if (!value(v)) return;
            if (!whole(v, out) || out < 1 || out > 65535)
                r.error = a + " wants a port number 1-65535, got '" + v + "'";
        };
        std::string v;
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--server") {
            if (value(o.server) && o.server.empty()) r.error = "--server wants a host name";
        } else if (a == "--rooms-port") {
            port(o.rooms_port);
        } else if (a == "--http-port") {
            port(o.http_port);
        } else if (a == "--data-dir") {
            if (value(o.data_dir) && o.data_dir.empty()) r.error = "--data-dir wants a folder";
        } else if (a == "--settings") {
            if (value(o.settings) && o.settings.empty()) r.error = "--settings wants a file";
        } else if (a == "--platform") {
            if (!value(v)) break;
            if (v == "android")
                o.platform = engine::platform::android;
            else if (v == "ios")
                o.platform = engine::platform::ios;
            else if (v == "desktop")
                o.platform = engine::platform::desktop;
            else
                r.error = "--platform wants android, ios or desktop, got '" + v + "'";
        } else if (a == "--touch") {
            o.touch = true;
        } else if (a == "--fullscreen") {
            o.fullscreen = true;
        } else if (a == "--size") {
            if (!value(v)) break;
            size_given = true;
            if (!parse_size(v, o.width, o.height))
                r.error = "--size wants WxH (each 1-8192), got '" + v + "'";
        } else if (a == "--screenshot") {
            if (value(o.screenshot) && o.screenshot.empty()) r.error = "--screenshot wants a file name";
        } else if (a == "--record") {
            if (value(o.record) && o.record.empty()) r.error = "--record wants a file name";
        } else if (a == "--scene") {
            if (!value(v)) break;
            scene_given = true;
            if (!whole(v, o.scene) || o.scene < 0 || o.scene > 99)
                r.error = "--scene wants a scene index, got '" + v + "'";
        } else if (a == "--after") {
            if (!value(v)) break;
            after_given = true;
            if (!decimal(v, o.after) || o.after < 0 || o.after > 3600)
                r.error = "--after wants seconds from 0 to 3600, got '" + v + "'";
        } else if (a == "--bot") {
            o.bot = true;
        } else if (a == "--no-bot") {
            o.no_bot = true;
        } else if (a == "--fps") {
            o.fps = true;
        } else if (a == "--seed") {
            if (!value(v)) break;
            // The seed is unsigned, so "-1" is refused, and so is a number that needs more than 64
            // bits.
            if (!whole(v, o.seed)) r.error = "--seed wants a whole number, got '" + v + "'";
        } else if (a == "--frames") {
            if (!value(v)) break;
            if (!whole(v, o.frames) || o.frames < 0)
                r.error = "--frames wants a whole number, got '" + v + "'";
        } else if (a == "--seconds") {
            if (!value(v)) break;
            if (!decimal(v, o.seconds) || o.seconds < 0)
                r.error = "--seconds wants a number of seconds, got '" + v + "'";
        } else if (a == "--bot-level") {
            if (!value(o.bot_level)) break;
            if (o.bot_level != "easy" && o.bot_level != "normal" && o.bot_level != "hard")
                r.error = "--bot-level wants easy, normal or hard, got '" + o.bot_level + "'";
        } else if (a == "--audio-out") {
            if (value(o.audio_out) && o.audio_out.empty()) r.error = "--audio-out wants a file name";
        } else if (a == "--log") {
            o.log = true;
        } else if (a == "--debug") {
            o.debug = true;
        } else if (a == "--practice") {
            o.practice = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else {
            r.error = "unknown option '" + a + "'";
        }
    }
    // Help or version wins over conflicting options, but not over a malformed line, since the loop
    // has read all of it. data_dir can still be empty on this return.
    if (!r.ok() || o.help || o.version) return r;

    // At most one message comes out of this chain, so the order decides which conflict is named:
    // "--bot --no-bot --practice" is told about the first pair only.
    if (o.bot && o.no_bot)
        r.error = "--bot and --no-bot exclude each other";
    else if (o.bot && o.practice)
        r.error = "a bot does not practise; drop --practice";
    else if (o.practice && scene_given)
        r.error = "--practice opens its own scene; drop --scene";
    else if (o.bot && !o.screenshot.empty())
        r.error = "a bot takes no screenshot";
    else if (o.no_bot && !o.bot_level.empty())
        r.error = "--bot-level and --no-bot exclude each other";
    else if (o.bot && !o.audio_out.empty())
        r.error = "a bot plays silent; --audio-out goes with a player's run";
    else if (o.headless && !o.screenshot.empty())
        r.error = "--screenshot needs a window; drop --headless";
    else if (!o.record.empty() && (o.headless || o.bot || !o.screenshot.empty() || o.practice))
        r.error = "--record draws its own hidden window; drop --headless, --bot, --screenshot and --practice";
    else if (!o.record.empty() && after_given && !scene_given)
        r.error = "--after goes with --scene; a recorded match lasts until its result";
    else if ((scene_given || after_given) && o.screenshot.empty() && o.record.empty())
        r.error = "--scene and --after go with --screenshot or --record";
    else if (o.headless && (o.fullscreen || size_given || o.touch))
        r.error = "--fullscreen, --size and --touch need a window; drop --headless";
    // A bot run is headless without --headless being typed. This comes after the chain, whose
    // window tests therefore see only a typed --headless, and before the next test, so "--bot
    // --frames 600" is accepted.
    if (o.bot) o.headless = true;
    // Both limits start at -1, so zero or more means given. Without a headless run, --seconds
    // still passes with --record, while --frames does not.
    if (r.ok() && !o.headless && (o.frames >= 0 || (o.seconds >= 0 && o.record.empty())))
        r.error = "--frames and --seconds bound a headless run (or --seconds a recorded match); add --headless";
    // Empty means the embedded services, so the host check is skipped; this also keeps validhost()
    // from its empty case.
    if (r.ok() && !o.server.empty() && !validhost(o.server))
        r.error = "--server wants a host name or address, got '" + o.server + "'";
    if (o.data_dir.empty()) o.data_dir = default_data_dir();
    return r;
}

}  // namespace app
