#pragma once
// "检查更新": the modeless dialog that offers the package found by ZyUpdate, downloads it on a
// worker thread with a progress bar fed by a 100 ms timer, and says how it ended. At most one
// exists; it holds the update run's lock until it goes.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QDialog>
#include <QTimer>

#include "models/upgrade_info.h"
#include "update/updater.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tolva::ui {

class CDownloadDlg final : public QDialog {
    Q_OBJECT
public:
    // Opens the dialog for the offer, owned by `owner` (the host's main frame) and centred on it,
    // or on the screen without one; it keeps `run` until it goes.
    static CDownloadDlg* Open(Updater& updater, const UpgradeInfo& info, Updater::RunLock run,
                              QWidget* owner);
    // The dialog that exists, or null.
    [[nodiscard]] static CDownloadDlg* Current();
    // Shows the dialog that exists (hidden by "后台下载", which it offers while it downloads);
    // false when there is none.
    static bool ShowCurrent();
    // At module unload: the dialog goes. Its download ends once the transport is told to stop;
    // a worker that does not end within `limit` is left to end on its own, with the module kept
    // loaded. True when nothing was left running.
    static bool DestroyForUnload(std::chrono::milliseconds limit);

    ~CDownloadDlg() override;
    CDownloadDlg(const CDownloadDlg&) = delete;
    CDownloadDlg& operator=(const CDownloadDlg&) = delete;

    [[nodiscard]] QLabel* Text() const { return text_; }
    [[nodiscard]] QProgressBar* Progress() const { return progress_; }
    [[nodiscard]] QPushButton* DownloadNow() const { return now_; }
    [[nodiscard]] QPushButton* DownloadInBackground() const { return background_; }
    [[nodiscard]] bool Downloading() const { return worker_.joinable(); }

    // Escape, Cancel and the close button: refused while the download runs.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CDownloadDlg(Updater& updater, UpgradeInfo info, Updater::RunLock run, QWidget* owner);
    void Start(bool hide);
    void StartWorker();
    void Tick();
    void Dismiss();
    // Waits up to `limit` for the worker; false when it is still running (it is then let go).
    bool EndWorker(std::chrono::milliseconds limit);

    Updater& updater_;
    UpgradeInfo info_;
    Updater::RunLock run_;
    QLabel* text_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* now_ = nullptr;
    QPushButton* background_ = nullptr;
    QTimer timer_;
    std::thread worker_;
    // Written by the worker; let go of (never freed) when the worker is left running at unload.
    std::unique_ptr<std::atomic<bool>> workerDone_ = std::make_unique<std::atomic<bool>>(false);
};

}  // namespace tolva::ui
