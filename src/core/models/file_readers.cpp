/*
 * Turns storage-service answers into records. Every reader goes through ReadPayload, which parses
 * the answer, checks the code envelope and resolves the "rs" payload before a reader lambda runs.
 * Each lambda gathers its keys in one Fields pass and converts them in a short-circuiting &&
 * chain, so the first refused conversion stops the rest and fails the answer. Listings share
 * ReadList, which reads the count and the entry array and builds one owned record per entry.
 */
#include "models/file_readers.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "models/json_fields.h"

namespace tolva {

namespace {

using json::Fields;
using json::IsList;
using json::IsRecord;
using json::Node;
using json::ReadInt32;
using json::ReadInt64;
using json::ReadPayload;
using json::ReadText;

// Index i of the Fields result must stay in step with kKeys[i]. A null entry passes IsRecord and
// has no members, so it yields a record with only defaults.
bool ReadFileEntry(const Node& entry, CloudFileInfo& file) {
    // In the order they are read: a failed conversion leaves the later fields as they were.
    static constexpr std::array<std::string_view, 11> kKeys = {
        "name",     "id",    "type",    "size",     "descp",    "modifytime",
        "parentId", "refid", "fileMD5", "mcounter", "attribute"};
    if (!IsRecord(entry)) {
        return false;
    }
    const auto f = Fields(entry, kKeys);
    return ReadText(f[0], file.name) && ReadInt32(f[1], file.id) && ReadText(f[2], file.type) &&
           ReadInt64(f[3], file.size) && ReadText(f[4], file.descp) &&
           ReadText(f[5], file.modifytime) && ReadInt32(f[6], file.parentId) &&
           ReadInt32(f[7], file.refid) && ReadText(f[8], file.fileMD5) &&
           ReadInt32(f[9], file.mcounter) && ReadInt32(f[10], file.attribute);
}

// Folder entries carry only four keys; type, size, modifytime and the rest keep their defaults.
bool ReadFolderEntry(const Node& entry, CloudFileInfo& folder) {
    static constexpr std::array<std::string_view, 4> kKeys = {"name", "id", "descp", "parentId"};
    if (!IsRecord(entry)) {
        return false;
    }
    const auto f = Fields(entry, kKeys);
    return ReadText(f[0], folder.name) && ReadInt32(f[1], folder.id) &&
           ReadText(f[2], folder.descp) && ReadInt32(f[3], folder.parentId);
}

// Entries are appended to `list`, each as a new record already marked file or folder before
// readEntry fills it.
bool ReadList(std::string_view answer, std::string_view arrayKey, bool folders,
              bool (*readEntry)(const Node&, CloudFileInfo&), CloudItemList& list,
              ServiceError* error) {
    return ReadPayload(answer, error, kErrorFormatting, [&](const Node& payload) {
        const std::array<std::string_view, 2> keys = {"count", arrayKey};
        const auto f = Fields(payload, keys);
        std::int32_t count = 0;
        // A count that cannot be converted fails the listing; an absent one leaves count at 0,
        // which gives an empty listing.
        if (!ReadInt32(f[0], count)) {
            return false;
        }
        const Node& entries = f[1];
        // With a count of 0 or less the array is never looked at, whatever it holds.
        if (count <= 0 || !entries.Present()) {
            return true;
        }
        // A null array passes here and has size 0, so the whole count, capped at the slack, is
        // padded with defaults.
        if (!IsList(entries)) {
            return false;
        }
        const std::size_t available = entries.Size();
        // Example: count 100 over 10 entries gives min(100, 10 + 64) = 74, so 10 read records and
        // 64 default ones; count 5 over 10 entries reads only the first 5.
        const std::size_t wanted =
            std::min(static_cast<std::size_t>(count), available + kListCountSlack);
        // Reserving at most `wanted` keeps an inflated count from forcing a large allocation.
        list.reserve(list.size() + wanted);
        std::size_t index = 0;
        bool malformed = false;
        (void)entries.ForEach([&](const Node& entry) {
            if (index == wanted) {
                return false;
            }
            auto item = std::make_unique<CloudFileInfo>();
            item->isFolder = folders;
            // The record that failed is dropped, not appended.
            if (!readEntry(entry, *item)) {
                malformed = true;
                return false;
            }
            list.push_back(std::move(item));
            ++index;
            return true;
        });
        if (malformed) {
            return false;
        }
        // A count beyond the array (within the slack) stands for records with defaults.
        for (; index < wanted; ++index) {
            auto item = std::make_unique<CloudFileInfo>();
            item->isFolder = folders;
            list.push_back(std::move(item));
        }
        return true;
    });
}

}  // namespace

bool ReadFileInfo(std::string_view answer, CloudFileInfo& file, ServiceError* error) {
    static constexpr std::array<std::string_view, 12> kKeys = {
        "id",      "refid",    "name", "type",    "descp",    "modifytime",
        "version", "parentId", "size", "fileMD5", "mcounter", "attribute"};
    // An answer whose "rs" is absent or null succeeds and leaves the record as it was, since every
    // member then reads as absent.
    return ReadPayload(answer, error, kErrorFormatting, [&](const Node& rs) {
        const auto f = Fields(rs, kKeys);
        // The single-file answer also reads "version", which listing entries never set.
        return ReadInt32(f[0], file.id) && ReadInt32(f[1], file.refid) &&
               ReadText(f[2], file.name) && ReadText(f[3], file.type) &&
               ReadText(f[4], file.descp) && ReadText(f[5], file.modifytime) &&
               ReadText(f[6], file.version) && ReadInt32(f[7], file.parentId) &&
               ReadInt64(f[8], file.size) && ReadText(f[9], file.fileMD5) &&
               ReadInt32(f[10], file.mcounter) && ReadInt32(f[11], file.attribute);
    });
}

bool ReadFolderInfo(std::string_view answer, CloudFileInfo& folder, ServiceError* error) {
    static constexpr std::array<std::string_view, 5> kKeys = {"id", "parentId", "name", "descp",
                                                              "modifytime"};
    return ReadPayload(answer, error, kErrorFormatting, [&](const Node& rs) {
        const auto f = Fields(rs, kKeys);
        // The folder answer, unlike folder listing entries, also reads modifytime.
        return ReadInt32(f[0], folder.id) && ReadInt32(f[1], folder.parentId) &&
               ReadText(f[2], folder.name) && ReadText(f[3], folder.descp) &&
               ReadText(f[4], folder.modifytime);
    });
}

bool ReadFileList(std::string_view answer, CloudItemList& list, ServiceError* error) {
    // File listings take "files" and mark their records as files; folder listings take
    // "subFolders" and mark them as folders.
    return ReadList(answer, "files", false, ReadFileEntry, list, error);
}

bool ReadFolderList(std::string_view answer, CloudItemList& list, ServiceError* error) {
    return ReadList(answer, "subFolders", true, ReadFolderEntry, list, error);
}

bool ReadQuota(std::string_view answer, QuotaInfo& quota, ServiceError* error) {
    static constexpr std::array<std::string_view, 2> kKeys = {"used", "total"};
    return ReadPayload(answer, error, {}, [&](const Node& rs) {
        const auto f = Fields(rs, kKeys);
        // Both sizes are 64-bit; a value that does not fit is a refused conversion and fails the
        // answer.
        return ReadInt64(f[0], quota.used) && ReadInt64(f[1], quota.total);
    });
}

bool ReadUploadedFile(std::string_view answer, UploadedFileInfo& uploaded, ServiceError* error) {
    static constexpr std::array<std::string_view, 9> kKeys = {
        "fileId",   "fileName", "versionalias", "fileVersion", "thumbkey",
        "fileType", "fileSize", "fileMD5",      "descp"};
    return ReadPayload(answer, error, kErrorFormatting, [&](const Node& rs) {
        const auto f = Fields(rs, kKeys);
        return ReadInt32(f[0], uploaded.fileId) && ReadText(f[1], uploaded.fileName) &&
               ReadText(f[2], uploaded.versionalias) && ReadText(f[3], uploaded.fileVersion) &&
               ReadText(f[4], uploaded.thumbkey) && ReadText(f[5], uploaded.fileType) &&
               ReadInt64(f[6], uploaded.fileSize) && ReadText(f[7], uploaded.fileMD5) &&
               ReadText(f[8], uploaded.descp);
    });
}

bool ReadShareInfo(std::string_view answer, ShareInfo& share, ServiceError* error) {
    static constexpr std::array<std::string_view, 3> kKeys = {"url", "validity", "duetime"};
    return ReadPayload(answer, error, kErrorFormatting, [&](const Node& rs) {
        const auto f = Fields(rs, kKeys);
        return ReadText(f[0], share.url) && ReadText(f[1], share.validity) &&
               ReadText(f[2], share.duetime);
    });
}

}  // namespace tolva
