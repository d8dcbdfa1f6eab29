// The jsoncpp-based readers, copied unchanged in behaviour from the product before it read through
// simdjson. Only the namespace, the glue between the former files and the qualified calls of
// SetFormatError (the product has one of the same signature) differ.
#include "oracle/legacy_readers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include <json/reader.h>

#include "tolva/platform/text.h"

namespace oracle {

namespace platform = tolva::platform;

using tolva::ServerEndpoints;

// Message stored with code -1 when the code envelope or most payloads fail to read. The status
// envelope and the quota payload store an empty message instead.
constexpr std::string_view kErrorFormatting = "error formatting";
// How many default entries a list may add beyond the array it was given. A claimed count of
// 1000000 with 2 entries yields 66 items, not a million.
constexpr std::size_t kListCountSlack = 64;

void SetFormatError(ServiceError* error, std::string_view message);
// The default null error lets a caller that wants only the verdict leave out the record.
[[nodiscard]] bool ParseCodeAnswer(std::string_view text, Json::Value& root,
                                   ServiceError* error = nullptr);

namespace json {

[[nodiscard]] bool ToText(const Json::Value& value, std::string& out);
[[nodiscard]] bool ToInt32(const Json::Value& value, std::int32_t& out);
[[nodiscard]] bool ToInt64(const Json::Value& value, std::int64_t& out);
[[nodiscard]] bool ToBool(const Json::Value& value, bool& out);

// A value whose members can be looked up: an object, or null (which has none).
[[nodiscard]] inline bool IsRecord(const Json::Value& value) {
    return value.isObject() || value.isNull();
}
// A value that can be walked as a list: an array, or null (which is empty).
[[nodiscard]] inline bool IsList(const Json::Value& value) {
    return value.isArray() || value.isNull();
}

// The member of a record, or null when absent. `record` must satisfy IsRecord.
[[nodiscard]] inline const Json::Value* Member(const Json::Value& record, std::string_view key) {
    // jsoncpp's find takes a byte range, so the key needs no terminator and may hold NUL bytes.
    return record.find(key.data(), key.data() + key.size());
}

// Reads the member into the target when it is present; an absent member keeps the target.
// False when the member cannot be converted. `record` must satisfy IsRecord.
[[nodiscard]] bool ReadText(const Json::Value& record, std::string_view key, std::string& target);
[[nodiscard]] bool ReadInt32(const Json::Value& record, std::string_view key, std::int32_t& target);
[[nodiscard]] bool ReadInt64(const Json::Value& record, std::string_view key, std::int64_t& target);
[[nodiscard]] bool ReadBool(const Json::Value& record, std::string_view key, bool& target);

// The payload carried by `member` (null when absent): the object itself, or the JSON text of
// one, parsed into `parsed`. Text that is not JSON reads as no payload. False when the payload
// (or the JSON its text holds) is neither an object nor null.
[[nodiscard]] bool ResolvePayload(const Json::Value* member, Json::Value& parsed,
                                  const Json::Value*& payload);

// Parses the answer, checks the "code" envelope and hands the payload of "rs" to `read`. Failures
// of the payload store -1 with `payloadMessage`; the envelope's own failures keep theirs.
template <typename Read>
[[nodiscard]] bool ReadPayload(std::string_view answer, ServiceError* error,
                               std::string_view payloadMessage, Read&& read) {
    try {
        Json::Value root;
        // An envelope failure returns here with whatever code and message CheckCodeEnvelope
        // stored.
        if (!ParseCodeAnswer(answer, root, error)) {
            return false;
        }
        Json::Value parsed;
        const Json::Value* payload = nullptr;
        // ResolvePayload only succeeds with payload set, so the dereference follows a success. A
        // payload failure replaces the code the envelope stored (0 on success) with -1.
        if (!json::ResolvePayload(Member(root, "rs"), parsed, payload) || !read(*payload)) {
            oracle::SetFormatError(error, payloadMessage);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        // Exceptions from jsoncpp accessors or from read end as the same payload failure.
        oracle::SetFormatError(error, payloadMessage);
        return false;
    }
}

namespace {

// Exact double bounds of the integer ranges. jsoncpp compares against INT64_MAX converted to
// double, which rounds up to 2^63 and lets an out-of-range value through to the cast.
constexpr double kInt32Min = -2147483648.0;
// 2147483647 is exact in double, so a real such as 2147483647.5 fails the <= test in ToInt32.
constexpr double kInt32Max = 2147483647.0;
constexpr double kInt64Min = -9223372036854775808.0;
constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63, exclusive

}  // namespace

// Turns a scalar into text. Null becomes empty, a string is taken as is, and numbers and booleans
// go through jsoncpp's asString (true gives "true"). Arrays and objects fail and leave out
// untouched.
bool ToText(const Json::Value& value, std::string& out) {
    switch (value.type()) {
        case Json::nullValue:
            out.clear();
            return true;
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            // getString gives the raw byte range, so NUL bytes inside the string survive where a C
            // string would cut them. No range leaves the text empty.
            if (value.getString(&begin, &end)) {
                out.assign(begin, end);
            } else {
                out.clear();
            }
            return true;
        }
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
        case Json::booleanValue:
            out = value.asString();
            return true;
        case Json::arrayValue:
        case Json::objectValue:
            break;
    }
    return false;
}

// Null reads as 0 and booleans as 1 or 0. Integers must fit int32, reals are truncated toward zero
// (-2.7 gives -2), and strings fail. Out is untouched on failure.
bool ToInt32(const Json::Value& value, std::int32_t& out) {
    switch (value.type()) {
        case Json::nullValue:
            out = 0;
            return true;
        case Json::intValue:
        case Json::uintValue:
            // isInt also judges unsigned values, so 3000000000 fails here instead of wrapping to a
            // negative number.
            if (!value.isInt()) {
                return false;
            }
            out = value.asInt();
            return true;
        case Json::realValue: {
            const double real = value.asDouble();
            // Written as a negated range test, so NaN, which compares false both ways, is
            // rejected.
            if (!(real >= kInt32Min && real <= kInt32Max)) {
                return false;
            }
            out = static_cast<std::int32_t>(real);
            return true;
        }
        case Json::booleanValue:
            out = value.asBool() ? 1 : 0;
            return true;
        case Json::stringValue:
        case Json::arrayValue:
        case Json::objectValue:
            break;
    }
    return false;
}

// Same rules as ToInt32, over the 64-bit range.
bool ToInt64(const Json::Value& value, std::int64_t& out) {
    switch (value.type()) {
        case Json::nullValue:
            out = 0;
            return true;
        case Json::intValue:
        case Json::uintValue:
            if (!value.isInt64()) {
                return false;
            }
            out = value.asInt64();
            return true;
        case Json::realValue: {
            const double real = value.asDouble();
            // The upper bound is strict: 9223372036854775808.0 (2^63) fails, while -2^63 passes
            // and converts exactly.
            if (!(real >= kInt64Min && real < kInt64Limit)) {
                return false;
            }
            out = static_cast<std::int64_t>(real);
            return true;
        }
        case Json::booleanValue:
            out = value.asBool() ? 1 : 0;
            return true;
        case Json::stringValue:
        case Json::arrayValue:
        case Json::objectValue:
            break;
    }
    return false;
}

// A number reads as true when nonzero, so 0.5 and -1 give true. A string fails even when it spells
// "true".
bool ToBool(const Json::Value& value, bool& out) {
    switch (value.type()) {
        case Json::nullValue:
            out = false;
            return true;
        case Json::booleanValue:
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            out = value.asBool();
            return true;
        case Json::stringValue:
        case Json::arrayValue:
        case Json::objectValue:
            break;
    }
    return false;
}

bool ReadText(const Json::Value& record, std::string_view key, std::string& target) {
    const Json::Value* member = Member(record, key);
    return member == nullptr || ToText(*member, target);
}

bool ReadInt32(const Json::Value& record, std::string_view key, std::int32_t& target) {
    const Json::Value* member = Member(record, key);
    return member == nullptr || ToInt32(*member, target);
}

bool ReadInt64(const Json::Value& record, std::string_view key, std::int64_t& target) {
    const Json::Value* member = Member(record, key);
    return member == nullptr || ToInt64(*member, target);
}

bool ReadBool(const Json::Value& record, std::string_view key, bool& target) {
    const Json::Value* member = Member(record, key);
    return member == nullptr || ToBool(*member, target);
}

bool ResolvePayload(const Json::Value* member, Json::Value& parsed, const Json::Value*& payload) {
    // Static, so a payload pointing here stays valid after return. In the text cases payload
    // points at the caller's parsed, which must outlive every use of payload.
    static const Json::Value kNone;
    if (member == nullptr) {
        payload = &kNone;
        return true;
    }
    // An object is used in place. Any other member is taken as the text of a payload.
    if (member->isObject()) {
        payload = member;
        return true;
    }
    std::string text;
    // Arrays fail here. A number 5 becomes the text "5", parses as a number and fails IsRecord
    // below. Null becomes empty text, which does not parse and so reads as no payload.
    if (!ToText(*member, text)) {
        return false;
    }
    payload = &parsed;
    // A text that is not JSON carries no payload, and the envelope's verdict stands: the services
    // answer "success" that way. A JSON text must hold a record.
    if (!ParseJson(text, parsed)) {
        parsed = Json::Value();
        return true;
    }
    // Examples: the text {"a":1} gives an object and true, [1] gives an array and false, and null
    // parses to null and gives true.
    return IsRecord(parsed);
}

}  // namespace json

namespace {

const Json::CharReaderBuilder& ReaderBuilder() {
    // Built once, on first use, under C++ thread-safe static initialisation. Each ParseJson asks
    // it for a fresh reader.
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        // Comments are never written back; keeping them only costs time.
        b["collectComments"] = false;
        return b;
    }();
    return builder;
}

}  // namespace

