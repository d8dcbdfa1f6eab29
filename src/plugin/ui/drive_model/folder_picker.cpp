#include "ui/drive_model/folder_picker.h"

#include "session/cloud_mgr.h"
#include "ui/drive_model/drive_rules.h"
#include "ui/drive_model/drive_strings.h"

namespace tolva::drive {

FolderPicker::FolderPicker(CCloudMgr& mgr) : mgr_(mgr), stack_(mgr) {}

void FolderPicker::GoUp() {
    rows_.clear();  // the rows point at the records that go
    stack_.GoUp();
}

bool FolderPicker::Fill() {
    CloudFileInfo& shown = stack_.Current();
    // The rows point into the shown folder's children only when that folder is listed again.
    const bool kept = rows_.empty() || shown.children.empty();
    if (!kept) {
        rows_.clear();
    }
    stack_.FreeCurrentChildren();
    if (!mgr_.EnumerateFolder(shown.id, shown.children, nullptr, nullptr)) {
        // Up one level; the rows still show what they showed, when they could be kept.
        stack_.GoUp();
        return !kept;
    }
    rows_.clear();
    const bool inside = stack_.Inside();
    if (inside) {
        InsertFirst(shown.children, MakePseudoFolder(Text(kGoBack)));
    }
    for (std::size_t i = 0; i < shown.children.size(); ++i) {
        CloudFileInfo& record = *shown.children[i];
        if (record.isFolder) {
            rows_.push_back(
                Row{&record, inside && i == 0 ? kBackImage : kFolderImage, record.name, {}, {}});
        }
    }
    return true;
}

bool FolderPicker::OpenRow(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) {
        return false;
    }
    CloudFileInfo* record = rows_[static_cast<std::size_t>(index)].record;
    if (stack_.Inside() && index == 0) {
        GoUp();
        (void)Fill();
        return true;  // the rows went with the folder left
    }
    stack_.Enter(record);
    return Fill();
}

}  // namespace tolva::drive
