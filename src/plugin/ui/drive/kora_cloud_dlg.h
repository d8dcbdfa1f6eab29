#pragma once
// "我的云盘": the cloud drive window. A Qt dialog over the toolkit-free CloudDriveModel, which
// decides what it shows; the dialog places the controls, draws, forwards its controls' events and
// receives the reports of the transfers it starts on its own notify target.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "ui/drive/cloud_data_list.h"
#include "ui/drive_model/drive_model.h"
#include "ui/drive_model/drive_rules.h"

class QLabel;
class QPushButton;

class QFileDialog;

namespace tolva {
class CCloudMgr;
}

namespace tolva::ui {

class CloudButtonCtrl;
class CloudEditCtrl;
class CloudHeaderCtrl;
class CloudQuotaCtrl;
class QtNotifyTarget;

class KoraCloudDlg final : public QDialog, public drive::DriveView {
    Q_OBJECT
public:
    // What the window asks of the world outside it; each has a default of its own (a Qt dialog,
    // the platform opener) that a test or an unattended driver may replace.
    struct Hooks {
        // The sign-out button: asks and signs out when confirmed; the window closes either way.
        std::function<void()> signOut;
        std::function<std::optional<std::string>()> chooseUploadFile;
        std::function<std::optional<std::string>(const std::string& title)> chooseLocalFolder;
        std::function<std::optional<std::string>(const CloudFileInfo& parent,
                                                 const CloudFileInfo* record)>
            askName;
        std::function<std::optional<std::int32_t>()> chooseCloudFolder;
        // Opens a drawing in the host (called after the window closed).
        std::function<void(const std::string& path)> openDrawing;
        std::function<void(const std::string& path)> openDocument;
    };

    // The upload button's file dialog: one existing file, drawings first, "dwg" added to a name
    // typed without a type.
    [[nodiscard]] static std::unique_ptr<QFileDialog> MakeUploadFileDialog(QWidget* parent);

    KoraCloudDlg(CCloudMgr& mgr, drive::DriveServices services, Hooks hooks,
                 QWidget* parent = nullptr);
    ~KoraCloudDlg() override;
    KoraCloudDlg(const KoraCloudDlg&) = delete;
    KoraCloudDlg& operator=(const KoraCloudDlg&) = delete;

    [[nodiscard]] drive::CloudDriveModel& Model() { return *model_; }
    [[nodiscard]] CKtCloudDataList& List() { return *list_; }
    [[nodiscard]] platform::NotifyTarget& ReportTarget();
    [[nodiscard]] const ThumbnailMap& Thumbnails() const { return thumbnails_; }
    // The control of an id of the window (ids in drive_rules.h); null for another id.
    [[nodiscard]] QWidget* Control(int id) const;
    [[nodiscard]] QString StatusText() const;
    // The client area the window opens with: 647 × 347 dialog units of its font. It is also the
    // smallest, since the anchored layout only grows.
    [[nodiscard]] QSize StartSize() const { return startSize_; }

    // DriveView
    void SetUserName(const std::string& name) override;
    void SetQuota(std::int64_t used, std::int64_t total) override;
    void RowsChanged() override;
    void RowChanged(int index) override;
    void Repaint() override;
    void SetRefreshing(bool on) override;
    void SetStatus(const std::string& text) override;
    void SetBusy(bool busy) override;
    void ShowMessage(const std::string& text) override;
    void SwitchView(bool report) override;
    void SetFilterChecks(bool cloud) override;
    void SetRefreshEnabled(bool enabled) override;
    void ClearThumbnails() override;
    bool MakeThumbnail(std::int32_t refid, const std::string& path, bool onWindowColour) override;
    bool Confirm(const std::string& text) override;
    std::optional<std::string> ChooseUploadFile() override;
    std::optional<std::string> ChooseLocalFolder(const std::string& title) override;
    std::optional<std::string> AskName(const CloudFileInfo& parent,
                                       const CloudFileInfo* record) override;
    std::optional<std::int32_t> ChooseCloudFolder() override;
    void OpenDrawing(const std::string& path) override;
    void OpenDocument(const std::string& path) override;

    // The rows the item commands act on: checked or selected in the view shown.
    [[nodiscard]] std::vector<int> PickedRows() const;
    // The context menu's state for the rows picked now (what the menu would show).
    [[nodiscard]] drive::MenuState MenuStateNow();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void ConnectControls();
    void ShowContextMenu(const QPoint& at);

    CCloudMgr& mgr_;
    Hooks hooks_;
    QSize startSize_;
    std::map<int, QWidget*> controls_;
    QLabel* userName_ = nullptr;
    QLabel* status_ = nullptr;
    CloudHeaderCtrl* header_ = nullptr;
    CloudQuotaCtrl* quota_ = nullptr;
    CloudEditCtrl* search_ = nullptr;
    QPushButton* showCloud_ = nullptr;
    QPushButton* showConflicts_ = nullptr;
    std::map<int, CloudButtonCtrl*> buttons_;
    CKtCloudDataList* list_ = nullptr;
    drive::AnchorTable anchors_;
    ThumbnailMap thumbnails_;
    std::unique_ptr<drive::CloudDriveModel> model_;
    // Closed when the window goes (reports still queued then release their tasks) and kept until
    // no transfer can report to it any more.
    std::unique_ptr<QtNotifyTarget> target_;
};

}  // namespace tolva::ui
