#include "titlebackend/shared_state.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "titlebackend/crypto.h"

namespace titlebackend {

namespace {

// A player's entry: replaced only by one with a newer seq, so late or repeated changes are harmless.
// KEYS: board, who. ARGV: player id, member, score, seq.
const std::string set_script = R"lua(
local old = redis.call('HGET', KEYS[2], ARGV[1])
if old then
  if tonumber(string.sub(old, 1, 16), 16) >= tonumber(ARGV[4]) then return 0 end
  redis.call('ZREM', KEYS[1], old)
end
redis.call('ZADD', KEYS[1], ARGV[3], ARGV[2])
redis.call('HSET', KEYS[2], ARGV[1], ARGV[2])
return 1
)lua";

// The same for a page of a load, while the loading node still holds the lock.
// KEYS: board, who, lock. ARGV: token, lock ms, then player id, member, score, seq for each entry.
const std::string load_script = R"lua(
if redis.call('GET', KEYS[3]) ~= ARGV[1] then return -1 end
redis.call('PEXPIRE', KEYS[3], ARGV[2])
local n = 0
for i = 3, #ARGV, 4 do
  local old = redis.call('HGET', KEYS[2], ARGV[i])
  local newer = true
  if old then
    if tonumber(string.sub(old, 1, 16), 16) >= tonumber(ARGV[i + 3]) then
      newer = false
    else
      redis.call('ZREM', KEYS[1], old)
    end
  end
  if newer then
    redis.call('ZADD', KEYS[1], ARGV[i + 2], ARGV[i + 1])
    redis.call('HSET', KEYS[2], ARGV[i], ARGV[i + 1])
    n = n + 1
  end
end
return n
)lua";

// KEYS: lock, ready. ARGV: token.
const std::string finish_script = R"lua(
if redis.call('GET', KEYS[1]) ~= ARGV[1] then return 0 end
redis.call('SET', KEYS[2], '1')
redis.call('DEL', KEYS[1])
return 1
)lua";

// Reads answer nil while the board is not loaded whole. KEYS: board, who, ready. ARGV: player id.
const std::string find_script = R"lua(#!lua flags=no-writes
if redis.call('EXISTS', KEYS[3]) == 0 then return false end
local m = redis.call('HGET', KEYS[2], ARGV[1])
if not m then return {} end
return {m, redis.call('ZRANK', KEYS[1], m), redis.call('ZSCORE', KEYS[1], m)}
)lua";

// KEYS: board, ready. ARGV: first, last position.
const std::string range_script = R"lua(#!lua flags=no-writes
if redis.call('EXISTS', KEYS[2]) == 0 then return false end
return redis.call('ZRANGE', KEYS[1], ARGV[1], ARGV[2], 'WITHSCORES')
)lua";

// KEYS: board, ready.
const std::string size_script = R"lua(#!lua flags=no-writes
if redis.call('EXISTS', KEYS[2]) == 0 then return false end
return redis.call('ZCARD', KEYS[1])
)lua";

// The window around a player, as leaderboard::around computes it. KEYS: board, who, ready.
// ARGV: player id, count. Answers {size, member or false, rank, score, window start, entries...}.
const std::string around_script = R"lua(#!lua flags=no-writes
if redis.call('EXISTS', KEYS[3]) == 0 then return false end
local size = redis.call('ZCARD', KEYS[1])
local count = tonumber(ARGV[2])
local m = redis.call('HGET', KEYS[2], ARGV[1])
local rank, score, position, total = false, false, size, size + 1
if m then
  rank = redis.call('ZRANK', KEYS[1], m)
  score = redis.call('ZSCORE', KEYS[1], m)
  position, total = rank, size
end
local start = math.max(0, math.min(position - math.floor(count / 2), total - count))
local out = {size, m or false, rank, score, start}
local entries = redis.call('ZRANGE', KEYS[1], start, start + count - 1, 'WITHSCORES')
for i = 1, #entries do out[#out + 1] = entries[i] end
return out
)lua";

// A token bucket, as rate_limiter keeps them in memory. KEYS: bucket. ARGV: rate, burst, now ms,
// 1 to count the request (0 only asks), ms until a full bucket may be forgotten.
const std::string bucket_script = R"lua(
local rate, burst, now = tonumber(ARGV[1]), tonumber(ARGV[2]), tonumber(ARGV[3])
local b = redis.call('HMGET', KEYS[1], 't', 'at')
local tokens, at = tonumber(b[1]), tonumber(b[2])
if ARGV[4] == '0' then
  if not tokens then return 0 end
  tokens = math.min(burst, tokens + rate * (now - at) / 1000)
