#include "models/file_readers.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "models/json_fields.h"

namespace tolva {

namespace {

using json::IsList;
using json::IsRecord;
using json::Member;
using json::ReadInt32;
using json::ReadInt64;
using json::ReadPayload;
using json::ReadText;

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

bool ReadFolderEntry(const Json::Value& entry, CloudFileInfo& folder) {
    return IsRecord(entry) && ReadText(entry, "name", folder.name) &&
           ReadInt32(entry, "id", folder.id) && ReadText(entry, "descp", folder.descp) &&
           ReadInt32(entry, "parentId", folder.parentId);
}

bool ReadList(std::string_view answer, std::string_view arrayKey, bool folders,
              bool (*readEntry)(const Json::Value&, CloudFileInfo&), CloudItemList& list,
              ServiceError* error) {
    return ReadPayload(answer, error, kErrorFormatting, [&](const Json::Value& payload) {
        std::int32_t count = 0;
        if (!ReadInt32(payload, "count", count)) {
            return false;
        }
        const Json::Value* entries = count > 0 ? Member(payload, arrayKey) : nullptr;
        if (entries == nullptr) {
            return true;
        }
        if (!IsList(*entries)) {
            return false;
        }
        const std::size_t available = entries->size();
        const std::size_t wanted =
            std::min(static_cast<std::size_t>(count), available + kListCountSlack);
        list.reserve(list.size() + wanted);
        auto entry = entries->begin();
        for (std::size_t index = 0; index < wanted; ++index) {
            auto item = std::make_unique<CloudFileInfo>();
            item->isFolder = folders;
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

}  // namespace tolva
