// The workspace's synchronisation steps (preparing downloads and upload copies, registering a
// finished transfer) and the rule they share with the scans and forgetting: a copy goes only when
// its content is kept elsewhere; an edit is set aside as a conflict copy, never deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/crash_point.h"
#include "workspace_fixture.h"

namespace tolva {
namespace {

using namespace workspace_testing;  // NOLINT(google-build-using-namespace)

void SetModificationTime(const fs::path& file, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

std::pair<std::int64_t, std::int64_t> ModificationTime(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

class SyncStepsTest : public CloudWorkspaceTest {
protected:
    // The conflict copies on disk: path -> content.
    [[nodiscard]] std::vector<std::pair<fs::path, std::string>> ConflictFiles() const {
        std::vector<std::pair<fs::path, std::string>> files;
        const fs::path conflict = User() / "conflict";
        std::error_code ec;
        for (fs::recursive_directory_iterator it(conflict, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->is_regular_file() && it->path().filename() != "file.cfg") {
                files.emplace_back(it->path(), ReadFile(it->path()));
            }
        }
        return files;
    }

    [[nodiscard]] bool AnyConflictHolds(const std::string& content) const {
        for (const auto& [path, bytes] : ConflictFiles()) {
            if (bytes == content) {
                return true;
            }
        }
        return false;
    }

    // The cloud's record of file `id` as the service would list it.
    static CloudFileInfo Cloud(std::int32_t id, const std::string& content,
                               std::int32_t mcounter = 3, const std::string& name = "plan.dwg") {
        CloudFileInfo cloud;
        cloud.id = id;
        cloud.refid = id + 100;
        cloud.name = name;
        cloud.type = "dwg";
        cloud.fileMD5 = Md5Hex(content);
        cloud.mcounter = mcounter;
        cloud.size = static_cast<std::int64_t>(content.size());
        return cloud;
    }

    // What a finished download does: the content at the planned target, then registration.
    CloudFileInfo Download(const CloudFileInfo& cloud, const std::string& content) {
        CloudWorkspace::DownloadPlan plan;
        EXPECT_TRUE(ws_.PrepareDownload(cloud, plan));
        if (!plan.reuse) {
            Put(plan.target, content);
        }
        CloudFileInfo done = cloud;
        done.localPath = plan.target.string();
        ws_.RecordLocalFile(done);
        return done;
    }
};

TEST_F(SyncStepsTest, DownloadTakesTheFirstStampFolderAndWritesStateAndBaseCopy) {
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    const CloudFileInfo first = Download(Cloud(1, "v1"), "v1");
    const fs::path folder = fs::path(first.localPath).parent_path();
    EXPECT_EQ(folder.parent_path(), User());
    EXPECT_EQ(ReadFile(first.localPath), "v1");
    EXPECT_EQ(ReadFile(folder / "plan"), "v1");
    EXPECT_EQ(ws_.ComputeState(Cloud(1, "v1")), kSyncSynchronized);

    now_.SetTick(50);  // a later stamp for the next download
    const CloudFileInfo second = Download(Cloud(1, "v2", 4), "v2");
    EXPECT_EQ(fs::path(second.localPath).parent_path(), folder);
    EXPECT_EQ(ReadFile(second.localPath), "v2");
    EXPECT_EQ(ws_.FindLocalCopy(1)->localPath, second.localPath);
    EXPECT_EQ(ws_.FindLocalCopy(1)->mcounter, 4);
    std::size_t stampFolders = 0;
    for (const auto& entry : fs::directory_iterator(User())) {
        stampFolders += workspace::IsValidStampName(entry.path().filename().string()) ? 1 : 0;
    }
    EXPECT_EQ(stampFolders, 1U);
    EXPECT_TRUE(ConflictFiles().empty());

    // A fresh scan rebuilds the same table.
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    ASSERT_TRUE(ws_.FindLocalCopy(1).has_value());
    EXPECT_EQ(ws_.FindLocalCopy(1)->localPath, second.localPath);
    EXPECT_EQ(ws_.FindLocalCopy(1)->fileMD5, Md5Hex("v2"));
}

TEST_F(SyncStepsTest, ConflictedFileSetsTheEditAsideBeforeTheCloudVersionReplacesIt) {
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    const CloudFileInfo first = Download(Cloud(1, "v1"), "v1");
    Put(first.localPath, "my edit");
    const CloudFileInfo cloud = Cloud(1, "v2", 4);
    ASSERT_EQ(ws_.ComputeState(cloud), kSyncConflicted);

    now_.SetTick(60);
    const CloudFileInfo second = Download(cloud, "v2");
    EXPECT_EQ(ReadFile(second.localPath), "v2");
    EXPECT_EQ(fs::path(second.localPath).parent_path(), fs::path(first.localPath).parent_path());
    const auto conflicts = ConflictFiles();
    ASSERT_EQ(conflicts.size(), 1U);  // set aside once, not again when the download registers
    EXPECT_EQ(conflicts[0].second, "my edit");
    EXPECT_EQ(conflicts[0].first.filename(), "plan_conflicted.dwg");
    CloudItemList listed;
    ws_.ListConflictCopies(listed);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0]->syncState, kSyncConflicted);
    EXPECT_EQ(listed[0]->localPath, conflicts[0].first.string());
    EXPECT_EQ(ws_.ComputeState(cloud), kSyncSynchronized);
}

TEST_F(SyncStepsTest, NoConflictCopyNoDownload) {
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    const CloudFileInfo first = Download(Cloud(1, "v1"), "v1");
    Put(first.localPath, "my edit");
    // A "conflict" that is a link to elsewhere is refused, so the edit cannot be set aside.
    const fs::path elsewhere = temp_.Path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, User() / "conflict");

