/*
 * Connects the title backend to the server program, both as a long-running part and as one-shot
 * operator commands. backend_config turns the options into a config and is the common start of
 * both ways. make_backend_part wraps that config in a backend_part, which opens the server when it
 * is started; run_backend_command opens just the storage with it, does one job and returns an exit
 * code.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/server_parts.h"
#include "titlebackend/http_front.h"
#include "titlebackend/postgres_storage.h"
#include "titlebackend/server.h"
#include "titlebackend/sqlite_storage.h"
#include "titlebackend/validation.h"

namespace app {

namespace {

std::string default_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return (std::filesystem::path(xdg) / "torvane-server").string();
    if (const char* home = std::getenv("HOME"); home && *home)
        return (std::filesystem::path(home) / ".local/share/torvane-server").string();
    return "torvane-server-data";
}

// Where a setting already has a default in server_config, that default is passed as the fallback,
// so an option not given leaves it in place. The numbers are passed with the lowest and highest
// value allowed.
titlebackend::server_config backend_config(const server_options& o) {
    titlebackend::server_config c;
    c.bind = o.get("bind", "127.0.0.1");
    // 0 is within the range on purpose: make_backend_part reads it as "no backend".
    c.port = static_cast<int>(o.get_int_in("http-port", 8080, 0, 65535));
    c.title_id = o.get("title-id", "torvane");
    c.data_dir = o.get("data-dir", default_data_dir());
    c.database_url = o.get("database", "");
    c.redis_url = o.get("redis", "");
    // Comes from the environment, not from an option, so it does not show in the process's
    // argument list. Unset or empty keeps the config's own value.
    if (const char* pw = std::getenv("TORVANE_REDIS_PASSWORD"); pw && *pw) c.redis_password = pw;
    c.social_app_id = o.get("social-app-id", c.social_app_id);
    c.sqlite_synchronous = o.get("sqlite-sync", c.sqlite_synchronous);
    constexpr long year = 365L * 24 * 3600;
    // A year is 31536000 seconds here, so the upper bound is 315360000, which still fits a 32-bit
    // long.
    c.ticket_lifetime_seconds = o.get_int_in("ticket-lifetime", c.ticket_lifetime_seconds, 1, 10 * year);
    c.rate_per_second =
        static_cast<double>(o.get_int_in("rate-limit", static_cast<long>(c.rate_per_second), 0, 1000000));
    c.rate_burst = static_cast<double>(o.get_int_in("rate-burst", static_cast<long>(c.rate_burst), 1, 1000000));
    // 16L << 20 is 16777216.
    c.body_limit = static_cast<size_t>(o.get_int_in("body-limit", static_cast<long>(c.body_limit), 1, 16L << 20));
    c.threads = static_cast<int>(o.get_int_in("http-threads", c.threads, 1, 256));
    c.io_threads = static_cast<int>(o.get_int_in("http-io-threads", c.io_threads, 0, 256));
    c.per_address_connections =
        static_cast<int>(o.get_int_in("http-per-address", c.per_address_connections, 1, 100000));
    c.request_seconds = static_cast<int>(o.get_int_in("request-seconds", c.request_seconds, 1, 600));
    c.password_hashes_at_once = static_cast<int>(o.get_int_in("password-hashes", c.password_hashes_at_once, 1, 64));
    // The option counts per hour and the config per second, so the default is multiplied by 3600
    // on the way in and the result divided on the way out. That lets a whole number express slow
    // rates: 60 per hour is stored as about 0.0167.
    c.accounts_per_second =
        static_cast<double>(o.get_int_in("accounts-per-hour", static_cast<long>(c.accounts_per_second * 3600), 0,
                                         100000000)) /
        3600.0;
    c.accounts_burst =
        static_cast<double>(o.get_int_in("account-burst", static_cast<long>(c.accounts_burst), 1, 100000000));
    std::string proxies = o.get("trusted-proxy", "");
    for (size_t at = 0; at < proxies.size();) {
        size_t end = std::min(proxies.find(',', at), proxies.size());
        std::string address = titlebackend::canonical_address(proxies.substr(at, end - at));
        // One bad address ends the whole process instead of being skipped. This holds for the
        // one-shot commands as well, since they build the same config.
        if (address.empty()) {
            server_log("error", "options",
                       "--trusted-proxy wants numeric addresses separated by commas, got '" + proxies + "'");
            std::exit(2);
        }
        c.trusted_proxies.push_back(address);
        at = end + 1;
    }
    c.log = [](const char* level, const std::string& message) { server_log(level, "titlebackend", message); };
    return c;
}

// Holds the config from construction on, and the server from start() on. Call start() before
// expecting any service; stop() may be called without it.
class backend_part : public server_part {
public:
    explicit backend_part(titlebackend::server_config config) : config_(std::move(config)) {}
    const char* name() const override { return "title backend"; }
    bool start() override {
        try {
            // Built here and not in the constructor, so that storage that cannot be opened becomes
            // a logged false for the caller.
            server_ = std::make_unique<titlebackend::server>(config_);
        } catch (const std::exception& e) {
            server_log("error", "titlebackend", std::string("cannot open storage or shared state: ") + e.what());
            return false;
        }
        return server_->start();
    }
    void stop() override {
        // The pointer is null when start() was never called or the server's constructor threw.
        if (server_) server_->stop();
    }

private:
    titlebackend::server_config config_;
    std::unique_ptr<titlebackend::server> server_;
};

// Takes the two names as typed and looks them up in folded form. Returns 0 also when the two were
// friends already, so repeating the command is harmless to scripts.
int befriend(titlebackend::storage& store, const std::string& a, const std::string& b) {
    auto ua = store.social_user_by_name(titlebackend::fold_name(a));
    auto ub = store.social_user_by_name(titlebackend::fold_name(b));
    // Pairs of pointers tie each lookup to the name typed for it without copying either; the first
    // one missing is reported.
    for (auto [user, name] : {std::pair{&ua, &a}, std::pair{&ub, &b}}) {
        if (!*user) {
            std::cerr << "torvane-server: no social account named '" << *name << "'\n";
            return 1;
        }
    }
    // Compares ids, not the typed names, because two spellings can fold to the same account.
    if (ua->id == ub->id) {
        std::cerr << "torvane-server: an account cannot befriend itself\n";
        return 1;
    }
    bool added = store.befriend(ua->id, ub->id);
    std::cout << ua->name << " and " << ub->name << (added ? " are now friends\n" : " were already friends\n");
    return 0;
}

// Writes one header line and then one line per player, with tabs between columns. The statistics
// share the last column as name=value, joined by commas, as in "wins=3,losses=1". At most 1000000
// players are asked for.
int list_players(titlebackend::storage& store) {
    std::cout << "playfab_id\tdisplay_name\tsocial_account\tstatistics\n";
    for (const auto& l : store.list_players(1000000)) {
        std::cout << l.who.playfab_id << '\t' << l.who.display_name << '\t' << l.social_name << '\t';
        bool first = true;
        for (const auto& s : l.statistics) {
            std::cout << (first ? "" : ",") << s.name << '=' << s.value;
            first = false;
        }
        std::cout << '\n';
    }
    return 0;
}

}  // namespace

// May return null, which means the backend is switched off and not that it failed; callers must
// test for it.
std::unique_ptr<server_part> make_backend_part(const server_options& options) {
    auto config = backend_config(options);
    if (config.port == 0) return nullptr;  // --http-port 0 turns the backend off
    return std::make_unique<backend_part>(std::move(config));
}

// Returns nullopt when the words are no command of this backend, so the caller can go on;
// otherwise the command has run and the number is its exit code.
std::optional<int> run_backend_command(const server_options& options) {
    const auto& w = options.positional;
    // The word count must match exactly: "titledata set" with a key but no value is not taken as a
    // command.
    bool titledata = w.size() == 4 && w[0] == "titledata" && w[1] == "set";
    bool social = w.size() == 4 && w[0] == "social" && w[1] == "befriend";
    bool players = w.size() == 1 && w[0] == "players";
    bool schema = w.size() == 2 && w[0] == "schema" && w[1] == "upgrade";
    if (!titledata && !social && !players && !schema) return std::nullopt;

    std::unique_ptr<titlebackend::storage> store;
    try {
        // Uses the same options as the running server, so a command needs the same data-dir or
        // database setting to reach the same storage.
        store = titlebackend::open_storage(backend_config(options));
    } catch (const std::exception& e) {
        std::cerr << "torvane-server: " << e.what() << "\n";
        return 1;
    }
    if (titledata) {
        store->set_title_data(w[2], w[3]);
        std::cout << "title data " << w[2] << " = " << w[3] << "\n";
        return 0;
    }
    if (social) return befriend(*store, w[2], w[3]);
    if (schema) {
        // Opening the storage ran the steps; this tells the operator what it found and left.
        int was = -1, now = -1;
        // The versions are read from the concrete classes, so the type of the opened storage has
        // to be found out first.
        if (auto* s = dynamic_cast<titlebackend::sqlite_storage*>(store.get())) {
            was = s->opened_schema_version();
            now = titlebackend::sqlite_storage::schema_version;
        } else if (auto* p = dynamic_cast<titlebackend::postgres_storage*>(store.get())) {
            was = p->opened_schema_version();
            now = titlebackend::postgres_storage::schema_version;
        }
        // Found at 3 with 5 as the current version, this prints "schema version 5 (was 3)".
        std::cout << "schema version " << now
                  << (was == now ? " (up to date)" : " (was " + std::to_string(was) + ")") << "\n";
        return 0;
    }
    // The other three commands have returned by now, so this is "players".
    return list_players(*store);
}

}  // namespace app
