#pragma once
// What the folder dialog shows and decides: a walk through the cloud folders from the root, with
// "返回上一级" first inside a folder; the folder shown when OK is pressed is the one chosen.
#include <cstdint>
#include <vector>

#include "ui/drive_model/drive_model.h"
#include "ui/drive_model/folder_stack.h"

namespace tolva {
class CCloudMgr;
}

namespace tolva::drive {

class FolderPicker {
public:
    static constexpr int kFolderImage = 0;
    static constexpr int kBackImage = 1;

    explicit FolderPicker(CCloudMgr& mgr);

    // Lists the folder shown; a listing that fails goes up one level and leaves the rows as they
    // were where they still point at records. True when the rows changed.
    bool Fill();
    // A double click: enters the folder of the row, or goes up on the "back" row; then fills.
    // True when the rows changed.
    bool OpenRow(int index);
    [[nodiscard]] const std::vector<Row>& Rows() const { return rows_; }
    [[nodiscard]] std::int32_t ShownFolderId() const { return stack_.Current().id; }
    [[nodiscard]] std::size_t Depth() const { return stack_.Depth(); }

private:
    void GoUp();

    CCloudMgr& mgr_;
    // Declared before the rows, which point into it: the rows go first.
    FolderStack stack_;
    std::vector<Row> rows_;
};

}  // namespace tolva::drive
