/*
 * Runs the update flow. RunUpdateCheck asks UpgradeCheck under checkMutex_, taking the update lock
 * for the run that contacts the service. FetchNewerPackage, under downloadMutex_, calls
 * DownloadUpdatePackage: package and signature are downloaded under temporary names, checked
 * against the deployment's minisign key, renamed into the update folder, and then the updater
 * program is started. The background thread sleeps in steps on backgroundWake_, asks whether
 * somebody is signed in, then runs one check and one fetch; StopBackground sets backgroundStop_
 * and waits for backgroundDone_. Callbacks of the environment are copied out under
 * environmentMutex_ and called without it.
 */
#include "update/updater.h"

#include <pthread.h>
#include <sched.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <signature/minisign.h>
#include <tolva/platform/text.h>

#include "log/log.h"
#include "tasks/cloud_task_mgr.h"
#include "transport/cloud_transfer.h"

namespace tolva {

namespace fs = std::filesystem;

namespace {

bool HasScheme(std::string_view address, std::string_view scheme) {
    return address.size() > scheme.size() &&
           platform::EqualsIgnoreAsciiCase(address.substr(0, scheme.size()), scheme);
}

// A package comes over https; over plain http only from a deployment that allows it (a service
// on loopback), never from anywhere else (files, other protocols).
bool PackageAddressAllowed(std::string_view address, const PackageRules& rules) {
    return HasScheme(address, "https://") ||
           (rules.plainHttpAllowed && HasScheme(address, "http://"));
}

// The files a download writes: removed when it goes, unless they were handed over.
class DownloadedFiles {
public:
    explicit DownloadedFiles(std::vector<fs::path> files) : files_(std::move(files)) {}
    DownloadedFiles(const DownloadedFiles&) = delete;
    DownloadedFiles& operator=(const DownloadedFiles&) = delete;
    ~DownloadedFiles() {
        for (const fs::path& file : files_) {
            std::error_code ec;
            fs::remove(file, ec);
        }
    }
    // Empties the list so the destructor removes nothing; called only once both files have been
    // renamed into place.
    void Keep() { files_.clear(); }

private:
    std::vector<fs::path> files_;
};

// Only logs the reason; each caller returns false itself.
void Refuse(const std::string& why) {
    log::Warning("update package refused: " + why);
}

}  // namespace

// SCHED_IDLE takes no static priority, hence 0; a failure is only logged and the thread goes on at
// its current priority.
void RunAtIdlePriority() {
    sched_param param{};
    param.sched_priority = 0;
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0) {
        log::Warning("update work not lowered to idle priority");
    }
}

std::string PackageDownloadProgress::DownloadedVersion() const {
    const std::lock_guard lock(versionMutex_);
    return downloadedVersion_;
}

void PackageDownloadProgress::SetDownloadedVersion(std::string version) {
    const std::lock_guard lock(versionMutex_);
    downloadedVersion_ = std::move(version);
}

// The moved-from object no longer owns the lock, so only one object ever gives it up.
Updater::RunLock::RunLock(RunLock&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)) {}

Updater::RunLock& Updater::RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
        Release();
        owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
}

// owner_ is cleared before GiveUpdateLock, so a second Release or the destructor does nothing.
void Updater::RunLock::Release() {
    if (Updater* owner = std::exchange(owner_, nullptr)) {
        owner->GiveUpdateLock();
    }
}

Updater::Updater(UpdateSession& session)
    : session_(session), task_(MakeTask<PackageDownloadProgress>()) {}

// With a zero limit a thread that already set backgroundDone_ is joined; one still running is
// detached as StopBackground describes.
Updater::~Updater() {
    (void)StopBackground(std::chrono::milliseconds(0));
}

void Updater::SetEnvironment(UpdateEnvironment environment) {
    const std::lock_guard lock(environmentMutex_);
    environment_ = std::move(environment);
}

