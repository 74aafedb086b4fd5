/*
 * Talks to a Redis server through hiredis: it reads the server's URL, opens a connection on first
 * use, sends batches of commands and turns the answers into replies that own their data. Commands,
 * pipelines and scripts all go through with_retry() to exchange(), which connects when there is no
 * connection. A lost connection is dropped and reported as connection_error, and the next call
 * opens a new one with login and database set again. Errors sent by the server are thrown by the
 * calls for a single command or script, but stay among the replies of the pipelines. The pool
 * lends clients out one holder at a time, because a client has no lock of its own.
 */
#include "redis_client.h"

#include <hiredis/hiredis.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/time.h>

#include <charconv>
#include <cstdio>
#include <mutex>

namespace redis {

namespace {

// Splits milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. Zero and
// negative times are raised to 1 ms, since a zero timeval on a socket means waiting without limit.
timeval to_timeval(std::chrono::milliseconds ms) {
    if (ms.count() < 1) ms = std::chrono::milliseconds(1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

// hiredis writes with write(2); a server that went away would otherwise end the whole process
// with SIGPIPE instead of giving this connection an error. Only the default action is replaced, so
// a program that installed its own handler keeps it.
void keep_sigpipe_from_killing_the_process() {
    // The signal action belongs to the whole process, so it is looked at once, by the first client
    // made; later clients skip it.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

// Succeeds only if the whole text is a number within lo..hi: "6379x" stops early and is refused,
// and a value too large for int fails in from_chars. On failure `out` keeps its old value, which
// lets callers leave a default there.
bool parse_int(std::string_view s, int& out, int lo, int hi) {
    if (s.empty()) return false;
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Turns "p%40ss" into "p@ss". A '%' with fewer than two characters after it, or with text such as
// "%4g", clears `ok` and gives an empty string. `ok` is never set to true here, so one flag can
// gather the result of several calls.
std::string percent_decode(std::string_view s, bool& ok) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) {
            ok = false;
            return {};
        }
        int v = 0;
        auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
        if (ec != std::errc() || p != s.data() + i + 3) {
            ok = false;
            return {};
        }
        out += static_cast<char>(v);
        i += 2;
    }
    return out;
}

// Copies the answer, nested arrays included, so the caller can free the hiredis object straight
// away. Strings are taken by length and may hold zero bytes. An error inside an array stays an
// element of it, and types without a case of their own become nil.
reply convert(const redisReply* r) {
    switch (r->type) {
        case REDIS_REPLY_INTEGER:
            return reply::make_integer(r->integer);
        case REDIS_REPLY_STRING:
            return reply::make_string(std::string(r->str, r->len));
        case REDIS_REPLY_STATUS:
            return reply::make_string(std::string(r->str, r->len), reply::kind::status);
        case REDIS_REPLY_ERROR:
            return reply::make_string(std::string(r->str, r->len), reply::kind::error);
        case REDIS_REPLY_ARRAY: {
            std::vector<reply> elements;
            elements.reserve(r->elements);
            for (std::size_t i = 0; i < r->elements; ++i) elements.push_back(convert(r->element[i]));
            return reply::make_array(std::move(elements));
        }
        default:
            return reply::make_nil();
    }
}

// The lower-case hex digest, 40 characters long, is the name under which EVALSHA looks up a
// script.
std::string sha1_hex(const std::string& text) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Takes out anything that may be a credential from text that is not a readable URL.
std::string mask_text(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return url.find('@') == std::string_view::npos ? std::string(url) : "***";
    auto at = url.rfind('@');
    if (at == std::string_view::npos || at < scheme) return std::string(url);
    return std::string(url.substr(0, scheme + 3)) + "***" + std::string(url.substr(at));
}

}  // namespace

// ---- endpoint

endpoint endpoint::parse(std::string_view url) {
    // The URL is masked before it enters the message, as exceptions tend to end up in logs.
    auto bad = [&](const char* why) {
        return url_error("unreadable Redis URL " + mask_text(url) + ": " + why);
    };
    endpoint e;
    std::string_view rest;
    bool unix_socket = false;
    if (url.rfind("redis://", 0) == 0) {
        rest = url.substr(8);
    } else if (url.rfind("unix://", 0) == 0) {
        rest = url.substr(7);
        unix_socket = true;
    } else {
        throw bad("expected redis://host:port or unix:///path");
    }

    // Credentials end at the last '@' before the address (TCP) or before the socket path (unix).
    std::size_t at = std::string_view::npos;
    if (unix_socket) {
        // A rest that starts with '/' is already the path, so an '@' inside it is not taken for
        // the end of credentials. The first "@/" counts, so a later one stays part of the path.
        if (!rest.empty() && rest[0] != '/') at = rest.find("@/");
    } else {
        at = rest.rfind('@');
    }
    if (at != std::string_view::npos) {
        std::string_view userinfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        bool ok = true;
        // The split comes before the decoding, so a "%3A" in the user name becomes a colon without
        // ending the name.
        auto colon = userinfo.find(':');
        if (colon == std::string_view::npos) {
            e.password = percent_decode(userinfo, ok);  // a lone word is a password, never shown
        } else {
            e.user = percent_decode(userinfo.substr(0, colon), ok);
            e.password = percent_decode(userinfo.substr(colon + 1), ok);
        }
        if (!ok) throw bad("bad percent-encoding in the credentials");
    }

    if (unix_socket) {
        std::string_view path = rest;
        auto q = rest.find('?');
        if (q != std::string_view::npos) {
            path = rest.substr(0, q);
            std::string_view query = rest.substr(q + 1);
            if (query.rfind("db=", 0) != 0 || !parse_int(query.substr(3), e.db, 0, 1 << 20))
                throw bad("the only query a socket URL takes is ?db=N");
        }
        if (path.size() < 2 || path[0] != '/') throw bad("the socket path must be absolute");
        e.unix_path = std::string(path);
        e.port = 0;
        return e;
    }

    // Without a slash, or with nothing after it, the endpoint keeps its default database.
    std::string_view authority = rest, db;
    auto slash = rest.find('/');
    if (slash != std::string_view::npos) {
        authority = rest.substr(0, slash);
        db = rest.substr(slash + 1);
        if (!db.empty() && !parse_int(db, e.db, 0, 1 << 20)) throw bad("the database must be a number");
    }
    std::string_view host = authority, port;
    // An IPv6 address needs brackets because its colons would be read as the port's: "[::1]:6380"
    // gives host "::1" and port 6380, while a bare "fe80::1" splits into "fe80" and ":1" and is
    // refused.
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) throw bad("unclosed [ in the host");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') throw bad("unexpected text after the host");
            port = after.substr(1);
            if (port.empty()) throw bad("empty port");
        }
    } else {
        auto colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty()) throw bad("empty port");
        }
    }
    if (host.empty()) throw bad("no host");
    // A URL without a port keeps the endpoint's default one.
    if (!port.empty() && !parse_int(port, e.port, 1, 65535)) throw bad("the port must be 1-65535");
    e.host = std::string(host);
    return e;
}

