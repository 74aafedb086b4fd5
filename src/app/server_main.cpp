/*
 * Runs the server process: it turns the command line into options, then either carries out one
 * operator command or serves until a signal arrives. main() checks option names against the usage
 * text with known_option(); values are checked later, when get_int() or get_int_in() reads them,
 * and a bad one ends the process there. Parts are started in the order they were built and stopped
 * in reverse, once on_signal() has set the flag that main() polls. server_log() gives the log
 * lines one shape and keeps lines from different threads apart.
 */
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/server_parts.h"

namespace app {

// An absent option gives the fallback, but a malformed one ends the process instead of falling
// back, so a typing mistake cannot pass as the default. std::stol throws both for text without a
// number and for one too large for a long; both end at the same log line.
long server_options::get_int(const std::string& name, long fallback) const {
    auto it = values.find(name);
    if (it == values.end()) return fallback;
    try {
        size_t used = 0;
        long v = std::stol(it->second, &used);
        // std::stol stops at the first character it cannot use. "12abc" leaves used at 2 while the
        // size is 5, so it is refused rather than read as 12.
        if (used == it->second.size()) return v;
    } catch (...) {
    }
    server_log("error", "options", "option --" + name + " wants a whole number, got '" + it->second + "'");
    std::exit(2);
}

// The fallback goes through the same range check as a given value, so a caller must pass a default
// that lies inside [least, most].
long server_options::get_int_in(const std::string& name, long fallback, long least, long most) const {
    long v = get_int(name, fallback);
    if (v >= least && v <= most) return v;
    server_log("error", "options",
               "option --" + name + " wants a whole number from " + std::to_string(least) + " to " +
                   std::to_string(most) + ", got " + std::to_string(v));
    std::exit(2);
}

// The time is taken before the lock, so a thread that waits for its turn still logs the moment of
// its own call, and neighbouring lines may be slightly out of time order. 1700000000123
// milliseconds print as ts=1700000000.123; %03lld keeps the leading zeros of the fraction.
void server_log(const char* level, const char* component, const std::string& message) {
    static std::mutex m;
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::lock_guard<std::mutex> lock(m);
    std::fprintf(stderr, "ts=%lld.%03lld level=%s part=%s msg=\"%s\"\n", static_cast<long long>(ms / 1000),
                 static_cast<long long>(ms % 1000), level, component, message.c_str());
}

}  // namespace app

namespace {

// Atomic because the handler can interrupt the main thread at any point. The handler does nothing
// but set it; logging, joining threads and the rest of the shutdown are left to main(), which
// looks at the flag every 50 milliseconds.
std::atomic<bool> stop_requested{false};

void on_signal(int) { stop_requested = true; }

// known_option() reads this text as its table, so a "--word" inside a description is accepted as a
// name just like one at the start of a line. Rewording the help can therefore change which options
// the program takes.
const char* usage =
    "usage: torvane-server [options]            serve the room service and the title backend\n"
    "       torvane-server titledata set KEY VALUE\n"
    "       torvane-server social befriend NAME NAME\n"
    "       torvane-server players\n"
    "       torvane-server schema upgrade   bring the database's schema up to date, then exit\n"
    "options:\n"
    "  --bind ADDRESS        address both services listen on (default 127.0.0.1)\n"
    "  --rooms-port N        UDP port of the room service (default 5055; 0 turns it off)\n"
    "  --max-peers N         most clients the room service holds at once, lobby and shards together\n"
    "                        (default 4095, at most 32000)\n"
    "  --max-peers-per-address N  room clients one address may hold at once (default 64)\n"
    "  --room-threads N      threads serving the room service (default 1); more than one: shards with\n"
    "                        whole rooms on ports of their own behind a lobby on the rooms port\n"
    "  --room-shard-port N   first port of those shards (default the rooms port + 1; 0: any free ports)\n"
    "  --peer-timeout S      seconds of silence before a client counts as gone (default 5)\n"
    "  --region CODE         region code the room service reports (default local)\n"
    "  --role lobby|game     the room service as a lobby (finds and places rooms) or a game node\n"
    "                        (hosts them); without it one process does both\n"
    "  --redis URL           with --role: the room directory, redis://HOST[:PORT] or unix:///PATH\n"
    "                        (the password may come from TORVANE_REDIS_PASSWORD)\n"
    "  --ticket-secret-file FILE  with --role: the secret the lobby signs room tickets with and its\n"
    "                        game nodes check them by (or TORVANE_TICKET_SECRET), 16 bytes or more\n"
    "  --public-address HOST[:PORT]  a game node's address as its clients reach it\n"
    "  --node-id ID          a game node's name in the directory (default its public address)\n"
    "  --http-port N         TCP port of the title backend (default 8080; 0 turns it off)\n"
    "  --title-id ID         the backend title identifier logins must carry (default torvane)\n"
    "  --social-app-id ID    the app id the social sign-in stand-in accepts (default torvane)\n"
    "  --data-dir DIR        where the backend keeps its database\n"
    "  --sqlite-sync MODE    SQLite's synchronous setting for that database (default normal)\n"
    "  --database URL        keep the backend's data on a PostgreSQL server (postgresql://...) instead\n"
    "  --redis URL           share leaderboards, sessions and rate limits with other backend nodes through\n"
    "                        Redis (redis://[:password@]host:port[/db] or unix:///path; the password\n"
    "                        may come from TORVANE_REDIS_PASSWORD instead)\n"
    "  --http-threads N      threads serving the backend's slower requests (default 16)\n"
    "  --http-io-threads N   threads watching the backend's sockets and answering its quick requests\n"
    "                        (default 0: two per processor the server may run on)\n"
    "  --http-per-address N  open backend connections one address may hold (default 64)\n"
    "  --request-seconds S   time a request has to arrive whole (default 5)\n"
    "  --body-limit BYTES    largest request body (default 65536)\n"
    "  --trusted-proxy A,B   load balancers in front: their requests count against the address\n"
    "                        they forward in X-Forwarded-For\n"
    "  --rate-limit N        requests a second per player, 0 for no limit (default 10); --rate-burst N (40)\n"
    "  --ticket-lifetime S   seconds a session ticket lives (default 86400)\n"
    "  --password-hashes N   password hashes computed at once (default 2)\n"
    "  --accounts-per-hour N accounts one address may create an hour, 0 for no limit (default 360);\n"
    "                        --account-burst N (default 50)\n"
    "  --version             print the version\n";

// The options this program takes are the ones its usage text names: an option is added by adding
// its line there, and anything else on the command line is a mistake, never silently ignored.
bool known_option(const std::string& name) {
    const std::string text = usage;
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
        // The scan has run to the end of the word, so whole names are compared: "http" does not
        // match "--http-port".
        if (text.compare(at + 2, end - at - 2, name) == 0 && end - at - 2 == name.size()) return true;
    }
    return false;
}

}  // namespace

