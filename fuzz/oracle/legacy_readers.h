/*
 * Declares the jsoncpp-based reference readers as free functions in namespace oracle, each shaped
 * like its tolva counterpart. Each takes answer text, or an already parsed jsoncpp value, fills a
 * target passed by reference, optionally fills an error record, and returns a result that must be
 * used. The differential fuzz target calls each one beside the tolva reader of the same name, on
 * the same input and the same starting target. The using-declarations bring in the tolva model
 * types, so both sides fill the same structures and can be compared field by field.
 */
#pragma once
// The answer readers as they were when they parsed with jsoncpp alone, frozen as the reference
// the differential fuzz target compares the product's readers against. Never change their
// behaviour: every difference from the product is a fault of one of them to be decided by hand.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "models/account_readers.h"
#include "models/envelope.h"
#include "models/file_readers.h"
#include "models/session_records.h"
#include "models/upgrade_info.h"

namespace oracle {

using tolva::CloudFileInfo;
using tolva::CloudItemList;
using tolva::CustomerInfo;
using tolva::QuotaInfo;
using tolva::ServerRecord;
using tolva::ServiceError;
using tolva::ShareInfo;
using tolva::UpgradeInfo;
using tolva::UploadedFileInfo;
using tolva::UserInfo;

// Parses answer text into a jsoncpp value. The fuzz target compares the result and the value left
// in out with the tolva parse, kind by kind, even when parsing fails.
[[nodiscard]] bool ParseJson(std::string_view text, Json::Value& out);
[[nodiscard]] std::string JsonText(const Json::Value& value);
[[nodiscard]] bool CheckCodeEnvelope(const Json::Value& root, ServiceError* error = nullptr);
[[nodiscard]] bool CheckAnswer(std::string_view text, ServiceError* error = nullptr);
[[nodiscard]] bool CheckStatusEnvelope(const Json::Value& root, ServiceError* error = nullptr);

[[nodiscard]] bool ReadFileInfo(std::string_view answer, CloudFileInfo& file,
                                ServiceError* error = nullptr);
[[nodiscard]] bool ReadFolderInfo(std::string_view answer, CloudFileInfo& folder,
                                  ServiceError* error = nullptr);
[[nodiscard]] bool ReadFileList(std::string_view answer, CloudItemList& list,
                                ServiceError* error = nullptr);
[[nodiscard]] bool ReadFolderList(std::string_view answer, CloudItemList& list,
                                  ServiceError* error = nullptr);
[[nodiscard]] bool ReadQuota(std::string_view answer, QuotaInfo& quota,
                             ServiceError* error = nullptr);
[[nodiscard]] bool ReadUploadedFile(std::string_view answer, UploadedFileInfo& uploaded,
                                    ServiceError* error = nullptr);
[[nodiscard]] bool ReadShareInfo(std::string_view answer, ShareInfo& share,
                                 ServiceError* error = nullptr);
// Fills two maps at once: the server records and the addresses learned per key. The fuzz target
// seeds both maps with an entry to compare what survives.
[[nodiscard]] bool ReadServerList(std::string_view answer,
                                  std::map<std::string, ServerRecord>& servers,
                                  std::map<std::string, std::vector<std::string>>& learnedAddresses,
                                  ServiceError* error = nullptr);
[[nodiscard]] bool ReadUserInfo(std::string_view answer, UserInfo& user,
                                ServiceError* error = nullptr);
[[nodiscard]] bool ReadCustomerInfo(std::string_view answer, CustomerInfo& customer,
                                    ServiceError* error = nullptr);
// Unlike the other readers it takes no error record, so only its result and fields can be
// compared.
[[nodiscard]] bool ReadUpgradeAnswer(std::string_view answer, UpgradeInfo& info);

}  // namespace oracle
