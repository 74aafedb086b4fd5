/*
 * Shares sessions, rate limits, statistic names, player cards and leaderboards between nodes
 * through Redis, while storage stays the source of truth. Steps that read and then write run as
 * Lua scripts, which Redis runs one at a time and whole. Board changes, card and session drops and
 * committed names that fail to reach Redis wait in memory, and a repair thread sends them later. A
 * board answers reads only while its ready key exists; a read that finds none loads the board from
 * storage under a lock and tries again. Board changes must therefore be in storage before they are
 * handed over here.
 */
#include "titlebackend/shared_state.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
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

// Reads that show players append, for each entry, its player's card (false when Redis has none)
// and the card's generation token ('' for none), from keys named after the entry's player. ARGV:
// the key prefix of the cards, or '' for no cards.
#define CARDS_OF_ENTRIES                                                            \
    "local function cards(out, entries, prefix)\n"                                  \
    "  for i = 1, #entries, 2 do\n"                                                 \
    "    local key = prefix .. string.sub(entries[i], 17)\n"                        \
    "    local card = redis.call('GET', key)\n"                                     \
    "    out[#out + 1] = card or false\n"                                           \
    "    out[#out + 1] = card and '' or (redis.call('GET', key .. ':gen') or '')\n" \
    "  end\n"                                                                       \
    "end\n"

// KEYS: board, ready. ARGV: first, last position, card prefix. Answers the entries, then their cards.
const std::string range_script = "#!lua flags=no-writes\n" CARDS_OF_ENTRIES R"lua(
if redis.call('EXISTS', KEYS[2]) == 0 then return false end
local entries = redis.call('ZRANGE', KEYS[1], ARGV[1], ARGV[2], 'WITHSCORES')
if ARGV[3] == '' then return entries end
local out = {}
for i = 1, #entries do out[i] = entries[i] end
cards(out, entries, ARGV[3])
return out
)lua";

// KEYS: board, ready.
const std::string size_script = R"lua(#!lua flags=no-writes
if redis.call('EXISTS', KEYS[2]) == 0 then return false end
return redis.call('ZCARD', KEYS[1])
)lua";

// The window around a player, as leaderboard::around computes it. KEYS: board, who, ready.
// ARGV: player id, count, card prefix. Answers {size, member or false, rank, score, window start,
// entries..., their cards...}.
const std::string around_script = "#!lua flags=no-writes\n" CARDS_OF_ENTRIES R"lua(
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
if ARGV[3] ~= '' then cards(out, entries, ARGV[3]) end
return out
)lua";

// Keeps the cards read from storage whose generation still holds. KEYS: card, its :gen, for each
// card. ARGV: ms to keep them, then the generation read and the card, for each.
const std::string fill_cards_script = R"lua(
for i = 1, #KEYS, 2 do
  if (redis.call('GET', KEYS[i + 1]) or '') == ARGV[i + 1] then
    redis.call('SET', KEYS[i], ARGV[i + 2], 'PX', ARGV[1])
  end
end
return 0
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

// KEYS: names, ready, claims. ARGV: limit, now ms, expiry ms of this claim, claim id, then the
// names. -1: not loaded; 0: refused; 1: claimed. A name counts once however many saves hold it.
const std::string claim_script = R"lua(
if redis.call('EXISTS', KEYS[2]) == 0 then return -1 end
redis.call('ZREMRANGEBYSCORE', KEYS[3], '-inf', ARGV[2])
local counted, extra = {}, 0
local function count(name)
  if not counted[name] then
    counted[name] = true
    if redis.call('SISMEMBER', KEYS[1], name) == 0 then extra = extra + 1 end
  end
end
for _, m in ipairs(redis.call('ZRANGE', KEYS[3], 0, -1)) do count(string.sub(m, 18)) end
for i = 5, #ARGV do count(ARGV[i]) end
if redis.call('SCARD', KEYS[1]) + extra > tonumber(ARGV[1]) then return 0 end
for i = 5, #ARGV do
  if redis.call('SISMEMBER', KEYS[1], ARGV[i]) == 0 then
    redis.call('ZADD', KEYS[3], ARGV[3], ARGV[4] .. ':' .. ARGV[i])
  end
end
return 1
)lua";

// KEYS: names, claims. ARGV: 1 when the save committed (0: it did not), claim id, then the names.
const std::string settle_script = R"lua(
for i = 3, #ARGV do
  if ARGV[1] == '1' then redis.call('SADD', KEYS[1], ARGV[i]) end
  redis.call('ZREM', KEYS[2], ARGV[2] .. ':' .. ARGV[i])