std::string endpoint::masked() const {
    std::string creds;
    if (!user.empty() || !password.empty()) creds = user + (password.empty() ? "" : ":***") + "@";
    if (!unix_path.empty()) return "unix://" + creds + unix_path + (db ? "?db=" + std::to_string(db) : "");
    // Puts back the brackets that parse() took off an IPv6 host, so the address and the port stay
    // apart.
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return "redis://" + creds + h + ":" + std::to_string(port) + "/" + std::to_string(db);
}

std::string masked(std::string_view url) {
    try {
        return endpoint::parse(url).masked();
    } catch (const url_error&) {
    }
    return mask_text(url);
}

// ---- reply

const char* kind_name(reply::kind k) {
    switch (k) {
        case reply::kind::nil:
            return "nil";
        case reply::kind::integer:
            return "integer";
        case reply::kind::string:
            return "string";
        case reply::kind::status:
            return "status";
        case reply::kind::error:
            return "error";
        case reply::kind::array:
            return "array";
    }
    return "?";
}

namespace {
// Asking an error reply for a value throws the server's own message rather than a complaint about
// the type, so the real cause reaches the caller.
[[noreturn]] void wrong(const reply& r, const char* wanted, const std::string& error_text) {
    if (r.is_error()) throw server_error(error_text);
    throw type_error(std::string("expected a Redis ") + wanted + " reply, got " + kind_name(r.type()));
}
}  // namespace

long long reply::integer() const {
    if (kind_ != kind::integer) wrong(*this, "integer", text_);
    return integer_;
}

const std::string& reply::str() const {
    if (kind_ != kind::string && kind_ != kind::status) wrong(*this, "string", text_);
    return text_;
}

const std::vector<reply>& reply::array() const {
    if (kind_ != kind::array) wrong(*this, "array", text_);
    return elements_;
}

