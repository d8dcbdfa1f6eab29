#include "models/account_readers.h"

#include <exception>
#include <utility>

#include "models/json_fields.h"

namespace tolva {

namespace {

using json::IsList;
using json::IsRecord;
using json::Member;
using json::ReadBool;
using json::ReadInt32;
using json::ReadText;

bool ReadEndpoints(const Json::Value& link, ServerEndpoints& endpoints) {
    return IsRecord(link) && ReadText(link, "user_login", endpoints.user_login) &&
           ReadText(link, "trade_url", endpoints.trade_url) &&
           ReadText(link, "api_server", endpoints.api_server) &&
           ReadText(link, "user_server", endpoints.user_server) &&
           ReadText(link, "cloud_server", endpoints.cloud_server) &&
           ReadText(link, "user_profile", endpoints.user_profile) &&
           ReadText(link, "yuntu_server", endpoints.yuntu_server) &&
           ReadText(link, "global_server", endpoints.global_server) &&
           ReadText(link, "jz_url", endpoints.jz_url);
}

bool ReadAuthPaths(const Json::Value& list,
                   std::map<std::string, std::vector<std::string>>& learned) {
    if (!IsList(list)) {
        return false;
    }
    for (const Json::Value& entry : list) {
        std::string country;
        if (!IsRecord(entry) || !ReadText(entry, "country", country)) {
            return false;
        }
        std::vector<std::string> addresses;
        if (const Json::Value* paths = Member(entry, "authPath"); paths != nullptr) {
            if (!IsList(*paths)) {
                return false;
            }
            addresses.reserve(paths->size());
            for (const Json::Value& path : *paths) {
                std::string address;
                if (!json::ToText(path, address)) {
                    return false;
                }
                addresses.push_back(std::move(address));
            }
        }
        learned[country] = std::move(addresses);
    }
    return true;
}

bool ReadServer(const Json::Value& element, std::map<std::string, ServerRecord>& servers,
                std::map<std::string, std::vector<std::string>>& learned) {
    if (!IsRecord(element)) {
        return false;
    }
    if (const Json::Value* paths = Member(element, "authPathList");
        paths != nullptr && !ReadAuthPaths(*paths, learned)) {
        return false;
    }
    ServerRecord record;
    if (!ReadText(element, "cloudSever", record.info.cloudSever) ||
        !ReadText(element, "code", record.info.code) ||
        !ReadText(element, "domain", record.info.domain) ||
        !ReadText(element, "name", record.info.name) ||
        !ReadBool(element, "serverDefault", record.info.serverDefault)) {
        return false;
    }
    if (const Json::Value* link = Member(element, "serverLink");
        link != nullptr && !ReadEndpoints(*link, record.endpoints)) {
        return false;
    }
    std::string code = record.info.code;
    servers.insert_or_assign(std::move(code), std::move(record));
    return true;
}

}  // namespace

bool ReadServerList(std::string_view answer, std::map<std::string, ServerRecord>& servers,
                    std::map<std::string, std::vector<std::string>>& learnedAddresses,
                    ServiceError* error) {
    try {
        Json::Value root;
        if (!ParseCodeAnswer(answer, root, error)) {
            return false;
        }
        // Built aside and swapped in, so a malformed answer cannot leave half a server table.
        std::map<std::string, ServerRecord> readServers;
        std::map<std::string, std::vector<std::string>> readLearned;
        const Json::Value* list = Member(root, "rs");
        if (list != nullptr) {
            if (!IsList(*list)) {
                SetFormatError(error, kErrorFormatting);
                return false;
            }
            for (const Json::Value& element : *list) {
                if (!ReadServer(element, readServers, readLearned)) {
                    SetFormatError(error, kErrorFormatting);
                    return false;
                }
            }
        }
        servers = std::move(readServers);
        learnedAddresses = std::move(readLearned);
        return true;
    } catch (const std::exception&) {
        SetFormatError(error, kErrorFormatting);
        return false;
    }
}

bool ReadUserInfo(std::string_view answer, UserInfo& user, ServiceError* error) {
    try {
        Json::Value root;
        // Not JSON fails like a malformed status envelope.
        if (!ParseJson(answer, root)) {
            SetFormatError(error, {});
            return false;
        }
        if (!CheckStatusEnvelope(root, error)) {
            return false;
        }
        Json::Value parsed;
        const Json::Value* data = nullptr;
        if (!json::ResolvePayload(Member(root, "data"), parsed, data) ||
            !ReadText(*data, "name", user.name) || !ReadInt32(*data, "userId", user.userId) ||
            !ReadText(*data, "userToken", user.userToken) || !ReadText(*data, "uuid", user.uuid) ||
            !ReadText(*data, "avatar", user.avatar)) {
            SetFormatError(error, {});
            return false;
        }
        return true;
    } catch (const std::exception&) {
        SetFormatError(error, {});
        return false;
    }
}

bool ReadCustomerInfo(std::string_view answer, CustomerInfo& customer, ServiceError* error) {
    return json::ReadPayload(answer, error, kErrorFormatting, [&](const Json::Value& rs) {
        return ReadInt32(rs, "id", customer.id) && ReadText(rs, "name", customer.name) &&
               ReadText(rs, "token", customer.token);
    });
}

}  // namespace tolva
