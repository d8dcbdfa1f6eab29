#pragma once
// Readers of the server list, the signed-in user's data and the customer record. Absent keys
// leave fields as they were, so answers update the held records in place.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "models/envelope.h"
#include "models/session_records.h"

namespace tolva {

// Replaces both maps with the answer's servers (by code, a later duplicate wins) and the
// per-country server-list addresses. On any failure both maps stay as they were.
[[nodiscard]] bool ReadServerList(std::string_view answer,
                                  std::map<std::string, ServerRecord>& servers,
                                  std::map<std::string, std::vector<std::string>>& learnedAddresses,
                                  ServiceError* error = nullptr);

// Status-style answer with the payload in "data" (an object or the JSON text of one). A status
// other than true leaves the record untouched; avatarFile is never touched.
[[nodiscard]] bool ReadUserInfo(std::string_view answer, UserInfo& user,
                                ServiceError* error = nullptr);

// Code-style answer with the payload in "rs".
[[nodiscard]] bool ReadCustomerInfo(std::string_view answer, CustomerInfo& customer,
                                    ServiceError* error = nullptr);

}  // namespace tolva
