/*
 * Issues and checks tickets: short byte strings that carry a node, a room, a holder, an expiry
 * time and a create flag, closed by a keyed MAC. issue_ticket writes the fields in a fixed order
 * and check_ticket reads them back in that order, so the two must change together. Both sides need
 * a ticket_key derived from the same secret. Nothing here remembers issued tickets; ticket_id
 * gives callers a value to tell them apart.
 */
#include "ticket.h"

#include <sodium.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace rooms {

namespace {

constexpr uint8_t format = 2;  // 2: bound to the holder's address
constexpr size_t mac_bytes = crypto_auth_BYTES;
// crypto_auth takes the key as a bare pointer with no length, so the build stops if the library's
// key size is not 32.
static_assert(crypto_auth_KEYBYTES == 32);

// sodium_init returns 1 when the library was already set up, so only a negative result is a
// failure. The static runs it once, even with several threads.
bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// The length goes in a single byte, so at most 255 bytes of the text are kept.
void put_text(std::vector<uint8_t>& out, const std::string& s) {
    size_t n = std::min<size_t>(s.size(), 255);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

// Reads past the end yield zeros or empty text and clear ok, which never turns true again, so a
// caller can read every field and test ok once at the end.
struct reader {
    const uint8_t* p;
    size_t left;
    bool ok = true;
    uint8_t byte() {
        if (left < 1) return ok = false, 0;
        --left;
        return *p++;
    }
    std::string text() {
        size_t n = byte();
        if (!ok || left < n) return ok = false, std::string();
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
    int64_t i64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | byte();
        return static_cast<int64_t>(v);
    }
};

}  // namespace

std::optional<ticket_key> ticket_key::from_secret(const std::string& secret) {
    if (secret.size() < 16 || !sodium_ready()) return std::nullopt;
    ticket_key k;
    // A fixed-size key whatever the secret's length; the context keeps it apart from other uses.
    static const char context[] = "torvane room tickets";
    // The context is passed as the hash key, without its closing zero byte. Equal secrets give
    // equal keys.
    crypto_generichash(k.key_.data(), k.key_.size(), reinterpret_cast<const unsigned char*>(secret.data()),
                       secret.size(), reinterpret_cast<const unsigned char*>(context), sizeof context - 1);
    return k;
}

std::optional<ticket_key> ticket_key::from_file(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read the ticket secret file";
        return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    auto first = s.find_first_not_of(" \t\r\n");
    auto last = s.find_last_not_of(" \t\r\n");
    // Trimming keeps a trailing newline from changing the key. A file of only whitespace becomes
    // empty, which from_secret refuses.
    s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    auto k = from_secret(s);
    if (!k && error) *error = "the ticket secret file holds fewer than 16 bytes";
    return k;
}

const char* to_string(ticket_verdict v) {
    switch (v) {
        case ticket_verdict::good:
            return "good";
        case ticket_verdict::malformed:
            return "malformed ticket";
        case ticket_verdict::forged:
            return "ticket not signed by the lobby";
        case ticket_verdict::expired:
            return "ticket expired";
        case ticket_verdict::other_node:
            return "ticket for another node";
        case ticket_verdict::other_room:
            return "ticket for another room";
        case ticket_verdict::not_for_create:
            return "ticket does not allow creating the room";
        case ticket_verdict::other_holder:
            return "ticket issued to another client";
    }
    return "ticket refused";
}

std::vector<uint8_t> issue_ticket(const ticket_key& key, const ticket_claims& claims) {
    std::vector<uint8_t> out;
    out.push_back(format);
    out.push_back(claims.create ? 1 : 0);
    auto ms = static_cast<uint64_t>(std::llround(claims.expires * 1000));
    // Highest byte first, as i64() expects: an expiry of 1.5 s is 1500 ms and ends in the bytes 5
    // and 220, read back as 5 * 256 + 220.
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(ms >> (8 * i)));
    put_text(out, claims.node);
    put_text(out, claims.room);
    put_text(out, claims.holder);
    uint8_t nonce[8];
    sodium_ready();
    // Random bytes make two tickets with the same claims differ, and so their MACs and ids.
    randombytes_buf(nonce, sizeof nonce);
    out.insert(out.end(), nonce, nonce + sizeof nonce);
    size_t body = out.size();
    out.resize(body + mac_bytes);
    crypto_auth(out.data() + body, out.data(), body, key.bytes().data());
    return out;
}

ticket_verdict check_ticket(const ticket_key& key, const uint8_t* data, size_t size, const std::string& node,
                            const std::string& room, bool create, const std::string& holder, double now,
                            ticket_claims* claims) {
    // The longest ticket issue_ticket can make is 2 + 8 + 3 * 256 + 8 + 32 = 818 bytes, within the
    // 1024 limit.
    if (!data || size <= mac_bytes + 1 || size > 1024) return ticket_verdict::malformed;
    size_t body = size - mac_bytes;
    // The MAC is verified before any field is parsed, so the later verdicts are given only for
    // tickets made with this key.
    if (crypto_auth_verify(data + body, data, body, key.bytes().data()) != 0) return ticket_verdict::forged;
    reader r{data, body};
    if (r.byte() != format) return ticket_verdict::malformed;
    bool may_create = r.byte() == 1;
    int64_t expires_ms = r.i64();
    std::string t_node = r.text();
    std::string t_room = r.text();
    std::string t_holder = r.text();
    // Exactly the 8 random bytes must remain; a short or overlong body is malformed.
    if (!r.ok || r.left != 8) return ticket_verdict::malformed;
    // A ticket is still good at the exact moment it expires.
    if (static_cast<double>(expires_ms) / 1000 < now) return ticket_verdict::expired;
    if (t_node != node) return ticket_verdict::other_node;
    if (t_room != room) return ticket_verdict::other_room;
    if (create && !may_create) return ticket_verdict::not_for_create;
    if (t_holder != holder) return ticket_verdict::other_holder;
    // Filled only on success; after any other verdict the caller's claims are untouched.
    if (claims) *claims = {t_node, t_room, may_create, static_cast<double>(expires_ms) / 1000, t_holder};
    return ticket_verdict::good;
}

// The id is the ticket's trailing MAC as raw bytes, not printable text. Nothing is verified here.
std::string ticket_id(const uint8_t* data, size_t size) {
    if (!data || size < mac_bytes) return {};
    return std::string(reinterpret_cast<const char*>(data + size - mac_bytes), mac_bytes);
}

}  // namespace rooms
