#pragma once
// What the folder dialog shows and decides: a walk through the cloud folders from the root, with
// "返回上一级" first inside a folder; the folder shown when OK is pressed is the one chosen.
#include <cstdint>
#include <vector>

#include "ui/drive_model/drive_model.h"

namespace tolva {
class CCloudMgr;
}

namespace tolva::drive {

class FolderPicker {
public:
    static constexpr int kFolderImage = 0;
    static constexpr int kBackImage = 1;

    explicit FolderPicker(CCloudMgr& mgr);
    // Frees every record it listed.
    ~FolderPicker();
    FolderPicker(const FolderPicker&) = delete;
    FolderPicker& operator=(const FolderPicker&) = delete;

    // Lists the folder shown; a listing that fails goes up one level and leaves the rows.
    void Fill();
    // A double click: enters the folder of the row, or goes up on the "back" row; then fills.
    void OpenRow(int index);
    [[nodiscard]] const std::vector<Row>& Rows() const { return rows_; }
    [[nodiscard]] std::int32_t ShownFolderId() const { return stack_.back()->id; }
    [[nodiscard]] std::size_t Depth() const { return stack_.size(); }

private:
    void GoUp();

    CCloudMgr& mgr_;
    CloudItemPtr root_;
    std::vector<CloudFileInfo*> stack_;
    std::vector<Row> rows_;
};

}  // namespace tolva::drive
