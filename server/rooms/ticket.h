// Room tickets: what a lobby hands a client it sends to a game node, so that the node admits the
// client to the one room it was placed in, on that node, for a few seconds. A ticket is signed with
// a secret the lobby and the game nodes share (HMAC-SHA-512-256 through libsodium's crypto_auth);
// the secret is read from a file or the environment and never written anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rooms {

class ticket_key {
  public:
    // The key derived from the secret's bytes (at least 16 of them); nullopt when too short.
    static std::optional<ticket_key> from_secret(const std::string& secret);
    // The secret in a file (surrounding white space ignored); nullopt with the reason otherwise.
    static std::optional<ticket_key> from_file(const std::string& path, std::string* error);
    const std::array<uint8_t, 32>& bytes() const { return key_; }

  private:
    std::array<uint8_t, 32> key_{};
};

struct ticket_claims {
    std::string node;  // the game node's id
    std::string room;
    bool create = false;  // the holder may create the room (else only join it)
    double expires = 0;   // seconds since 1970-01-01
    // The address of the client the lobby issued it to: the node admits only a peer from there.
    std::string holder;
};

enum class ticket_verdict {
    good,
    malformed,
    forged,
    expired,
    other_node,
    other_room,
    not_for_create,
    other_holder
};
const char* to_string(ticket_verdict v);

std::vector<uint8_t> issue_ticket(const ticket_key& key, const ticket_claims& claims);
// Checks the signature first, then the claims against what the peer at `holder` asks for at `now`.
// A good ticket's claims are written to `claims` when given.
ticket_verdict check_ticket(const ticket_key& key, const uint8_t* data, size_t size, const std::string& node,
                            const std::string& room, bool create, const std::string& holder, double now,
                            ticket_claims* claims = nullptr);
// The bytes that tell one ticket from every other (its signature); empty for what is too short.
std::string ticket_id(const uint8_t* data, size_t size);

}  // namespace rooms