    const auto before = std::distance(fs::directory_iterator(User()), fs::directory_iterator());
    CloudWorkspace::DownloadPlan plan;
    EXPECT_FALSE(ws_.PrepareDownload(Cloud(1, "v2", 4), plan));
    EXPECT_TRUE(plan.target.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(User()), fs::directory_iterator()), before);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(ReadFile(first.localPath), "my edit");
    fs::path folder;
    EXPECT_FALSE(ws_.MakeConflictFolder(folder));
}

TEST_F(SyncStepsTest, EditMadeWhileATransferRanIsSetAsideWhenItRegisters) {
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    const CloudFileInfo first = Download(Cloud(1, "v1"), "v1");

    // Download of a newer cloud version; the user edits the old copy meanwhile.
    now_.SetTick(70);
    CloudWorkspace::DownloadPlan plan;
    ASSERT_TRUE(ws_.PrepareDownload(Cloud(1, "v2", 4), plan));
    Put(plan.target, "v2");
    Put(first.localPath, "edited during the download");
    CloudFileInfo done = Cloud(1, "v2", 4);
    done.localPath = plan.target.string();
    ws_.RecordLocalFile(done);
    EXPECT_EQ(ReadFile(done.localPath), "v2");
    EXPECT_TRUE(AnyConflictHolds("edited during the download"));

    // Upload of an edit; the user edits again before the upload registers.
    Put(done.localPath, "uploaded edit");
    fs::path staged;
    ASSERT_TRUE(ws_.PrepareUploadCopy(*ws_.FindLocalCopy(1), staged));
    ASSERT_FALSE(staged.empty());
    EXPECT_EQ(ReadFile(staged), "uploaded edit");
    Put(done.localPath, "edited during the upload");
    CloudFileInfo uploaded = Cloud(1, "uploaded edit", 5);
    uploaded.localPath = staged.string();
    ws_.RecordLocalFile(uploaded);
    EXPECT_EQ(ReadFile(uploaded.localPath), "uploaded edit");
    EXPECT_TRUE(AnyConflictHolds("edited during the upload"));
    EXPECT_EQ(ConflictFiles().size(), 2U);
}

TEST_F(SyncStepsTest, UploadOfAnUnchangedEditReplacesTheCopyWithoutAConflict) {
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    const CloudFileInfo first = Download(Cloud(1, "v1"), "v1");
    Put(first.localPath, "edit");
    fs::path staged;
    ASSERT_TRUE(ws_.PrepareUploadCopy(*ws_.FindLocalCopy(1), staged));
    CloudFileInfo uploaded = Cloud(1, "edit", 4);
    uploaded.localPath = staged.string();
    ws_.RecordLocalFile(uploaded);
    EXPECT_EQ(fs::path(uploaded.localPath).parent_path(), fs::path(first.localPath).parent_path());
    EXPECT_EQ(ReadFile(uploaded.localPath), "edit");
    EXPECT_FALSE(fs::exists(staged.parent_path()));
    EXPECT_TRUE(ConflictFiles().empty());
    EXPECT_EQ(ws_.ComputeState(Cloud(1, "edit", 4)), kSyncSynchronized);
}

