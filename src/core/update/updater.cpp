#include "update/updater.h"

#include <pthread.h>
#include <sched.h>

#include <system_error>
#include <utility>

#include "log/log.h"
#include "session/cloud_mgr.h"
#include "tasks/cloud_task_mgr.h"
#include "transport/cloud_transfer.h"

namespace tolva {

namespace fs = std::filesystem;

void RunAtIdlePriority() {
    sched_param param{};
    param.sched_priority = 0;
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0) {
        log::Warning("update work not lowered to idle priority");
    }
}

std::string CDownloadTask::DownloadedVersion() const {
    const std::lock_guard lock(versionMutex_);
    return downloadedVersion_;
}

void CDownloadTask::SetDownloadedVersion(std::string version) {
    const std::lock_guard lock(versionMutex_);
    downloadedVersion_ = std::move(version);
}

Updater::RunLock::RunLock(RunLock&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)) {}

Updater::RunLock& Updater::RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
        Release();
        owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
}

void Updater::RunLock::Release() {
    if (Updater* owner = std::exchange(owner_, nullptr)) {
        owner->GiveUpdateLock();
    }
}

Updater::Updater(CCloudMgr& mgr) : mgr_(mgr), task_(MakeTask<CDownloadTask>()) {}

Updater::~Updater() {
    (void)StopBackground(std::chrono::milliseconds(0));
}

void Updater::SetEnvironment(UpdateEnvironment environment) {
    const std::lock_guard lock(environmentMutex_);
    environment_ = std::move(environment);
}

fs::path Updater::InstallFolder() const {
    const std::lock_guard lock(environmentMutex_);
    return environment_.installFolder;
}

fs::path Updater::UpdateFolder() const {
    return InstallFolder() / "Update";
}

fs::path Updater::PackageFile() const {
    return UpdateFolder() / kPackageName;
}

fs::path Updater::StarterFile() const {
    return InstallFolder() / kStarterName;
}

bool Updater::TryTakeUpdateLock() {
    const std::lock_guard lock(updateMutex_);
    if (updateHeld_) {
        return false;
    }
    updateHeld_ = true;
    updateOwner_ = std::this_thread::get_id();
    return true;
}

void Updater::GiveUpdateLock() {
    const std::lock_guard lock(updateMutex_);
    // Only the thread that took it gives it up.
    if (updateHeld_ && updateOwner_ == std::this_thread::get_id()) {
        updateHeld_ = false;
        updateOwner_ = std::thread::id();
    } else {
        log::Error("update lock given up by a thread that does not hold it");
    }
}

bool Updater::RunUpdateCheck(UpgradeInfo& info, RunLock& run) {
    std::unique_lock check(checkMutex_, std::try_to_lock);
    if (!check.owns_lock()) {
        // Another check runs: its answer is this one's.
        check.lock();
        mgr_.GetUpgradeInfo(info);
        return info.state;
    }
    if (!run.Held() && TryTakeUpdateLock()) {
        run.owner_ = this;
        const bool offered = mgr_.CheckUpgrade();
        mgr_.GetUpgradeInfo(info);
        return offered;
    }
    mgr_.GetUpgradeInfo(info);
    return info.state;
}

bool Updater::IsNewer(const UpgradeInfo& info) const {
    return IsNewerVersion(info.latestVersion, task_->DownloadedVersion());
}

void Updater::FetchNewerPackage(const UpgradeInfo& info) {
    std::unique_lock download(downloadMutex_, std::try_to_lock);
    if (!download.owns_lock()) {
        // The download already running decides.
        download.lock();
        return;
    }
    if (!IsNewer(info)) {
        return;
    }
    task_->finished = false;
    if (!DownloadUpdatePackage(info.upgradeUrl)) {
        return;
    }
    task_->SetDownloadedVersion(info.latestVersion);
    std::function<void(const std::string&)> handedOver;
    {
        const std::lock_guard lock(environmentMutex_);
        handedOver = environment_.handedOver;
    }
    if (handedOver) {
        handedOver(info.latestVersion);
    }
}

bool Updater::DownloadUpdatePackage(const std::string& address) {
    const fs::path folder = UpdateFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        log::Error("update folder not made: " + folder.string() + ": " + ec.message());
        return false;
    }
    const fs::path partial = folder / kDownloadName;
    task_->totalBytes = 0;
    task_->doneBytes = 0;
    // A package that is not whole is never handed over: the download removes what it wrote.
    if (!CCloudTransfer().DownloadSizedFile(address, partial, task_.get(), 1)) {
        fs::remove(partial, ec);
        log::Warning("update package not downloaded");
        return false;
    }
    // Replaced in one step: the launcher finds the old package or the new one, never a part.
    const fs::path package = PackageFile();
    fs::rename(partial, package, ec);
    if (ec) {
        log::Error("update package not put in place: " + ec.message());
        return false;
    }
    log::Info("update package ready: " + package.string());
    std::function<bool(const fs::path&, const std::vector<std::string>&)> start;
    {
        const std::lock_guard lock(environmentMutex_);
        start = environment_.startProgram;
    }
    if (!start || !start(StarterFile(), {"/p"})) {
        // The package waits for the launcher all the same.
        log::Warning("updater not started: " + StarterFile().string());
    }
    return true;
}

void Updater::StartBackground(std::chrono::milliseconds step) {
    const std::lock_guard lock(backgroundMutex_);
    if (background_.joinable() || backgroundDone_) {
        return;
    }
    backgroundStop_ = false;
    try {
        background_ = std::thread([this, step] { BackgroundMain(step); });
    } catch (const std::system_error& e) {
        log::Error(std::string("update check not started: ") + e.what());
    }
}

void Updater::BackgroundMain(std::chrono::milliseconds step) {
    RunAtIdlePriority();
    std::unique_lock lock(backgroundMutex_);
    bool go = false;
    while (!go) {
        if (backgroundWake_.wait_for(lock, step, [this] { return backgroundStop_; })) {
            break;
        }
        lock.unlock();
        ++looks_;
        std::function<bool()> signedIn;
        {
            const std::lock_guard environment(environmentMutex_);
            signedIn = environment_.signedIn;
        }
        go = signedIn ? signedIn() : mgr_.IsSignedIn();
        lock.lock();
    }
    if (go && !backgroundStop_) {
        lock.unlock();
        UpgradeInfo info;
        RunLock run;
        if (RunUpdateCheck(info, run)) {
            lock.lock();
            const bool stopping = backgroundStop_;
            lock.unlock();
            if (!stopping) {
                FetchNewerPackage(info);
            }
        }
        run.Release();
        lock.lock();
    }
    backgroundDone_ = true;
    backgroundWake_.notify_all();
}

bool Updater::StopBackground(std::chrono::milliseconds limit) {
    std::unique_lock lock(backgroundMutex_);
    if (!background_.joinable()) {
        return true;
    }
    backgroundStop_ = true;
    backgroundWake_.notify_all();
    const bool ended = backgroundWake_.wait_for(lock, limit, [this] { return backgroundDone_; });
    std::thread thread = std::move(background_);
    lock.unlock();
    if (ended) {
        thread.join();
        return true;
    }
    // Not killed: it ends at its transfer's next look at the stop signal. Its code stays.
    log::Warning("update check did not stop in time; left to end on its own");
    KeepModuleForLeftThread("the update check");
    thread.detach();
    return false;
}

}  // namespace tolva
