/*
 * Makes random secrets and ids, and computes the one-way forms kept in their place. Random secrets
 * get a plain SHA-256, while passwords go through the slow, salted libsodium password hash.
 */
#include "titlebackend/crypto.h"

#include <sodium.h>

#include <stdexcept>

namespace titlebackend {

namespace {

std::string hex(const unsigned char* data, size_t n, bool upper) {
    static const char lower_digits[] = "0123456789abcdef";
    static const char upper_digits[] = "0123456789ABCDEF";
    const char* digits = upper ? upper_digits : lower_digits;
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        // High four bits first: byte 0xAF becomes "af", or "AF" with upper set.
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

}  // namespace

void crypto_init() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not initialise");
}

std::string new_secret() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes, false);
}

digest hash_secret(const std::string& secret) {
    digest d;
    // No salt, so the same secret gives the same digest each time and can be looked up by it.
    crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    return d;
}

std::string new_playfab_id() {
    unsigned char bytes[8];
    randombytes_buf(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes, true);
}

std::string hash_password(const std::string& password, unsigned long long opslimit, size_t memlimit) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), opslimit, memlimit) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool check_password(const std::string& hash, const std::string& password) {
    // Salt and limits are read from the stored string, so hashes made under earlier limits still
    // verify after the limits change.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace titlebackend
