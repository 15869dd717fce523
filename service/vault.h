#pragma once
// Encryption at rest for what users synchronise: each account has its own key, stored sealed
// by the service's key, which lives outside the database.
#include <optional>
#include <string>

#include "platform/result.h"

namespace service {

struct Service;

namespace vault {

inline constexpr size_t key_bytes = 32;

// The service's key from its key file (64 hexadecimal digits); a missing file is created with
// a new random key, readable by the owner only.
platform::Result<std::string> load_key(const std::string& path);

// The sealed form of `plain` for the account (nonce and ciphertext), or nothing when the
// account's key cannot be made or stored. Call with the database lock held.
std::optional<std::string> seal(Service& s, int64_t account, const std::string& plain);
// The plain text of a sealed value, or nothing when it was not sealed for this account or was
// changed. Call with the database lock held.
std::optional<std::string> open(Service& s, int64_t account, const std::string& sealed);

}  // namespace vault
}  // namespace service
