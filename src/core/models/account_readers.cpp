/*
 * Turns service answers into the server table, the learned auth addresses, user info and customer
 * info. Each reader parses the answer and checks it through the json helpers. It picks fields by
 * key with Fields, whose results line up with the key array, and fails on the first field that
 * will not read. Any std::exception becomes a format error.
 */
#include "models/account_readers.h"

#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "models/json_fields.h"

namespace tolva {

namespace {

using json::Fields;
using json::IsList;
using json::IsRecord;
using json::Member;
using json::Node;
using json::ReadBool;
using json::ReadText;

bool ReadEndpoints(const Node& link, ServerEndpoints& endpoints) {
    static constexpr std::array<std::string_view, 9> kKeys = {
        "user_login",   "trade_url",    "api_server",    "user_server", "cloud_server",
        "user_profile", "yuntu_server", "global_server", "jz_url"};
    if (!IsRecord(link)) {
        return false;
    }
    // Each of the nine fields must read as text, and one failure rejects the whole link record.
    const auto f = Fields(link, kKeys);
    return ReadText(f[0], endpoints.user_login) && ReadText(f[1], endpoints.trade_url) &&
           ReadText(f[2], endpoints.api_server) && ReadText(f[3], endpoints.user_server) &&
           ReadText(f[4], endpoints.cloud_server) && ReadText(f[5], endpoints.user_profile) &&
           ReadText(f[6], endpoints.yuntu_server) && ReadText(f[7], endpoints.global_server) &&
           ReadText(f[8], endpoints.jz_url);
}

bool ReadAuthPaths(const Node& list, std::map<std::string, std::vector<std::string>>& learned) {
    static constexpr std::array<std::string_view, 2> kKeys = {"country", "authPath"};
    if (!IsList(list)) {
        return false;
    }
    // Each entry needs a country. authPath is optional, and when it is absent an empty list is
    // stored for that country.
    return list.ForEach([&](const Node& entry) {
        if (!IsRecord(entry)) {
            return false;
        }
        const auto f = Fields(entry, kKeys);
        std::string country;
        if (!ReadText(f[0], country)) {
            return false;
        }
        std::vector<std::string> addresses;
        if (const Node& paths = f[1]; paths.Present()) {
            if (!IsList(paths)) {
                return false;
            }
            addresses.reserve(paths.Size());
            if (!paths.ForEach([&](const Node& path) {
                    std::string address;
                    if (!json::ToText(path, address)) {
                        return false;
                    }
                    addresses.push_back(std::move(address));
                    return true;
                })) {
                return false;
            }
        }
        // A country seen twice keeps the addresses of its last entry.
        learned[country] = std::move(addresses);
        return true;
    });
}

bool ReadServer(const Node& element, std::map<std::string, ServerRecord>& servers,
                std::map<std::string, std::vector<std::string>>& learned) {
    static constexpr std::array<std::string_view, 7> kKeys = {
        "authPathList", "cloudSever", "code", "domain", "name", "serverDefault", "serverLink"};
    if (!IsRecord(element)) {
        return false;
    }
    const auto f = Fields(element, kKeys);
    // authPathList and serverLink are optional, but a malformed one fails the server; the five
    // fields between them must all read.
    if (f[0].Present() && !ReadAuthPaths(f[0], learned)) {
        return false;
    }
    ServerRecord record;
    if (!ReadText(f[1], record.info.cloudSever) || !ReadText(f[2], record.info.code) ||
        !ReadText(f[3], record.info.domain) || !ReadText(f[4], record.info.name) ||
        !ReadBool(f[5], record.info.serverDefault)) {
        return false;
    }
    if (f[6].Present() && !ReadEndpoints(f[6], record.endpoints)) {
        return false;
    }
    // Copied out so the key does not alias the record that insert_or_assign moves from; a later
    // server with the same code replaces an earlier one.
    std::string code = record.info.code;
    servers.insert_or_assign(std::move(code), std::move(record));
    return true;
}

}  // namespace

bool ReadServerList(std::string_view answer, std::map<std::string, ServerRecord>& servers,
                    std::map<std::string, std::vector<std::string>>& learnedAddresses,
                    ServiceError* error) {
    try {
        json::Document root;
        // On failure this returns at once, with error as ParseCodeAnswer left it.
        if (!ParseCodeAnswer(answer, root, error)) {
            return false;
        }
        // Built aside and swapped in, so a malformed answer cannot leave half a server table.
        std::map<std::string, ServerRecord> readServers;
        std::map<std::string, std::vector<std::string>> readLearned;
        // An answer without "rs" succeeds and replaces both tables with empty ones.
        const Node list = Member(root.Root(), "rs");
        if (list.Present()) {
            // ReadServer may fill readLearned before its own record fails, which is harmless,
            // since any failure discards both tables built aside.
            if (!IsList(list) || !list.ForEach([&](const Node& element) {
                    return ReadServer(element, readServers, readLearned);
                })) {
                SetFormatError(error, kErrorFormatting);
                return false;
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
    static constexpr std::array<std::string_view, 5> kKeys = {"name", "userId", "userToken", "uuid",
                                                              "avatar"};
    try {
        json::Document root;
        // Not JSON fails like a malformed status envelope.
        if (!ParseJson(answer, root)) {
            SetFormatError(error, {});
            return false;
        }
        if (!CheckStatusEnvelope(root.Root(), error)) {
            return false;
        }
        json::Document parsed;
        Node data;
        // The payload under "data" is resolved into data, and parsed stays in scope alongside it
        // for ResolvePayload to use.
        if (!json::ResolvePayload(Member(root.Root(), "data"), parsed, data)) {
            SetFormatError(error, {});
            return false;
        }
        const auto f = Fields(data, kKeys);
        // Fields are written straight into user, so a failure can leave it partly filled.
        if (!ReadText(f[0], user.name) || !json::ReadInt32(f[1], user.userId) ||
            !ReadText(f[2], user.userToken) || !ReadText(f[3], user.uuid) ||
            !ReadText(f[4], user.avatar)) {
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
    static constexpr std::array<std::string_view, 3> kKeys = {"id", "name", "token"};
    // The callback receives the payload node from ReadPayload, which is given kErrorFormatting for
    // its failures. customer is filled in the order id, name, token, and a later field's failure
    // can leave it partly written.
    return json::ReadPayload(answer, error, kErrorFormatting, [&](const Node& rs) {
        const auto f = Fields(rs, kKeys);
        return json::ReadInt32(f[0], customer.id) && ReadText(f[1], customer.name) &&
               ReadText(f[2], customer.token);
    });
}

}  // namespace tolva
