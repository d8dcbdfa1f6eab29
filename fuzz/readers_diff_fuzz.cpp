// Runs every answer reader and its jsoncpp-only predecessor (fuzz/oracle) on the same input and
// aborts on the first difference: the result, the error record, every field of the target (fresh
// or filled beforehand, so "an absent key keeps the field" is compared too) and the parsed value
// itself. Each input is also tried as the payload: as the "rs"/"data" object and as its JSON text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "models/account_readers.h"
#include "models/envelope.h"
#include "models/file_readers.h"
#include "models/json_doc.h"
#include "models/json_fields.h"
#include "models/upgrade_info.h"
#include "oracle/legacy_readers.h"

namespace {

using tolva::CloudFileInfo;
using tolva::CloudItemList;
using tolva::ServiceError;
using tolva::json::Kind;
using tolva::json::Node;

using Servers = std::map<std::string, tolva::ServerRecord>;
using Learned = std::map<std::string, std::vector<std::string>>;

// Prints which comparison failed and at most the first 2000 bytes of the answer, so a huge input
// still gives a readable report; the full length is printed beside it.
void Differ(std::string_view what, std::string_view answer) {
    (void)std::fprintf(stderr, "readers differ: %.*s\nanswer (%zu bytes): %.*s\n",
                       static_cast<int>(what.size()), what.data(), answer.size(),
                       static_cast<int>(std::min<std::size_t>(answer.size(), 2000)), answer.data());
    // Aborting is what makes the fuzzer keep the input as a crash; returning would let the
    // difference pass unnoticed.
    std::abort();
}

// Every comparison in this file goes through here, with a label naming the reader and the part
// that differed.
void Check(bool same, std::string_view what, std::string_view answer) {
    if (!same) {
        Differ(what, answer);
    }
}

// Two records match only when both code and message match. A reader that leaves the stale record
// untouched is therefore told apart from one that writes or clears it.
bool Same(const ServiceError& a, const ServiceError& b) {
    return a.code == b.code && a.message == b.message;
}

// Compares every scalar field, then the children pair by pair. A null child must be null on both
// sides, and non-null children recurse, so nested folders are compared to any depth.
bool Same(const CloudFileInfo& a, const CloudFileInfo& b) {
    if (a.isFolder != b.isFolder || a.id != b.id || a.refid != b.refid ||
        a.parentId != b.parentId || a.mcounter != b.mcounter || a.attribute != b.attribute ||
        a.size != b.size || a.name != b.name || a.descp != b.descp || a.type != b.type ||
        a.modifytime != b.modifytime || a.localTime != b.localTime || a.localPath != b.localPath ||
        a.fileMD5 != b.fileMD5 || a.version != b.version || a.syncState != b.syncState ||
        a.children.size() != b.children.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        if ((a.children[i] == nullptr) != (b.children[i] == nullptr) ||
            (a.children[i] != nullptr && !Same(*a.children[i], *b.children[i]))) {
            return false;
        }
    }
    return true;
}

// Lists must hold the same count and equal records position by position, so the order in which the
// readers append also counts.
bool Same(const CloudItemList& a, const CloudItemList& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i] == nullptr) != (b[i] == nullptr) || (a[i] != nullptr && !Same(*a[i], *b[i]))) {
            return false;
        }
    }
    return true;
}

bool Same(const tolva::QuotaInfo& a, const tolva::QuotaInfo& b) {
    return a.used == b.used && a.total == b.total;
}

bool Same(const tolva::UploadedFileInfo& a, const tolva::UploadedFileInfo& b) {
    return a.fileId == b.fileId && a.fileSize == b.fileSize && a.fileName == b.fileName &&
           a.versionalias == b.versionalias && a.thumbkey == b.thumbkey &&
           a.fileVersion == b.fileVersion && a.fileType == b.fileType && a.fileMD5 == b.fileMD5 &&
           a.descp == b.descp;
}

