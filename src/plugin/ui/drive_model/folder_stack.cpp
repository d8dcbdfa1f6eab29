/*
 * Makes the root record through CCloudMgr and returns records to it as folders are left.
 */
#include "ui/drive_model/folder_stack.h"

#include "session/cloud_mgr.h"

namespace tolva::drive {

FolderStack::FolderStack(CCloudMgr& mgr) : mgr_(mgr), root_(mgr.NewItem()) {
    root_->isFolder = true;
    root_->id = 0;
    stack_.push_back(root_.get());
}

FolderStack::~FolderStack() {
    // Leaves from the deepest folder up, freeing each folder's children before the parent list
    // that holds it.
    while (Inside()) {
        GoUp();
    }
    mgr_.FreeItem(std::move(root_));
}

void FolderStack::FreeCurrentChildren() {
    mgr_.FreeItems(Current().children);
}

void FolderStack::GoUp() {
    FreeCurrentChildren();
    if (Inside()) {
        stack_.pop_back();
    }
}

}  // namespace tolva::drive
