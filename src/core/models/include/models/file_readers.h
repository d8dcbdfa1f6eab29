#pragma once
// Records and readers of the storage service's answers: files, folders, listings, quota, upload
// results and share links. Each answer carries its payload in "rs", as an object or as the JSON
// text of one; absent keys leave the target's fields as they were.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/cloud_file_info.h"
#include "models/envelope.h"

namespace tolva {

struct QuotaInfo {
    std::int64_t used = 0;   // bytes
    std::int64_t total = 0;  // bytes
};

struct UploadedFileInfo {
    std::int32_t fileId = -1;
    std::int64_t fileSize = -1;
    std::string fileName;
    std::string versionalias;
    std::string thumbkey;
    std::string fileVersion;
    std::string fileType;
    std::string fileMD5;
    std::string descp;
};

struct ShareInfo {
    std::string url;
    std::string validity;
    std::string duetime;
};

// A listing's "count" may exceed its array by this much; the extra records carry defaults.
// Beyond it the count is not believed, so a huge count cannot exhaust memory.
inline constexpr std::size_t kListCountSlack = 64;

[[nodiscard]] bool ReadFileInfo(std::string_view answer, CloudFileInfo& file,
                                ServiceError* error = nullptr);
[[nodiscard]] bool ReadFolderInfo(std::string_view answer, CloudFileInfo& folder,
                                  ServiceError* error = nullptr);
// Listings append to `list` (the caller clears it for a fresh listing). Records appended before
// a malformed entry stay.
[[nodiscard]] bool ReadFileList(std::string_view answer, CloudItemList& list,
                                ServiceError* error = nullptr);
[[nodiscard]] bool ReadFolderList(std::string_view answer, CloudItemList& list,
                                  ServiceError* error = nullptr);
// A malformed payload gives code -1 with an empty message.
[[nodiscard]] bool ReadQuota(std::string_view answer, QuotaInfo& quota,
                             ServiceError* error = nullptr);
[[nodiscard]] bool ReadUploadedFile(std::string_view answer, UploadedFileInfo& uploaded,
                                    ServiceError* error = nullptr);
[[nodiscard]] bool ReadShareInfo(std::string_view answer, ShareInfo& share,
                                 ServiceError* error = nullptr);

}  // namespace tolva
