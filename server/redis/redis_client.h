// A small client for Redis over hiredis, for the server parts that share state between nodes.
//
// Commands are always sent as an argument vector, one string per argument, so a value from outside
// (a player id, a display name) is never parsed as part of a command.
//
// Threads: a `client` holds one connection and is used by one thread at a time (it has no lock of
// its own). A `pool` is shared by any number of threads; each call leases one client for its
// duration.
//
// Failures: every error is a `redis::error`. A lost or timed-out connection throws
// `connection_error` and is dropped; the next call connects again (so a Redis server that
// restarts is found again without help). A command is re-sent on a fresh connection only when the
// caller says it is safe to run twice (`retry::once`), because a command whose reply was lost may
// already have run. The password never appears in an error text or in `masked()`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct redisContext;

namespace redis {

class error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// The connection failed, was lost or timed out.
class connection_error : public error {
  public:
    using error::error;
};
// The server answered with an error reply (the text is the server's, e.g. "WRONGTYPE ...").
class server_error : public error {
  public:
    using error::error;
};
// A reply was not of the type the caller asked for.
class type_error : public error {
  public:
    using error::error;
};
// The URL could not be read.
class url_error : public error {
  public:
    using error::error;
};

// Where a server is: `redis://[[user]:password@]host[:port][/db]` (host may be `[v6]`, port 6379 by
// default) or `unix://[[user]:password@]/path/to/socket[?db=N]`. A password may be percent-encoded.
struct endpoint {
    std::string host;  // empty for a unix socket
    int port = 6379;
    std::string unix_path;  // empty for TCP
    std::string user;       // empty: the default user
    std::string password;   // empty: no AUTH
    int db = 0;

    static endpoint parse(std::string_view url);  // throws url_error (its text holds no password)
    // The address as a URL with any password replaced by "***": the only form fit for a log line.
    std::string masked() const;
};

// The same masking for a URL as the user wrote it, also when it does not parse.
std::string masked(std::string_view url);

// One reply, copied out of hiredis. The accessors check the type and throw `type_error`; on an error
// reply they throw `server_error` with the server's text instead, so a failed command inside a
// pipeline or a transaction is not read as a value.
class reply {
  public:
    enum class kind { nil, integer, string, status, error, array };

    reply() = default;
    kind type() const { return kind_; }
    bool is_nil() const { return kind_ == kind::nil; }
    bool is_error() const { return kind_ == kind::error; }

    long long integer() const;
    // A bulk string or a status line.
    const std::string& str() const;
    const std::vector<reply>& array() const;
    // Error text of an error reply, empty otherwise.
    const std::string& error_text() const;

    // Builders for the client and for tests.
    static reply make_nil();
    static reply make_integer(long long v);
    static reply make_string(std::string s, kind k = kind::string);
    static reply make_array(std::vector<reply> elements);

  private:
    kind kind_ = kind::nil;
    long long integer_ = 0;
    std::string text_;
    std::vector<reply> elements_;
};

const char* kind_name(reply::kind k);

struct options {
    std::chrono::milliseconds connect_timeout{1000};
    std::chrono::milliseconds command_timeout{1000};  // for each reply to arrive (and each write)
};

enum class retry { no, once };

using command_args = std::vector<std::string>;

// One call of a Lua script, for sending several in one round trip.
struct script_call {
    const std::string* script;
    command_args keys, args;
};

class client {
  public:
    explicit client(endpoint where, options opts = {});
    explicit client(std::string_view url, options opts = {}) : client(endpoint::parse(url), opts) {}
    ~client();
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // Connects now (AUTH and SELECT included) if not connected; throws on failure.
    void connect();
    bool connected() const { return ctx_ != nullptr; }
    // Drops the connection (the next call connects again).
    void disconnect();

    // Sends one command and waits for its reply. An error reply throws `server_error`.
    reply command(const command_args& args, retry r = retry::no);
    reply command(std::initializer_list<std::string_view> args, retry r = retry::no);

    // Sends all commands in one write and reads their replies in order. Error replies are returned
    // as such (check them or use the accessors, which throw); the connection stays in step.
    std::vector<reply> pipeline(const std::vector<command_args>& commands, retry r = retry::no);

    // Runs a Lua script by its SHA-1 and loads it the first time the server lacks it.
    reply eval(const std::string& script, const command_args& keys, const command_args& args,
               retry r = retry::no);
    // Runs the scripts in one round trip (two when the server lacks some of them) and returns their
    // replies in order, error replies as such, like pipeline().
    std::vector<reply> eval_pipeline(const std::vector<script_call>& calls, retry r = retry::no);

    const endpoint& where() const { return where_; }

  private:
    std::vector<reply> exchange(const std::vector<command_args>& commands);
    std::vector<reply> with_retry(const std::vector<command_args>& commands, retry r);
    [[noreturn]] void fail(const std::string& what);

    endpoint where_;
    options opts_;
    redisContext* ctx_ = nullptr;
};

// A set of connections shared by threads. At most `size` connections are open; a caller that finds
// all of them leased waits for one.
class pool {
  public:
    pool(endpoint where, std::size_t size, options opts = {});
    pool(std::string_view url, std::size_t size, options opts = {})
        : pool(endpoint::parse(url), size, opts) {}
    ~pool();
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    // Runs `fn` with a leased client and returns what it returns. The client goes back to the pool
    // afterwards, also when `fn` throws (a connection left broken is dropped by the client itself).
    template <typename Fn>
    auto with(Fn&& fn) {
        lease l(*this);
        return fn(*l.c);
    }

    reply command(std::initializer_list<std::string_view> args, retry r = retry::no) {
        return with([&](client& c) { return c.command(args, r); });
    }
    reply command(const command_args& args, retry r = retry::no) {
        return with([&](client& c) { return c.command(args, r); });
    }
    std::vector<reply> pipeline(const std::vector<command_args>& commands, retry r = retry::no) {
        return with([&](client& c) { return c.pipeline(commands, r); });
    }
    reply eval(const std::string& script, const command_args& keys, const command_args& args,
               retry r = retry::no) {
        return with([&](client& c) { return c.eval(script, keys, args, r); });
    }
    std::vector<reply> eval_pipeline(const std::vector<script_call>& calls, retry r = retry::no) {
        return with([&](client& c) { return c.eval_pipeline(calls, r); });
    }

    const endpoint& where() const { return where_; }

  private:
    struct lease {
        explicit lease(pool& p);
        ~lease();
        pool& p;
        client* c;
    };
    endpoint where_;
    options opts_;
    std::size_t size_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<client>> all_;
    std::vector<client*> idle_;
};

}  // namespace redis
