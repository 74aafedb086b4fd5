/*
 * Stores the directory in Redis as one expiring hash per node, one hash per room, a set of node
 * ids, a set of room names per node and, per game version, a sorted set of joinable rooms scored
 * by creation time. A heartbeat renews the expiry of the node's hash, and readers take a missing
 * hash to mean a dead node. The sets do not expire with it, so live_nodes() and find_match() clear
 * out leftovers as they meet them. Public methods lease a pooled client, and turn a redis::error
 * into a rate-limited log line and a false or empty result.
 */
#include "redis_directory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "redis_client.h"

namespace rooms {

namespace {

// Removes a room if the node still holds it, from its hash, its node's set and its version's index.
const char* remove_script = R"lua(
if redis.call('HGET', KEYS[1], 'node') == ARGV[1] then
  local v = redis.call('HGET', KEYS[1], 'version')
  redis.call('DEL', KEYS[1])
  if v then redis.call('ZREM', ARGV[3] .. v, ARGV[2]) end
end
redis.call('SREM', KEYS[2], ARGV[2])
return 1
)lua";

// Seventeen significant digits let a double survive the trip through text unchanged. The same text
// serves as the hash field and the sorted-set score, so both agree on a room's age. The longest
// output is about 24 characters, well within the buffer.
std::string num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Text that is empty, not a number or out of range becomes 0 instead of throwing, since the
// callers catch only redis::error and one bad field must not end a whole lookup.
int to_int(const std::string& s) {
    try {
        return std::stoi(s);
    } catch (...) {
        return 0;
    }
}

double to_double(const std::string& s) {
    try {
        return std::stod(s);
    } catch (...) {
        return 0;
    }
}

}  // namespace

// Shared by the callers of one directory. The pool does its own locking, log_mu guards
// last_complaint, and the prefix is only read after construction. Helpers that talk to Redis take
// the client already leased: leasing a second one inside pool.with() could leave two threads each
// holding one of the two connections and waiting for another.
struct redis_directory::impl {
    redis::pool pool;
    std::function<void(const std::string&)> log;
    std::string prefix;
    std::mutex log_mu;
    std::chrono::steady_clock::time_point last_complaint{};

    impl(const std::string& url, const std::string& password, std::function<void(const std::string&)> l,
         std::string pre)
        : pool(where(url, password), 2, quick()), log(std::move(l)), prefix(std::move(pre)) {}

    static redis::endpoint where(const std::string& url, const std::string& password) {
        redis::endpoint e = redis::endpoint::parse(url);
        // A password given separately wins over the one in the URL; an empty one leaves the URL's
        // in place. The user name always comes from the URL.
        if (!password.empty()) e.password = password;
        return e;
    }

    static redis::options quick() {
        // A room server waits on these between its own rounds: a stalled Redis costs a moment, not a
        // stall of every room.
        redis::options o;
        o.connect_timeout = std::chrono::milliseconds(250);
        // This limit applies to each reply, so a pipeline or a method with several round trips can
        // take longer than 250 ms in total.
        o.command_timeout = std::chrono::milliseconds(250);
        return o;
    }

    std::string node_key(const std::string& id) const { return prefix + "node:" + id; }
    std::string nodes_key() const { return prefix + "nodes"; }
    std::string room_key(const std::string& name) const { return prefix + "room:" + name; }
    std::string node_rooms_key(const std::string& id) const { return prefix + "node-rooms:" + id; }
    // Kept apart from joinable_key() because the removal script appends the version itself, after
    // reading it from the room's hash. Both must build the same key, or removed rooms would stay
    // in the index.
    std::string joinable_prefix() const { return prefix + "joinable:"; }
    std::string joinable_key(const std::string& version) const { return joinable_prefix() + version; }

    // Logs at most one failure per five seconds: of failures at 10, 13 and 16 s, the first and
    // last are logged. The callback runs with log_mu held, so lines from two threads do not
    // overlap, and it must not call back into this directory, where another failure would lock the
    // same mutex again.
    void complain(const redis::error& e) {
        std::lock_guard<std::mutex> lock(log_mu);
        auto now = std::chrono::steady_clock::now();
        if (now - last_complaint < std::chrono::seconds(5)) return;
        last_complaint = now;
        if (log) log(std::string("room directory at ") + pool.where().masked() + " unavailable: " + e.what());
    }

