#pragma once
// The walk from the root through cloud folders that the cloud drive window and the folder dialog
// both keep: a root record of id 0 made with it, then each folder entered, the last one shown.
// Every entry lives in its parent's children; leaving a folder frees its children.
#include <cstddef>
#include <vector>

#include "models/cloud_file_info.h"

namespace tolva {
class CCloudMgr;
}

namespace tolva::drive {

class FolderStack {
public:
    explicit FolderStack(CCloudMgr& mgr);
    // Goes up to the root and frees it with every record below it.
    ~FolderStack();
    FolderStack(const FolderStack&) = delete;
    FolderStack& operator=(const FolderStack&) = delete;

    [[nodiscard]] CloudFileInfo& Current() const { return *stack_.back(); }
    [[nodiscard]] std::size_t Depth() const { return stack_.size(); }
    // Inside a folder: its first row is the way back.
    [[nodiscard]] bool Inside() const { return stack_.size() >= 2; }
    // `folder` must be one of the current folder's children.
    void Enter(CloudFileInfo* folder) { stack_.push_back(folder); }
    void FreeCurrentChildren();
    // Frees the current folder's children and leaves it, unless it is the root.
    void GoUp();

private:
    CCloudMgr& mgr_;
    CloudItemPtr root_;
    std::vector<CloudFileInfo*> stack_;
};

}  // namespace tolva::drive