bool Same(const tolva::ShareInfo& a, const tolva::ShareInfo& b) {
    return a.url == b.url && a.validity == b.validity && a.duetime == b.duetime;
}

bool Same(const tolva::UserInfo& a, const tolva::UserInfo& b) {
    return a.userId == b.userId && a.userToken == b.userToken && a.name == b.name &&
           a.uuid == b.uuid && a.avatar == b.avatar && a.avatarFile == b.avatarFile;
}

bool Same(const tolva::CustomerInfo& a, const tolva::CustomerInfo& b) {
    return a.id == b.id && a.token == b.token && a.name == b.name;
}

bool Same(const tolva::UpgradeInfo& a, const tolva::UpgradeInfo& b) {
    return a.state == b.state && a.code == b.code && a.message == b.message && a.beta == b.beta &&
           a.forced == b.forced && a.latestVersion == b.latestVersion &&
           a.upgradeUrl == b.upgradeUrl;
}

// Compared on its own because each server record carries its endpoints beside its info.
bool Same(const tolva::ServerEndpoints& a, const tolva::ServerEndpoints& b) {
    return a.user_login == b.user_login && a.trade_url == b.trade_url &&
           a.api_server == b.api_server && a.user_server == b.user_server &&
           a.cloud_server == b.cloud_server && a.user_profile == b.user_profile &&
           a.yuntu_server == b.yuntu_server && a.global_server == b.global_server &&
           a.jz_url == b.jz_url;
}

// Walks both maps in step. Because std::map keeps its keys sorted, equal maps pair up entry by
// entry, and the size check above keeps y from running past the end of b.
bool Same(const Servers& a, const Servers& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        const tolva::ServerInfo& p = x->second.info;
        const tolva::ServerInfo& q = y->second.info;
        // The key is compared as well, since two maps of equal size can hold different keys.
        if (x->first != y->first || p.cloudSever != q.cloudSever || p.code != q.code ||
            p.domain != q.domain || p.name != q.name || p.serverDefault != q.serverDefault ||
            !Same(x->second.endpoints, y->second.endpoints)) {
            return false;
        }
    }
    return true;
}

// Targets holding a value in every field that no answer key leaves by chance.
CloudFileInfo FilledItem(bool folder) {
    CloudFileInfo item;
    // The folder flag is left to the caller, so a list reader is seeded with a kept item of its
    // own kind.
    item.isFolder = folder;
    item.id = 101;
    item.refid = 102;
    item.parentId = 103;
    item.mcounter = 104;
    item.attribute = 105;
    item.size = 106;
    item.name = "kept name";
    item.descp = "kept descp";
    item.type = "kept type";
    item.modifytime = "kept time";
    item.localTime = "kept local time";
    item.localPath = "kept/path";
    item.fileMD5 = "kept md5";
    item.version = "kept version";
    item.syncState = 3;
    return item;
}

// Only declared here. Every type compared through CompareBoth needs one of the specializations
// below, or the build fails at link time.
template <typename T>
T Filled();

template <>
CloudFileInfo Filled<CloudFileInfo>() {
    return FilledItem(false);
}
template <>
tolva::QuotaInfo Filled<tolva::QuotaInfo>() {
    return {7, 8};
}
template <>
tolva::UploadedFileInfo Filled<tolva::UploadedFileInfo>() {
    return {9,           10,         "kept name", "kept alias", "kept thumb", "kept version",
            "kept type", "kept md5", "kept descp"};
}
template <>
tolva::ShareInfo Filled<tolva::ShareInfo>() {
    return {"kept url", "kept validity", "kept due"};
}
template <>
tolva::UserInfo Filled<tolva::UserInfo>() {
    return {11, "kept token", "kept name", "kept uuid", "kept avatar", "kept file"};
}
template <>
tolva::CustomerInfo Filled<tolva::CustomerInfo>() {
    return {12, "kept token", "kept name"};
}
template <>
tolva::UpgradeInfo Filled<tolva::UpgradeInfo>() {
    return {true, "kept code", "kept message", 13, 14, "kept latest", "kept url"};
}