const std::string& reply::error_text() const {
    static const std::string none;
    return kind_ == kind::error ? text_ : none;
}

reply reply::make_nil() {
    return reply{};
}

reply reply::make_integer(long long v) {
    reply r;
    r.kind_ = kind::integer;
    r.integer_ = v;
    return r;
}

reply reply::make_string(std::string s, kind k) {
    reply r;
    r.kind_ = k;
    r.text_ = std::move(s);
    return r;
}

reply reply::make_array(std::vector<reply> elements) {
    reply r;
    r.kind_ = kind::array;
    r.elements_ = std::move(elements);
    return r;
}

// ---- client

client::client(endpoint where, options opts) : where_(std::move(where)), opts_(opts) {
    // Nothing is connected here; the first command does that, so a server that is down shows up as
    // an error there, not in the constructor.
    keep_sigpipe_from_killing_the_process();
}

client::~client() {
    disconnect();
}

// Clearing the pointer makes a second call harmless and is what tells connect() to open a new
// connection.
void client::disconnect() {
    if (ctx_) redisFree(ctx_);
    ctx_ = nullptr;
}

// Never returns. The detail is copied first, because errstr lives in the context that disconnect()
// frees.
void client::fail(const std::string& what) {
    std::string detail = ctx_ && ctx_->err ? std::string(": ") + ctx_->errstr : std::string();
    disconnect();
    throw connection_error("Redis at " + where_.masked() + " " + what + detail);
}

void client::connect() {
    // Also ends the recursion: the login below goes through exchange(), which calls connect()
    // again while ctx_ is already set.
    if (ctx_) return;
    timeval tv = to_timeval(opts_.connect_timeout);
    ctx_ = where_.unix_path.empty() ? redisConnectWithTimeout(where_.host.c_str(), where_.port, tv)
                                    : redisConnectUnixWithTimeout(where_.unix_path.c_str(), tv);
    if (!ctx_) throw connection_error("Redis at " + where_.masked() + ": out of memory");
    if (ctx_->err) fail("could not be reached");
    if (redisSetTimeout(ctx_, to_timeval(opts_.command_timeout)) != REDIS_OK) fail("refused a timeout");

    // The login goes before SELECT, since a server that wants a password refuses other commands
    // until then. Both travel in one batch, and replies[i] answers hello[i].
    std::vector<command_args> hello;
    if (!where_.password.empty()) {
        if (where_.user.empty())
            hello.push_back({"AUTH", where_.password});
        else
            hello.push_back({"AUTH", where_.user, where_.password});
    }
    if (where_.db != 0) hello.push_back({"SELECT", std::to_string(where_.db)});
    if (hello.empty()) return;
    auto replies = exchange(hello);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (!replies[i].is_error()) continue;
        // The server's text ("WRONGPASS ...", "NOAUTH ...") names no password.
        std::string text = replies[i].error_text();
        // Dropping the connection keeps later commands from running without the login or in the
        // wrong database.
        disconnect();
        throw connection_error("Redis at " + where_.masked() + " refused " +
                               (hello[i][0] == "AUTH" ? "the login" : "the database") + ": " + text);
    }
}

// Queues all commands, then reads one reply for each in the same order, so a batch costs about one
// round trip. The server's error replies are returned like any others; only a failed connection or
// an empty command throws.
std::vector<reply> client::exchange(const std::vector<command_args>& commands) {
    connect();
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& args : commands) {
        if (args.empty()) throw error("an empty Redis command");
        argv.clear();
        lengths.clear();
        for (const auto& a : args) {
            argv.push_back(a.data());
            lengths.push_back(a.size());
        }
        // hiredis copies the arguments into its output buffer here, so the two vectors can be
        // reused for the next command. The explicit lengths let an argument hold zero bytes.
        if (redisAppendCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lengths.data()) !=
            REDIS_OK)
            fail("could not take a command");
    }
    std::vector<reply> replies;
    replies.reserve(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        void* raw = nullptr;
        // The first call also sends what was queued. After a timeout the connection must go: a
        // late answer would otherwise be read as the reply to a later command. Replies already
        // read from this batch are lost with it.
        if (redisGetReply(ctx_, &raw) != REDIS_OK || !raw) {
            if (raw) freeReplyObject(raw);
            fail("was lost or timed out");
        }
        replies.push_back(convert(static_cast<redisReply*>(raw)));
        freeReplyObject(raw);
    }
    return replies;
}