else
  if not tokens then
    tokens, at = burst, now
  elseif now > at then
    tokens = math.min(burst, tokens + rate * (now - at) / 1000)
    at = now
  end
  local wait = 0
  if tokens >= 1 then tokens = tokens - 1 else wait = -1 end
  redis.call('HSET', KEYS[1], 't', string.format('%.17g', tokens), 'at', at)
  redis.call('PEXPIRE', KEYS[1], ARGV[5])
  if wait == 0 then return 0 end
end
if tokens >= 1 then return 0 end
return math.max(1, math.ceil((1 - tokens) * 1000 / rate))
)lua";

// KEYS: names, ready. ARGV: limit, then the names. -1: not loaded; 0: refused; 1: admitted.
const std::string admit_script = R"lua(
if redis.call('EXISTS', KEYS[2]) == 0 then return -1 end
local fresh = 0
for i = 2, #ARGV do
  if redis.call('SISMEMBER', KEYS[1], ARGV[i]) == 0 then fresh = fresh + 1 end
end
if redis.call('SCARD', KEYS[1]) + fresh > tonumber(ARGV[1]) then return 0 end
for i = 2, #ARGV do redis.call('SADD', KEYS[1], ARGV[i]) end
return 1
)lua";

std::string hex16(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string member_of(int64_t player_id, int64_t seq) {
    return hex16(static_cast<uint64_t>(seq)) + hex16(static_cast<uint64_t>(player_id));
}

template <typename T>
bool parse_number(const std::string& s, T& out, int base = 10) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && p == s.data() + s.size();
}

// A sorted-set entry back as a ranked player; throws when Redis holds something this code never wrote.
ranked decode(const std::string& member, const std::string& score, int64_t position) {
    uint64_t seq = 0, id = 0;
    long long negated = 0;
    if (member.size() != 32 || !parse_number(member.substr(0, 16), seq, 16) ||
        !parse_number(member.substr(16), id, 16) || !parse_number(score, negated) || -negated < INT32_MIN ||
        -negated > INT32_MAX)
        throw redis::type_error("a leaderboard entry in Redis is not one this server wrote");
    return ranked{static_cast<int64_t>(id), static_cast<int32_t>(-negated), static_cast<int64_t>(seq),
                  position};
}