// The points a registration passes, in order.
std::vector<std::string>& Passed() {
    static std::vector<std::string> passed;
    return passed;
}
void RecordPoint(const char* name) {
    Passed().emplace_back(name);
}

// A power cut must not leave a record of bytes that never reached the disk (the next sync would
// take them for an edit and upload them), nor take an older copy whose content only the new one
// holds: the new copy is flushed before its record is renamed into place and before the older
// copy goes.
TEST_F(SyncStepsTest, ANewCopyIsOnDiskBeforeItsRecordOrTheOlderCopyGoes) {
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    const CloudFileInfo first = Download(Cloud(1, "v1"), "v1");
    const auto registration = [&](CloudFileInfo& done) {
        Passed().clear();
        workspace::SetCrashPointHandler(RecordPoint);
        ws_.RecordLocalFile(done);
        workspace::SetCrashPointHandler(nullptr);
        const auto at = [&](const std::string& name) {
            return static_cast<std::size_t>(std::find(Passed().begin(), Passed().end(), name) -
                                            Passed().begin());
        };
        EXPECT_LT(at("copy.fsync"), Passed().size());
        EXPECT_LT(at("state.rename"), Passed().size());
        EXPECT_LT(at("copy.fsync"), at("state.rename")) << "the record named the copy first";
        EXPECT_LT(at("copy.fsync"), at("copy.unlink"));
        EXPECT_LT(at("copy.unlink"), Passed().size()) << "the older copy went";
    };
    // An upload of an edit: the staged copy takes over, the edited original goes.
    Put(first.localPath, "edit");
    fs::path staged;
    ASSERT_TRUE(ws_.PrepareUploadCopy(*ws_.FindLocalCopy(1), staged));
    CloudFileInfo uploaded = Cloud(1, "edit", 4);
    uploaded.localPath = staged.string();
    registration(uploaded);
    // A download of a newer version over an unedited copy.
    now_.SetTick(50);
    CloudWorkspace::DownloadPlan plan;
    ASSERT_TRUE(ws_.PrepareDownload(Cloud(1, "v3", 5), plan));
    Put(plan.target, "v3");
    CloudFileInfo downloaded = Cloud(1, "v3", 5);
    downloaded.localPath = plan.target.string();
    registration(downloaded);
    EXPECT_EQ(ws_.ComputeState(Cloud(1, "v3", 5)), kSyncSynchronized);
}