void SetFormatError(ServiceError* error, std::string_view message) {
    // With no record passed, nothing is written and only the caller's false return remains.
    if (error != nullptr) {
        error->code = -1;
        error->message = message;
    }
}

// Parses the whole text into out. No error text is collected, and comments are dropped.
bool ParseJson(std::string_view text, Json::Value& out) {
    try {
        const std::unique_ptr<Json::CharReader> reader(ReaderBuilder().newCharReader());
        if (reader->parse(text.data(), text.data() + text.size(), &out, nullptr)) {
            return true;
        }
    } catch (const std::exception&) {
        // Nesting beyond the reader's depth limit lands here.
    }
    // A failed parse can leave a partial tree in out. Resetting it to null means no caller acts on
    // half a document.
    out = Json::Value();
    return false;
}

// Scalars give their text as ToText makes it. Arrays and objects give an empty string.
std::string JsonText(const Json::Value& value) {
    std::string text;
    if (!json::ToText(value, text)) {
        text.clear();
    }
    return text;
}

bool CheckCodeEnvelope(const Json::Value& root, ServiceError* error) {
    try {
        std::string code;
        std::string message;
        // "msg" is checked even when the caller wants no record, so the verdict never depends
        // on whether one was passed.
        if (!json::IsRecord(root) || !json::ReadText(root, "code", code) ||
            !json::ReadText(root, "msg", message)) {
            oracle::SetFormatError(error, kErrorFormatting);
            return false;
        }
        // ReadText accepts the code as text or as a number, so 0 and "0" both reach this call as
        // "0". Only a result of 0 counts as success.
        const int value = platform::ParseLeadingInt(code);
        // Code and message are stored on failure too, so a nonzero code reaches the caller with
        // the service's own message.
        if (error != nullptr) {
            error->code = value;
            error->message = std::move(message);
        }
        return value == 0;
    } catch (const std::exception&) {
        oracle::SetFormatError(error, kErrorFormatting);
        return false;
    }
}

