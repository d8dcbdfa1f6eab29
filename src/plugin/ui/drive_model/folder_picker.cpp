#include "ui/drive_model/folder_picker.h"

#include "session/cloud_mgr.h"
#include "ui/drive_model/drive_rules.h"
#include "ui/drive_model/drive_strings.h"

namespace tolva::drive {

FolderPicker::FolderPicker(CCloudMgr& mgr) : mgr_(mgr), root_(mgr.NewItem()) {
    root_->isFolder = true;
    root_->id = 0;
    stack_.push_back(root_.get());
}

FolderPicker::~FolderPicker() {
    rows_.clear();
    while (stack_.size() > 1) {
        GoUp();
    }
    mgr_.FreeItem(std::move(root_));
}

void FolderPicker::GoUp() {
    CloudFileInfo& shown = *stack_.back();
    // The rows point at these records.
    rows_.clear();
    mgr_.FreeItems(shown.children);
    if (stack_.size() >= 2) {
        stack_.pop_back();
    }
}

void FolderPicker::Fill() {
    CloudFileInfo& shown = *stack_.back();
    rows_.clear();
    mgr_.FreeItems(shown.children);
    if (!mgr_.EnumerateFolder(shown.id, shown.children, nullptr, nullptr)) {
        GoUp();
        return;
    }
    const bool inside = stack_.size() >= 2;
    if (inside) {
        auto back = std::make_unique<CloudFileInfo>();
        back->isFolder = true;
        back->name = Text(kGoBack);
        back->parentId = shown.id;
        InsertFirst(shown.children, std::move(back));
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
    if (stack_.size() >= 2 && index == 0) {
        GoUp();
    } else {
        stack_.push_back(record);
    }
    Fill();
}

}  // namespace tolva::drive