end
return 1
)lua";

// Fixed width matters: with leading zeros, text order equals number order, and the scripts can cut
// the parts of a member at character 16. The 17th byte of buf holds the terminator.
std::string hex16(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Redis orders equal scores by member bytes, so with seq in front the lower seq ranks first among
// ties. For seq 7 and player 42 the member is 0000000000000007000000000000002a. The scripts take
// the seq from characters 1 to 16 and the player from 17 on, so the layout must change in both
// places or neither.
std::string member_of(int64_t player_id, int64_t seq) {
    return hex16(static_cast<uint64_t>(seq)) + hex16(static_cast<uint64_t>(player_id));
}

template <typename T>
bool parse_number(const std::string& s, T& out, int base = 10) {
    // The whole text must be digits: "12x" stops at the x and an empty string matches nothing, so
    // both give false. On false, out may already hold a partial value and must not be used.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && p == s.data() + s.size();
}

// A sorted-set entry back as a ranked player; throws when Redis holds something this code never wrote.
ranked decode(const std::string& member, const std::string& score, int64_t position) {
    // Scores are stored negated, because the ranges and ranks here run from the lowest score up
    // and the best player must come first. A stored score of -1500 is a value of 1500 again below,
    // and it must fit the 32 bits of a statistic.
    uint64_t seq = 0, id = 0;
    long long negated = 0;
    if (member.size() != 32 || !parse_number(member.substr(0, 16), seq, 16) ||
        !parse_number(member.substr(16), id, 16) || !parse_number(score, negated) || -negated < INT32_MIN ||
        -negated > INT32_MAX)
        throw redis::type_error("a leaderboard entry in Redis is not one this server wrote");
    // The position is not part of the entry: the caller passes the zero-based place it got from
    // ZRANK or counted from the start of the range.
    return ranked{static_cast<int64_t>(id), static_cast<int32_t>(-negated), static_cast<int64_t>(seq),
                  position};
}

// Turns the raw bytes into lowercase hex for use in a key. Storing, looking up and dropping a
// session must all go through here, or they would name different keys.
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

// Life of the load lock. load_script renews it with each page, so it limits the pause between two
// pages and not the length of the whole load. A node that dies while loading blocks the others for
// at most this long.
constexpr int64_t lock_ms = 30000;
// Entries sent in one load_script call. Redis serves nobody else while a script runs, so a page
// bounds how long a load holds up other requests.
constexpr size_t load_page = 2000;
// Bound on each queue of unsent changes. Past it, card drops turn into dropping every card and
// board changes into a reload from storage, so memory stays limited during a long Redis outage.
constexpr size_t max_pending = 10000;

// Read back in players_of by splitting at the first colon. A display name may therefore contain
// colons, but the id in front may not.
std::string card_text(const player& p) {
    return p.playfab_id + ":" + p.display_name;
}

}  // namespace

// ---- shared_state

namespace {
redis::endpoint endpoint_of(const std::string& url, const std::string& password) {
    auto e = redis::endpoint::parse(url);
    if (!password.empty()) e.password = password;
    return e;
}
}  // namespace

// The title id in the prefix keeps titles that use the same Redis apart. The body starts the
// repair thread, which sleeps, then runs the registered functions, until the destructor stops it.
shared_state::shared_state(const std::string& url, const std::string& password, const std::string& title_id,
                           size_t connections, log_fn log)
    : pool_(endpoint_of(url, password), connections),
      prefix_("torvane:" + title_id + ":"),
      log_(std::move(log)) {
    repairer_ = std::thread([this] {
        std::unique_lock lock(repair_mutex_);
        while (!stopping_) {
            // Waiting releases the lock. The functions then run with it held, so forget() called
            // from another thread returns only when no repair is running. An early wake does no
            // harm, since a repair with nothing queued returns at once.
            repair_wake_.wait_for(lock, repair_period);
            if (stopping_) break;
            for (auto& [id, fn] : repairs_) fn();
        }
    });
    card_repair_ = on_repair([this] {
        for (void (shared_state::*send)() :
             {&shared_state::send_card_drops, &shared_state::send_session_drops, &shared_state::send_name_adds}) {
            // Tried one by one, so a failure of one does not keep the others from running. Each
            // puts its unsent work back before it throws, so the error can be dropped here and the
            // next round tries again.
            try {
                (this->*send)();
            } catch (const redis::error&) {
            }
        }
    });
}