    // Appends the commands that write one room, without sending them, so that put_room() can wrap
    // them in a transaction and sync_rooms() can batch many rooms. The order matters: HSET only
    // adds or overwrites fields, so the DEL before it is what drops properties and lobby keys the
    // room no longer has.
    void put_commands(const room_entry& r, std::vector<redis::command_args>& out) const {
        std::string key = room_key(r.name);
        out.push_back({"DEL", key});
        redis::command_args h{"HSET",    key,
                              "node",    r.node,
                              "version", r.version,
                              "max",     std::to_string(r.max_players),
                              "players", std::to_string(r.players),
                              "open",    r.open ? "1" : "0",
                              "visible", r.visible ? "1" : "0",
                              "created", num(r.created)};
        // The "p:" and "k:" prefixes keep property names apart from the fixed fields and from each
        // other: a property called "node" is stored as "p:node" and cannot overwrite the holder.
        for (auto& [k, v] : r.properties) {
            h.push_back("p:" + k);
            h.push_back(std::to_string(v));
        }
        for (auto& k : r.lobby_keys) {
            h.push_back("k:" + k);
            h.push_back("1");
        }
        out.push_back(std::move(h));
        out.push_back({"SADD", node_rooms_key(r.node), r.name});
        // The index holds only rooms that a random join might enter. A room with 2 of 2 players is
        // taken out, and the next write after one leaves puts it back with its original creation
        // time, so it regains its place in the order.
        if (r.open && r.visible && r.players < r.max_players)
            out.push_back({"ZADD", joinable_key(r.version), num(r.created), r.name});
        else
            out.push_back({"ZREM", joinable_key(r.version), r.name});
    }

    // Redis answers HGETALL on a missing key with an empty array, which becomes nullopt here.
    // Otherwise names and values alternate in the array. Unknown fields are ignored and absent
    // ones keep the defaults of room_entry. An error reply throws from array(), so a failed read
    // is not mistaken for a missing room.
    static std::optional<room_entry> parse_room(const std::string& name, const redis::reply& hash) {
        auto& a = hash.array();
        if (a.empty()) return std::nullopt;
        room_entry r;
        r.name = name;
        for (size_t i = 0; i + 1 < a.size(); i += 2) {
            const std::string& f = a[i].str();
            const std::string& v = a[i + 1].str();
            if (f == "node")
                r.node = v;
            else if (f == "version")
                r.version = v;
            else if (f == "max")
                r.max_players = to_int(v);
            else if (f == "players")
                r.players = to_int(v);
            else if (f == "open")
                r.open = v == "1";
            else if (f == "visible")
                r.visible = v == "1";
            else if (f == "created")
                r.created = to_double(v);
            else if (f.rfind("p:", 0) == 0)
                r.properties[f.substr(2)] = to_int(v);
            else if (f.rfind("k:", 0) == 0)
                r.lobby_keys.insert(f.substr(2));
        }
        return r;
    }

    // Running this as a script makes the holder check and the deletion one atomic step, so a room
    // that another node has just taken over is not deleted. The name leaves this node's own set in
    // either case.
    void remove(redis::client& c, const std::string& node, const std::string& name) {
        c.eval(remove_script, {room_key(name), node_rooms_key(node)}, {node, name, joinable_prefix()});
    }

    // Forgets a node and every room it held.
    void forget(redis::client& c, const std::string& node) {
        // The room names must be read before their set is deleted below. The node id leaves the
        // nodes set only after the rooms are gone, so if the connection fails midway, live_nodes()
        // still meets the id and can finish the work once the hash has expired.
        auto held = c.command({"SMEMBERS", node_rooms_key(node)});
        for (auto& n : held.array()) remove(c, node, n.str());
        c.pipeline({{"DEL", node_key(node)}, {"SREM", nodes_key(), node}, {"DEL", node_rooms_key(node)}});
    }
};