// Runs both readers on equal targets, with and without an error record.
template <typename T, typename New, typename Old>
void Compare(std::string_view name, std::string_view answer, New readNew, Old readOld,
             const T& start) {
    // Both readers start from copies of the same value, so a field that one reader writes and the
    // other leaves shows up as a difference.
    T a = start;
    T b = start;
    // Both records start as the same stale record. Whether a reader overwrites it, clears it or
    // leaves it alone is therefore compared too.
    ServiceError ea{99, "stale"};
    ServiceError eb{99, "stale"};
    const bool okA = readNew(answer, a, &ea);
    const bool okB = readOld(answer, b, &eb);
    Check(okA == okB, std::string(name) + ": result", answer);
    Check(Same(ea, eb), std::string(name) + ": error record", answer);
    Check(Same(a, b), std::string(name) + ": fields", answer);
    // A third run of the new reader, this time without an error record, must give the same result
    // and the same fields. This shows that passing nullptr does not change what is parsed.
    T c = start;
    Check(readNew(answer, c, nullptr) == okA && Same(c, a),
          std::string(name) + ": without an error record", answer);
}

template <typename T, typename New, typename Old>
void CompareBoth(std::string_view name, std::string_view answer, New readNew, Old readOld) {
    // A default target shows what each reader writes. A filled target shows which fields an absent
    // key leaves as they were.
    Compare<T>(name, answer, readNew, readOld, T{});
    Compare<T>(name, answer, readNew, readOld, Filled<T>());
}

void CompareLists(std::string_view answer) {
    // The two list readers share one signature, so a table of function pointers drives both
    // through the same checks.
    const struct {
        const char* name;
        bool (*readNew)(std::string_view, CloudItemList&, ServiceError*);
        bool (*readOld)(std::string_view, CloudItemList&, ServiceError*);
        bool folders;
    } readers[] = {{"ReadFileList", tolva::ReadFileList, oracle::ReadFileList, false},
                   {"ReadFolderList", tolva::ReadFolderList, oracle::ReadFolderList, true}};
    for (const auto& reader : readers) {
        for (const bool filled : {false, true}) {
            CloudItemList a;
            CloudItemList b;
            // When filled, each list starts with one kept item, so whether a reader appends after
            // it or clears the list first is compared. Each side builds its own item instead of
            // sharing one.
            if (filled) {
                a.push_back(std::make_unique<CloudFileInfo>(FilledItem(reader.folders)));
                b.push_back(std::make_unique<CloudFileInfo>(FilledItem(reader.folders)));
            }
            ServiceError ea{99, "stale"};
            ServiceError eb{99, "stale"};
            const bool okA = reader.readNew(answer, a, &ea);
            const bool okB = reader.readOld(answer, b, &eb);
            Check(okA == okB, std::string(reader.name) + ": result", answer);
            Check(Same(ea, eb), std::string(reader.name) + ": error record", answer);
            Check(Same(a, b), std::string(reader.name) + ": records", answer);
        }
    }
}

void CompareServerList(std::string_view answer) {
    for (const bool filled : {false, true}) {
        Servers sa;
        Learned la;
        if (filled) {
            // A KEEP entry is seeded in both maps to show whether the readers keep, replace or
            // drop what was there before.
            sa["KEEP"].info.name = "kept";
            la["KEEP"] = {"kept address"};
        }
        // Copied after seeding, so both readers start from equal maps.
        Servers sb = sa;
        Learned lb = la;
        ServiceError ea{99, "stale"};
        ServiceError eb{99, "stale"};
        const bool okA = tolva::ReadServerList(answer, sa, la, &ea);
        const bool okB = oracle::ReadServerList(answer, sb, lb, &eb);
        Check(okA == okB, "ReadServerList: result", answer);
        Check(Same(ea, eb), "ReadServerList: error record", answer);
        Check(Same(sa, sb), "ReadServerList: servers", answer);
        // The learned addresses are plain strings, so the map's own equality is enough here.
        Check(la == lb, "ReadServerList: addresses", answer);
    }
}