// Copies keep their source's modification time, as file copies do where the state files come
// from: the time of a staged upload copy becomes a new file's recorded local time.
TEST_F(SyncStepsTest, EveryCopyKeepsTheModificationTimeOfItsSource) {
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    // Each case makes one copy and gives {source, copy}; its source's time is set beforehand.
    struct Case {
        const char* copy;
        timespec sourceTime;
        std::function<std::pair<fs::path, fs::path>(timespec)> make;
    };
    const std::vector<Case> cases = {
        {"staged for an upload",
         {kBase - 40 * kDay, 123456789},
         [&](timespec when) {
             const fs::path source = temp_.Path() / "mine" / "upload.dwg";
             Put(source, "to upload");
             SetModificationTime(source, when);
             CloudFileInfo record;
             record.localPath = source.string();
             fs::path staged;
             EXPECT_TRUE(ws_.PrepareUploadCopy(record, staged));
             return std::pair{source, staged};
         }},
        {"base copy of a registered download",
         {kBase - 3 * kDay, 5},
         [&](timespec when) {
             CloudWorkspace::DownloadPlan plan;
             EXPECT_TRUE(ws_.PrepareDownload(Cloud(1, "v1"), plan));
             Put(plan.target, "v1");
             SetModificationTime(plan.target, when);
             CloudFileInfo done = Cloud(1, "v1");
             done.localPath = plan.target.string();
             ws_.RecordLocalFile(done);
             return std::pair{fs::path(done.localPath),
                              workspace::BaseCopyPath(done.localPath).value_or(fs::path())};
         }},
        {"download filled from a base copy",
         {kBase - 400 * kDay, 999999999},
         [&](timespec when) {
             const CloudFileInfo first = Download(Cloud(2, "shared", 1, "first.dwg"), "shared");
             const fs::path base = *workspace::BaseCopyPath(first.localPath);
             SetModificationTime(base, when);
             CloudWorkspace::DownloadPlan plan;
             EXPECT_TRUE(ws_.PrepareDownload(Cloud(3, "shared", 1, "second.dwg"), plan));
             EXPECT_TRUE(plan.reuse);
             return std::pair{base, plan.target};
         }},
        {"conflict copy of an edit",
         {kBase - kHour, 42},
         [&](timespec when) {
             const CloudFileInfo first = Download(Cloud(4, "v1", 1, "edited.dwg"), "v1");
             Put(first.localPath, "my edit");
             SetModificationTime(first.localPath, when);
             CloudWorkspace::DownloadPlan plan;
             EXPECT_TRUE(ws_.PrepareDownload(Cloud(4, "v2", 2, "edited.dwg"), plan));
             fs::path conflict;
             for (const auto& [path, content] : ConflictFiles()) {
                 if (content == "my edit") {
                     conflict = path;
                 }
             }
             return std::pair{fs::path(first.localPath), conflict};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copy);
        now_.SetTick(now_.Tick() + 10);  // a stamp folder of its own
        const auto [source, copy] = c.make(c.sourceTime);
        ASSERT_TRUE(fs::exists(copy)) << copy;
        EXPECT_EQ(ReadFile(copy), ReadFile(source));
        EXPECT_EQ(ModificationTime(copy), std::pair(c.sourceTime.tv_sec, c.sourceTime.tv_nsec));
        EXPECT_EQ(ModificationTime(source), ModificationTime(copy));
    }
}

TEST_F(SyncStepsTest, CopyHeldOpenIsNeitherDeletedNorOverwritten) {
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    const CloudFileInfo first = Download(Cloud(1, "v1"), "v1");
    now_.SetTick(80);
    CloudFileInfo second;
    {
        HeldOpenElsewhere holder(first.localPath);
        ASSERT_TRUE(holder.Opened());
        second = Download(Cloud(1, "v2", 4), "v2");
        EXPECT_NE(fs::path(second.localPath).parent_path(),
                  fs::path(first.localPath).parent_path());
        EXPECT_EQ(ReadFile(first.localPath), "v1");
        EXPECT_EQ(ws_.FindLocalCopy(1)->localPath, second.localPath);
        std::int32_t inCloud = 1;
        CloudFileInfo marked;
        ASSERT_TRUE(workspace::ReadLocalState(fs::path(first.localPath).parent_path(), &marked,
                                              &inCloud, nullptr));
        EXPECT_EQ(inCloud, 0);
    }
    // Released and unchanged: the next scan removes it and keeps the new copy.
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    EXPECT_FALSE(fs::exists(first.localPath));
    EXPECT_EQ(ws_.FindLocalCopy(1)->localPath, second.localPath);
    EXPECT_TRUE(ConflictFiles().empty());
}

TEST_F(SyncStepsTest, SameContentIsTakenFromABaseCopyThatStillHoldsIt) {
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    const CloudFileInfo one = Download(Cloud(1, "shared"), "shared");
    CloudWorkspace::DownloadPlan plan;
    ASSERT_TRUE(ws_.PrepareDownload(Cloud(2, "shared", 1, "copy.dwg"), plan));
    EXPECT_TRUE(plan.reuse);
    EXPECT_EQ(ReadFile(plan.target), "shared");
    EXPECT_EQ(plan.target.filename(), "copy.dwg");

    // A base copy changed behind our back is not trusted.
    Put(*workspace::BaseCopyPath(one.localPath), "tampered");
    CloudWorkspace::DownloadPlan again;
    ASSERT_TRUE(ws_.PrepareDownload(Cloud(3, "shared", 1, "third.dwg"), again));
    EXPECT_FALSE(again.reuse);
    EXPECT_FALSE(fs::exists(again.target));
}

TEST_F(SyncStepsTest, ServiceNamesNameOnlyFilesInTheNewStampFolder) {
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    for (const std::string name : {"../../evil.dwg", "a/b.dwg", "..\\x.dwg"}) {
        CloudWorkspace::DownloadPlan plan;
        ASSERT_TRUE(ws_.PrepareDownload(Cloud(1, "x", 1, name), plan)) << name;
        EXPECT_EQ(plan.target.parent_path().parent_path(), User()) << name;
        EXPECT_TRUE(workspace::IsValidStampName(plan.target.parent_path().filename().string()));
    }
    for (const std::string name : {"", ".", ".."}) {
        CloudWorkspace::DownloadPlan plan;
        EXPECT_FALSE(ws_.PrepareDownload(Cloud(1, "x", 1, name), plan)) << name;
    }
}

TEST_F(SyncStepsTest, ServiceNamesNeverTakeTheNameOfOurOwnFiles) {
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    std::int32_t id = 1;
    for (const std::string name : {"file.cfg", "file.cfg.dwg", "file.cfg.tmp-AbCdEf"}) {
        const CloudFileInfo done =
            Download(Cloud(id, "content " + name, 1, name), "content " + name);
        const fs::path folder = fs::path(done.localPath).parent_path();
        EXPECT_EQ(ReadFile(done.localPath), "content " + name) << name;
        // The state file is still the record of the copy, and a new scan finds it.
        CloudFileInfo record;
        std::int32_t inCloud = 0;
        EXPECT_TRUE(workspace::ReadLocalState(folder, &record, &inCloud, nullptr)) << name;
        EXPECT_EQ(record.id, id) << name;
        ++id;
    }
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    EXPECT_EQ(ws_.LocalCopyCount(), 3U);
}

TEST_F(SyncStepsTest, PreparationsNeedAUserFolder) {
    CloudWorkspace::DownloadPlan plan;
    EXPECT_FALSE(ws_.PrepareDownload(Cloud(1, "x"), plan));
    fs::path copy;
    CloudFileInfo record;
    record.localPath = (temp_.Path() / "x.dwg").string();
    EXPECT_FALSE(ws_.PrepareUploadCopy(record, copy));
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    record.localPath.clear();
    EXPECT_FALSE(ws_.PrepareUploadCopy(record, copy));
    // A source that cannot be copied still prepares: the upload fails in its task.
    record.localPath = (temp_.Path() / "missing.dwg").string();
    EXPECT_TRUE(ws_.PrepareUploadCopy(record, copy));
    EXPECT_TRUE(copy.empty());
}

// What landed before deleted edits; each of these lost the user's bytes.
TEST_F(SyncStepsTest, ScansAndForgettingSetEditsAside) {
    const fs::path user = User();
    // Marked gone from the cloud, then edited.
    const fs::path gone = WriteCopy(user, {.stamp = Stamp(kBase, 1), .id = 1, .inCloud = 0});
    Put(gone, "edited after the cloud delete");
    // The older of two copies of one file, edited.
    WriteCopy(user, {.stamp = Stamp(kBase, 3), .id = 2, .content = "new"});
    const fs::path loser =
        WriteCopy(user, {.stamp = Stamp(kBase - kHour, 2), .id = 2, .content = "old"});
    Put(loser, "edited older copy");
    // A copy whose file is missing, in a folder where the user keeps a note.
    WriteCopy(user, {.stamp = Stamp(kBase, 4), .id = 3, .withFile = false});
    Put(user / Stamp(kBase, 4) / "notes.txt", "mine");
    // A copy the user edits and then deletes in the cloud.
    const fs::path forgotten = WriteCopy(user, {.stamp = Stamp(kBase, 5), .id = 4});

    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    EXPECT_TRUE(AnyConflictHolds("edited after the cloud delete"));
    EXPECT_TRUE(AnyConflictHolds("edited older copy"));
    EXPECT_EQ(ReadFile(user / Stamp(kBase, 4) / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(user / Stamp(kBase, 4) / "file.cfg"));
    EXPECT_EQ(ws_.ConflictCount(), 2U);

    Put(forgotten, "edited, then deleted in the cloud");
    EXPECT_TRUE(ws_.ForgetLocalCopy(4));
    EXPECT_FALSE(fs::exists(forgotten));
    EXPECT_TRUE(AnyConflictHolds("edited, then deleted in the cloud"));

    // The conflict copies survive the next sign-in.
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    EXPECT_EQ(ws_.ConflictCount(), 3U);
}

TEST_F(SyncStepsTest, RenameThatCannotBeRecordedDoesNotHappen) {
    const fs::path copy = WriteCopy(User(), {.stamp = Stamp(kBase), .id = 1});
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    // "file.cfg" cannot be replaced: a folder with something in it stands in its place.
    const fs::path state = copy.parent_path() / "file.cfg";
    fs::remove(state);
    Put(state / "blocker", "x");
    CloudFileInfo caller;
    EXPECT_FALSE(ws_.RenameLocalCopy(1, "renamed.dwg", &caller));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(copy.parent_path() / "renamed.dwg"));
    EXPECT_EQ(ws_.FindLocalCopy(1)->localPath, copy.string());
    EXPECT_TRUE(caller.localPath.empty());
}

}  // namespace
}  // namespace tolva
