// A seeded simulation of a user and a second device working on a few drawings: random edits on
// both sides, syncs (here and queued), downloads to a folder, deletes, renames, copies held open
// by another program, faults and cuts in the middle of transfers, cancels, and sign-out and in.
// After every step: every content the user wrote that the cloud does not hold yet is still on
// disk (its copy or a conflict copy), nothing outside the workspace changed, each file's state is
// the model's, and a fresh scan rebuilds the same tables.
//
//   TOLVA_SIM_SEED=<n>    replays one seed (the failure message names it)
//   TOLVA_SIM_SEEDS=<n>   how many seeds, from TOLVA_SIM_FIRST (default 1); default 24
//   TOLVA_SIM_STEPS=<n>   steps per seed; default 30
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.h"
#include "held_open.h"
#include "sync_fixture.h"
#include "workspace/layout.h"

namespace tolva::sync_testing {
namespace {

using testing_support::ReadFile;

// An unset or empty variable gives the fallback; text that is not a number gives 0 through atoi.
int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

void Write(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Models one cloud file as the simulation expects it, and derives from that model the sync state
// the service should report.
struct FileModel {
    CloudFileInfo cloud;        // id, refid and name as the service knows them
    std::string cloudContent;   // what the cloud holds now
    bool hasCopy = false;       // a local copy is recorded
    std::string recorded;       // the copy's content at its last synchronisation
    std::string local;          // the copy's content now
    bool cloudChanged = false;  // a new cloud version since then

    // For example, a recorded copy whose local content differs from recorded while cloudChanged is
    // set gives kSyncConflicted; without a recorded copy the other fields do not matter.
    [[nodiscard]] std::int32_t State() const {
        if (!hasCopy) {
            return kSyncUnsynchronized;
        }
        const bool localChanged = local != recorded;
        if (localChanged && cloudChanged) {
            return kSyncConflicted;
        }
        if (localChanged) {
            return kSyncLocalChanged;
        }
        return cloudChanged ? kSyncCloudChanged : kSyncSynchronized;
    }
};

class SyncSimulationTest : public SyncServiceTest {
protected:
    // Runs one seed; false (with the reason in failure_) at the first broken invariant.
    bool RunSeed(unsigned seed, int steps);

    // Holds the first broken invariant; once the seed has failed, RunSeed replaces it with the
    // full report and the step log.
    std::string failure_;

private:
    enum class Fault { kNone, kCut, kStatus, kCancel };

    // Only the first failure is kept; later ones are often consequences of it.
    void Fail(const std::string& what) {
        if (failure_.empty()) {
            failure_ = what;
        }
    }
    std::string NewContent(const std::string& tag) {
        // A body of 24000 to 40000 bytes keeps the 5000-byte cut within a download. The tag line
        // is what a lost edit is reported by.
        std::uniform_int_distribution<std::size_t> size(24000, 40000);
        return tag + "\n" + testing_support::RandomBytes(size(rng_), rng_());
    }
    FileModel& Pick() {
        // files_ must not be empty. DeleteInCloud replaces each file it removes, so the count
        // stays at three.
        std::uniform_int_distribution<std::size_t> which(0, files_.size() - 1);
        return files_[which(rng_)];
    }
    // Draws a fresh number on each call, so chained Chance calls are independent draws.
    bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }

    FileModel AddFile(const std::string& name);
    void EditLocal(FileModel& file);
    void EditCloud(FileModel& file);
    void Sync(FileModel& file, bool queued, Fault fault, bool hold);
    void DownloadTo(FileModel& file);
    void DeleteInCloud(std::size_t index);
    void Rename(FileModel& file);
    void SignOutAndIn();
    void CheckInvariants();
    [[nodiscard]] std::map<fs::path, std::string> OutsideSnapshot() const;
    [[nodiscard]] std::map<std::int32_t, CloudFileInfo> TableSnapshot();

    // Seeded once per seed, so a seed replays the same sequence of steps.
    std::mt19937 rng_;
    unsigned seed_ = 0;
    int step_ = 0;
    // -1 until RunSeed has created the seed's cloud folder.
    std::int32_t folder_ = -1;
    std::vector<FileModel> files_;
    std::vector<std::string> pending_;  // written by the user, not in the cloud yet
    // The folder that DownloadTo saves into; OutsideSnapshot leaves it out.
    fs::path chosen_;
    fs::path outside_;
    // Documents as it was before the first step, outside the workspace root and the chosen folder.
    std::map<fs::path, std::string> outsideBefore_;
    std::vector<std::string> log_;
};

// Uploads a new file from a staging folder and builds a model of it as synchronised. On failure
// the failure is recorded and an empty model is returned.
FileModel SyncSimulationTest::AddFile(const std::string& name) {
    FileModel file;
    const std::string content = NewContent("new " + name);
    const fs::path source = dir_.Path() / "sources" / name;
    fs::create_directories(source.parent_path());
    Write(source, content);
    if (!mgr_.UploadLocalFile(folder_, source.string(), "", nullptr, nullptr)) {
        Fail("upload of new file " + name + " failed");
        return file;
    }
    CloudItemList items;
    if (!mgr_.ListFiles(folder_, items, nullptr)) {
        Fail("listing failed");
        return file;
    }
    for (const auto& item : items) {
        // If the listing holds the same name more than once, the last match wins.
        if (item->name == name) {
            file.cloud = *item;
        }
    }
    file.cloudContent = content;
    // The upload's staged copy became the file's local copy.
    file.hasCopy = true;
    file.recorded = content;
    file.local = content;
    return file;
}

void SyncSimulationTest::EditLocal(FileModel& file) {
    // A file without a recorded copy has nothing local to edit, so the step changes nothing.
    if (!file.hasCopy) {
        return;
    }
    const auto copy = mgr_.Workspace().FindLocalCopy(file.cloud.id);
    if (!copy) {
        Fail("no recorded copy of " + file.cloud.name);
        return;
    }
    // The user overwrites the copy's content: that one is the user's own to lose.
    if (const auto it = std::find(pending_.begin(), pending_.end(), file.local);
        it != pending_.end()) {
        // Only the one overwritten entry is removed; other pending edits stay.
        pending_.erase(it);
    }
    file.local = NewContent("local edit " + std::to_string(step_));
    Write(copy->localPath, file.local);
    // The new content stays pending until CheckInvariants finds it in the cloud.
    pending_.push_back(file.local);
}

void SyncSimulationTest::EditCloud(FileModel& file) {
    // The previous cloud content is not tracked: any pending edit it held was dropped once the
    // cloud held it.
    file.cloudContent = NewContent("cloud edit " + std::to_string(step_));
    EditInCloud(file.cloud, file.cloudContent);
    file.cloudChanged = true;
}

// The expected direction comes from the model's state: unsynchronised, cloud-changed and
// conflicted files download, local changes upload, and synchronised files transfer nothing. A
// fault is armed on the service for that direction before the sync starts.
void SyncSimulationTest::Sync(FileModel& file, bool queued, Fault fault, bool hold) {
    const std::int32_t state = file.State();
    const bool download =
        state == kSyncUnsynchronized || state == kSyncCloudChanged || state == kSyncConflicted;
    const bool upload = state == kSyncLocalChanged;
    if (fault == Fault::kCut) {
        // A download is cut after 5000 bytes; an upload is cut before any bytes arrive.
        Control("fault", download
                             ? R"({"path": "/download.do", "kind": "close", "afterBytes": 5000})"
                             : R"({"path": "/upload.do", "kind": "close", "afterBytes": 0})");
    } else if (fault == Fault::kStatus) {
        Control("fault", download
                             ? R"({"path": "/download.do", "kind": "status", "status": 503})"
                             : R"({"path": "/file/edit.do", "kind": "jsonError", "code": "1"})");
    }
    std::unique_ptr<testing_support::HeldOpenElsewhere> holder;
    // Only a file with a copy can be held open; the holder releases the file when this function
    // returns.
    if (hold && file.hasCopy) {
        holder = std::make_unique<testing_support::HeldOpenElsewhere>(
            mgr_.Workspace().FindLocalCopy(file.cloud.id)->localPath);
    }
    const bool transfers = download || upload;
    // A fault counts only when a transfer happens; a fault on a synchronised file has no effect.
    const bool fails = transfers && fault != Fault::kNone;
    std::int32_t result = 0;
    // Cancel always takes the queued path, because CancelAtFirstProgress acts on the worker's
    // progress reports.
    if (queued || fault == Fault::kCancel) {
        Window window;
        CancelAtFirstProgress cancelling(window.Target());
        platform::NotifyTarget* target = fault == Fault::kCancel
                                             ? static_cast<platform::NotifyTarget*>(&cancelling)
                                             : window.Target();
        std::int32_t id = 0;
        result = mgr_.SyncFile(file.cloud, target, &id, nullptr, nullptr);
        if (result == 1 && transfers) {
            if (!window.WaitFinals(1)) {
                Fail("no final report");
            } else {
                // Progress is filtered out of Events, so back() is the final report once
                // WaitFinals has seen one.
                const std::intptr_t last =
                    window.Events(download ? kTaskMsgDownload : kTaskMsgUpload).back();
                const std::intptr_t expected = fault == Fault::kCancel
                                                   ? kTaskCancelled
                                                   : (fails ? kTaskFailed : kTaskSucceeded);
                if (last != expected) {
                    Fail("final report " + std::to_string(last) + ", expected " +
                         std::to_string(expected));
                }
            }
        }
        // A queued sync must be accepted even when the transfer is meant to fail later.
        if (result != 1) {
            Fail("queued sync refused");
        }
    } else {
        result = mgr_.SyncFile(file.cloud, nullptr, nullptr, nullptr, nullptr);
        // A direct sync returns 0 when the armed fault hits its transfer, and 1 otherwise.
        if (result != (fails ? 0 : 1)) {
            Fail("sync gave " + std::to_string(result));
        }
    }
    // The fault is cleared every time, so it cannot leak into the next step.
    Control("reset", "{}");
    // A failed or cancelled transfer leaves the model as it was, so the service's state is
    // expected to stay the same too.
    if (fails || (transfers && fault == Fault::kCancel)) {
        return;
    }
    if (download) {
        // In the conflicted case the model takes the cloud content, while the user's edit stays in
        // pending_ and must survive on disk, for example as a conflict copy.
        file.hasCopy = true;
        file.recorded = file.cloudContent;
        file.local = file.cloudContent;
        file.cloudChanged = false;
    } else if (upload) {
        // The upload makes the local content the cloud's and the new recorded base.
        file.cloudContent = file.local;
        file.recorded = file.local;
        file.cloudChanged = false;
    }
}

void SyncSimulationTest::DownloadTo(FileModel& file) {
    // As the window lists it now: the record names the current content.
    CloudFileInfo record = Refreshed(file.cloud);
    if (!mgr_.DownloadFileTo(record, chosen_.string(), nullptr, nullptr, nullptr)) {
        Fail("download to a folder failed");
        return;
    }
    // The path is read from record.localPath after the call.
    if (ReadFile(record.localPath) != file.cloudContent) {
        Fail("download to a folder gave other content");
    }
}

void SyncSimulationTest::DeleteInCloud(std::size_t index) {
    ServiceError error;
    if (!mgr_.DeleteFile(files_[index].cloud.id, 1, &error)) {
        Fail("delete failed: " + error.message);
        return;
    }
    // The model is erased by index, and a fresh file is added so that Pick always has three files.
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
    files_.push_back(AddFile("s" + std::to_string(seed_) + "-t" + std::to_string(step_) + ".dwg"));
}

void SyncSimulationTest::Rename(FileModel& file) {
    // Seed and step make the name unique within a run.
    const std::string name =
        "s" + std::to_string(seed_) + "-renamed-" + std::to_string(step_) + ".dwg";
    ServiceError error;
    CloudFileInfo record = file.cloud;
    if (!mgr_.RenameFile(record, name.c_str(), nullptr, &error)) {
        Fail("rename failed: " + error.message);
        return;
    }
    // Only the model's name changes; id and refid stay as they were.
    file.cloud.name = name;
}

// Holds only the model's files that have a recorded copy, keyed by cloud id.
std::map<std::int32_t, CloudFileInfo> SyncSimulationTest::TableSnapshot() {
    std::map<std::int32_t, CloudFileInfo> table;
    for (const auto& file : files_) {
        if (const auto copy = mgr_.Workspace().FindLocalCopy(file.cloud.id)) {
            table[file.cloud.id] = *copy;
        }
    }
    return table;
}

// Clearing the workspace and opening it again forces a fresh scan. The rebuilt records must match
// the earlier ones in path, MD5 and mcounter, and the number of conflict copies must stay the
// same.
void SyncSimulationTest::SignOutAndIn() {
    const auto before = TableSnapshot();
    CloudItemList conflictsBefore;
    mgr_.ListConflictCopies(conflictsBefore);
    mgr_.Workspace().ClearWorkspace();
    mgr_.Workspace().OpenUserWorkspace(session_testing::kUser);
    const auto after = TableSnapshot();
    if (before.size() != after.size()) {
        Fail("the scan rebuilt " + std::to_string(after.size()) + " copies of " +
             std::to_string(before.size()));
        return;
    }
    for (const auto& [id, record] : before) {
        const auto it = after.find(id);
        if (it == after.end() || it->second.localPath != record.localPath ||
            it->second.fileMD5 != record.fileMD5 || it->second.mcounter != record.mcounter) {
            Fail("the scan rebuilt another record for file " + std::to_string(id));
        }
    }
    CloudItemList conflictsAfter;
    mgr_.ListConflictCopies(conflictsAfter);
    if (conflictsAfter.size() != conflictsBefore.size()) {
        Fail("the scan found " + std::to_string(conflictsAfter.size()) + " conflict copies of " +
             std::to_string(conflictsBefore.size()));
    }
}

// Maps each path under Documents to its content, or "<folder>" for a folder. The workspace root
// and the chosen folder are left out, so any file created, deleted or changed elsewhere changes
// the map.
std::map<fs::path, std::string> SyncSimulationTest::OutsideSnapshot() const {
    std::map<fs::path, std::string> snapshot;
    const fs::path documents = workspace::DocumentsFolder();
    std::error_code ec;
    for (fs::recursive_directory_iterator it(documents, ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(documents);
        if (*relative.begin() == workspace::kRootFolderName) {
            if (it->is_directory()) {
                // Stops descent into the workspace root without ending the walk.
                it.disable_recursion_pending();
            }
            continue;
        }
        if (*relative.begin() == chosen_.filename()) {
            continue;
        }
        snapshot[relative] = it->is_regular_file() ? ReadFile(it->path()) : "<folder>";
    }
    return snapshot;
}

void SyncSimulationTest::CheckInvariants() {
    // Every pending edit is on disk, or in the cloud (then it is no longer pending).
    std::multiset<std::string> onDisk;
    const fs::path user = UserFolder();
    std::error_code ec;
    for (fs::recursive_directory_iterator it(user, ec), end; !ec && it != end; it.increment(ec)) {
        // Base copies (no extension) and state files are the workspace's, not the user's.
        if (it->is_regular_file() && it->path().has_extension() &&
            it->path().filename() != "file.cfg" && it->path().extension() != ".png") {
            // A multiset, because two copies can hold the same content.
            onDisk.insert(ReadFile(it->path()));
        }
    }
    std::set<std::string> inCloud;
    for (const auto& file : files_) {
        // Downloads every file's cloud version, so a wrong cloud content is caught on every step.
        const std::string content = CloudContent(file.cloud);
        if (content != file.cloudContent) {
            Fail("the cloud holds other content for " + file.cloud.name);
        }
        inCloud.insert(content);
    }
    std::vector<std::string> stillPending;
    for (const std::string& edit : pending_) {
        // An edit that the cloud holds is no longer pending; any other edit must still be on disk
        // somewhere in the user folder.
        if (inCloud.count(edit) != 0) {
            continue;
        }
        if (onDisk.count(edit) == 0) {
            Fail("an edit was lost: " + edit.substr(0, edit.find('\n')));
        }
        stillPending.push_back(edit);
    }
    pending_ = std::move(stillPending);

    if (OutsideSnapshot() != outsideBefore_) {
        Fail("something outside the workspace changed");
    }
    for (const auto& entry : fs::directory_iterator(chosen_)) {
        // rfind('.', 0) == 0 tests whether the name starts with '.', which is taken as a partial
        // download.
        if (entry.path().filename().string().rfind('.', 0) == 0) {
            Fail("a partial download was left in the chosen folder");
        }
    }
    for (const auto& file : files_) {
        CloudFileInfo record = file.cloud;
        ServiceError error;
        if (!mgr_.RefreshFileState(record, &error)) {
            Fail("state of " + file.cloud.name + " not read: " + error.message);
        } else if (record.syncState != file.State()) {
            Fail("state of " + file.cloud.name + " is " + std::to_string(record.syncState) +
                 ", the model says " + std::to_string(file.State()));
        }
    }
}

// Runs one seed in its own base folder, with Documents redirected to it. Two of the user's
// drawings are placed outside the workspace, the outside snapshot is taken, and three files are
// created in a new cloud folder. Then the random steps run, each followed by the invariant checks.
bool SyncSimulationTest::RunSeed(unsigned seed, int steps) {
    rng_.seed(seed);
    seed_ = seed;
    files_.clear();
    pending_.clear();
    log_.clear();
    failure_.clear();
    const fs::path base = dir_.Path() / ("seed-" + std::to_string(seed));
    workspace::SetDocumentsFolderOverride(base / "Documents");
    chosen_ = base / "Documents" / "chosen";
    outside_ = base / "Documents" / "mine";
    fs::create_directories(chosen_);
    fs::create_directories(outside_);
    Write(outside_ / "plan.dwg", "the user's own drawing");
    Write(base / "Documents" / "plan.dwg", "another of the user's drawings");
    // The workspace is opened after the Documents override is set.
    mgr_.Workspace().OpenUserWorkspace(session_testing::kUser);
    outsideBefore_ = OutsideSnapshot();

    CloudFileInfo folder;
    folder.parentId = 0;
    folder.name = "sim-" + std::to_string(seed);
    if (!mgr_.CreateFolder(folder, nullptr)) {
        failure_ = "no folder";
        return false;
    }
    folder_ = folder.id;
    // Stops creating files as soon as one of them fails.
    for (int i = 0; i < 3 && failure_.empty(); ++i) {
        files_.push_back(AddFile("s" + std::to_string(seed) + "-f" + std::to_string(i) + ".dwg"));
    }
    for (step_ = 0; step_ < steps && failure_.empty(); ++step_) {
        FileModel& file = Pick();
        // The roll splits as 22% local edit, 16% cloud edit, 32% sync, 7% download to a folder, 6%
        // delete, 7% rename and 10% sign out and in.
        const int roll = std::uniform_int_distribution<int>(0, 99)(rng_);
        std::string action;
        if (roll < 22) {
            action = "edit local";
            EditLocal(file);
        } else if (roll < 38) {
            action = "edit in the cloud";
            EditCloud(file);
        } else if (roll < 70) {
            const bool queued = Chance(40);
            // 70% of syncs have no fault. Of the remaining 30%, 40% are cuts (12% overall), and
            // the rest split evenly between service faults and cancels (9% each).
            const Fault fault = Chance(70)   ? Fault::kNone
                                : Chance(40) ? Fault::kCut
                                : Chance(50) ? Fault::kStatus
                                             : Fault::kCancel;
            const bool hold = Chance(10);
            action = std::string("sync") + (queued ? " queued" : "") +
                     (fault == Fault::kCut      ? ", cut mid-transfer"
                      : fault == Fault::kStatus ? ", service fault"
                      : fault == Fault::kCancel ? ", cancelled"
                                                : "") +
                     (hold ? ", copy held open" : "");
            Sync(file, queued, fault, hold);
        } else if (roll < 77) {
            action = "download to a folder";
            DownloadTo(file);
        } else if (roll < 83) {
            action = "delete in the cloud";
            // The index is recovered from the reference's position in files_.
            DeleteInCloud(static_cast<std::size_t>(&file - files_.data()));
        } else if (roll < 90) {
            action = "rename";
            Rename(file);
        } else {
            action = "sign out and in";
            SignOutAndIn();
        }
        log_.push_back("step " + std::to_string(step_) + ": " + action + " (" +
                       (files_.empty() ? "" : file.cloud.name) + ")");
        if (failure_.empty()) {
            // Checks run only while the seed has no failure, so the first one stays the reported
            // cause.
            CheckInvariants();
        }
    }
    if (failure_.empty()) {
        // A final rescan and check catch faults that only appear when the tables are rebuilt.
        SignOutAndIn();
        CheckInvariants();
    }
    if (!failure_.empty()) {
        std::ostringstream out;
        // The loop's increment has already run past the failing step, hence step_ - 1.
        out << "seed " << seed << " failed at step " << step_ - 1 << ": " << failure_ << "\n";
        for (const auto& line : log_) {
            out << "  " << line << "\n";
        }
        out << "replay: TOLVA_SIM_SEED=" << seed << " sync_simulation_tests";
        failure_ = out.str();
        return false;
    }
    return true;
}

TEST_F(SyncSimulationTest, NoEditIsLostAndStatesFollowTheModel) {
    const int steps = EnvInt("TOLVA_SIM_STEPS", 30);
    std::vector<unsigned> seeds;
    // A single seed set to 0 or more takes precedence over the range; any negative value selects
    // the range.
    if (const int one = EnvInt("TOLVA_SIM_SEED", -1); one >= 0) {
        seeds.push_back(static_cast<unsigned>(one));
    } else {
        const int first = EnvInt("TOLVA_SIM_FIRST", 1);
        const int count = EnvInt("TOLVA_SIM_SEEDS", 24);
        for (int i = 0; i < count; ++i) {
            seeds.push_back(static_cast<unsigned>(first + i));
        }
    }
    int failed = 0;
    for (const unsigned seed : seeds) {
        if (!RunSeed(seed, steps)) {
            ADD_FAILURE() << failure_;
            // Stops after three failed seeds, so a broad fault does not repeat its report for
            // every seed.
            if (++failed >= 3) {
                break;
            }
        }
    }
    std::printf("sync simulation: %zu seeds of %d steps, %d failed\n", seeds.size(), steps, failed);
}

}  // namespace
}  // namespace tolva::sync_testing
