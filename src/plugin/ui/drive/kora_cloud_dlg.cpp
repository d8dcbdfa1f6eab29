/*
 * Builds the cloud drive window as a Qt dialog that serves as the DriveView of a CloudDriveModel.
 * The constructor creates the model, a notify target that feeds task reports back into it, the
 * controls at their starting layout and the signal connections, and then starts the model. Clicks,
 * list activations, the context menu and keys caught by an application-wide event filter are
 * forwarded to the model, which calls back through the DriveView overrides to update labels, the
 * list and thumbnails. Choices that need the user go to a hook when one is set, otherwise to a Qt
 * dialog.
 */
#include "ui/drive/kora_cloud_dlg.h"

#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTableView>

#include <QFileDialog>
#include <QMenu>

#include <tolva/platform/opener.h>

#include "session/cloud_mgr.h"
#include "task_api/task_messages.h"
#include "ui/drive/cloud_controls.h"
#include "ui/drive/dialog_metrics.h"
#include "ui/drive/drive_images.h"
#include "ui/drive/name_dialogs.h"
#include "ui/drive_model/drive_strings.h"
#include "ui/qt_notify_target.h"
#include "ui/strings.h"

namespace tolva::ui {

namespace {

// Passed with both bitmaps of every tool button to SetBitmaps.
constexpr QRgb kMagenta = 0xFF00FF;

// One tool button: its control id, the two resource ids passed to SetBitmaps in the order in then
// out, its tooltip text and its object name.
struct ToolButton {
    int id;
    int in;
    int out;
    const drive::DriveString* tip;
    const char* name;  // the object name scripts and tests find the button by
};
// Tool buttons in creation order; each id also keys buttons_ and controls_ and picks the button's
// rectangle out of StartLayout.
constexpr ToolButton kButtons[] = {
    {drive::ids::kUpload, 30012, 30011, &drive::kTipUpload, "Upload"},
    {drive::ids::kDelete, 30014, 30013, &drive::kTipDelete, "Delete"},
    {drive::ids::kNewFolder, 30016, 30015, &drive::kTipNewFolder, "NewFolder"},
    {drive::ids::kRefresh, 30018, 30017, &drive::kTipRefresh, "Refresh"},
    {drive::ids::kSearch, 30020, 30019, &drive::kTipSearch, "Search"},
    {drive::ids::kIconView, 30022, 30021, &drive::kTipIconView, "IconView"},
    {drive::ids::kReportView, 30024, 30023, &drive::kTipReportView, "ReportView"},
    {drive::ids::kSignOut, 30026, 30025, &drive::kTipSignOut, "SignOut"},
};

// Turns the layout's edge rectangle into Qt's origin-and-size form: one 100 wide and 30 high at
// left 10, top 20 becomes QRect(10, 20, 100, 30).
QRect ToQRect(const drive::Rect& r) {
    return {r.left, r.top, r.Width(), r.Height()};
}

}  // namespace

KoraCloudDlg::KoraCloudDlg(CCloudMgr& mgr, drive::DriveServices services, Hooks hooks,
                           QWidget* parent)
    : QDialog(parent), mgr_(mgr), hooks_(std::move(hooks)) {
    // The caption is passed with its explicit size, so it does not depend on a terminating null.
    setWindowTitle(QString::fromUtf8(drive::kWindowCaption.data(),
                                     static_cast<int>(drive::kWindowCaption.size())));
    setWindowIcon(QIcon(QStringLiteral(":/qarncloud/9003.png")));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setFont(DriveWindowFont());
    // Must follow setFont, because dialog units are measured in the window font set just above.
    startSize_ = DialogUnitsSize(font(), drive::kWindowUnitsX, drive::kWindowUnitsY);
    // The model is made before the target, whose first callback dereferences model_, and it takes
    // this window as its view.
    model_ = std::make_unique<drive::CloudDriveModel>(mgr, *this, std::move(services));
    // The first callback hands a delivered report to the model and returns 1. The second captures
    // nothing and calls a static method, so it can release a dropped report's task after this
    // window and its model are gone.
    target_ = std::make_unique<QtNotifyTarget>(
        [this](const platform::NotifyMessage& m) {
            model_->OnTaskReport(m.message, TaskFromWParam(m.wParam), m.lParam);
            return std::intptr_t{1};
        },
        [](const platform::NotifyMessage& m) {
            drive::CloudDriveModel::DropTaskReport(TaskFromWParam(m.wParam), m.lParam);
        });
    // Transfers the model starts report to this target, not to the window directly.
    model_->SetReportTarget(target_.get());

    // Controls must exist before ConnectControls, which looks buttons up with at().
    BuildControls();
    ConnectControls();
    resize(startSize_);
    // The start size is also the minimum, so the anchored layout is never asked to shrink below
    // the layout it was recorded from.
    setMinimumSize(startSize_);
    // Anchors are recorded once from the start layout at the start size; resizeEvent derives every
    // later geometry from them.
    drive::RecordWindowAnchors(anchors_,
                               drive::StartLayout(startSize_.width(), startSize_.height()),
                               startSize_.width(), startSize_.height());
    // Made after the controls, so that it goes after them.
    auto* tipStyle = new TipDelayStyle();
    // Parented to the dialog so that Qt deletes the style with the window.
    tipStyle->setParent(this);
    // The delayed-tip style goes to the two filter buttons, both list viewports and, below, every
    // tool button.
    for (QWidget* control :
         {static_cast<QWidget*>(showCloud_), static_cast<QWidget*>(showConflicts_),
          list_->ReportView()->viewport(), list_->IconView()->viewport()}) {
        control->setStyle(tipStyle);
    }
    for (const auto& [id, button] : buttons_) {
        button->setStyle(tipStyle);
    }
    // Installed on the application so that a key press in any child of this window reaches
    // eventFilter; the destructor removes it.
    qApp->installEventFilter(this);

    // The result is not checked; the header picture is set from whatever avatarFile holds
    // afterwards.
    UserInfo user;
    (void)mgr.GetUserInfo(user);
    header_->SetPicture(QString::fromStdString(user.avatarFile));
    header_->SetFrameColour(QColor(68, 198, 218));
    // Comes last, once every control that the model may update through the DriveView calls exists.
    model_->Start();
}

KoraCloudDlg::~KoraCloudDlg() {
    // Removed first, so that no key press can reach eventFilter while the model is being torn
    // down.
    qApp->removeEventFilter(this);
    // Transfers this window started may still report to its target: it outlives the window.
    RetireNotifyTarget(std::move(target_));
    // The list reads the model's rows: it goes first.
    delete list_;
    list_ = nullptr;
    model_.reset();
}

// Valid only until the destructor hands target_ away.
platform::NotifyTarget& KoraCloudDlg::ReportTarget() {
    return *target_;
}

void KoraCloudDlg::BuildControls() {
    const auto layout = drive::StartLayout(startSize_.width(), startSize_.height());
    // Sets a control's start geometry and records it under its id for Control and resizeEvent.
    const auto place = [&](int id, QWidget* widget) {
        widget->setGeometry(ToQRect(layout.at(id)));
        controls_[id] = widget;
    };
    // The user's name and the status line (file names) come from the service: plain text.
    userName_ = new QLabel(QString::fromUtf8(drive::kUserNamePlaceholder.data()), this);
    userName_->setTextFormat(Qt::PlainText);
    userName_->setAlignment(Qt::AlignCenter);
    place(drive::ids::kUserName, userName_);
    header_ = new CloudHeaderCtrl(this);
    place(drive::ids::kHeader, header_);
    quota_ = new CloudQuotaCtrl(this);
    place(drive::ids::kQuota, quota_);
    status_ = new QLabel(this);
    status_->setTextFormat(Qt::PlainText);
    place(drive::ids::kStatus, status_);
    showCloud_ = new QPushButton(QString::fromUtf8(drive::kShowCloudText.data()), this);
    showConflicts_ = new QPushButton(QString::fromUtf8(drive::kShowConflictsText.data()), this);
    // autoDefault is off so that Enter in the dialog does not press a focused filter button.
    for (QPushButton* filter : {showCloud_, showConflicts_}) {
        filter->setCheckable(true);
        filter->setAutoDefault(false);
    }
    showCloud_->setToolTip(WrappedTip(drive::Text(drive::kTipShowCloud)));
    showConflicts_->setToolTip(WrappedTip(drive::Text(drive::kTipShowConflicts)));
    place(drive::ids::kShowCloud, showCloud_);
    place(drive::ids::kShowConflicts, showConflicts_);
    for (const ToolButton& tool : kButtons) {
        auto* button = new CloudButtonCtrl(this);
        (void)button->SetBitmaps(tool.in, kMagenta, tool.out, kMagenta);
        button->setToolTip(WrappedTip(drive::Text(*tool.tip)));
        button->setObjectName(QString::fromLatin1(tool.name));
        buttons_[tool.id] = button;
        place(tool.id, button);
    }
    search_ = new CloudEditCtrl(this);
    place(drive::ids::kSearchText, search_);
    // The list reads rows from the model; the thumbnails_ map is shared with it by pointer at size
    // 64, the size MakeThumbnail draws.
    list_ = new CKtCloudDataList(*model_, this);
    list_->SetThumbnails(&thumbnails_, 64);
    list_->SetItemHeight(26);
    place(drive::ids::kList, list_);
}

void KoraCloudDlg::ConnectControls() {
    // at() throws for an id that BuildControls did not create.
    const auto onClick = [this](int id, auto action) {
        connect(buttons_.at(id), &QAbstractButton::clicked, this, action);
    };
    onClick(drive::ids::kRefresh, [this] { model_->RefreshButton(); });
    onClick(drive::ids::kSearch, [this] { model_->Search(search_->text().toStdString()); });
    onClick(drive::ids::kIconView, [this] { model_->ShowIconView(); });
    onClick(drive::ids::kReportView, [this] { model_->ShowReportView(); });
    onClick(drive::ids::kUpload, [this] { model_->Upload(); });
    onClick(drive::ids::kDelete, [this] { model_->Delete(PickedRows()); });
    onClick(drive::ids::kNewFolder, [this] { model_->NewFolder(); });
    onClick(drive::ids::kSignOut, [this] {
        if (hooks_.signOut) {
            hooks_.signOut();
        }
        accept();
    });
    // Queued, so the search runs from the event loop after the edit control's own handler has
    // returned.
    connect(
        search_, &CloudEditCtrl::SearchRequested, this,
        [this] { model_->Search(search_->text().toStdString()); }, Qt::QueuedConnection);
    // A checkable button flips itself when clicked; resetting both checks from the model's view
    // restores the true state after a click on the filter already shown.
    connect(showCloud_, &QPushButton::clicked, this, [this] {
        model_->ShowCloud();
        SetFilterChecks(model_->IsCloudView());
    });
    connect(showConflicts_, &QPushButton::clicked, this, [this] {
        model_->ShowConflicts();
        SetFilterChecks(model_->IsCloudView());
    });
    // When OpenRow returns false, the row goes to OpenFileRow.
    connect(list_, &CKtCloudDataList::RowActivated, this, [this](int row) {
        if (!model_->OpenRow(row)) {
            model_->OpenFileRow(row);
        }
    });
    connect(list_, &CKtCloudDataList::RowClicked, this,
            [this](int row, int column) { model_->ClickRow(row, column); });
    // The row is ignored; the menu's commands act on PickedRows.
    connect(list_, &CKtCloudDataList::ContextMenuAt, this,
            [this](int /*row*/, const QPoint& at) { ShowContextMenu(at); });
}

// Selected rows come first, then, in the report view only, every checked row in row order. For
// example, row 3 selected and rows 0 and 1 checked give {3, 0, 1}.
std::vector<int> KoraCloudDlg::PickedRows() const {
    std::vector<int> rows = list_->SelectedRows();
    if (model_->IsReportView()) {
        for (int row = 0; row < list_->Model().rowCount(); ++row) {
            if (list_->Model().IsChecked(row)) {
                rows.push_back(row);
            }
        }
    }
    return rows;
}

// Gives the same state that ShowContextMenu builds its items from, for the rows picked at the
// moment of the call.
drive::MenuState KoraCloudDlg::MenuStateNow() {
    return model_->ContextMenuState(PickedRows());
}

void KoraCloudDlg::ShowContextMenu(const QPoint& at) {
    // No menu is shown outside the cloud view.
    if (!model_->IsCloudView()) {
        return;
    }
    const drive::MenuState state = MenuStateNow();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("CloudMenu"));
    // Each item is enabled from the state computed once here; its action calls PickedRows again
    // when triggered.
    const auto add = [&](const char* text, bool enabled, auto action) {
        QAction* item = menu.addAction(QString::fromUtf8(text));
        item->setEnabled(enabled);
        connect(item, &QAction::triggered, this, action);
    };
    add("同步(&S)", state.synchronise, [this] { model_->SyncSelected(PickedRows()); });
    menu.addSeparator();
    add("删除(&E)", state.remove, [this] { model_->Delete(PickedRows()); });
    add("移动至(&M)", state.moveTo, [this] { model_->MoveTo(PickedRows()); });
    add("重命名(&R)", state.rename, [this] { model_->Rename(PickedRows()); });
    menu.addSeparator();
    add("下载到(&D)", state.downloadTo, [this] { model_->DownloadTo(PickedRows()); });
    (void)menu.exec(at);
}