redis_directory::redis_directory(const std::string& url, std::function<void(const std::string&)> log,
                                 std::string prefix, const std::string& password)
    : p_(std::make_unique<impl>(url, password, std::move(log), std::move(prefix))) {}

redis_directory::~redis_directory() = default;

bool redis_directory::heartbeat(const node_entry& n, double ttl) {
    try {
        // PEXPIRE deletes a key when given zero or less, so very short times are raised to 1 ms. A
        // ttl of 2.5 becomes 2500.
        auto ms = std::to_string(std::max<long long>(1, std::llround(ttl * 1000)));
        auto replies =
            p_->pool.pipeline({{"HSET", p_->node_key(n.id), "host", n.host, "port", std::to_string(n.port),
                                "load", std::to_string(n.load), "beat", std::to_string(n.beat)},
                               {"PEXPIRE", p_->node_key(n.id), ms},
                               {"SADD", p_->nodes_key(), n.id}});
        // pipeline() hands back error replies as values; integer() turns one into an exception, so
        // a refused write is reported as false.
        for (auto& r : replies) (void)r.integer();
        return true;
    } catch (const redis::error& e) {
        p_->complain(e);
        return false;
    }
}

bool redis_directory::sync_rooms(const std::string& node, const std::vector<room_entry>& rooms) {
    try {
        return p_->pool.with([&](redis::client& c) {
            std::set<std::string> keep;
            for (auto& r : rooms) keep.insert(r.name);
            auto held = c.command({"SMEMBERS", p_->node_rooms_key(node)});
            // Only rooms missing from the new list are removed. Those that stay are rewritten
            // below, and rooms that another node holds by now survive the script's check.
            for (auto& n : held.array())
                if (!keep.count(n.str())) p_->remove(c, node, n.str());
            std::vector<redis::command_args> cmds;
            for (auto& r : rooms) p_->put_commands(r, cmds);
            if (!cmds.empty())
                for (auto& r : c.pipeline(cmds))
                    if (r.is_error()) throw redis::server_error(r.error_text());
            return true;
        });
    } catch (const redis::error& e) {
        p_->complain(e);
        return false;
    }
}

void redis_directory::leave(const std::string& node) {
    try {
        p_->pool.with([&](redis::client& c) { p_->forget(c, node); });
    } catch (const redis::error& e) {
        p_->complain(e);
    }
}

std::vector<node_entry> redis_directory::live_nodes() {
    std::vector<node_entry> out;
    try {
        p_->pool.with([&](redis::client& c) {
            std::vector<std::string> ids;
            auto members = c.command({"SMEMBERS", p_->nodes_key()});
            for (auto& r : members.array()) ids.push_back(r.str());
            // Leaves only the lambda; the method then returns its empty list.
            if (ids.empty()) return;
            std::vector<redis::command_args> cmds;
            for (auto& id : ids) cmds.push_back({"HGETALL", p_->node_key(id)});
            auto replies = c.pipeline(cmds);
            // Replies come back in the order of the commands, so replies[i] belongs to ids[i].
            for (size_t i = 0; i < ids.size(); ++i) {
                auto& a = replies[i].array();
                if (a.empty()) {
                    // Its heartbeats stopped: the node is gone, and its rooms with it.
                    p_->forget(c, ids[i]);
                    continue;
                }
                node_entry n;
                n.id = ids[i];
                for (size_t j = 0; j + 1 < a.size(); j += 2) {
                    const std::string& f = a[j].str();
                    const std::string& v = a[j + 1].str();
                    if (f == "host")
                        n.host = v;
                    else if (f == "port")
                        n.port = to_int(v);
                    else if (f == "load")
                        n.load = to_int(v);
                    else if (f == "beat")
                        n.beat = static_cast<uint64_t>(to_double(v));
                }
                out.push_back(std::move(n));
            }
        });
    } catch (const redis::error& e) {
        p_->complain(e);
        // A failure partway through would leave a partial list that looks complete, so the caller
        // gets none.
        out.clear();
    }
    return out;
}

