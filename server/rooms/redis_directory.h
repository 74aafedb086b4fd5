// The room directory in Redis, so that a lobby and game nodes on several machines share it. A
// node's entry expires on its own when the heartbeats stop; rooms of a node that is gone are
// cleared by whoever next finds the node missing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "directory.h"

namespace redis {
class pool;
}

namespace rooms {

class redis_directory final : public directory {
  public:
    // `url` as redis_client takes it; `log` gets a line (never holding the password) when Redis
    // cannot be reached, at most every few seconds. Throws redis::url_error on a bad URL.
    // A non-empty `password` replaces the URL's, so it need not stand on a command line.
    redis_directory(const std::string& url, std::function<void(const std::string&)> log,
                    std::string prefix = "torvane:rooms:", const std::string& password = {});
    ~redis_directory() override;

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
    struct impl;
    std::unique_ptr<impl> p_;
};

}  // namespace rooms
