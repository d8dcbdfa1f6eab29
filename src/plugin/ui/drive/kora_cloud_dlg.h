#pragma once
// "我的云盘": the cloud drive window. A Qt dialog over the toolkit-free CloudDriveModel, which
// decides what it shows; the dialog places the controls, draws, forwards its controls' events and
// receives the reports of the transfers it starts on its own notify target.
#include <functional>
#include <map>
#include <memory>

#include <QDialog>

#include "ui/drive/cloud_data_list.h"
#include "ui/drive_model/drive_model.h"
#include "ui/drive_model/drive_rules.h"

class QLabel;
class QPushButton;

namespace tolva {
class CCloudMgr;
}

namespace tolva::ui {

class CloudButtonCtrl;
class CloudEditCtrl;
class CloudHeaderCtrl;
class CloudQuotaCtrl;
class QtNotifyTarget;

// The commands that act on items, carried out by the cloud drive commands.
enum class DriveCommand { Upload, Delete, NewFolder, Rename, OpenFile, ContextMenu };

class KoraCloudDlg final : public QDialog, public drive::DriveView {
    Q_OBJECT
public:
    struct Hooks {
        // The sign-out button: asks and signs out when confirmed; the window closes either way.
        std::function<void()> signOut;
        // Item commands with the row they concern (-1: none).
        std::function<void(KoraCloudDlg&, DriveCommand, int row)> command;
    };

    // The client area the window opens with (647 × 347 dialog units of its 9-point font).
    static constexpr int kClientWidth = 970;
    static constexpr int kClientHeight = 564;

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

    // DriveView
    void SetUserName(const std::string& name) override;
    void SetQuota(std::int64_t used, std::int64_t total) override;
    void RowsChanged() override;
    void RowChanged(int index) override;
    void Repaint() override;
    void SetRefreshing(bool on) override;
    void SetStatus(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    void SwitchView(bool report) override;
    void SetFilterChecks(bool cloud) override;
    void SetRefreshEnabled(bool enabled) override;
    void ClearThumbnails() override;
    bool MakeThumbnail(std::int32_t refid, const std::string& path, bool onWindowColour) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void ConnectControls();
    void Command(DriveCommand command, int row);

    Hooks hooks_;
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
