#pragma once
// Files handed between the devices of one account: uploaded in pieces, checked whole against
// the SHA-256 named at the start, fetchable only once every piece is in and the sum matches,
// and kept for an hour.
#include "service/service.h"

namespace service::files {

inline constexpr int64_t piece_bytes = 393216;
inline constexpr int64_t size_max = 10485760;
inline constexpr int files_max = 5;

Reply list(Service& s, const Account& a, const json& body);
Reply start(Service& s, const Account& a, const json& body);
Reply put(Service& s, const Account& a, const json& body);
Reply get(Service& s, const Account& a, const json& body);
Reply remove(Service& s, const Account& a, const json& body);

// Whether `id` names a complete file of the account that has not expired; call with the lock held.
bool ready(Service& s, int64_t account, const std::string& id);

// Uploads a stopped service left unfinished: nobody can complete them, and nobody sees them.
// Call with the lock held.
void drop_unfinished(Service& s);

}  // namespace service::files
