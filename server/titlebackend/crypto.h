// Secrets handed to clients (session tickets, access tokens) and what is kept of them.
#pragma once

#include <string>

#include "titlebackend/storage.h"

namespace titlebackend {

// Must run once before the others; safe to call again from any thread.
void crypto_init();
// 256 random bits as 64 hexadecimal digits.
std::string new_secret();
// SHA-256 of the secret's text: what storage keeps, so a copy of the database opens no session.
digest hash_secret(const std::string& secret);
// A backend player id: 16 upper-case hexadecimal digits.
std::string new_playfab_id();

// Argon2id string (salt and limits included) and its check.
std::string hash_password(const std::string& password, unsigned long long opslimit, size_t memlimit);
bool check_password(const std::string& hash, const std::string& password);

}  // namespace titlebackend