std::string hex_of(const digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(d.size() * 2);
    for (unsigned char b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

constexpr int64_t lock_ms = 30000;
constexpr size_t load_page = 2000;
constexpr size_t max_pending = 10000;

}  // namespace

// ---- shared_state

namespace {
redis::endpoint endpoint_of(const std::string& url, const std::string& password) {
    auto e = redis::endpoint::parse(url);
    if (!password.empty()) e.password = password;
    return e;
}
}  // namespace

shared_state::shared_state(const std::string& url, const std::string& password, const std::string& title_id,
                           size_t connections, log_fn log)
    : pool_(endpoint_of(url, password), connections),
      prefix_("torvane:" + title_id + ":"),
      log_(std::move(log)) {
    repairer_ = std::thread([this] {
        std::unique_lock lock(repair_mutex_);
        while (!stopping_) {
            repair_wake_.wait_for(lock, repair_period);
            if (stopping_) break;
            for (auto& [id, fn] : repairs_) fn();
        }
    });
}

shared_state::~shared_state() {
    {
        std::lock_guard lock(repair_mutex_);
        stopping_ = true;
    }
    repair_wake_.notify_all();
    repairer_.join();
}

int shared_state::on_repair(std::function<void()> fn) {
    std::lock_guard lock(repair_mutex_);
    repairs_[next_repair_] = std::move(fn);
    return next_repair_++;
}

void shared_state::forget(int id) {
    std::lock_guard lock(repair_mutex_);
    repairs_.erase(id);
}

void shared_state::put_session(const digest& ticket_hash, const session& s, int64_t now_ms) {
    int64_t ttl = s.expires_at_ms - now_ms;
    if (ttl <= 0) return;
    try {
        pool_.command(
            {"SET", prefix_ + "session:" + hex_of(ticket_hash),
             std::to_string(s.player_id) + ":" + std::to_string(s.expires_at_ms), "PX", std::to_string(ttl)},
            redis::retry::once);
    } catch (const redis::error& e) {
        // Storage has the session; a node that misses it in Redis reads it there.
        log_("warn", std::string("session not shared: ") + e.what());
    }
}

std::optional<session> shared_state::get_session(const digest& ticket_hash) {
    redis::reply r;
    try {
        r = pool_.command({"GET", prefix_ + "session:" + hex_of(ticket_hash)}, redis::retry::once);
    } catch (const redis::error& e) {
        log_("warn", std::string("session lookup falls back to storage: ") + e.what());
        return std::nullopt;
    }
    if (r.is_nil() || r.type() != redis::reply::kind::string) return std::nullopt;
    const std::string& v = r.str();
    auto colon = v.find(':');
    session s;
    if (colon == std::string::npos || !parse_number(v.substr(0, colon), s.player_id) ||
        !parse_number(v.substr(colon + 1), s.expires_at_ms))
        return std::nullopt;
    return s;
}

std::optional<int64_t> shared_state::take_token(const std::string& bucket, double rate, double burst,
                                                int64_t now_ms, bool count) {
    // A bucket left alone this long is full again, the same as one never made.
    auto forget_ms = static_cast<int64_t>(std::ceil(burst / rate * 1000.0)) + 1000;
    char rate_text[32], burst_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%.17g", rate);
    std::snprintf(burst_text, sizeof burst_text, "%.17g", burst);
    try {
        // Not repeated on a lost reply: the request may have been counted already.
        return pool_
            .eval(
                bucket_script, {prefix_ + "limit:" + bucket},
                {rate_text, burst_text, std::to_string(now_ms), count ? "1" : "0", std::to_string(forget_ms)})
            .integer();
    } catch (const redis::error& e) {
        log_("warn", std::string("rate limit counted on this node only: ") + e.what());
        return std::nullopt;
    }
}

std::optional<bool> shared_state::admit_statistic_names(const std::vector<std::string>& names, size_t limit,
                                                        storage& store) {
    const std::string set = prefix_ + "names", ready = set + ":ready";
    redis::command_args args{std::to_string(limit)};
    args.insert(args.end(), names.begin(), names.end());
    try {
        for (int attempt = 0; attempt < 3; ++attempt) {
            long long r = pool_.eval(admit_script, {set, ready}, args).integer();
            if (r >= 0) return r == 1;
            // Adding what storage holds is harmless to repeat, so nodes may do it at the same time.
            redis::command_args add{"SADD", set};
            for (auto& n : store.statistic_names(limit + 1)) add.push_back(std::move(n));
            std::vector<redis::command_args> load;
            if (add.size() > 2) load.push_back(std::move(add));
            load.push_back({"SET", ready, "1"});
            for (const auto& reply : pool_.pipeline(load, redis::retry::once))
                if (reply.is_error()) throw redis::server_error(reply.error_text());
        }
        throw redis::error("the title's statistic names keep going missing in Redis");
    } catch (const redis::error& e) {
        log_("warn", std::string("statistic names counted on this node only: ") + e.what());
        return std::nullopt;
    }
}

// ---- redis_board

redis_board::redis_board(shared_state& shared, storage& store, std::string statistic)
    : shared_(shared), store_(store), statistic_(std::move(statistic)) {
    zset_ = shared_.prefix() + "board:" + statistic_;
    who_ = zset_ + ":who";
    ready_ = zset_ + ":ready";
    lock_ = zset_ + ":rebuild";
    // Another node reads the board too: what this one held back must reach Redis without waiting
    // for this node's next request.
    repair_id_ = shared_.on_repair([this] {
        try {
            replay_pending();
        } catch (const redis::error&) {
        }
    });
}

redis_board::~redis_board() {
    shared_.forget(repair_id_);
}

void redis_board::set(int64_t player_id, int32_t value, int64_t seq) {
    try {
        replay_pending();
        shared_.pool().eval(set_script, {zset_, who_},
                            {std::to_string(player_id), member_of(player_id, seq),
                             std::to_string(-int64_t{value}), std::to_string(seq)},
                            redis::retry::once);  // a newer-seq-wins change may run twice
    } catch (const redis::error& e) {
        // Storage has the change already; the board gets it when Redis is back.
        shared_.log("warn", "leaderboard " + statistic_ + " change held back: " + e.what());
        std::lock_guard lock(pending_mutex_);
        if (pending_.size() >= max_pending) {
            pending_.clear();
            reload_needed_ = true;
        } else if (!reload_needed_) {
            pending_.push_back(ranked{player_id, value, seq, 0});
        }
    }
}

void redis_board::replay_pending() const {
    std::vector<ranked> todo;
    bool reload = false;
    {
        std::lock_guard lock(pending_mutex_);
        if (pending_.empty() && !reload_needed_) return;
        todo.swap(pending_);
        reload = reload_needed_;
        reload_needed_ = false;
    }
    try {
        if (reload) {
            // Too much was missed: the next read loads the board from storage.
            shared_.pool().command({"DEL", ready_}, redis::retry::once);
        } else {
            for (const auto& e : todo)
                shared_.pool().eval(set_script, {zset_, who_},
                                    {std::to_string(e.player_id), member_of(e.player_id, e.seq),
                                     std::to_string(-int64_t{e.value}), std::to_string(e.seq)},
                                    redis::retry::once);
        }
    } catch (const redis::error&) {
        std::lock_guard lock(pending_mutex_);
        if (reload) reload_needed_ = true;
        if (!reload_needed_) pending_.insert(pending_.end(), todo.begin(), todo.end());
        throw;
    }
}

template <typename Fn>
auto redis_board::with_board(Fn&& fn) const {
    replay_pending();
    try {
        return fn();
    } catch (const missing&) {
    }
    ensure_loaded();
    try {
        return fn();
    } catch (const missing&) {
        throw redis::error("leaderboard " + statistic_ + " went missing in Redis again while it was read");
    }
}

std::optional<ranked> redis_board::find(int64_t player_id) const {
    return with_board([&]() -> std::optional<ranked> {
        auto r = shared_.pool().eval(find_script, {zset_, who_, ready_}, {std::to_string(player_id)},
                                     redis::retry::once);
        if (r.is_nil()) throw missing{};
        const auto& a = r.array();
        if (a.empty()) return std::nullopt;
        if (a.size() != 3) throw redis::type_error("unexpected leaderboard reply");
        return decode(a[0].str(), a[2].str(), a[1].integer());
    });
}

std::vector<ranked> redis_board::range(int64_t start, int64_t count) const {
    if (start < 0 || count <= 0) return {};
    return with_board([&] {
        auto r = shared_.pool().eval(range_script, {zset_, ready_},
                                     {std::to_string(start), std::to_string(start + count - 1)},
                                     redis::retry::once);
        if (r.is_nil()) throw missing{};
        const auto& a = r.array();
        std::vector<ranked> out;
        out.reserve(a.size() / 2);
        for (size_t i = 0; i + 1 < a.size(); i += 2)
            out.push_back(decode(a[i].str(), a[i + 1].str(), start + static_cast<int64_t>(i / 2)));
        return out;
    });
}

int64_t redis_board::size() const {
    return with_board([&] {
        auto r = shared_.pool().eval(size_script, {zset_, ready_}, {}, redis::retry::once);
        if (r.is_nil()) throw missing{};
        return static_cast<int64_t>(r.integer());
    });
}

leaderboard::window redis_board::around(int64_t player_id, int64_t count) const {
    if (count <= 0) return {};
    return with_board([&] {
        auto r = shared_.pool().eval(around_script, {zset_, who_, ready_},
                                     {std::to_string(player_id), std::to_string(count)}, redis::retry::once);
        if (r.is_nil()) throw missing{};
        const auto& a = r.array();
        if (a.size() < 5 || (a.size() - 5) % 2 != 0) throw redis::type_error("unexpected leaderboard reply");
        window w;
        w.size = a[0].integer();
        // Lua's false arrives as nil.
        if (!a[1].is_nil()) w.mine = decode(a[1].str(), a[3].str(), a[2].integer());
        int64_t start = a[4].integer();
        for (size_t i = 5; i + 1 < a.size(); i += 2)
            w.entries.push_back(
                decode(a[i].str(), a[i + 1].str(), start + static_cast<int64_t>((i - 5) / 2)));
        return w;
    });
}

void redis_board::ensure_loaded() const {
    auto deadline = std::chrono::steady_clock::now() + load_wait;
    for (;;) {
        if (shared_.pool().command({"EXISTS", ready_}, redis::retry::once).integer() == 1) return;
        if (rebuild()) return;
        if (std::chrono::steady_clock::now() > deadline)
            throw redis::error("leaderboard " + statistic_ + " is still being loaded by another node");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool redis_board::rebuild() const {
    const std::string token = new_secret();
    auto& pool = shared_.pool();
    auto got = pool.command({"SET", lock_, token, "NX", "PX", std::to_string(lock_ms)});
    if (got.is_nil()) return false;  // another node is loading it
    auto started = std::chrono::steady_clock::now();
    pool.pipeline({{"DEL", ready_}, {"DEL", zset_}, {"DEL", who_}});

    struct lost {};
    redis::command_args page;
    size_t entries = 0;
    auto flush = [&] {
        if (page.size() <= 2) return;
        if (pool.eval(load_script, {zset_, who_, lock_}, page).integer() < 0) throw lost{};
        page.resize(2);
    };
    page = {token, std::to_string(lock_ms)};
    try {
        store_.for_each_statistic(statistic_, [&](int64_t player_id, const statistic& st) {
            page.push_back(std::to_string(player_id));
            page.push_back(member_of(player_id, st.seq));
            page.push_back(std::to_string(-int64_t{st.value}));
            page.push_back(std::to_string(st.seq));
            ++entries;
            if (page.size() >= 2 + 4 * load_page) flush();
        });
        flush();
    } catch (const lost&) {
        shared_.log("warn",
                    "leaderboard " + statistic_ + " load lost its lock (a Redis restart?); loading again");
        return false;
    }
    if (pool.eval(finish_script, {lock_, ready_}, {token}).integer() != 1) return false;
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    shared_.log("info", "leaderboard " + statistic_ + " loaded into Redis from storage: " +
                            std::to_string(entries) + " entries in " + std::to_string(ms.count()) + " ms");
    return true;
}

}  // namespace titlebackend
