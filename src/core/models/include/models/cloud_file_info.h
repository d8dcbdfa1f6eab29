#pragma once
// The item record: one record type for cloud files and folders, for the synchronisation record of
// a local copy and for conflict copies.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolva {

struct CloudFileInfo;
using CloudItemPtr = std::unique_ptr<CloudFileInfo>;
// An item list owns its records; a folder's children list owns the folder's subtree.
using CloudItemList = std::vector<CloudItemPtr>;

struct CloudFileInfo {
    bool isFolder = false;
    std::int32_t id = -1;
    std::int32_t refid = -1;
    std::int32_t parentId = -1;
    std::int32_t mcounter = -1;
    std::int32_t attribute = -1;
    std::int64_t size = -1;
    std::string name;
    std::string descp;
    std::string type;
    std::string modifytime;
    std::string localTime;
    std::string localPath;
    std::string fileMD5;
    std::string version;
    std::int32_t syncState = 0;
    CloudItemList children;

    CloudFileInfo() = default;
    // Copies take the whole subtree: tasks work on a copy of the caller's record.
    CloudFileInfo(const CloudFileInfo& other);
    CloudFileInfo& operator=(const CloudFileInfo& other);
    CloudFileInfo(CloudFileInfo&&) noexcept = default;
    CloudFileInfo& operator=(CloudFileInfo&&) noexcept = default;
    ~CloudFileInfo() = default;
};

}  // namespace tolva
