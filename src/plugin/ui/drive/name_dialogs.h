#pragma once
// The two small dialogs of the cloud drive commands: the name of a new folder or the new name of
// a file (CCloudNameDlg), and the cloud folder to move files into (CCloudFolderDlg). Their
// decisions are the toolkit-free NameEdit/CheckName and FolderPicker.
#include <cstdint>
#include <memory>
#include <string>

#include <QDialog>

#include "ui/drive_model/folder_picker.h"
#include "ui/drive_model/name_rules.h"

class QLineEdit;
class QListWidget;

namespace tolva {
class CCloudMgr;
}

namespace tolva::ui {

class CCloudNameDlg final : public QDialog {
    Q_OBJECT
public:
    // `parent` holds the names in use; `record` is the item renamed, null for a new folder.
    CCloudNameDlg(const CloudFileInfo& parent, const CloudFileInfo* record,
                  QWidget* owner = nullptr);
    // After OK: the typed name, with the renamed file's extension.
    [[nodiscard]] std::string Result() const;
    [[nodiscard]] QLineEdit* Edit() const { return edit_; }

    void accept() override;

private:
    const CloudFileInfo& parent_;
    const CloudFileInfo* record_;
    drive::NameEdit name_;
    std::string typed_;
    QLineEdit* edit_ = nullptr;
};

class CCloudFolderDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CCloudFolderDlg(CCloudMgr& mgr, QWidget* owner = nullptr);
    // After OK: the folder shown when OK was pressed (0 at the root).
    [[nodiscard]] std::int32_t ChosenFolderId() const { return chosen_; }
    [[nodiscard]] QListWidget* List() const { return list_; }
    [[nodiscard]] drive::FolderPicker& Picker() { return picker_; }

    void accept() override;

private:
    void Show();

    drive::FolderPicker picker_;
    QListWidget* list_ = nullptr;
    std::int32_t chosen_ = 0;
};

}  // namespace tolva::ui