bool redis_directory::put_room(const room_entry& room) {
    try {
        // The transaction hides the gap between DEL and HSET: without it, a lobby reading at that
        // moment would find no room. The replies before the last only say that a command was
        // queued; the results arrive together in the reply to EXEC.
        std::vector<redis::command_args> cmds{{"MULTI"}};
        p_->put_commands(room, cmds);
        cmds.push_back({"EXEC"});
        auto replies = p_->pool.pipeline(cmds);
        (void)replies.back().array();  // a failed transaction throws here
        return true;
    } catch (const redis::error& e) {
        p_->complain(e);
        return false;
    }
}

bool redis_directory::remove_room(const std::string& node, const std::string& name) {
    try {
        p_->pool.with([&](redis::client& c) { p_->remove(c, node, name); });
        return true;
    } catch (const redis::error& e) {
        p_->complain(e);
        return false;
    }
}

std::optional<room_entry> redis_directory::find_room(const std::string& name) {
    try {
        return p_->pool.with([&](redis::client& c) -> std::optional<room_entry> {
            auto r = impl::parse_room(name, c.command({"HGETALL", p_->room_key(name)}));
            // The node's hash exists only while its heartbeats keep renewing it, so EXISTS is the
            // liveness test. A room whose node is dead is hidden but not deleted here.
            if (!r || c.command({"EXISTS", p_->node_key(r->node)}).integer() == 0) return std::nullopt;
            return r;
        });
    } catch (const redis::error& e) {
        p_->complain(e);
        return std::nullopt;
    }
}

// Walks the version's index from the oldest room on, one page at a time, and returns the first
// that passes joinable() and has a live node. A page costs one round trip for the names, one for
// the hashes and at most one for node checks, plus one for each stale name removed.
std::optional<room_entry> redis_directory::find_match(const std::string& version,
                                                      const std::map<std::string, int>& filter,
                                                      int expected_max_players) {
    try {
        return p_->pool.with([&](redis::client& c) -> std::optional<room_entry> {
            std::string index = p_->joinable_key(version);
            // Bounds the search to 2000 index positions, so a crowded version with a rare filter
            // can end without a match. ZRANGE includes both ends: the pages are 0 to 199, 200 to
            // 399, up to 1800 to 1999.
            constexpr int page = 200, pages = 10;
            // Remembers the answer for each node across pages, so a node holding many rooms is
            // asked about once per search.
            std::map<std::string, bool> alive;
            for (int at = 0; at < page * pages; at += page) {
                auto names =
                    c.command({"ZRANGE", index, std::to_string(at), std::to_string(at + page - 1)}).array();
                if (names.empty()) break;
                std::vector<redis::command_args> cmds;
                for (auto& n : names) cmds.push_back({"HGETALL", p_->room_key(n.str())});
                auto hashes = c.pipeline(cmds);
                std::vector<room_entry> candidates;
                for (size_t i = 0; i < names.size(); ++i) {
                    auto r = impl::parse_room(names[i].str(), hashes[i]);
                    if (!r) {
                        c.command({"ZREM", index, names[i].str()});  // its room is gone
                        continue;
                    }
                    if (joinable(*r, version, filter, expected_max_players))
                        candidates.push_back(std::move(*r));
                }
                std::vector<redis::command_args> checks;
                std::vector<std::string> asked;
                // Asks only about nodes of rooms that already match, and lists each one once, so
                // that asked[i] lines up with answers[i].
                for (auto& r : candidates)
                    if (!alive.count(r.node) &&
                        std::find(asked.begin(), asked.end(), r.node) == asked.end()) {
                        asked.push_back(r.node);
                        checks.push_back({"EXISTS", p_->node_key(r.node)});
                    }
                if (!checks.empty()) {
                    auto answers = c.pipeline(checks);
                    for (size_t i = 0; i < asked.size(); ++i) alive[asked[i]] = answers[i].integer() != 0;
                }
                // Candidates kept the index order, so the first one with a live node is the oldest
                // match.
                for (auto& r : candidates)
                    if (alive[r.node]) return r;
                // A short page is the end of the index: 200 names may have more behind them, 199
                // cannot.
                if (static_cast<int>(names.size()) < page) break;
            }
            return std::nullopt;
        });
    } catch (const redis::error& e) {
        p_->complain(e);
        return std::nullopt;
    }
}

}  // namespace rooms
