// Several room servers in one process, for a machine with cores to spare: a lobby on the
// configured port that places rooms, and game shards on ports of their own, each served by one
// thread and holding whole rooms. A client is sent from the lobby to its room's shard with the
// same redirect a lobby uses for game nodes on other machines, so no message of a room ever
// crosses threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "room_server.h"

namespace rooms {

class room_shards {
public:
    // `cfg` is the lobby's (its port, bind address and limits; max_peers and the cap per address
    // count the lobby's peers and every shard's together). Shards listen on first_shard_port, +1,
    // ... (0: ports the system picks) and are announced at public_host (empty: the bind address).
    room_shards(config cfg, int shards, int first_shard_port = 0, std::string public_host = {});
    ~room_shards();
    room_shards(const room_shards&) = delete;
    room_shards& operator=(const room_shards&) = delete;

    bool start();
    int port() const;  // the lobby's
    std::vector<int> shard_ports() const;
    // Serves the lobby on this thread and each shard on a thread of its own until stop().
    void run();
    void stop();

    // The shards' peers and rooms (the lobby's peers are those still choosing), per shard.
    std::vector<room_stats> shard_stats() const;
    room_stats lobby_stats() const;
    double busy_seconds() const;

private:
    struct impl;
    std::unique_ptr<impl> p_;
};

}  // namespace rooms
