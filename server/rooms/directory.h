// The room directory: where the lobby finds the game nodes that are alive, how loaded each is, and
// which rooms they hold with what a random join filters on. Game nodes write their own entries;
// lobbies read them. One implementation lives in memory (servers of one process); another keeps
// the same in Redis so that nodes on several machines share it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rooms {

struct node_entry {
    std::string id;
    std::string host;  // where clients reach it
    int port = 0;
    int load = 0;       // peers it serves
    uint64_t beat = 0;  // counts up with every heartbeat
};

struct room_entry {
    std::string name;
    std::string node;
    std::string version;  // the game version of its players
    int max_players = 2;
    int players = 0;
    bool open = true;
    bool visible = true;
    std::map<std::string, int> properties;
    std::set<std::string> lobby_keys;
    double created = 0;  // the node's wall clock; random joins take the oldest match first
};

class directory {
  public:
    virtual ~directory() = default;
    // The node is alive for `ttl` seconds from now, with this load. Writes return false when the
    // directory could not be reached; the node then says it all again at its next heartbeat.
    virtual bool heartbeat(const node_entry& node, double ttl) = 0;
    // The node holds exactly these rooms (after a start, or after writes that failed).
    virtual bool sync_rooms(const std::string& node, const std::vector<room_entry>& rooms) = 0;
    // A node that stops on purpose: gone at once, with its rooms.
    virtual void leave(const std::string& node) = 0;
    virtual std::vector<node_entry> live_nodes() = 0;

    virtual bool put_room(const room_entry& room) = 0;
    virtual bool remove_room(const std::string& node, const std::string& name) = 0;
    // Only rooms of live nodes are found.
    virtual std::optional<room_entry> find_room(const std::string& name) = 0;
    // The oldest room of a live node that a random join with this filter may enter.
    virtual std::optional<room_entry> find_match(const std::string& version,
                                                 const std::map<std::string, int>& filter,
                                                 int expected_max_players) = 0;
};

// Open, visible, not full, of the game version, of that player limit (0: any), and every filter key
// a lobby property of the room with the filter's value.
bool joinable(const room_entry& room, const std::string& version, const std::map<std::string, int>& filter,
              int expected_max_players);

// Shared by the servers of one process (each may serve on its own threads).
class memory_directory final : public directory {
  public:
    // An empty clock means the steady real clock, in seconds.
    explicit memory_directory(std::function<double()> clock = {});

    bool heartbeat(const node_entry& node, double ttl) override;
    bool sync_rooms(const std::string& node, const std::vector<room_entry>& rooms) override;
    void leave(const std::string& node) override;
    std::vector<node_entry> live_nodes() override;
    bool put_room(const room_entry& room) override;
    bool remove_room(const std::string& node, const std::string& name) override;
    std::optional<room_entry> find_room(const std::string& name) override;
    std::optional<room_entry> find_match(const std::string& version, const std::map<std::string, int>& filter,
                                         int expected_max_players) override;

  private:
    bool live(const std::string& node, double now) const;

    std::function<double()> clock_;
    std::mutex mu_;
    std::map<std::string, std::pair<node_entry, double>> nodes_;  // with the time it lives until
    std::map<std::string, room_entry> rooms_;
};

}  // namespace rooms