void CompareUpgrade(std::string_view answer) {
    // Uses the same two starting points as CompareBoth. This reader takes no error record, so only
    // the result and the fields are compared.
    for (const tolva::UpgradeInfo& start : {tolva::UpgradeInfo{}, Filled<tolva::UpgradeInfo>()}) {
        tolva::UpgradeInfo a = start;
        tolva::UpgradeInfo b = start;
        const bool okA = tolva::ReadUpgradeAnswer(answer, a);
        const bool okB = oracle::ReadUpgradeAnswer(answer, b);
        Check(okA == okB, "ReadUpgradeAnswer: result", answer);
        Check(Same(a, b), "ReadUpgradeAnswer: fields", answer);
    }
}

// The parsed value against jsoncpp's, through every kind, scalar and member.
void CompareTree(const Json::Value& old, const Node& node, std::string_view answer) {
    // kind is what the new tree reports. expected translates jsoncpp's type enum into the same
    // Kind values, and starts as Null so that an unlisted enum value still has an answer.
    const Kind kind = node.Type();
    Kind expected = Kind::Null;
    switch (old.type()) {
        case Json::nullValue:
            expected = Kind::Null;
            break;
        case Json::intValue:
            expected = Kind::Int;
            break;
        case Json::uintValue:
            expected = Kind::UInt;
            break;
        case Json::realValue:
            expected = Kind::Real;
            break;
        case Json::stringValue:
            expected = Kind::String;
            break;
        case Json::booleanValue:
            expected = Kind::Bool;
            break;
        case Json::arrayValue:
            expected = Kind::Array;
            break;
        case Json::objectValue:
            expected = Kind::Object;
            break;
    }
    Check(kind == expected, "parsed kind", answer);
    // Comparing the serialized text also catches differences the per-kind checks below cannot
    // reach, such as object members the new tree holds beyond jsoncpp's.
    Check(tolva::JsonText(node) == oracle::JsonText(old), "value as text", answer);
    const tolva::json::Scalar scalar = node.AsScalar();
    switch (kind) {
        case Kind::Int:
            Check(scalar.integer == old.asLargestInt(), "integer", answer);
            break;
        case Kind::UInt:
            Check(scalar.unsignedInteger == old.asLargestUInt(), "unsigned integer", answer);
            break;
        case Kind::Real: {
            const double real = old.asDouble();
            // Compared bit for bit rather than with ==. Under ==, 0.0 and -0.0 compare equal
            // although they differ here, and a NaN never equals itself.
            Check(std::memcmp(&scalar.real, &real, sizeof real) == 0, "real", answer);
            break;
        }
        case Kind::Bool:
            Check(scalar.boolean == old.asBool(), "boolean", answer);
            break;
        case Kind::Array: {
            Check(node.Size() == old.size(), "array size", answer);
            // index counts the elements the walk visits and picks jsoncpp's element at the same
            // position. The callback returns true every time, and afterwards the count must equal
            // jsoncpp's size.
            Json::ArrayIndex index = 0;
            (void)node.ForEach([&](const Node& element) {
                CompareTree(old[index++], element, answer);
                return true;
            });
            Check(index == old.size(), "array elements", answer);
            break;
        }
        case Kind::Object: {
            // Only jsoncpp's member names are looked up here. Extra members on the new side show
            // up in the text comparison above.
            for (const std::string& key : old.getMemberNames()) {
                const Node member = node.Member(key);
                Check(member.Present(), "member present", answer);
                // The begin/end form of find takes the key together with its length, so a key
                // containing a NUL byte is found whole rather than cut short at the NUL.
                CompareTree(*old.find(key.data(), key.data() + key.size()), member, answer);
            }
            break;
        }
        default:
            break;
    }
}