// Both lookups go to the session, so this runs on the host's main thread; a missing file leaves
// its field empty.
UpgradeCheckFiles Updater::LocateUpgradeFiles() const {
    UpgradeCheckFiles files;
    files.product = session_.LocateSupportFile("Qarn.ini");
    files.settings = session_.LocateSupportFile("Cloud.ini");
    return files;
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

fs::path Updater::SignatureFile() const {
    return UpdateFolder() / kSignatureName;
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

// A check that cannot take checkMutex_ at once waits for the running one and copies its stored
// answer, sending no second request. The check that gets the mutex contacts the service only when
// `run` is not yet held and the update lock is free; `run` then keeps the lock after return until
// it is released on this same thread.
bool Updater::RunUpdateCheck(UpgradeInfo& info, RunLock& run, const UpgradeCheckFiles& files) {
    std::unique_lock check(checkMutex_, std::try_to_lock);
    if (!check.owns_lock()) {
        // Another check runs: its answer is this one's.
        check.lock();
        check_.GetUpgradeInfo(info);
        return info.state;
    }
    if (!run.Held() && TryTakeUpdateLock()) {
        run.owner_ = this;
        const bool offered =
            check_.Check(files, session_.UpgradeServerUrl(), session_.ClientType());
        // Copied even when the request failed, so `info` then holds the earlier stored answer
        // while the result is false.
        check_.GetUpgradeInfo(info);
        return offered;
    }
    // Without the update lock the stored answer stands in for a fresh one.
    check_.GetUpgradeInfo(info);
    return info.state;
}

bool Updater::IsNewer(const UpgradeInfo& info) const {
    return IsNewerVersion(info.latestVersion, task_->DownloadedVersion());
}

void Updater::FetchNewerPackage(const UpgradeInfo& info) {
    // A call that finds a download running waits for it to end, then returns without looking at
    // `info`.
    std::unique_lock download(downloadMutex_, std::try_to_lock);
    if (!download.owns_lock()) {
        // The download already running decides.
        download.lock();
        return;
    }
    if (!IsNewer(info)) {
        return;
    }
    // Cleared so `finished` never reports an earlier hand-over while this download runs; only a
    // completed hand-over sets it again.
    task_->finished = false;
    if (!DownloadUpdatePackage(info.upgradeUrl, info.latestVersion)) {
        return;
    }
    // Recorded only after a hand-over, so a refused or failed package is tried again at the next
    // fetch.
    task_->SetDownloadedVersion(info.latestVersion);
    std::function<void(const std::string&)> handedOver;
    {
        const std::lock_guard lock(environmentMutex_);
        // Called outside the mutex, so a callback that calls SetEnvironment does not block on
        // environmentMutex_.
        handedOver = environment_.handedOver;
    }
    if (handedOver) {
        handedOver(info.latestVersion);
    }
}

bool Updater::DownloadUpdatePackage(const std::string& address, const std::string& version) {
    // One snapshot of the rules serves the address check, the key and the size limit.
    const PackageRules rules = session_.CurrentPackageRules();
    if (!PackageAddressAllowed(address, rules)) {
        Refuse("its address is neither https nor plain http the deployment allows");
        return false;
    }
    // A key of only spaces counts as none.
    if (platform::TrimAsciiSpace(rules.publicKey).empty()) {
        Refuse("no package key is configured");
        return false;
    }
    platform::Error error;
    const std::optional<minisign::PublicKey> key =
        minisign::ParsePublicKey(rules.publicKey, &error);
    if (!key) {
        Refuse("the configured package key cannot be read");
        return false;
    }
    const fs::path folder = UpdateFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        log::Error("update folder not made: " + folder.string() + ": " + ec.message());
        return false;
    }
    const fs::path partial = folder / kDownloadName;
    const fs::path partialSignature = folder / kSignatureDownloadName;
    // Nothing of a package that is not handed over stays: not whole, not signed, or not ours.
    DownloadedFiles downloaded({partial, partialSignature});
    // Progress starts from zero; the signature transfer gets no progress sink, so these counters
    // describe the package alone.
    task_->totalBytes = 0;
    task_->doneBytes = 0;
    CCloudTransfer packageTransfer;
    packageTransfer.maxDownloadBytes = rules.maxBytes;
    if (!packageTransfer.DownloadSizedFile(address, partial, task_.get(), 1)) {
        log::Warning("update package not downloaded");
        return false;
    }
    CCloudTransfer signatureTransfer;
    signatureTransfer.maxDownloadBytes = kSignatureMaxBytes;
    if (!signatureTransfer.DownloadSizedFile(address + kSignatureSuffix, partialSignature, nullptr,
                                             1)) {
        Refuse("its signature could not be downloaded");
        return false;
    }
    std::string trustedComment;
    // Both files are whole on disk before the check; every return from here until Keep leaves
    // DownloadedFiles to remove them.
    if (!minisign::VerifyFile(partial, partialSignature, *key, &trustedComment, &error)) {
        Refuse("its signature does not hold: " + error.message);
        return false;
    }
    // A genuine older package served as the new one is refused too.
    if (!minisign::CommentNamesVersion(trustedComment, version)) {
        Refuse("its signature is not for version " + version);
        return false;
    }
    // The signature first: the launcher checks the pair, and the package it would find beside a
    // stale signature is refused, never applied.
    const fs::path package = PackageFile();
    fs::rename(partialSignature, SignatureFile(), ec);
    if (!ec) {
        // Replaced in one step: the launcher finds the old package or the new one, never a part.
        fs::rename(partial, package, ec);
    }
    if (ec) {
        log::Error("update package not put in place: " + ec.message());
        return false;
    }
    downloaded.Keep();
    task_->finished = true;
    log::Info("update package ready: " + package.string());
    std::function<bool(const fs::path&, const std::vector<std::string>&)> start;
    {
        const std::lock_guard lock(environmentMutex_);
        start = environment_.startProgram;
    }
    // A missing or failing starter is only logged; the result stays true because the package is
    // already in place.
    if (!start || !start(StarterFile(), {"/p"})) {
        // The package waits for the launcher all the same.
        log::Warning("updater not started: " + StarterFile().string());
    }
    return true;
}

// A second start is ignored while a thread is joinable or after one has set backgroundDone_.
void Updater::StartBackground(UpgradeCheckFiles files, std::chrono::milliseconds step) {
    const std::lock_guard lock(backgroundMutex_);
    if (background_.joinable() || backgroundDone_) {
        return;
    }
    backgroundStop_ = false;
    try {
        background_ =
            std::thread([this, files = std::move(files), step] { BackgroundMain(files, step); });
    } catch (const std::system_error& e) {
        log::Error(std::string("update check not started: ") + e.what());
    }
}

// backgroundMutex_ is held only while waiting and reading backgroundStop_; it is let go around the
// sign-in question and the check, so StopBackground can set the flag meanwhile.
void Updater::BackgroundMain(const UpgradeCheckFiles& files, std::chrono::milliseconds step) {
    RunAtIdlePriority();
    std::unique_lock lock(backgroundMutex_);
    bool go = false;
    while (!go) {
        // True as soon as a stop is requested, false after a full `step`; the first look therefore
        // comes one step after the start.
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
        go = signedIn ? signedIn() : session_.IsSignedIn();
        lock.lock();
    }
    // A stop that arrived during the last look ends the thread without a check.
    if (go && !backgroundStop_) {
        lock.unlock();
        UpgradeInfo info;
        RunLock run;
        if (RunUpdateCheck(info, run, files)) {
            lock.lock();
            // Read again after the check: a stop requested while it ran skips the download.
            const bool stopping = backgroundStop_;
            lock.unlock();
            if (!stopping) {
                FetchNewerPackage(info);
            }
        }
        // Released on the thread that took it, and before backgroundDone_ is set, so a stopper
        // that sees the thread done also finds the update lock free.
        run.Release();
        lock.lock();
    }
    backgroundDone_ = true;
    backgroundWake_.notify_all();
}

// With no joinable thread there is nothing to stop, so the result is true. The thread is moved out
// under the mutex, so a second call finds none, and it is joined or detached after the mutex is
// let go.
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