QWidget* KoraCloudDlg::Control(int id) const {
    const auto it = controls_.find(id);
    // Null for an id that was never placed.
    return it == controls_.end() ? nullptr : it->second;
}

QString KoraCloudDlg::StatusText() const {
    return status_->text();
}

void KoraCloudDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Ids in the layout with no placed control are skipped.
    for (const auto& [id, place] : anchors_.Layout(width(), height())) {
        if (QWidget* control = Control(id)) {
            control->setGeometry(ToQRect(place));
        }
    }
}

bool KoraCloudDlg::eventFilter(QObject* watched, QEvent* event) {
    // Delete, F2 and F5 belong to the window whichever of its controls has the focus, the
    // search box included.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // Only key presses aimed at this window or its descendants are taken; keys in other
        // windows pass through.
        if (widget == this || isAncestorOf(widget)) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_F5) {
                model_->RefreshButton();
                // Returning true consumes the key, so the focused control, the search box
                // included, never sees F5, Delete or F2.
                return true;
            }
            if (key == Qt::Key_Delete) {
                model_->Delete(PickedRows());
                return true;
            }
            if (key == Qt::Key_F2) {
                model_->Rename(PickedRows());
                return true;
            }
        }
    }
    // Every other event goes through the normal filter chain.
    return QDialog::eventFilter(watched, event);
}