// Exit codes: 0 after help, version or an orderly stop, 1 when nothing can be served or a part
// does not start, 2 for a mistake on the command line. An operator command returns its own code.
int main(int argc, char** argv) {
    app::server_options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << usage;
            return 0;
        }
        if (a == "--version") {
            std::cout << "torvane-server " << TORVANE_VERSION << "\n";
            return 0;
        }
        // A word with a single dash, other than -h, is not an option here: it lands among the
        // positional words and is then treated as a command.
        if (a.rfind("--", 0) == 0) {
            auto eq = a.find('=');
            // For "--http-port=8080" the '=' is at index 11, so 9 characters from index 2 give
            // "http-port".
            std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (name.empty() || !known_option(name)) {
                std::cerr << "torvane-server: unknown option --" << name << "\n" << usage;
                return 2;
            }
            if (eq != std::string::npos) {
                // The split is at the first '=', so later ones stay in the value, as a database
                // URL may need. A repeated option overwrites the earlier value.
                options.values[name] = a.substr(eq + 1);
            } else if (i + 1 < argc) {
                // The next word is taken as the value without a look at its form, and the
                // increment keeps the loop from reading it again as an argument.
                options.values[name] = argv[++i];
            } else {
                std::cerr << "torvane-server: option " << a << " wants a value\n" << usage;
                return 2;
            }
        } else {
            options.positional.push_back(a);
        }
    }

    if (!options.positional.empty()) {
        // Commands run before the signal handlers are set and before a part is built, so they do
        // not open the service ports. An empty optional means the words were not recognised.
        if (auto code = app::run_backend_command(options)) return *code;
        std::cerr << "torvane-server: unknown command '" << options.positional[0] << "'\n" << usage;
        return 2;
    }

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // A client that closes its connection while an answer goes out is that connection's end only.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::unique_ptr<app::server_part>> parts;
    // A null part is one the options turned off. It is left out of the list, so the loops below
    // need no null checks.
    if (auto p = app::make_rooms_part(options)) parts.push_back(std::move(p));
    if (auto p = app::make_backend_part(options)) parts.push_back(std::move(p));
    if (parts.empty()) {
        app::server_log("error", "server", "nothing to serve");
        return 1;
    }
    for (auto& p : parts) {
        // Returning here destroys the vector and with it the parts already started; the rooms part
        // stops its server and joins its thread in its destructor.
        if (!p->start()) {
            app::server_log("error", "server", std::string("could not start ") + p->name());
            return 1;
        }
        app::server_log("info", "server", std::string(p->name()) + " started");
    }
    while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app::server_log("info", "server", "stopping");
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) (*it)->stop();
    app::server_log("info", "server", "stopped");
    return 0;
}
