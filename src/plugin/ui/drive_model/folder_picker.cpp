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

void FolderPicker::Fill() {
    CloudFileInfo& shown = stack_.Current();
    rows_.clear();
    stack_.FreeCurrentChildren();
    if (!mgr_.EnumerateFolder(shown.id, shown.children, nullptr, nullptr)) {
        GoUp();
        return;
    }
    const bool inside = stack_.Inside();
    if (inside) {
        InsertFirst(shown.children, MakePseudoFolder(Text(kGoBack), shown.id));
    }
    for (std::size_t i = 0; i < shown.children.size(); ++i) {
        CloudFileInfo& record = *shown.children[i];
        if (record.isFolder) {
            rows_.push_back(
                Row{&record, inside && i == 0 ? kBackImage : kFolderImage, record.name, {}, {}});
        }
    }
}

void FolderPicker::OpenRow(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) {
        return;
    }
    CloudFileInfo* record = rows_[static_cast<std::size_t>(index)].record;
    if (stack_.Inside() && index == 0) {
        GoUp();
    } else {
        stack_.Enter(record);
    }
    Fill();
}

}  // namespace tolva::drive