// Joins the repairer before the members it uses are destroyed. Boards hold a reference to this
// object and call forget() from their destructors, so they must be gone before it.
shared_state::~shared_state() {
    {
        // Set under the lock, so the change cannot fall between the repairer's check and its wait;
        // the wake would then be lost and the join would last until the wait ran out.
        std::lock_guard lock(repair_mutex_);
        stopping_ = true;
    }
    repair_wake_.notify_all();
    repairer_.join();
}

// The id returned is the handle for forget(). Whoever registers a function that captures an object
// must call forget() before that object dies.
int shared_state::on_repair(std::function<void()> fn) {
    std::lock_guard lock(repair_mutex_);
    repairs_[next_repair_] = std::move(fn);
    return next_repair_++;
}

void shared_state::forget(int id) {
    std::lock_guard lock(repair_mutex_);
    repairs_.erase(id);
}

// The entry lives exactly as long as the ticket: one that expires at 90000 and is stored at 60000
// gets PX 30000. Failure is only logged, and sending the same SET twice gives the same result.
void shared_state::put_session(const digest& ticket_hash, const session& s, int64_t now_ms) {
    int64_t ttl = s.expires_at_ms - now_ms;
    // Redis refuses an expiry of zero or less, and an expired ticket has no use there anyway.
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

// Nullopt means "ask storage": the key is absent, its text does not parse, or Redis failed. Only
// the player and the expiry are filled in, and the expiry is not compared with the clock here, so
// the caller must do that.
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

namespace {
// The rate must be above 0, as it divides both here and in the script. With rate 10 and burst 40
// an empty bucket fills in 4000 ms, so its key may go after 5000.
redis::script_call bucket_call(const std::string& key, double rate, double burst, int64_t now_ms,
                               bool count) {
    // A bucket left alone this long is full again, the same as one never made.
    auto forget_ms = static_cast<int64_t>(std::ceil(burst / rate * 1000.0)) + 1000;
    // Seventeen significant digits carry a double through text unchanged, while std::to_string
    // would cut a small rate to six decimals.
    char rate_text[32], burst_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%.17g", rate);
    std::snprintf(burst_text, sizeof burst_text, "%.17g", burst);
    // The call keeps a pointer to the script, which is valid after the return because
    // bucket_script lives as long as the program.
    return {&bucket_script,
            {key},
            {rate_text, burst_text, std::to_string(now_ms), count ? "1" : "0", std::to_string(forget_ms)}};
}
}  // namespace

// Answers 0 when the request may pass, otherwise the milliseconds until a token is there. With
// rate 10 and 0.5 tokens left that is (1 - 0.5) * 1000 / 10 = 50. With count false nothing is
// written, and a bucket that does not exist counts as full. Nullopt means Redis gave no answer and
// the caller has to count by itself.
std::optional<int64_t> shared_state::take_token(const std::string& bucket, double rate, double burst,
                                                int64_t now_ms, bool count) {
    auto call = bucket_call(prefix_ + "limit:" + bucket, rate, burst, now_ms, count);
    try {
        // Not repeated on a lost reply: the request may have been counted already.
        return pool_.eval(*call.script, call.keys, call.args).integer();
    } catch (const redis::error& e) {
        log_("warn", std::string("rate limit counted on this node only: ") + e.what());
        return std::nullopt;
    }
}

// Builds the same call as take_token, always counting, but leaves the sending to read_with_token,
// which puts it in one pipeline with a board read. Both use the same key, so the two ways draw on
// one bucket.
redis::script_call shared_state::token_call(const token_take& t) const {
    return bucket_call(prefix_ + "limit:" + t.bucket, t.rate, t.burst, t.now_ms, true);
}

// Sets sent in either case, but writes wait only for an integer reply. On an error or another kind
// of reply wait keeps what the caller had put there.
void shared_state::token_answered(token_take& t, const redis::reply& r) const {
    t.sent = true;
    if (r.type() == redis::reply::kind::integer) {
        t.wait = r.integer();
        return;
    }
    log_("warn", "rate limit counted on this node only: " +
                     (r.is_error() ? r.error_text() : std::string("an unexpected reply")));
}

// The id is queued before anything is sent, so a failed send leaves it for the repair thread.
// Redis errors end here in a log line, and the name change itself does not fail.
void shared_state::forget_card(int64_t player_id) {
    {
        // Once every card is due to go, single ids add nothing and are no longer collected.
        std::lock_guard lock(card_mutex_);
        if (cards_to_drop_.size() >= max_pending)
            drop_all_cards_ = true;
        else if (!drop_all_cards_)
            cards_to_drop_.insert(player_id);
    }
    try {
        send_card_drops();
    } catch (const redis::error& e) {
        log_("warn", std::string("a name change reaches the shared cards later: ") + e.what());
    }
}

// Takes the queue by swapping it out under the lock and talks to Redis without the lock, so
// forget_card on other threads can go on queueing meanwhile. On failure the taken work is merged
// back and the error passed on.
void shared_state::send_card_drops() {
    std::set<int64_t> ids;
    bool all = false;
    {
        std::lock_guard lock(card_mutex_);
        ids.swap(cards_to_drop_);
        all = drop_all_cards_;
        drop_all_cards_ = false;
    }
    if (ids.empty() && !all) return;
    try {
        if (all) {
            // Too many changes were missed to list: every card goes, boards read storage again.
            std::string cursor = "0";
            // SCAN starts at cursor 0 and is done when it hands 0 back. A page may be empty or
            // repeat keys, which is harmless because UNLINK ignores keys that are gone.
            do {
                auto r = pool_.command({"SCAN", cursor, "MATCH", prefix_ + "card:*", "COUNT", "1000"},
                                       redis::retry::once);
                const auto& a = r.array();
                if (a.size() != 2) throw redis::type_error("unexpected SCAN reply");
                cursor = a[0].str();
                redis::command_args del{"UNLINK"};
                // Generation keys stay. If one were removed, a node that had read "no generation"
                // before the name change would find its reading true again and could store the old
                // card. The size test keeps size() - 4 from wrapping below zero.
                for (const auto& k : a[1].array())
                    if (k.str().size() < 4 || k.str().compare(k.str().size() - 4, 4, ":gen") != 0)
                        del.push_back(k.str());
                // An UNLINK without keys is an error in Redis, so a page that held only generation
                // keys sends nothing.
                if (del.size() > 1) pool_.command(del, redis::retry::once);
            } while (cursor != "0");
        }
        // The generation first: a node that read the card before this point cannot keep it.
        std::vector<redis::command_args> drops;
        // The generation gets the same lifetime as a card, and a fresh value for each drop, so it
        // differs from whatever a slower reader picked up before.
        const std::string ttl = std::to_string(card_ttl.count());
        for (int64_t id : ids) {
            std::string key = prefix_ + "card:" + hex16(static_cast<uint64_t>(id));
            drops.push_back({"SET", key + ":gen", new_secret(), "PX", ttl});
            drops.push_back({"DEL", key});
        }
        // A command that fails inside a pipeline shows up as an error reply, not as an exception.
        // It is thrown here so that the ids go back into the queue.
        if (!drops.empty())
            for (const auto& reply : pool_.pipeline(drops, redis::retry::once))
                if (reply.is_error()) throw redis::server_error(reply.error_text());
    } catch (const redis::error&) {
        // Other threads may have queued more in the meantime. If 6000 unsent ids meet 5000 new
        // ones, the 11000 pass the bound, so the list is emptied and dropping every card takes its
        // place.
        std::lock_guard lock(card_mutex_);
        if (all) drop_all_cards_ = true;
        if (!drop_all_cards_) {
            cards_to_drop_.insert(ids.begin(), ids.end());
            if (cards_to_drop_.size() > max_pending) {
                cards_to_drop_.clear();
                drop_all_cards_ = true;
            }
        }
        throw;
    }
}

// True: the names are held for this save. False: they would pass the limit. Nullopt: Redis failed,
// and the caller counts on its own node. With a limit of 1000, 998 names held, one claimed by
// another save and two new ones here, the script gets 998 + 3 = 1001 and refuses. A claim that is
// never settled lapses after claim_ttl.
std::optional<bool> shared_state::claim_statistic_names(const std::vector<std::string>& names, size_t limit,
                                                        const std::string& claim_id, int64_t now_ms,
                                                        storage& store) {
    const std::string set = prefix_ + "names", ready = set + ":ready", claims = set + ":claims";
    // The order must match ARGV in claim_script. The script stores "claim id:name" and reads the
    // name from character 18, so the claim id must be exactly 16 characters long.
    redis::command_args args{std::to_string(limit), std::to_string(now_ms),
                             std::to_string(now_ms + claim_ttl.count()), claim_id};
    args.insert(args.end(), names.begin(), names.end());
    try {
        // A reply of -1 means the set is not loaded, so it is filled from storage and the claim
        // made again. The limit on attempts ends this if Redis keeps losing the set.
        for (int attempt = 0; attempt < 3; ++attempt) {
            long long r = pool_.eval(claim_script, {set, ready, claims}, args).integer();
            if (r >= 0) return r == 1;
            // Adding what storage holds is harmless to repeat, so nodes may do it at the same time.
            redis::command_args add{"SADD", set};
            // With limit + 1 names in the set the script refuses whatever is asked, so further
            // names could not change the answer.
            for (auto& n : store.statistic_names(limit + 1)) add.push_back(std::move(n));
            std::vector<redis::command_args> load;
            // SADD without members is an error, so a title with no names yet sends only the ready
            // key. That key comes last, so that no claim is checked against a set still being
            // filled.
            if (add.size() > 2) load.push_back(std::move(add));
            load.push_back({"SET", ready, "1"});
            for (const auto& reply : pool_.pipeline(load, redis::retry::once))
                if (reply.is_error()) throw redis::server_error(reply.error_text());
        }
        // Caught just below, so the caller gets nullopt here too.
        throw redis::error("the title's statistic names keep going missing in Redis");
    } catch (const redis::error& e) {
        log_("warn", std::string("statistic names counted on this node only: ") + e.what());
        return std::nullopt;
    }
}

// Must be given the claim id used for the claim, as the claim is removed by "claim id:name". A
// commit adds the names and removes the claims in one script, so no other node sees a moment in
// which they count as neither. Running it twice changes nothing more.
void shared_state::settle_statistic_names(const std::vector<std::string>& names, const std::string& claim_id,
                                          bool committed) {
    const std::string set = prefix_ + "names";
    redis::command_args args{committed ? "1" : "0", claim_id};
    args.insert(args.end(), names.begin(), names.end());
    try {
        pool_.eval(settle_script, {set, set + ":claims"}, args, redis::retry::once);
    } catch (const redis::error& e) {
        // An unsettled claim lapses by itself; names storage now holds must still reach the set.
        if (!committed) return;
        log_("warn", std::string("statistic names reach the shared count later: ") + e.what());
        std::lock_guard lock(held_back_mutex_);
        names_to_add_.insert(names.begin(), names.end());
    }
}

// Sends committed names whose settling failed. It does not touch their claims, which lapse by
// their expiry; a name in both places still counts once.
void shared_state::send_name_adds() {
    redis::command_args add{"SADD", prefix_ + "names"};
    {
        std::lock_guard lock(held_back_mutex_);
        if (names_to_add_.empty()) return;
        add.insert(add.end(), names_to_add_.begin(), names_to_add_.end());
        names_to_add_.clear();
    }
    try {
        pool_.command(add, redis::retry::once);
    } catch (const redis::error&) {
        std::lock_guard lock(held_back_mutex_);
        // Skips the command and the key at the front, so only the names go back. The queue is a
        // set, so names queued again meanwhile merge.
        names_to_add_.insert(add.begin() + 2, add.end());
        throw;
    }
}

// Queues the full keys, built as in put_session, before sending. A failed send then leaves them
// for the repair thread, and the login that retired the sessions does not fail.
void shared_state::forget_sessions(const std::vector<digest>& ticket_hashes) {
    if (ticket_hashes.empty()) return;
    {
        std::lock_guard lock(held_back_mutex_);
        for (const auto& h : ticket_hashes) sessions_to_drop_.insert(prefix_ + "session:" + hex_of(h));
    }
    try {
        send_session_drops();
    } catch (const redis::error& e) {
        log_("warn", std::string("retired sessions leave Redis later: ") + e.what());
    }
}

void shared_state::send_session_drops() {
    redis::command_args del{"DEL"};
    {
        std::lock_guard lock(held_back_mutex_);
        if (sessions_to_drop_.empty()) return;
        del.insert(del.end(), sessions_to_drop_.begin(), sessions_to_drop_.end());
        sessions_to_drop_.clear();
    }
    try {
        pool_.command(del, redis::retry::once);
    } catch (const redis::error&) {
        // Kept until sent: a retired ticket must not stay valid here for the rest of its day. The
        // keys expire with their tickets, so past a bound the oldest drops would drop nothing.
        std::lock_guard lock(held_back_mutex_);
        // Starts at 1 to skip the command name. Keys queued during the failed send keep their
        // places, and the older ones fill what room is left.
        for (size_t i = 1; i < del.size() && sessions_to_drop_.size() < max_pending; ++i)
            sessions_to_drop_.insert(del[i]);
        throw;
    }
}

// ---- redis_board

redis_board::redis_board(shared_state& shared, storage& store, std::string statistic)
    : shared_(shared), store_(store), statistic_(std::move(statistic)) {
    // Four keys make up a board: the sorted set of members by negated score, a hash from player id
    // to that player's current member, the mark that the board is loaded whole, and the lock of
    // the loading node. The hash is needed because a member contains the seq, so a player's old
    // entry cannot be found from the id alone.
    zset_ = shared_.prefix() + "board:" + statistic_;
    who_ = zset_ + ":who";
    ready_ = zset_ + ":ready";
    lock_ = zset_ + ":rebuild";
    // Another node reads the board too: what this one held back must reach Redis without waiting
    // for this node's next request.
    repair_id_ = shared_.on_repair([this] {
        // The error can be dropped, since replay_pending has put its work back for the next round.
        try {
            replay_pending();
        } catch (const redis::error&) {
        }
    });
}

// Must come before the members go, because the repair function captures this. forget() also waits
// for a running round to end.
redis_board::~redis_board() {
    shared_.forget(repair_id_);
}

// Storage must hold the change before this is called, since a later reload reads it from there.
// Earlier held-back changes go first; if they fail, Redis is out of reach and this change joins
// the queue as well.
void redis_board::set(int64_t player_id, int32_t value, int64_t seq) {
    try {
        replay_pending();
        // A value of 1500 is stored as -1500, which puts higher values first. Widening to 64 bits
        // before the sign change matters, as the lowest 32-bit value has no positive counterpart.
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

// Run before each board read and write that reaches Redis, so this node does not read a board that
// lacks its own changes. With nothing queued it costs one lock. If it fails midway the whole list
// goes back, and entries already applied are skipped by their seq next time.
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
        // Single changes need not be kept when a reload is owed, because the load from storage
        // brings them along.
        if (reload) reload_needed_ = true;
        if (!reload_needed_) pending_.insert(pending_.end(), todo.begin(), todo.end());
        throw;
    }
}

// Runs a read that throws missing when the board is not loaded, loads the board and runs the read
// once more. The read must therefore be fit to run twice and leave nothing behind from the first
// try. A second miss becomes an error, so a Redis that keeps losing data cannot hold the caller in
// a loop.
template <typename Fn>
auto redis_board::with_board(Fn&& fn, bool quick) const {
    replay_pending();
    try {
        return fn();
    } catch (const missing&) {
    }
    // A quick caller must not wait for a whole board to be read from storage, so it gets an error
    // at once.
    if (quick) throw redis::error("leaderboard " + statistic_ + " is not loaded in Redis");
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
        // Two kinds of "nothing" must stay apart: nil says the board is not loaded and leads to a
        // load, while an empty array says the board is whole and the player has no entry.
        if (r.is_nil()) throw missing{};
        const auto& a = r.array();
        if (a.empty()) return std::nullopt;
        if (a.size() != 3) throw redis::type_error("unexpected leaderboard reply");
        return decode(a[0].str(), a[2].str(), a[1].integer());
    });
}