void KoraCloudDlg::SetUserName(const std::string& name) {
    userName_->setText(QString::fromStdString(name));
}

void KoraCloudDlg::SetQuota(std::int64_t used, std::int64_t total) {
    quota_->SetQuota(used, total);
}

void KoraCloudDlg::RowsChanged() {
    list_->ResetContents();
}

void KoraCloudDlg::RowChanged(int index) {
    list_->RowChanged(index);
}

void KoraCloudDlg::Repaint() {
    list_->Repaint();
}

void KoraCloudDlg::SetRefreshing(bool on) {
    list_->SetRefreshing(on);
}

void KoraCloudDlg::SetStatus(const std::string& text) {
    status_->setText(QString::fromStdString(text));
}

// Qt stacks override cursors, so each true must be paired with a false; DriveBrowser's BusyMark
// calls this only at its outermost start and end.
void KoraCloudDlg::SetBusy(bool busy) {
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void KoraCloudDlg::ShowMessage(const std::string& text) {
    frame::ShowDialogMessage(text, static_cast<QWidget*>(this));
}

// Leaving the report view keeps the list's item height as it is; coming back to it sets the height
// to 26 again.
void KoraCloudDlg::SwitchView(bool report) {
    list_->SetReportView(report);
    if (report) {
        list_->SetItemHeight(26);
    }
}

// Exactly one of the two filters is checked at a time.
void KoraCloudDlg::SetFilterChecks(bool cloud) {
    showCloud_->setChecked(cloud);
    showConflicts_->setChecked(!cloud);
}

void KoraCloudDlg::SetRefreshEnabled(bool enabled) {
    buttons_.at(drive::ids::kRefresh)->setEnabled(enabled);
}

void KoraCloudDlg::ClearThumbnails() {
    thumbnails_.clear();
}

// Draws a 64 × 64 picture on the palette's Base colour when onWindowColour is set, otherwise on
// white. An unreadable file returns false and leaves the map unchanged; otherwise the picture
// replaces any earlier one under refid.
bool KoraCloudDlg::MakeThumbnail(std::int32_t refid, const std::string& path, bool onWindowColour) {
    const QPixmap picture =
        ui::MakeThumbnail(QString::fromStdString(path), 64, 64,
                          onWindowColour ? palette().color(QPalette::Base) : QColor(Qt::white));
    if (picture.isNull()) {
        return false;
    }
    thumbnails_[refid] = picture;
    return true;
}

bool KoraCloudDlg::Confirm(const std::string& text) {
    return frame::AskDialogQuestion(text, static_cast<QWidget*>(this));
}

// Without a hook, a cancelled dialog or an empty selection gives nullopt; otherwise the first
// selected file is returned.
std::optional<std::string> KoraCloudDlg::ChooseUploadFile() {
    if (hooks_.chooseUploadFile) {
        return hooks_.chooseUploadFile();
    }
    const auto dialog = MakeUploadFileDialog(this);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog->selectedFiles().front().toStdString();
}

std::unique_ptr<QFileDialog> KoraCloudDlg::MakeUploadFileDialog(QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(
        {QStringLiteral("DWG Files (*.dwg)"), QStringLiteral("DXF Files (*.dxf)")});
    dialog->setDefaultSuffix(QStringLiteral("dwg"));
    return dialog;
}

std::optional<std::string> KoraCloudDlg::ChooseLocalFolder(const std::string& title) {
    if (hooks_.chooseLocalFolder) {
        return hooks_.chooseLocalFolder(title);
    }
    const QString folder = QFileDialog::getExistingDirectory(this, QString::fromStdString(title));
    // An empty folder string, which a cancelled dialog returns, becomes nullopt.
    return folder.isEmpty() ? std::nullopt : std::optional<std::string>(folder.toStdString());
}

std::optional<std::string> KoraCloudDlg::AskName(const CloudFileInfo& parent,
                                                 const CloudFileInfo* record) {
    if (hooks_.askName) {
        return hooks_.askName(parent, record);
    }
    // A null record makes this the new-folder form of the dialog; Result is read only after an
    // accept.
    CCloudNameDlg dialog(parent, record, this);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.Result();
}

std::optional<std::int32_t> KoraCloudDlg::ChooseCloudFolder() {
    if (hooks_.chooseCloudFolder) {
        return hooks_.chooseCloudFolder();
    }
    CCloudFolderDlg dialog(mgr_, this);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.ChosenFolderId();
}

void KoraCloudDlg::OpenDrawing(const std::string& path) {
    // The records go with the window: the path travels as a copy.
    accept();
    if (hooks_.openDrawing) {
        hooks_.openDrawing(path);
    }
}

void KoraCloudDlg::OpenDocument(const std::string& path) {
    if (hooks_.openDocument) {
        hooks_.openDocument(path);
    } else {
        (void)platform::GetOpener()->OpenDocument(path);
    }
}

}  // namespace tolva::ui
