#pragma once
// Cloud paths ("/图纸/floor-plan.dwg") over the drive's folder ids: the root is folder 0, and each
// name is looked up among the children of the folder before it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/cloud_file_info.h"
#include "models/envelope.h"

namespace tolva {
class CCloudMgr;
}

namespace tolva::cli {

// The names of a cloud path; "/" and "" name the root. "." parts are dropped; false (with the
// reason) for "..", which the drive has no use for.
[[nodiscard]] bool SplitCloudPath(std::string_view path, std::vector<std::string>& names,
                                  std::string& why);
// "/" + the names joined with "/".
[[nodiscard]] std::string JoinCloudPath(const std::vector<std::string>& names);
// `folder` + "/" + `name`, without doubling the root's slash.
[[nodiscard]] std::string ChildPath(const std::string& folder, const std::string& name);

enum class Lookup { kFound, kMissing, kFailed };

class CloudTree {
public:
    // `withStates`: the files listed carry their synchronisation states, which may read their
    // local copies (a first look in this process hashes them).
    explicit CloudTree(CCloudMgr& mgr, bool withStates = false)
        : mgr_(mgr), withStates_(withStates) {}

    // The item a path names: a folder record for the root and for folders, the file's record
    // otherwise (with its state and local path when asked for). A name matches exactly first, then
    // ignoring ASCII case; a folder before a file of the same name.
    [[nodiscard]] Lookup Resolve(const std::string& path, CloudFileInfo& item, ServiceError& error);
    // Sub-folders then files (with their states when asked for).
    [[nodiscard]] bool List(std::int32_t folderId, CloudItemList& items, ServiceError& error);

private:
    CCloudMgr& mgr_;
    bool withStates_;
};

// The child of `items` named `name` by the rule above; null when none.
[[nodiscard]] const CloudFileInfo* FindChild(const CloudItemList& items, std::string_view name);

}  // namespace tolva::cli