std::vector<ranked> redis_board::range(int64_t start, int64_t count) const {
    // Redis counts a negative start from the end of the set, so it is refused here. The end of
    // ZRANGE is inclusive: start 20 and count 10 ask for 20 to 29. The reply alternates member and
    // score, which is why the place grows by i / 2.
    if (start < 0 || count <= 0) return {};
    return with_board([&] {
        auto r = shared_.pool().eval(range_script, {zset_, ready_},
                                     {std::to_string(start), std::to_string(start + count - 1), ""},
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

// The script centres the window and then clamps it. With 100 entries and count 10, rank 3 gives 3
// - 5 = -2 and so starts at 0, and rank 97 starts at 90 instead of 92. A player without an entry
// is taken as standing at place 100 of 101, so the window starts at 91 and returns the last nine.
leaderboard::window redis_board::around(int64_t player_id, int64_t count) const {
    if (count <= 0) return {};
    return with_board([&] {
        auto r =
            shared_.pool().eval(around_script, {zset_, who_, ready_},
                                {std::to_string(player_id), std::to_string(count), ""}, redis::retry::once);
        if (r.is_nil()) throw missing{};
        const auto& a = r.array();
        // Five leading values (size, member, rank, score, window start), then a member and score
        // for each entry. The check makes the fixed indices below valid.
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

// Sends the rate limit call and the read in one round trip. The read runs and is returned even
// when the token is refused, so the caller must look at the token's wait. The pointer is passed by
// reference so that clearing it reaches the caller's copy, which with_board uses again on a second
// run.
redis::reply redis_board::read_with_token(redis::script_call read, shared_state::token_take*& token) const {
    if (!token) return shared_.pool().eval(*read.script, read.keys, read.args, redis::retry::once);
    std::vector<redis::script_call> calls{shared_.token_call(*token), std::move(read)};
    std::vector<redis::reply> replies;
    try {
        // Not repeated on a lost reply: the token may have been counted already.
        replies = shared_.pool().eval_pipeline(calls);
    } catch (const redis::connection_error& e) {
        // The read alone is safe to send again; the token is then counted on this node only.
        shared_.token_answered(*token, redis::reply::make_string(e.what(), redis::reply::kind::error));
        token = nullptr;
        return shared_.pool().eval(*calls[1].script, calls[1].keys, calls[1].args, redis::retry::once);
    }
    shared_.token_answered(*token, replies[0]);
    token = nullptr;  // counted once, also when the read has to be made again
    // The two replies fail apart: an error for the token was only logged above, while one for the
    // read ends the request.
    if (replies[1].is_error()) throw redis::server_error(replies[1].error_text());
    return std::move(replies[1]);
}

// Turns the cards at the end of a board reply into players, in the order of the entries. Those
// without a card are read from storage in one call and offered to Redis for the next reader. A
// player storage does not know stays empty.
std::vector<std::optional<player>> redis_board::players_of(const std::vector<ranked>& entries,
                                                           const std::vector<redis::reply>& r,
                                                           size_t first) const {
    if (r.size() != first + 2 * entries.size()) throw redis::type_error("unexpected leaderboard reply");
    std::vector<std::optional<player>> out(entries.size());
    std::vector<int64_t> missing_ids;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Each entry has a card and then its generation. For a range of ten entries first is 20,
        // so entry 3 has its card at 26 and its generation at 27.
        const auto& card = r[first + 2 * i];
        if (card.is_nil()) {
            missing_ids.push_back(entries[i].player_id);
            continue;
        }
        const std::string& text = card.str();
        auto colon = text.find(':');
        if (colon == std::string::npos)
            throw redis::type_error("a player card in Redis is not one this server wrote");
        player p;
        p.id = entries[i].player_id;
        p.playfab_id = text.substr(0, colon);
        p.display_name = text.substr(colon + 1);
        out[i] = std::move(p);
    }
    if (missing_ids.empty()) return out;

    // Looked up by id, so the result does not depend on the order storage answers in or on ids it
    // leaves out.
    std::map<int64_t, player> found;
    for (auto& p : store_.players_by_ids(missing_ids)) found.emplace(p.id, std::move(p));
    redis::command_args keys, args{std::to_string(shared_state::card_ttl.count())};
    for (size_t i = 0; i < entries.size(); ++i) {
        if (out[i]) continue;
        auto it = found.find(entries[i].player_id);
        if (it == found.end()) continue;
        out[i] = it->second;
        if (it->second.playfab_id.find(':') != std::string::npos) continue;  // not one a card can hold
        std::string key = shared_.prefix() + "card:" + hex16(static_cast<uint64_t>(entries[i].player_id));
        keys.push_back(key);
        keys.push_back(key + ":gen");
        // The generation must be the one read together with the board, before storage was asked.
        // If a name changed in between, the token in Redis is now another and the script leaves
        // the possibly old card out.
        args.push_back(r[first + 2 * i + 1].str());
        args.push_back(card_text(it->second));
    }
    if (keys.empty()) return out;
    try {
        // Not sent again: a lost copy costs one storage read later, a retry may hold up a socket thread.
        shared_.pool().eval(fill_cards_script, keys, args);
    } catch (const redis::error&) {
        // Only a copy: the next read asks storage again.
    }
    return out;
}

// Like around, with the players to show and optionally a rate limit token in the same trip. With
// quick set, a board that is not loaded gives an error instead of a load.
redis_board::shown redis_board::around_shown(int64_t player_id, int64_t count,
                                             shared_state::token_take* token, bool quick) const {
    if (count <= 0) return {};
    // The script appends characters 17 to 32 of the member, the player id in hex, to this prefix.
    // That has to give the same key that send_card_drops deletes and players_of fills.
    const std::string cards = shared_.prefix() + "card:";
    return with_board(
        [&] {
            auto r = read_with_token({&around_script,
                                      {zset_, who_, ready_},
                                      {std::to_string(player_id), std::to_string(count), cards}},
                                     token);
            if (r.is_nil()) throw missing{};
            const auto& a = r.array();
            if (a.size() < 5 || (a.size() - 5) % 4 != 0)
                throw redis::type_error("unexpected leaderboard reply");
            shown out;
            window& w = out.page;
            w.size = a[0].integer();
            if (!a[1].is_nil()) w.mine = decode(a[1].str(), a[3].str(), a[2].integer());
            int64_t start = a[4].integer();
            // Each entry takes four values: member and score in the first block, card and
            // generation in the second. Ten entries make 45 values, with the cards from index 25
            // on.
            size_t n = (a.size() - 5) / 4;
            for (size_t i = 0; i < n; ++i)
                w.entries.push_back(
                    decode(a[5 + 2 * i].str(), a[6 + 2 * i].str(), start + static_cast<int64_t>(i)));
            out.players = players_of(w.entries, a, 5 + 2 * n);
            return out;
        },
        quick);
}

// Like range, with players. Its reply has no leading values, so ten entries make 40 values with
// the cards from index 20 on. Only the entries of the page are filled in, not its size or the
// caller's own place.
redis_board::shown redis_board::range_shown(int64_t start, int64_t count,
                                            shared_state::token_take* token) const {
    if (start < 0 || count <= 0) return {};
    const std::string cards = shared_.prefix() + "card:";
    return with_board([&] {
        auto r = read_with_token({&range_script,
                                  {zset_, ready_},
                                  {std::to_string(start), std::to_string(start + count - 1), cards}},
                                 token);
        if (r.is_nil()) throw missing{};
        const auto& a = r.array();
        if (a.size() % 4 != 0) throw redis::type_error("unexpected leaderboard reply");
        shown out;
        size_t n = a.size() / 4;
        for (size_t i = 0; i < n; ++i)
            out.page.entries.push_back(
                decode(a[2 * i].str(), a[2 * i + 1].str(), start + static_cast<int64_t>(i)));
        out.players = players_of(out.page.entries, a, 2 * n);
        return out;
    });
}

// Returns once the board is loaded, by this node or by another. The deadline is looked at between
// tries only, so it limits the wait for others and does not cut short a load of its own.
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

// True when this call loaded the board whole. False when another node holds the lock or this one
// lost it on the way; ensure_loaded then looks again. The random token lets the scripts tell this
// node's lock from one taken later by another.
bool redis_board::rebuild() const {
    const std::string token = new_secret();
    auto& pool = shared_.pool();
    auto got = pool.command({"SET", lock_, token, "NX", "PX", std::to_string(lock_ms)});
    if (got.is_nil()) return false;  // another node is loading it
    auto started = std::chrono::steady_clock::now();
    // The ready key goes first, so readers see "not loaded" before the data disappears. Changes
    // that set() writes during the load stay: load_script skips a storage row when the board
    // already has that player with the same or a newer seq.
    pool.pipeline({{"DEL", ready_}, {"DEL", zset_}, {"DEL", who_}});

    struct lost {};
    redis::command_args page;
    size_t entries = 0;
    // The first two arguments, token and lock time, stay in the page from one call to the next, so
    // a page of size 2 has no entries. A negative answer means the lock is no longer ours and
    // another node may be loading, so this load has to stop.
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
            // A full page is 2 + 4 * 2000 = 8002 arguments. The flush after the loop sends the
            // last, shorter one.
            if (page.size() >= 2 + 4 * load_page) flush();
        });
        flush();
    } catch (const lost&) {
        shared_.log("warn",
                    "leaderboard " + statistic_ + " load lost its lock (a Redis restart?); loading again");
        return false;
    }
    // Marks the board ready and frees the lock in one script, and only while the lock is still
    // ours, so a node that lost it cannot declare a half-loaded board whole. No retry is asked
    // for: a second run after a lost reply would find the lock gone and answer 0.
    if (pool.eval(finish_script, {lock_, ready_}, {token}).integer() != 1) return false;
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    shared_.log("info", "leaderboard " + statistic_ + " loaded into Redis from storage: " +
                            std::to_string(entries) + " entries in " + std::to_string(ms.count()) + " ms");
    return true;
}

}  // namespace titlebackend