void CompareParse(std::string_view answer) {
    Json::Value old;
    tolva::json::Document document;
    const bool okOld = oracle::ParseJson(answer, old);
    const bool okNew = tolva::ParseJson(answer, document);
    Check(okOld == okNew, "ParseJson: result", answer);
    // Runs whether or not parsing succeeded, so the value each parser leaves behind after a
    // failure is compared too.
    CompareTree(old, document.Root(), answer);

    ServiceError ea{99, "stale"};
    ServiceError eb{99, "stale"};
    // The status envelope is checked on the two parsed roots, whereas CheckAnswer below works from
    // the raw text.
    Check(tolva::CheckStatusEnvelope(document.Root(), &ea) == oracle::CheckStatusEnvelope(old, &eb),
          "CheckStatusEnvelope: result", answer);
    Check(Same(ea, eb), "CheckStatusEnvelope: error record", answer);
    ServiceError ec{99, "stale"};
    ServiceError ed{99, "stale"};
    Check(tolva::CheckAnswer(answer, &ec) == oracle::CheckAnswer(answer, &ed),
          "CheckAnswer: result", answer);
    Check(Same(ec, ed), "CheckAnswer: error record", answer);
}

void CompareReaders(std::string_view answer) {
    // The parse is compared first, so a difference in the tree is reported before any difference
    // in the readers built on it.
    CompareParse(answer);
    CompareBoth<CloudFileInfo>("ReadFileInfo", answer, tolva::ReadFileInfo, oracle::ReadFileInfo);
    CompareBoth<CloudFileInfo>("ReadFolderInfo", answer, tolva::ReadFolderInfo,
                               oracle::ReadFolderInfo);
    CompareBoth<tolva::QuotaInfo>("ReadQuota", answer, tolva::ReadQuota, oracle::ReadQuota);
    CompareBoth<tolva::UploadedFileInfo>("ReadUploadedFile", answer, tolva::ReadUploadedFile,
                                         oracle::ReadUploadedFile);
    CompareBoth<tolva::ShareInfo>("ReadShareInfo", answer, tolva::ReadShareInfo,
                                  oracle::ReadShareInfo);
    CompareBoth<tolva::UserInfo>("ReadUserInfo", answer, tolva::ReadUserInfo, oracle::ReadUserInfo);
    CompareBoth<tolva::CustomerInfo>("ReadCustomerInfo", answer, tolva::ReadCustomerInfo,
                                     oracle::ReadCustomerInfo);
    // The list, server and upgrade readers do not fit CompareBoth's signature, so each has its own
    // loop.
    CompareLists(answer);
    CompareServerList(answer);
    CompareUpgrade(answer);
}

// The input as a JSON string literal: quotes, backslashes and control characters escaped, every
// other byte (invalid UTF-8 included) as it is.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            (void)std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The input is tried first as a whole answer, then wrapped in each of the three envelope
    // shapes.
    CompareReaders(input);
    // Quoting turns the input into a JSON string, so the readers also see a payload that is a
    // string rather than an object.
    const std::string quoted = Quoted(input);
    // The input as the payload, sent as an object (when it is one) and as the text of one.
    for (const std::string& payload : {std::string(input), quoted}) {
        // The code/msg/rs envelope with a success code. For example, the input {"a":1} becomes
        // {"code":"0","msg":"","rs":{"a":1}}.
        CompareReaders(R"({"code":"0","msg":"","rs":)" + payload + "}");
        // The status/errorCode/data shape, with status true and error code 0.
        CompareReaders(R"({"status":true,"errorCode":0,"data":)" + payload + "}");
        // The state/code/rs shape, which carries both a state flag and a code.
        CompareReaders(R"({"state":true,"code":"0","rs":)" + payload + "}");
    }
    return 0;
}
