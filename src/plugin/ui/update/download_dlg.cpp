/*
 * Runs the single update-download dialog. Open creates it, records it in a process-wide guarded
 * pointer and centres it. Either download button starts one worker thread that fetches the package
 * through the Updater, while a 100 ms timer reads the shared done flag and the updater's byte
 * counts. Once the flag is set, Tick joins the worker, gives back the run lock, dismisses the
 * dialog and shows the final text. Closing is refused while a worker is joinable, and at unload
 * DestroyForUnload waits a bounded time and detaches a worker that will not stop.
 */
#include "ui/update/download_dlg.h"

#include <algorithm>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QVBoxLayout>

#include "log/log.h"
#include "tasks/cloud_task_mgr.h"
#include "ui/strings.h"
#include "ui/update_model/update_rules.h"

namespace tolva::ui {

namespace {

// Process-wide slot for the live dialog. QPointer turns null by itself when the dialog object is
// destroyed, so a deleted dialog is never handed out.
QPointer<CDownloadDlg>& CurrentDialog() {
    static QPointer<CDownloadDlg> current;
    return current;
}

// Centres a shown window, frame and all, on `area`, kept on the screen where it lands.
void CentreOn(QWidget& window, const QRect& area) {
    // Starts from the frame size, so the title bar and borders count. Open calls this only after
    // show() for that reason.
    QRect target(QPoint(), window.frameGeometry().size());
    target.moveCenter(area.center());
    // The screen under the area's centre sets the bounds. If that centre lies off every screen,
    // the window's current screen is used instead.
    const QScreen* screen = QGuiApplication::screenAt(area.center());
    if (screen == nullptr) {
        screen = window.screen();
    }
    if (screen != nullptr) {
        const QRect desk = screen->availableGeometry();
        // Clamps each edge into the available desktop. The max keeps the upper bound at least the
        // lower one when the window is larger than the desktop, pinning it to the left or top.
        // Example: desk 0..1919 and width 400 give a bound of 1920 − 400 = 1520, so a left of 1700
        // becomes 1520.
        target.moveLeft(std::clamp(target.left(), desk.left(),
                                   std::max(desk.left(), desk.right() + 1 - target.width())));
        target.moveTop(std::clamp(target.top(), desk.top(),
                                  std::max(desk.top(), desk.bottom() + 1 - target.height())));
    }
    window.move(target.topLeft());
}

}  // namespace

// While a dialog already exists this returns null and creates nothing, and the lock passed in is
// not taken over by any dialog.
CDownloadDlg* CDownloadDlg::Open(Updater& updater, const UpgradeInfo& info, Updater::RunLock run,
                                 QWidget* owner) {
    if (CurrentDialog() != nullptr) {
        return nullptr;
    }
    // Deletes itself; goes with its owner at the latest.
    auto* dialog = new CDownloadDlg(updater, info, std::move(run), owner);
    // Sizes and shows the dialog before centring, because CentreOn measures the frame of a shown
    // window.
    dialog->adjustSize();
    dialog->show();
    // With an owner, the dialog centres on the owner's top-level frame. Without one it uses the
    // primary screen's available area, and with neither Qt's own placement stands.
    if (owner != nullptr) {
        CentreOn(*dialog, owner->window()->frameGeometry());
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        CentreOn(*dialog, screen->availableGeometry());
    }
    return dialog;
}

CDownloadDlg* CDownloadDlg::Current() {
    return CurrentDialog().data();
}

// Brings back a dialog hidden by the background button. The worker and the timer kept running
// while it was hidden.
bool CDownloadDlg::ShowCurrent() {
    CDownloadDlg* dialog = Current();
    if (dialog == nullptr) {
        return false;
    }
    dialog->show();
    dialog->raise();
    return true;
}

// At unload the worker is ended within `limit` first. The dialog is then deleted at once rather
// than through deleteLater, so it is gone when this returns.
bool CDownloadDlg::DestroyForUnload(std::chrono::milliseconds limit) {
    CDownloadDlg* dialog = Current();
    if (dialog == nullptr) {
        return true;
    }
    // The destructor calls EndWorker again with a zero limit. After this call the worker is either
    // joined or detached, so that second call returns at once.
    const bool ended = dialog->EndWorker(limit);
    delete dialog;
    return ended;
}

CDownloadDlg::CDownloadDlg(Updater& updater, UpgradeInfo info, Updater::RunLock run, QWidget* owner)
    : QDialog(owner), updater_(updater), info_(std::move(info)), run_(std::move(run)) {
    // Registered before the widgets are built, so Current names this dialog from construction on.
    CurrentDialog() = this;
    setWindowTitle(QString::fromUtf8(update_ui::kDialogTitle));
    setWindowIcon(QIcon(QStringLiteral(":/qarncloud/9003.png")));
    auto* layout = new QVBoxLayout(this);
    // The version text is the service's: shown as it is, never as markup.
    text_ = new QLabel(QString::fromStdString(update_ui::OfferText(info_)), this);
    text_->setTextFormat(Qt::PlainText);
    progress_ = new QProgressBar(this);
    // The bar counts whole percent, the 0..100 range ProgressPercent returns.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setObjectName(QStringLiteral("UpdateProgress"));
    now_ = new QPushButton(QString::fromUtf8(update_ui::kDownloadNow), this);
    // As the default button, Download Now is what Enter presses.
    now_->setDefault(true);
    background_ = new QPushButton(QString::fromUtf8(update_ui::kDownloadInBackground), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(now_);
    buttons->addWidget(background_);
    layout->addWidget(text_);
    layout->addWidget(progress_);
    layout->addLayout(buttons);
    setMinimumWidth(360);
    // Both buttons go through Start. The flag only decides whether the dialog hides afterwards.
    connect(now_, &QPushButton::clicked, this, [this] { Start(false); });
    connect(background_, &QPushButton::clicked, this, [this] { Start(true); });
    // Poll interval only; the timer starts together with the worker.
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &CDownloadDlg::Tick);
}

// Stops polling first. Then a zero-limit EndWorker joins a finished worker and detaches one still
// running, so the std::thread member is never destroyed while joinable, which would terminate the
// process.
CDownloadDlg::~CDownloadDlg() {
    timer_.stop();
    (void)EndWorker(std::chrono::milliseconds(0));
    // Cleared only if the slot still names this dialog, since Dismiss may already have cleared it.
    if (CurrentDialog() == this) {
        CurrentDialog() = nullptr;
    }
    // The update lock goes back here, on the thread that took it.
    run_.Release();
}

// A second press never starts a second worker, because joinable() stays true until EndWorker joins
// or detaches it.
void CDownloadDlg::Start(bool hide) {
    // "后台下载" stays at hand while the download runs: it only hides the dialog then.
    if (!worker_.joinable()) {
        StartWorker();
    }
    if (hide) {
        QDialog::hide();
    }
}

void CDownloadDlg::StartWorker() {
    // Disabled before the thread starts and not enabled again here, even when creating the thread
    // fails.
    now_->setEnabled(false);
    try {
        // The lambda captures the updater by reference, copies the offer, and takes the raw flag
        // pointer instead of `this`. A detached worker therefore never touches the dialog, and
        // EndWorker releases the flag without freeing it so the pointer stays valid.
        worker_ = std::thread([&updater = updater_, info = info_, done = workerDone_.get()] {
            RunAtIdlePriority();
            updater.FetchNewerPackage(info);
            done->store(true);
        });
    } catch (const std::system_error& e) {
        log::Error(std::string("package download not started: ") + e.what());
        workerDone_->store(true);
    }
    // The timer starts on both paths, because Tick is what ends the dialog.
    timer_.start();
}

void CDownloadDlg::Tick() {
    // While the flag is unset, each tick only copies progress: for example 30 of 120 bytes shows
    // 25.
    if (workerDone_ && !workerDone_->load()) {
        PackageDownloadProgress& task = updater_.Task();
        progress_->setValue(update_ui::ProgressPercent(task.doneBytes, task.totalBytes));
        return;
    }
    // Finishing path: stop polling, join the finished worker and show the last percentage. The
    // version and outcome are copied to locals before Dismiss schedules deletion, and the warning
    // follows after the dialog is hidden.
    timer_.stop();
    (void)EndWorker(std::chrono::milliseconds(0));
    PackageDownloadProgress& task = updater_.Task();
    progress_->setValue(update_ui::ProgressPercent(task.doneBytes, task.totalBytes));
    const std::string version = info_.latestVersion;
    const bool finished = task.finished;
    run_.Release();
    Dismiss();
    frame::ShowPluginWarning(update_ui::FinalText(finished, version));
}

// Polls the done flag every 10 ms until `limit` runs out; a zero limit checks it once without
// sleeping. Returns true at once when no worker is joinable or the flag has been released.
bool CDownloadDlg::EndWorker(std::chrono::milliseconds limit) {
    if (!worker_.joinable() || !workerDone_) {
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!workerDone_->load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (workerDone_->load()) {
        worker_.join();
        return true;
    }
    // Not killed: it ends at its transfer's next look at the stop signal. Its code stays.
    log::Warning("package download did not stop in time; left to end on its own");
    KeepModuleForLeftThread("the package download");
    // After detach the worker is no longer joinable, so reject and closeEvent stop refusing and
    // Downloading() reports false.
    worker_.detach();
    // The worker still writes its flag when it ends.
    (void)workerDone_.release();
    return false;
}

// Otherwise the usual reject hides the dialog, and Dismiss gives back the run lock and schedules
// deletion.
void CDownloadDlg::reject() {
    if (worker_.joinable()) {
        return;
    }
    QDialog::reject();
    Dismiss();
}

void CDownloadDlg::Dismiss() {
    // Gone for ZyUpdate at once; the object itself goes when the event loop gets to it.
    if (CurrentDialog() == this) {
        CurrentDialog() = nullptr;
    }
    run_.Release();
    QDialog::hide();
    // deleteLater rather than delete, because Dismiss runs from the dialog's own handlers (reject,
    // Tick).
    deleteLater();
}

// The window's close button is ignored while the worker is joinable, the same rule reject follows.
void CDownloadDlg::closeEvent(QCloseEvent* event) {
    if (worker_.joinable()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace tolva::ui