bool ParseCodeAnswer(std::string_view text, Json::Value& root, ServiceError* error) {
    // A proxy's HTML page or an empty body must never pass as a success.
    if (!ParseJson(text, root)) {
        oracle::SetFormatError(error, kErrorFormatting);
        return false;
    }
    return CheckCodeEnvelope(root, error);
}

// Verdict from the code envelope alone; the parsed tree is discarded.
bool CheckAnswer(std::string_view text, ServiceError* error) {
    Json::Value root;
    return ParseCodeAnswer(text, root, error);
}

// Success comes from the status flag, not from the code. {"status":true,"errorCode":5} passes and
// stores code 5. Format failures store -1 with an empty message.
bool CheckStatusEnvelope(const Json::Value& root, ServiceError* error) {
    try {
        bool status = false;
        std::int32_t code = 0;
        std::string message;
        // An absent status stays false, so an empty object or a null root fails with code 0 and an
        // empty message. A string status is a format failure.
        if (!json::IsRecord(root) || !json::ReadBool(root, "status", status) ||
            !json::ReadInt32(root, "errorCode", code) ||
            !json::ReadText(root, "errorMsg", message)) {
            oracle::SetFormatError(error, {});
            return false;
        }
        if (error != nullptr) {
            error->code = code;
            error->message = std::move(message);
        }
        return status;
    } catch (const std::exception&) {
        oracle::SetFormatError(error, {});
        return false;
    }
}

