#pragma once
// Keeping the product up to date: the update check run under its locks, the package download
// into the installation's "Update" folder, its check against the vendor's signature, its
// hand-over to the updater program, and the background check that waits for a signed-in user.
// The package is applied by the launcher at the next start.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "models/upgrade_info.h"
#include "task_api/cloud_task.h"
#include "update/update_session.h"
#include "update/upgrade_check.h"

namespace tolva {

// Lowers the calling thread to idle priority, as the update's threads run.
void RunAtIdlePriority();

// The progress and result sink of the package download (the original's CDownloadTask); never
// queued on the task manager.
class PackageDownloadProgress final : public CCloudTask {
public:
    bool OnStart() override { return true; }
    void OnCancel() override {}
    // A package that arrived is not yet one to trust: `finished` waits for its hand-over.
    void OnSuccess() override {}
    void OnFail() override {}
    bool OnProgress() override { return true; }
    void Run() override {}

    // The version of the last package handed over in this process (empty: none yet).
    [[nodiscard]] std::string DownloadedVersion() const;
    void SetDownloadedVersion(std::string version);

    // Set when a package was downloaded, its signature checked and both handed over; cleared
    // when the next download starts.
    std::atomic<bool> finished{false};

private:
    mutable std::mutex versionMutex_;
    std::string downloadedVersion_;
};

// What the hand-over needs of the world around the core.
struct UpdateEnvironment {
    // The installation: the parent of the folder that holds the module.
    std::filesystem::path installFolder;
    // Starts a program with its arguments without waiting for it; false when it cannot start.
    std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& args)>
        startProgram;
    // Whether somebody is signed in, answered on any thread (the background check asks it from
    // its own); without it the session is asked, which is only safe on the main thread.
    std::function<bool()> signedIn;
    // After each hand-over, with the version handed over (the usage tracker's "版本更新").
    std::function<void(const std::string& version)> handedOver;
};

class Updater {
public:
    // How long the background check sleeps between looks for a signed-in user.
    static constexpr std::chrono::milliseconds kBackgroundStep{300000};
    static constexpr const char* kPackageName = "update.zip";
    static constexpr const char* kDownloadName = "update.download";
    // The package's detached signature: fetched from the package address with this suffix and
    // handed over beside it, for the launcher to check again.
    static constexpr const char* kSignatureSuffix = ".minisig";
    static constexpr const char* kSignatureName = "update.zip.minisig";
    static constexpr const char* kSignatureDownloadName = "update.download.minisig";
    // A signature file is a few hundred bytes.
    static constexpr std::int64_t kSignatureMaxBytes = 65536;
    static constexpr const char* kStarterName = "QarnUpdateStart.exe";

    // The update lock as one run holds it: taken by a check that contacts the service, given up
    // (by the thread that took it) when the run ends or the holder goes.
    class RunLock {
    public:
        RunLock() = default;
        RunLock(RunLock&& other) noexcept;
        RunLock& operator=(RunLock&& other) noexcept;
        RunLock(const RunLock&) = delete;
        RunLock& operator=(const RunLock&) = delete;
        ~RunLock() { Release(); }
        [[nodiscard]] bool Held() const { return owner_ != nullptr; }
        void Release();

    private:
        friend class Updater;
        Updater* owner_ = nullptr;
    };

    explicit Updater(UpdateSession& session);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    void SetEnvironment(UpdateEnvironment environment);
    // "Qarn.ini" and "Cloud.ini" along the host's support path: asked of the host, so on its main
    // thread only, before a check on another thread.
    [[nodiscard]] UpgradeCheckFiles LocateUpgradeFiles() const;
    [[nodiscard]] std::filesystem::path InstallFolder() const;
    [[nodiscard]] std::filesystem::path UpdateFolder() const;
    [[nodiscard]] std::filesystem::path PackageFile() const;
    [[nodiscard]] std::filesystem::path SignatureFile() const;
    [[nodiscard]] std::filesystem::path StarterFile() const;

    // One check at a time: a second one waits for the first and answers from its result. The
    // check that contacts the service takes the update lock into `run` (none when another run
    // holds it; the stored answer is used then). `files` are the support files the check reads,
    // found on the host's main thread. The offer's state.
    bool RunUpdateCheck(UpgradeInfo& info, RunLock& run, const UpgradeCheckFiles& files);
    // Downloads and hands over the offered package when it is newer than the last one handed
    // over in this process; a download already running decides alone.
    void FetchNewerPackage(const UpgradeInfo& info);
    // The package of `version` at `address` into the update folder: from https (plain http only
    // where the deployment allows it), at most the deployment's size, downloaded whole under a
    // temporary name with its signature (the address + ".minisig"), which must be the
    // deployment key's and name `version` in its trusted comment; then the signature renamed to
    // "update.zip.minisig", the package to "update.zip", and the updater program started with
    // "/p". False when the package is refused or a rename failed; a refused package leaves
    // nothing of its own behind and the waiting package as it was.
    bool DownloadUpdatePackage(const std::string& address, const std::string& version);
    [[nodiscard]] bool IsNewer(const UpgradeInfo& info) const;
    [[nodiscard]] PackageDownloadProgress& Task() { return *task_; }

    // The background check: at idle priority, it looks every `step` for a signed-in user, then
    // checks once with `files` and downloads what is newer. Started at most once.
    void StartBackground(UpgradeCheckFiles files, std::chrono::milliseconds step = kBackgroundStep);
    // Wakes its wait and waits up to `limit` for it to end (a transfer it runs ends once the
    // transport is told to stop). A thread that does not end in time is left to end on its own,
    // and the module that holds its code stays loaded. True when it ended.
    bool StopBackground(std::chrono::milliseconds limit);
    // Times the background thread asked whether somebody is signed in (for tests).
    [[nodiscard]] int BackgroundLooks() const { return looks_.load(); }

private:
    void BackgroundMain(const UpgradeCheckFiles& files, std::chrono::milliseconds step);
    bool TryTakeUpdateLock();
    void GiveUpdateLock();

    UpdateSession& session_;
    UpgradeCheck check_;
    TaskRef<PackageDownloadProgress> task_;
    mutable std::mutex environmentMutex_;
    UpdateEnvironment environment_;

    std::mutex checkMutex_;
    std::mutex downloadMutex_;
    // The update lock: free, or held by one thread until that thread gives it up.
    std::mutex updateMutex_;
    std::thread::id updateOwner_;
    bool updateHeld_ = false;

    std::mutex backgroundMutex_;
    std::condition_variable backgroundWake_;
    bool backgroundStop_ = false;
    bool backgroundDone_ = false;
    std::thread background_;
    std::atomic<int> looks_{0};
};

}  // namespace tolva