// With retry::once the whole batch is sent again over a new connection. The server may have run it
// before the connection broke, so this suits only commands that may run twice. A second failure
// goes to the caller.
std::vector<reply> client::with_retry(const std::vector<command_args>& commands, retry r) {
    try {
        return exchange(commands);
    } catch (const connection_error&) {
        if (r != retry::once) throw;
    }
    return exchange(commands);
}

reply client::command(const command_args& args, retry r) {
    auto replies = with_retry({args}, r);
    if (replies[0].is_error()) throw server_error(replies[0].error_text());
    return std::move(replies[0]);
}

reply client::command(std::initializer_list<std::string_view> args, retry r) {
    command_args v;
    v.reserve(args.size());
    for (auto a : args) v.emplace_back(a);
    return command(v, r);
}

// An empty batch returns without connecting. Callers must check each reply for an error, as
// nothing is thrown for one.
std::vector<reply> client::pipeline(const std::vector<command_args>& commands, retry r) {
    if (commands.empty()) return {};
    return with_retry(commands, r);
}

namespace {
// Puts the key count before the keys, which is how Redis tells keys from arguments: key "a" and
// argument "5" end the command with 1 a 5.
command_args script_command(const std::string& verb, const std::string& body, const command_args& keys,
                            const command_args& args) {
    command_args c{verb, body, std::to_string(keys.size())};
    c.insert(c.end(), keys.begin(), keys.end());
    c.insert(c.end(), args.begin(), args.end());
    return c;
}

bool no_script(const reply& r) {
    return r.is_error() && r.error_text().rfind("NOSCRIPT", 0) == 0;
}
}  // namespace

// Sends the short hash first and the full text only if the server does not know it. EVAL also
// stores the script, so the next call gets by with the hash.
reply client::eval(const std::string& script, const command_args& keys, const command_args& args, retry r) {
    auto first = with_retry({script_command("EVALSHA", sha1_hex(script), keys, args)}, r);
    if (no_script(first[0])) first = with_retry({script_command("EVAL", script, keys, args)}, r);
    if (first[0].is_error()) throw server_error(first[0].error_text());
    return std::move(first[0]);
}

// Replies keep the order of `calls`, but a script sent again runs after the rest of the first
// batch, so the calls must not depend on running in order.
std::vector<reply> client::eval_pipeline(const std::vector<script_call>& calls, retry r) {
    std::vector<command_args> commands;
    commands.reserve(calls.size());
    for (const auto& c : calls)
        commands.push_back(script_command("EVALSHA", sha1_hex(*c.script), c.keys, c.args));
    auto replies = pipeline(commands, r);
    // A script the server lacks did not run: sending its text is safe whatever `r` says.
    std::vector<std::size_t> again;
    commands.clear();
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (!no_script(replies[i])) continue;
        again.push_back(i);
        commands.push_back(script_command("EVAL", *calls[i].script, calls[i].keys, calls[i].args));
    }
    if (!again.empty()) {
        auto second = pipeline(commands, r);
        // again[j] is the place in the first batch of the j-th resent call: if calls 1 and 3 were
        // unknown, second[1] replaces replies[3].
        for (std::size_t j = 0; j < again.size(); ++j) replies[again[j]] = std::move(second[j]);
    }
    return replies;
}

// ---- pool

pool::pool(endpoint where, std::size_t size, options opts)
    : where_(std::move(where)), opts_(opts), size_(size ? size : 1) {}

pool::~pool() = default;

// Waits without a time limit until a client is idle or the pool may still grow. An idle one is
// preferred, the last returned first, so connections are opened only as the load needs them.
pool::lease::lease(pool& owner) : p(owner), c(nullptr) {
    std::unique_lock lock(p.mutex_);
    p.freed_.wait(lock, [&] { return !p.idle_.empty() || p.all_.size() < p.size_; });
    if (!p.idle_.empty()) {
        c = p.idle_.back();
        p.idle_.pop_back();
        return;
    }
    // all_ owns the clients and idle_ only points to them; growing all_ moves the unique_ptrs, not
    // the clients, so those pointers stay valid. Making a client under the lock is quick, as it
    // does not connect yet.
    p.all_.push_back(std::make_unique<client>(p.where_, p.opts_));
    c = p.all_.back().get();
}

// The pool must outlive its leases, since this uses its mutex and list. A client whose connection
// broke can go back as it is, because it reconnects at its next command.
pool::lease::~lease() {
    {
        std::lock_guard lock(p.mutex_);
        p.idle_.push_back(c);
    }
    p.freed_.notify_one();
}

}  // namespace redis