namespace {

using json::IsList;
using json::IsRecord;
using json::Member;
using json::ReadInt32;
using json::ReadInt64;
using json::ReadPayload;
using json::ReadText;

// Fields are read in order, and the chain stops at the first one that cannot be converted. The
// fields of file read before it are already written.
bool ReadFileEntry(const Json::Value& entry, CloudFileInfo& file) {
    return IsRecord(entry) && ReadText(entry, "name", file.name) &&
           ReadInt32(entry, "id", file.id) && ReadText(entry, "type", file.type) &&
           ReadInt64(entry, "size", file.size) && ReadText(entry, "descp", file.descp) &&
           ReadText(entry, "modifytime", file.modifytime) &&
           ReadInt32(entry, "parentId", file.parentId) && ReadInt32(entry, "refid", file.refid) &&
           ReadText(entry, "fileMD5", file.fileMD5) &&
           ReadInt32(entry, "mcounter", file.mcounter) &&
           ReadInt32(entry, "attribute", file.attribute);
}

// A folder entry fills only these four fields; the rest of folder keeps what it held.
bool ReadFolderEntry(const Json::Value& entry, CloudFileInfo& folder) {
    return IsRecord(entry) && ReadText(entry, "name", folder.name) &&
           ReadInt32(entry, "id", folder.id) && ReadText(entry, "descp", folder.descp) &&
           ReadInt32(entry, "parentId", folder.parentId);
}

// Reads "count" from the rs payload and then up to that many entries of the array named by
// arrayKey. Each entry becomes a new CloudFileInfo through readEntry.
bool ReadList(std::string_view answer, std::string_view arrayKey, bool folders,
              bool (*readEntry)(const Json::Value&, CloudFileInfo&), CloudItemList& list,
              ServiceError* error) {
    return ReadPayload(answer, error, kErrorFormatting, [&](const Json::Value& payload) {
        std::int32_t count = 0;
        if (!ReadInt32(payload, "count", count)) {
            return false;
        }
        // A count of 0 or less, or an absent count, skips the array entirely, even one that is not
        // a list.
        const Json::Value* entries = count > 0 ? Member(payload, arrayKey) : nullptr;
        if (entries == nullptr) {
            return true;
        }
        if (!IsList(*entries)) {
            return false;
        }
        const std::size_t available = entries->size();
        // count 5 with 3 entries gives 5 items, the last two default. count 1000 with 3 gives 67.
        // count 2 with 3 reads only the first 2.
        const std::size_t wanted =
            std::min(static_cast<std::size_t>(count), available + kListCountSlack);
        // Items are appended to what list already holds. Items pushed before an entry that fails
        // stay in it.
        list.reserve(list.size() + wanted);
        auto entry = entries->begin();
        for (std::size_t index = 0; index < wanted; ++index) {
            auto item = std::make_unique<CloudFileInfo>();
            // Set before the entry is read, so padding items past the array are marked too.
            item->isFolder = folders;
            // The iterator advances only over real entries, so it is never dereferenced past the
            // end. A null array has no entries, and every item it yields is padding.
            if (index < available) {
                if (!readEntry(*entry, *item)) {
                    return false;
                }
                ++entry;
            }
            list.push_back(std::move(item));
        }
        return true;
    });
}

}  // namespace

