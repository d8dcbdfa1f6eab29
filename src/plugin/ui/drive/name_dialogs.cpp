/*
 * Provides the two small dialogs of the drive commands. The name dialog checks the typed name with
 * CheckName when OK is pressed and stays open for another try when the name is invalid or taken.
 * The folder dialog lists a FolderPicker's rows, steps into a folder on a double click and returns
 * the folder shown when OK is pressed.
 */
#include "ui/drive/name_dialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/drive/dialog_metrics.h"
#include "ui/drive/drive_images.h"
#include "ui/drive_model/drive_strings.h"
#include "ui/strings.h"

namespace tolva::ui {

namespace {

// The box is parented to the dialog; its roles are wired to accept and reject, which reach the
// overrides below because both are virtual.
QDialogButtonBox* OkCancel(QDialog& dialog) {
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

// parent_ is kept by reference, so the caller's parent record must outlive the dialog;
// StartNameEdit supplies the text the edit opens with.
CCloudNameDlg::CCloudNameDlg(const CloudFileInfo& parent, const CloudFileInfo* record,
                             QWidget* owner)
    : QDialog(owner), parent_(parent), record_(record), name_(drive::StartNameEdit(record)) {
    setWindowTitle(EmptyCaption());
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("名称"), this));
    edit_ = new QLineEdit(QString::fromStdString(name_.initialText), this);
    row->addWidget(edit_);
    layout->addLayout(row);
    layout->addWidget(OkCancel(*this));
    resize(DialogUnitsSize(font(), 210, 60));
}

std::string CCloudNameDlg::Result() const {
    return drive::NameResult(name_, typed_);
}

void CCloudNameDlg::accept() {
    // The text is stored before the check so that Result can later combine it with name_.
    typed_ = edit_->text().toStdString();
    switch (drive::CheckName(name_, typed_, parent_, record_)) {
        case drive::NameCheck::kCancel:
        case drive::NameCheck::kUnchanged:
            // A cancelled or unchanged name closes the dialog as rejected, so the caller gets
            // nullopt rather than the same name.
            reject();
            return;
        case drive::NameCheck::kInvalid:
            // An invalid or taken name shows a message and leaves the dialog open for another try.
            frame::ShowDialogMessage(drive::Text(drive::kNameInvalid), static_cast<QWidget*>(this));
            return;
        case drive::NameCheck::kTaken:
            frame::ShowDialogMessage(drive::Text(drive::kNameTaken), static_cast<QWidget*>(this));
            return;
        case drive::NameCheck::kOk:
            QDialog::accept();
            return;
    }
}

CCloudFolderDlg::CCloudFolderDlg(CCloudMgr& mgr, QWidget* owner) : QDialog(owner), picker_(mgr) {
    setWindowTitle(EmptyCaption());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("请选择文件夹"), this));
    list_ = new QListWidget(this);
    list_->setIconSize(QSize(16, 16));
    layout->addWidget(list_);
    layout->addWidget(OkCancel(*this));
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // A folder that cannot be listed leaves the list as it was.
        if (picker_.OpenRow(list_->row(item))) {
            Show();
        }
    });
    resize(DialogUnitsSize(font(), 200, 230));
    (void)picker_.Fill();
    Show();
}

// Rebuilds the whole list from the picker. A row with the back image gets the back icon and every
// other row gets the folder icon.
void CCloudFolderDlg::Show() {
    list_->clear();
    const QPixmap folder = DriveIcon(30006, 16);
    const QPixmap back = DriveIcon(30007, 16);
    for (const drive::Row& row : picker_.Rows()) {
        auto* item =
            new QListWidgetItem(row.image == drive::FolderPicker::kBackImage ? back : folder,
                                QString::fromStdString(row.name), list_);
        item->setSizeHint(QSize(0, 26));
    }
}

void CCloudFolderDlg::accept() {
    // The id taken is that of the folder shown, not of a selected row.
    chosen_ = picker_.ShownFolderId();
    QDialog::accept();
}

}  // namespace tolva::ui
