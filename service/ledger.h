#pragma once
// What the account can read back about its own use: model requests with their token counts,
// the log of finished computer jobs (time and kind only), and problem reports.
#include <cstdint>
#include <string>

#include "service/service.h"

namespace service::ledger {

// One model request of the account. Call with the database lock held.
void note(Service& s, int64_t account, const std::string& model, int64_t prompt_tokens, int64_t completion_tokens);
// A computer job of the account was finished: its time and kind go to the log, nothing else.
// Call with the database lock held.
void finished(Service& s, int64_t account, const std::string& job);

Reply stats(Service& s, const Account& a, const json& body);
Reply history(Service& s, const Account& a, const json& body);
Reply erase(Service& s, const Account& a, const json& body);
Reply report(Service& s, const Account& a, const json& body);

}  // namespace service::ledger