// Same envelope and payload path as the lists. Unlike a list entry, it also reads "version".
bool ReadFileInfo(std::string_view answer, CloudFileInfo& file, ServiceError* error) {
    return ReadPayload(answer, error, kErrorFormatting, [&](const Json::Value& rs) {
        return ReadInt32(rs, "id", file.id) && ReadInt32(rs, "refid", file.refid) &&
               ReadText(rs, "name", file.name) && ReadText(rs, "type", file.type) &&
               ReadText(rs, "descp", file.descp) && ReadText(rs, "modifytime", file.modifytime) &&
               ReadText(rs, "version", file.version) && ReadInt32(rs, "parentId", file.parentId) &&
               ReadInt64(rs, "size", file.size) && ReadText(rs, "fileMD5", file.fileMD5) &&
               ReadInt32(rs, "mcounter", file.mcounter) &&
               ReadInt32(rs, "attribute", file.attribute);
    });
}

bool ReadFolderInfo(std::string_view answer, CloudFileInfo& folder, ServiceError* error) {
    return ReadPayload(answer, error, kErrorFormatting, [&](const Json::Value& rs) {
        return ReadInt32(rs, "id", folder.id) && ReadInt32(rs, "parentId", folder.parentId) &&
               ReadText(rs, "name", folder.name) && ReadText(rs, "descp", folder.descp) &&
               ReadText(rs, "modifytime", folder.modifytime);
    });
}

bool ReadFileList(std::string_view answer, CloudItemList& list, ServiceError* error) {
    return ReadList(answer, "files", false, ReadFileEntry, list, error);
}

bool ReadFolderList(std::string_view answer, CloudItemList& list, ServiceError* error) {
    return ReadList(answer, "subFolders", true, ReadFolderEntry, list, error);
}

bool ReadQuota(std::string_view answer, QuotaInfo& quota, ServiceError* error) {
    // A payload failure stores an empty message here, while envelope failures keep "error
    // formatting".
    return ReadPayload(answer, error, {}, [&](const Json::Value& rs) {
        return ReadInt64(rs, "used", quota.used) && ReadInt64(rs, "total", quota.total);
    });
}

bool ReadUploadedFile(std::string_view answer, UploadedFileInfo& uploaded, ServiceError* error) {
    return ReadPayload(answer, error, kErrorFormatting, [&](const Json::Value& rs) {
        return ReadInt32(rs, "fileId", uploaded.fileId) &&
               ReadText(rs, "fileName", uploaded.fileName) &&
               ReadText(rs, "versionalias", uploaded.versionalias) &&
               ReadText(rs, "fileVersion", uploaded.fileVersion) &&
               ReadText(rs, "thumbkey", uploaded.thumbkey) &&
               ReadText(rs, "fileType", uploaded.fileType) &&
               ReadInt64(rs, "fileSize", uploaded.fileSize) &&
               ReadText(rs, "fileMD5", uploaded.fileMD5) && ReadText(rs, "descp", uploaded.descp);
    });
}

bool ReadShareInfo(std::string_view answer, ShareInfo& share, ServiceError* error) {
    return ReadPayload(answer, error, kErrorFormatting, [&](const Json::Value& rs) {
        return ReadText(rs, "url", share.url) && ReadText(rs, "validity", share.validity) &&
               ReadText(rs, "duetime", share.duetime);
    });
}

namespace {

using json::IsList;
using json::IsRecord;
using json::Member;
using json::ReadBool;
using json::ReadInt32;
using json::ReadText;

// A serverLink that is neither an object nor null fails the whole server.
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

// A later entry for the same country replaces the earlier one, and an entry without authPath
// records an empty list. Paths go through ToText, so numbers become text and nested arrays or
// objects fail.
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
    // Auth paths are read before the server's own fields, so learned may grow even when the server
    // then fails. ReadServerList drops its maps in that case.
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
    // Copied into its own string first, so the key does not depend on record, which is moved in
    // the same call.
    std::string code = record.info.code;
    // A repeated code replaces the earlier server.
    servers.insert_or_assign(std::move(code), std::move(record));
    return true;
}

}  // namespace

