// Room tickets: only the lobby's key signs one, and a node takes it only for its own room, on
// itself, in time, from the client it was issued to, and for creating only when it says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ticket.h"

namespace {

using rooms::ticket_verdict;

// The result of from_secret is dereferenced without a test, so this text must be one it accepts.
// The file test at the end writes the same text to disk and compares key bytes, so both places
// must change together.
const auto key = *rooms::ticket_key::from_secret("the lobby's shared secret, long enough");

TEST(ticket, verdicts_for_what_the_holder_asks) {
    // Issued for creating, so not_for_create cannot come up in the table; the join-only ticket
    // further down covers it.
    auto t = rooms::issue_ticket(key, {"g1", "room-7", true, 2000.0, "10.0.0.7"});
    struct row {
        const char* what;
        std::string node, room;
        bool create;
        std::string holder;
        double now;
        ticket_verdict want;
    } rows[] = {
        {"as issued", "g1", "room-7", true, "10.0.0.7", 1999.0, ticket_verdict::good},
        {"joining with a create ticket", "g1", "room-7", false, "10.0.0.7", 1999.0, ticket_verdict::good},
        {"at the last moment", "g1", "room-7", true, "10.0.0.7", 2000.0, ticket_verdict::good},
        {"a moment late", "g1", "room-7", true, "10.0.0.7", 2000.01, ticket_verdict::expired},
        {"on another node", "g2", "room-7", true, "10.0.0.7", 1999.0, ticket_verdict::other_node},
        {"for another room", "g1", "room-8", true, "10.0.0.7", 1999.0, ticket_verdict::other_room},
        {"a room's prefix", "g1", "room-", false, "10.0.0.7", 1999.0, ticket_verdict::other_room},
        {"from another client", "g1", "room-7", true, "10.0.0.8", 1999.0, ticket_verdict::other_holder},
        {"from an address it begins", "g1", "room-7", true, "10.0.0.", 1999.0, ticket_verdict::other_holder},
        {"from nowhere", "g1", "room-7", true, "", 1999.0, ticket_verdict::other_holder},
    };
    // Expiry is inclusive: with 2000.0 signed, 2000.0 passes and 2000.01 is expired. The rows for
    // "room-" and "10.0.0." need names compared whole, since a comparison that stopped at the
    // shorter text would let them through.
    for (auto& r : rows)
        EXPECT_EQ(rooms::check_ticket(key, t.data(), t.size(), r.node, r.room, r.create, r.holder, r.now),
                  r.want)
            << r.what;
    // The claims pointer is optional and the calls above leave it out. The expiry must come back
    // as exactly the double that was issued.
    rooms::ticket_claims claims;
    ASSERT_EQ(
        rooms::check_ticket(key, t.data(), t.size(), "g1", "room-7", false, "10.0.0.7", 1999.0, &claims),
        ticket_verdict::good);
    EXPECT_EQ(claims.expires, 2000.0);
    EXPECT_EQ(claims.holder, "10.0.0.7");

    // Permission runs one way: a create ticket also lets its holder join, but a join ticket is
    // refused for creating and still good for joining.
    auto join_only = rooms::issue_ticket(key, {"g1", "room-7", false, 2000.0, "10.0.0.7"});
    EXPECT_EQ(rooms::check_ticket(key, join_only.data(), join_only.size(), "g1", "room-7", true, "10.0.0.7",
                                  1999.0),
              ticket_verdict::not_for_create);
    EXPECT_EQ(rooms::check_ticket(key, join_only.data(), join_only.size(), "g1", "room-7", false, "10.0.0.7",
                                  1999.0),
              ticket_verdict::good);
}

TEST(ticket, tampering_and_other_keys_are_forgeries) {
    auto t = rooms::issue_ticket(key, {"g1", "room-7", false, 2000.0});
    // Both secrets have 38 characters and every claim asked for matches, so the refusal can only
    // come from the key's contents.
    auto other = *rooms::ticket_key::from_secret("some other secret of the same length!!");
    EXPECT_EQ(rooms::check_ticket(other, t.data(), t.size(), "g1", "room-7", false, "", 1999.0),
              ticket_verdict::forged);
    // Every byte matters: a later expiry, another room name, a flipped create bit, the MAC itself.
    for (size_t i = 0; i < t.size(); ++i) {
        // A fresh copy each time keeps exactly one bit wrong. Without it the damage would add up
        // and no longer show that the byte at i matters by itself.
        auto bad = t;
        bad[i] ^= 0x01;
        EXPECT_NE(rooms::check_ticket(key, bad.data(), bad.size(), "g1", "room-7", false, "", 1999.0),
                  ticket_verdict::good)
            << "byte " << i;
    }
    // A ticket the client writes itself with a guessed layout and no key.
    std::vector<uint8_t> made(t.begin(), t.end() - 32);
    // The last 32 bytes are cut off and zeros put in their place, so the size is right again and
    // the answer has to be forged, not malformed.
    made.resize(t.size(), 0);
    EXPECT_EQ(rooms::check_ticket(key, made.data(), made.size(), "g1", "room-7", false, "", 1999.0),
              ticket_verdict::forged);
    // These lengths sit around the 32-byte tail: nothing, a fragment, the tail's size alone, and
    // one byte more. The min keeps the end iterator inside the ticket.
    for (size_t n : {size_t{0}, size_t{1}, size_t{32}, size_t{33}}) {
        std::vector<uint8_t> shortt(t.begin(),
                                    t.begin() + static_cast<std::ptrdiff_t>(std::min(n, t.size())));
        EXPECT_NE(rooms::check_ticket(key, shortt.data(), shortt.size(), "g1", "room-7", false, "", 1999.0),
                  ticket_verdict::good);
    }
    EXPECT_EQ(rooms::check_ticket(key, nullptr, 0, "g1", "room-7", false, "", 1999.0),
              ticket_verdict::malformed);
}

// The claims are identical, so issue_ticket must add something of its own to each ticket, and
// ticket_id must reflect it.
TEST(ticket, two_tickets_for_the_same_room_differ) {
    auto a = rooms::issue_ticket(key, {"g1", "r", false, 5.0});
    auto b = rooms::issue_ticket(key, {"g1", "r", false, 5.0});
    EXPECT_NE(a, b);
    EXPECT_NE(rooms::ticket_id(a.data(), a.size()), rooms::ticket_id(b.data(), b.size()));
}

TEST(ticket, secrets_come_from_a_file_and_short_ones_are_refused) {
    // The process id keeps test processes running at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("torvane-ticket-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& text) {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the path is handed to from_file.
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    std::string error;
    auto from_file =
        rooms::ticket_key::from_file(write("good", "the lobby's shared secret, long enough\n"), &error);
    ASSERT_TRUE(from_file) << error;
    // The trailing newline an editor leaves does not change the key.
    EXPECT_EQ(from_file->bytes(), key.bytes());
    // Even with its blanks and newline this text is 12 characters, below the 16 the message speaks
    // of, so it fails whether or not they are trimmed.
    EXPECT_FALSE(rooms::ticket_key::from_file(write("short", "  tooshort \n"), &error));
    EXPECT_NE(error.find("fewer than 16"), std::string::npos);
    EXPECT_FALSE(rooms::ticket_key::from_file((dir / "absent").string(), &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