// Unlike ReadPayload, rs must be a list itself; text holding JSON is not opened and fails. An
// absent or null rs succeeds and empties both maps.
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
                oracle::SetFormatError(error, kErrorFormatting);
                return false;
            }
            for (const Json::Value& element : *list) {
                if (!ReadServer(element, readServers, readLearned)) {
                    oracle::SetFormatError(error, kErrorFormatting);
                    return false;
                }
            }
        }
        servers = std::move(readServers);
        learnedAddresses = std::move(readLearned);
        return true;
    } catch (const std::exception&) {
        oracle::SetFormatError(error, kErrorFormatting);
        return false;
    }
}

// Checks the status envelope, then reads the data payload, which may be an object or JSON text as
// ResolvePayload allows. Every format failure stores -1 with an empty message, replacing what the
// envelope stored.
bool ReadUserInfo(std::string_view answer, UserInfo& user, ServiceError* error) {
    try {
        Json::Value root;
        // Not JSON fails like a malformed status envelope.
        if (!ParseJson(answer, root)) {
            oracle::SetFormatError(error, {});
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
            oracle::SetFormatError(error, {});
            return false;
        }
        return true;
    } catch (const std::exception&) {
        oracle::SetFormatError(error, {});
        return false;
    }
}

// Same code envelope and rs payload path as ReadFileInfo, filling three fields.
bool ReadCustomerInfo(std::string_view answer, CustomerInfo& customer, ServiceError* error) {
    return json::ReadPayload(answer, error, kErrorFormatting, [&](const Json::Value& rs) {
        return ReadInt32(rs, "id", customer.id) && ReadText(rs, "name", customer.name) &&
               ReadText(rs, "token", customer.token);
    });
}

namespace {

// Uses a builder of its own on each call and drops the error text. A failed parse does not reset
// root, and exceptions propagate to the catch in ReadUpgradeAnswer.
bool Parse(std::string_view text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

}  // namespace

bool ReadUpgradeAnswer(std::string_view answer, UpgradeInfo& info) {
    // Set first, so every early return, including one through the catch, reports false.
    info.state = false;
    try {
        Json::Value root;
        // The root must be an object; unlike IsRecord, null is not accepted.
        if (!Parse(answer, root) || !root.isObject()) {
            return false;
        }
        const Json::Value* rs = json::Member(root, "rs");
        Json::Value parsed;
        const Json::Value* payload = rs;
        // An rs given as text must hold a JSON object, or the answer fails before state or any
        // field is read. So "ok" fails here, unlike in ResolvePayload.
        if (rs != nullptr && rs->isString()) {
            if (!Parse(rs->asString(), parsed) || !parsed.isObject()) {
                return false;
            }
            payload = &parsed;
        }
        // A key that cannot be read as its type is left as it was, like an absent one.
        bool state = false;
        // "state":1 reads as true through ToBool. "state":"true" cannot be converted and leaves
        // state false.
        if (json::ReadBool(root, "state", state)) {
            info.state = state;
        }
        (void)json::ReadText(root, "code", info.code);
        (void)json::ReadText(root, "message", info.message);
        // An rs that is neither an object nor text, such as a number, leaves the upgrade fields as
        // they were without failing.
        if (payload != nullptr && payload->isObject()) {
            (void)json::ReadInt32(*payload, "beta", info.beta);
            (void)json::ReadInt32(*payload, "forced", info.forced);
            (void)json::ReadText(*payload, "latestVersion", info.latestVersion);
            (void)json::ReadText(*payload, "upgradeUrl", info.upgradeUrl);
        }
        // The result is the state flag alone; the fields are filled even when it returns false.
        return info.state;
    } catch (const std::exception&) {
        info.state = false;
        return false;
    }
}

}  // namespace oracle
