// The workspace object: rebuilding the tables from disk, what the scans delete and never delete,
// the state of a file, forgetting and renaming copies, conflict copies and their names, and the
// lock shared with the worker.
#include "workspace/cloud_workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.h"
#include "identity/md5.h"
#include "manual_clock.h"
#include "temp_dir.h"
#include "tolva/platform/resources.h"
#include "wait.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"
#include "workspace_fixture.h"

namespace tolva {
namespace {

using namespace workspace_testing;  // NOLINT(google-build-using-namespace)

// Each case names a stamp folder, whether the scan should leave it on disk, and whether its copy
// ends up in the table. The scan deletes a stamp folder whose record is missing, unreadable or
// marked inCloud 0, or whose copy is gone. It keeps a folder that also holds a file of the user's.
// It leaves alone entirely a name that fails as a stamp (month 13), while the negative tick still
// passes as a stamp.
TEST_F(CloudWorkspaceTest, ScanKeepsValidCopiesAndClearsOutTheRest) {
    const fs::path user = User();
    fs::create_directories(user);
    struct Case {
        const char* what;
        std::string stamp;
        std::int32_t id;
        bool folderKept;
        bool recorded;
    };
    std::vector<Case> cases = {
        {"valid copy", Stamp(kBase, 1), 1, true, true},
        {"missing file.cfg", Stamp(kBase, 2), 2, false, false},
        {"unreadable file.cfg", Stamp(kBase, 3), 3, false, false},
        {"unreadable file.cfg beside a user file", Stamp(kBase, 4), 4, true, false},
        {"inCloud 0", Stamp(kBase, 5), 5, false, false},
        {"file missing", Stamp(kBase, 6), 6, false, false},
        {"negative tick", "f-2023-11-14T10-00-00--5", 7, true, true},
        {"month 13", "f-2019-13-01T00-00-00-1", 8, true, false},
        {"inCloud 0, file already gone", Stamp(kBase, 9), 9, false, false},
    };
    // Lays out the nine folders in case order. Cases 1 to 3 get no usable record, and case 3 also
    // gets a file of the user's.
    WriteCopy(user, {.stamp = cases[0].stamp, .id = 1});
    fs::create_directories(user / cases[1].stamp);
    Put(user / cases[2].stamp / "file.cfg", "junk");
    Put(user / cases[3].stamp / "file.cfg", "junk");
    Put(user / cases[3].stamp / "notes.txt", "mine");
    WriteCopy(user, {.stamp = cases[4].stamp, .id = 5, .inCloud = 0});
    WriteCopy(user, {.stamp = cases[5].stamp, .id = 6, .withFile = false});
    WriteCopy(user, {.stamp = cases[6].stamp, .id = 7});
    WriteCopy(user, {.stamp = cases[7].stamp, .id = 8, .inCloud = 0});
    WriteCopy(user, {.stamp = cases[8].stamp, .id = 9, .inCloud = 0, .withFile = false});

    // Opening rebuilds the table from the folders under the user's root and makes the img folder.
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    EXPECT_EQ(ws_.UserFolder(), user);
    EXPECT_TRUE(fs::is_directory(user / "img"));
    EXPECT_FALSE(fs::exists(user / "conflict"));  // made only when a conflict copy is written
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(user / c.stamp), c.folderKept) << c.what;
        EXPECT_EQ(ws_.FindLocalCopy(c.id).has_value(), c.recorded) << c.what;
    }
    // Of the nine, only the valid copy and the negative-tick copy are recorded.
    EXPECT_EQ(ws_.LocalCopyCount(), 2U);
    EXPECT_EQ(ws_.FindLocalCopy(1)->localPath, (user / cases[0].stamp / "plan.dwg").string());
    // The month-13 folder is marked inCloud 0, yet it is no stamp folder, so its copy stays.
    EXPECT_TRUE(fs::exists(user / cases[7].stamp / "plan.dwg"));
    EXPECT_EQ(ReadFile(user / cases[3].stamp / "notes.txt"), "mine");
}

// The scans look into real stamp folders only: a link named like one, or a file, is neither read
// nor removed, nor is anything it leads to.
TEST_F(CloudWorkspaceTest, ScanLooksOnlyIntoRealStampFolders) {
    const fs::path user = User();
    const fs::path outside = temp_.Path() / "outside";
    // elsewhere is the copy file inside a stamp folder outside the user's root; the links below
    // lead to it or to an empty folder.
    const fs::path elsewhere = WriteCopy(outside, {.stamp = Stamp(kBase, 1), .id = 1});
    fs::create_directories(outside / "empty");
    fs::create_directories(user);
    struct Case {
        const char* what;
        std::string stamp;
        std::function<void(const fs::path& entry)> make;
    };
    const std::vector<Case> cases = {
        {"link to a stamp folder with a copy", Stamp(kBase, 2),
         [&](const fs::path& entry) {
             fs::create_directory_symlink(elsewhere.parent_path(), entry);
         }},
        {"link to an empty folder", Stamp(kBase, 3),
         [&](const fs::path& entry) { fs::create_directory_symlink(outside / "empty", entry); }},
        {"a file", Stamp(kBase, 4), [](const fs::path& entry) { Put(entry, "mine"); }},
    };
    for (const auto& c : cases) {
        c.make(user / c.stamp);
    }
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    EXPECT_EQ(ws_.LocalCopyCount(), 0U);
    for (const auto& c : cases) {
        // symlink_status looks at the entry itself, so a link counts as present whatever its
        // target is.
        EXPECT_TRUE(fs::exists(fs::symlink_status(user / c.stamp))) << c.what;
    }
    // Neither the linked copy, nor its record, nor the empty target is touched.
    EXPECT_EQ(ReadFile(elsewhere), "drawing");
    EXPECT_TRUE(fs::exists(elsewhere.parent_path() / "file.cfg"));
    EXPECT_TRUE(fs::is_directory(outside / "empty"));
    EXPECT_EQ(ReadFile(user / cases[2].stamp), "mine");
}

// Two folders record id 1. The scan keeps the one stamped later and deletes the older, even though
// the older was written second.
TEST_F(CloudWorkspaceTest, DuplicateRecordsKeepTheLaterDownload) {
    const fs::path user = User();
    const std::string older = Stamp(kBase - kHour);
    const std::string later = Stamp(kBase);
    WriteCopy(user, {.stamp = later, .id = 1, .content = "new"});
    WriteCopy(user, {.stamp = older, .id = 1, .content = "old"});
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    EXPECT_FALSE(fs::exists(user / older));
    EXPECT_EQ(ws_.FindLocalCopy(1)->localPath, (user / later / "plan.dwg").string());

    // Equal times: whichever was found first stays, the other folder goes.
    WriteCopy(user, {.stamp = Stamp(kBase + kHour, 1), .id = 2});
    WriteCopy(user, {.stamp = Stamp(kBase + kHour, 2), .id = 2});
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    // The kept folder is read from the table, so the test follows whichever one the scan chose.
    const fs::path kept = fs::path(ws_.FindLocalCopy(2)->localPath).parent_path();
    EXPECT_TRUE(fs::exists(kept));
    // Summing the two bools checks that exactly one of the pair survived.
    EXPECT_EQ(
        fs::exists(user / Stamp(kBase + kHour, 1)) + fs::exists(user / Stamp(kBase + kHour, 2)), 1);
}

// Each record names a file outside the user's root. The scan may delete or keep things only inside
// the record's own folder, never the named file or its base copy "plan".
TEST_F(CloudWorkspaceTest, StateFilePointingElsewhereNeverReachesOutside) {
    const fs::path user = User();
    const fs::path outside = temp_.Path() / "elsewhere";
    const fs::path outsideFile = temp_.Write("elsewhere/plan.dwg", "someone else's");
    temp_.Write("elsewhere/plan", "someone else's base");
    struct Case {
        const char* what;
        CopyLayout layout;
        bool recorded;
    };
    // The old base copy case is thirty days old, so its base copy is due to expire, and it is also
    // the earlier duplicate of id 3. Both clean-ups must act on its own folder, not on elsewhere.
    const std::vector<Case> cases = {
        {"marked gone", {.stamp = Stamp(kBase, 1), .id = 1, .inCloud = 0}, false},
        {"copy missing", {.stamp = Stamp(kBase, 2), .id = 2, .withFile = false}, false},
        {"old base copy", {.stamp = Stamp(kBase - 30 * kDay, 3), .id = 3}, true},
        {"later duplicate", {.stamp = Stamp(kBase, 4), .id = 3}, true},
        {"dot-dot name", {.stamp = Stamp(kBase, 5), .id = 5, .recordedPath = "/x/.."}, false},
    };
    // Taken by value so that a case without a recordedPath can be given the outside file here.
    for (auto c : cases) {
        if (!c.layout.recordedPath) {
            c.layout.recordedPath = outsideFile.string();
        }
        WriteCopy(user, c.layout);
    }
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));

    // The outside copy and its base copy keep their text, even though this scan deleted and
    // expired records that point at them.
    EXPECT_EQ(ReadFile(outsideFile), "someone else's");
    EXPECT_EQ(ReadFile(outside / "plan"), "someone else's base");
    for (const auto& c : cases) {
        EXPECT_EQ(ws_.FindLocalCopy(c.layout.id).has_value(), c.recorded) << c.what;
    }
    // The record describes the copy beside it.
    EXPECT_EQ(ws_.FindLocalCopy(3)->localPath, (user / Stamp(kBase, 4) / "plan.dwg").string());
    // A name that cannot be a file of the folder is unusable; the folder holds the user's file.
    EXPECT_TRUE(fs::exists(user / Stamp(kBase, 5) / "plan.dwg"));

    // Forgetting and renaming work on the rebased path only.
    EXPECT_TRUE(ws_.ForgetLocalCopy(3));
    // Forgetting id 3 acted inside the user's root; the named file and its folder stay.
    EXPECT_EQ(ReadFile(outsideFile), "someone else's");
    EXPECT_TRUE(fs::exists(outside));
}

// The recorded path uses backslashes and another machine's folder, yet it still resolves to
// plan.dwg in the folder that holds the record.
TEST_F(CloudWorkspaceTest, RecordWrittenOnWindowsNamesTheCopyBesideIt) {
    const fs::path user = User();
    const std::string stamp = Stamp(kBase);
    WriteCopy(user, {.stamp = stamp,
                     .recordedPath = "C:\\Users\\a\\Documents\\TolvaArchCloudService\\x\\" + stamp +
                                     "\\plan.dwg"});
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    EXPECT_EQ(ws_.FindLocalCopy(1)->localPath, (user / stamp / "plan.dwg").string());
}

// The base copy "plan" sits beside plan.dwg. At 14 days and 23 hours after the stamp it stays; at
// 15 days the scan deletes it, while the copy and its record stay.
TEST_F(CloudWorkspaceTest, BaseCopiesExpireAfterFourteenWholeDays) {
    const fs::path user = User();
    const std::string stamp = Stamp(kBase);
    const fs::path copy = WriteCopy(user, {.stamp = stamp});
    // README has no extension, so its base copy name would equal the copy's own name.
    const fs::path readme = WriteCopy(user, {.stamp = Stamp(kBase, 2), .id = 2, .name = "README"});

    now_.SetSeconds(kBase + 14 * kDay + 23 * kHour);
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    EXPECT_TRUE(fs::exists(user / stamp / "plan"));

    now_.SetSeconds(kBase + 15 * kDay);
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    EXPECT_FALSE(fs::exists(user / stamp / "plan"));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(user / stamp / "file.cfg"));
    // A name without extension keeps no base copy: the copy itself is never taken for one.
    EXPECT_EQ(ReadFile(readme), "drawing");
    EXPECT_TRUE(ws_.FindLocalCopy(2).has_value());
}

TEST_F(CloudWorkspaceTest, ConflictCopiesAreListedAndNamedAfterTheRecordedOnes) {
    // Installs a resource module that supplies the conflict label. The previous module is saved
    // and restored at the end, because the setting is process-wide.
    const platform::ResourceModule module{
        "tolva", {{workspace::kConflictLabelStringId, "冲突"}}, ""};
    const auto* previous = platform::SetCurrentResourceModule(&module);
    const fs::path conflict = User() / "conflict";
    const std::string first = Stamp(kBase, 1);
    const std::string second = Stamp(kBase, 2);
    // plan_冲突1 is written before plan_冲突, so the listing order below cannot come from the order of
    // writing.
    WriteCopy(conflict, {.stamp = second,
                         .id = 4,
                         .name = "plan_冲突1.dwg",
                         .syncState = kSyncConflicted,
                         .withBase = false});
    WriteCopy(conflict, {.stamp = first,
                         .id = 4,
                         .name = "plan_冲突.dwg",
                         .syncState = kSyncConflicted,
                         .withBase = false});
    const std::string gone = Stamp(kBase, 3);
    WriteCopy(conflict, {.stamp = gone, .id = 5, .inCloud = 0, .withBase = false});
    const std::string unreadable = Stamp(kBase, 4);
    Put(conflict / unreadable / "file.cfg", "junk");

    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    // A conflict name adds _ and the label before the extension, then a number past those already
    // recorded. With plan_冲突 and plan_冲突1 taken, plan.dwg gets 2. The comparison ignores case, so
    // PLAN.dwg also gets 2. A name with no conflicts gets no number.
    EXPECT_EQ(ws_.MakeConflictName("plan.dwg"), "plan_冲突2.dwg");
    EXPECT_EQ(ws_.MakeConflictName("PLAN.dwg"), "PLAN_冲突2.dwg");
    EXPECT_EQ(ws_.MakeConflictName("site.dwg"), "site_冲突.dwg");
    // In the conflict folder, a copy marked gone is deleted, while a folder with an unreadable
    // record is kept.
    EXPECT_FALSE(fs::exists(conflict / gone));
    EXPECT_TRUE(fs::exists(conflict / unreadable / "file.cfg"));

    CloudItemList list;
    // The list already holds one item and listing appends after it. So three means two conflicted
    // copies, with first before second.
    list.push_back(std::make_unique<CloudFileInfo>());
    ws_.ListConflictCopies(list);
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[1]->name, "plan_冲突.dwg");
    EXPECT_EQ(list[2]->name, "plan_冲突1.dwg");
    EXPECT_EQ(list[2]->localPath, (conflict / second / "plan_冲突1.dwg").string());
    EXPECT_EQ(list[2]->syncState, kSyncConflicted);
    // The caller's copies are its own.
    list[1]->name = "changed";
    CloudItemList again;
    ws_.ListConflictCopies(again);
    EXPECT_EQ(again[0]->name, "plan_冲突.dwg");

    platform::SetCurrentResourceModule(nullptr);
    // With no module set, the label falls back to "conflicted".
    EXPECT_EQ(ws_.MakeConflictName("plan.dwg"), "plan_conflicted.dwg");
    platform::SetCurrentResourceModule(previous);
}

TEST_F(CloudWorkspaceTest, StateComesFromContentAndCounter) {
    const fs::path user = User();
    // The record holds the digest of "abc" and counter 5. Each case below sets the copy's bytes
    // and the cloud counter, then reads the state.
    const fs::path copy = WriteCopy(user, {.stamp = Stamp(kBase), .content = "abc", .mcounter = 5});
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    struct Case {
        const char* what;
        std::int32_t id;
        std::int32_t mcounter;
        std::optional<std::string> content;  // nullopt: remove the copy
        std::int32_t state;
    };
    // The state comes from two checks: whether the copy's digest still matches the recorded one,
    // and whether the cloud counter still matches the recorded one. An id with no record is
    // unsynchronized, and a copy removed by hand counts as synchronized.
    const std::vector<Case> cases = {
        {"never downloaded", 2, 5, "abc", kSyncUnsynchronized},
        {"unchanged", 1, 5, "abc", kSyncSynchronized},
        {"cloud changed", 1, 6, "abc", kSyncCloudChanged},
        {"local changed", 1, 5, "abd", kSyncLocalChanged},
        {"both changed", 1, 6, "abd", kSyncConflicted},
        {"copy deleted by hand", 1, 5, std::nullopt, kSyncSynchronized},
    };
    for (const auto& c : cases) {
        if (c.content) {
            std::ofstream(copy, std::ios::binary) << *c.content;
        } else {
            fs::remove(copy);
        }
        CloudFileInfo cloud;
        cloud.id = c.id;
        cloud.mcounter = c.mcounter;
        // The cloud's own digest plays no part; only the recorded digest and the copy's bytes are
        // compared.
        cloud.fileMD5 = "ignored";
        ASSERT_TRUE(ws_.UpdateSyncState(&cloud));
        EXPECT_EQ(cloud.syncState, c.state) << c.what;
    }
    // A copy that cannot be read has no digest and counts as changed.
    fs::create_directory(copy);
    CloudFileInfo cloud;
    cloud.id = 1;
    cloud.mcounter = 5;
    EXPECT_EQ(ws_.ComputeState(cloud), kSyncLocalChanged);
    // A null record is refused.
    EXPECT_FALSE(ws_.UpdateSyncState(nullptr));
}

// Signing in again does not read the user's unchanged copies again; another user's sign-in
// forgets their digests.
TEST_F(CloudWorkspaceTest, SigningInAgainKeepsTheDigestsOfTheUsersCopies) {
    const fs::path copy =
        WriteCopy(User(), {.stamp = Stamp(kBase), .content = "abc", .mcounter = 5});
    // A modification time long past; the change time that sets becomes old enough meanwhile.
    timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    CloudFileInfo cloud;
    cloud.id = 1;
    cloud.mcounter = 5;
    // Waits until a state check hashes nothing new, which means the copy's digest is now kept
    // between checks.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            const std::uint64_t before = ws_.Digests().FilesHashed();
            return ws_.ComputeState(cloud) == kSyncSynchronized &&
                   ws_.Digests().FilesHashed() == before;
        },
        "the copy's digest is kept"));
    const std::uint64_t hashed = ws_.Digests().FilesHashed();
    struct Step {
        const char* what;
        std::function<void()> signIn;
        std::uint64_t readAgain;
    };
    // readAgain is how many files each sign-in causes to be hashed again: none for the same user,
    // even after ClearWorkspace, and one when another user signed in between.
    const std::vector<Step> steps = {
        {"signing in again", [&] { ASSERT_TRUE(ws_.OpenUserWorkspace(7)); }, 0},
        {"after signing out",
         [&] {
             ws_.ClearWorkspace();
             ASSERT_TRUE(ws_.OpenUserWorkspace(7));
         },
         0},
        {"after another user",
         [&] {
             ASSERT_TRUE(ws_.OpenUserWorkspace(8));
             ASSERT_TRUE(ws_.OpenUserWorkspace(7));
         },
         1},
    };
    std::uint64_t expected = hashed;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.signIn();
        EXPECT_EQ(ws_.ComputeState(cloud), kSyncSynchronized);
        expected += step.readAgain;
        EXPECT_EQ(ws_.Digests().FilesHashed(), expected);
    }
    // A kept digest is still checked against the file.
    std::ofstream(copy, std::ios::binary) << "abd";
    // The rewritten bytes no longer match the kept digest.
    EXPECT_EQ(ws_.ComputeState(cloud), kSyncLocalChanged);
}

TEST_F(CloudWorkspaceTest, RecordedDigestComparesIgnoringCase) {
    const fs::path user = User();
    const std::string stamp = Stamp(kBase);
    WriteCopy(user, {.stamp = stamp, .content = "abc", .mcounter = 5});
    CloudFileInfo upper;
    std::int32_t inCloud = 0;
    ASSERT_TRUE(workspace::ReadLocalState(user / stamp, &upper, &inCloud, nullptr));
    for (char& c : upper.fileMD5) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The recorded hex digest is now uppercase, and the state below still comes out synchronized,
    // so the comparison ignores case.
    ASSERT_TRUE(workspace::WriteLocalState(user / stamp, &upper, 1, nullptr));
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    CloudFileInfo cloud;
    cloud.id = 1;
    cloud.mcounter = 5;
    EXPECT_EQ(ws_.ComputeState(cloud), kSyncSynchronized);
}

TEST_F(CloudWorkspaceTest, ForgettingDeletesTheCopyUnlessAnotherProgramHoldsIt) {
    const fs::path user = User();
    const fs::path free = WriteCopy(user, {.stamp = Stamp(kBase, 1), .id = 1});
    // free is never held; held is kept open by a HeldOpenElsewhere while its block lasts.
    const fs::path held = WriteCopy(user, {.stamp = Stamp(kBase, 2), .id = 2});
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));

    EXPECT_TRUE(ws_.ForgetLocalCopy(1));
    EXPECT_FALSE(fs::exists(free.parent_path()));
    EXPECT_FALSE(ws_.FindLocalCopy(1).has_value());
    // A second forget finds no record and fails.
    EXPECT_FALSE(ws_.ForgetLocalCopy(1));

    {
        HeldOpenElsewhere holder(held);
        ASSERT_TRUE(holder.Opened());
        // A held copy is not deleted and the forget fails. Yet the record leaves the table, and
        // the record on disk is rewritten with inCloud 0, so a later scan can take the folder.
        EXPECT_FALSE(ws_.ForgetLocalCopy(2));
        EXPECT_EQ(ReadFile(held), "drawing");
        EXPECT_FALSE(ws_.FindLocalCopy(2).has_value());
        CloudFileInfo record;
        std::int32_t inCloud = 1;
        ASSERT_TRUE(workspace::ReadLocalState(held.parent_path(), &record, &inCloud, nullptr));
        EXPECT_EQ(inCloud, 0);
        EXPECT_EQ(record.id, 2);

        // Still held at the next sign-in: it stays.
        ASSERT_TRUE(ws_.OpenUserWorkspace(7));
        EXPECT_TRUE(fs::exists(held));
    }
    // With the holder gone, the scan deletes the inCloud 0 folder, and no copies remain.
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    EXPECT_FALSE(fs::exists(held.parent_path()));
    EXPECT_EQ(ws_.LocalCopyCount(), 0U);
}

TEST_F(CloudWorkspaceTest, RenameMovesCopyAndBaseCopyAndRewritesTheRecord) {
    const fs::path user = User();
    const std::string stamp = Stamp(kBase);
    const fs::path folder = user / stamp;
    WriteCopy(user, {.stamp = stamp});
    std::ofstream(folder / "notes.txt") << "mine";
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));

    // Names that would leave the folder or cover another of its files are refused, unchanged.
    for (const std::string name :
         {"", "../plan2.dwg", "sub/plan2.dwg", "..", "file.cfg", "notes.txt", "a\\b.dwg"}) {
        EXPECT_FALSE(ws_.RenameLocalCopy(1, name, nullptr)) << name;
    }
    EXPECT_EQ(ReadFile(folder / "notes.txt"), "mine");
    EXPECT_EQ(ReadFile(folder / "plan.dwg"), "drawing");
    EXPECT_FALSE(ws_.RenameLocalCopy(99, "x.dwg", nullptr));

    CloudFileInfo caller;
    caller.id = 1;
    // A successful rename fills the caller's record, moves the copy and its base copy "plan" to
    // "site", and rewrites the stored record with inCloud still 1.
    ASSERT_TRUE(ws_.RenameLocalCopy(1, "site.dwg", &caller));
    EXPECT_EQ(caller.name, "site.dwg");
    EXPECT_EQ(caller.localPath, (folder / "site.dwg").string());
    EXPECT_FALSE(fs::exists(folder / "plan.dwg"));
    EXPECT_FALSE(fs::exists(folder / "plan"));
    EXPECT_EQ(ReadFile(folder / "site"), "drawing");
    CloudFileInfo stored;
    std::int32_t inCloud = 0;
    ASSERT_TRUE(workspace::ReadLocalState(folder, &stored, &inCloud, nullptr));
    EXPECT_EQ(stored.name, "site.dwg");
    EXPECT_EQ(stored.localPath, (folder / "site.dwg").string());
    EXPECT_EQ(inCloud, 1);
    EXPECT_EQ(ws_.FindLocalCopy(1)->localPath, (folder / "site.dwg").string());

    // Onto its own base copy's name: the name keeps no base copy.
    ASSERT_TRUE(ws_.RenameLocalCopy(1, "site", nullptr));
    EXPECT_EQ(ReadFile(folder / "site"), "drawing");
    EXPECT_FALSE(fs::exists(folder / "site.dwg"));

    // A held copy cannot be renamed and stays where it is.
    HeldOpenElsewhere holder(folder / "site");
    ASSERT_TRUE(holder.Opened());
    EXPECT_FALSE(ws_.RenameLocalCopy(1, "other.dwg", nullptr));
    EXPECT_TRUE(fs::exists(folder / "site"));
}

TEST_F(CloudWorkspaceTest, ForgettingAConflictCopy) {
    const fs::path conflict = User() / "conflict";
    const fs::path kept = WriteCopy(conflict, {.stamp = Stamp(kBase, 1), .name = "a_x.dwg"});
    const fs::path held = WriteCopy(conflict, {.stamp = Stamp(kBase, 2), .name = "b_x.dwg"});
    const fs::path gone = WriteCopy(conflict, {.stamp = Stamp(kBase, 3), .name = "c_x.dwg"});
    // Before any sign-in there is no conflict table, so forgetting fails.
    EXPECT_FALSE(ws_.ForgetConflictCopy(kept));  // nobody signed in
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    ASSERT_EQ(ws_.ConflictCount(), 3U);

    // Another file of the recorded folder does not stand for the copy.
    EXPECT_FALSE(ws_.ForgetConflictCopy(kept.parent_path() / "file.cfg"));
    EXPECT_FALSE(ws_.ForgetConflictCopy(temp_.Path() / "nowhere" / "a_x.dwg"));
    EXPECT_TRUE(fs::exists(kept));

    EXPECT_TRUE(ws_.ForgetConflictCopy(kept));
    EXPECT_FALSE(fs::exists(kept.parent_path()));
    {
        HeldOpenElsewhere holder(held);
        ASSERT_TRUE(holder.Opened());
        // A held copy is not deleted, and the forget reports failure.
        EXPECT_FALSE(ws_.ForgetConflictCopy(held));
        EXPECT_TRUE(fs::exists(held));
    }
    // Deleted by hand: the record goes, and the next scan takes the folder.
    fs::remove(gone);
    // The copy is already gone, so the forget reports false but still drops the record. The count
    // of zero shows that all three records have left the table.
    EXPECT_FALSE(ws_.ForgetConflictCopy(gone));
    EXPECT_EQ(ws_.ConflictCount(), 0U);

    // The next scan deletes the folders of the held copy and of the one deleted by hand.
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    EXPECT_EQ(ws_.ConflictCount(), 0U);
    EXPECT_FALSE(fs::exists(held.parent_path()));
    EXPECT_FALSE(fs::exists(gone.parent_path()));
}

TEST_F(CloudWorkspaceTest, EachUserHasAFolderOfTheirOwn) {
    WriteCopy(User(1), {.stamp = Stamp(kBase)});
    ASSERT_TRUE(ws_.OpenUserWorkspace(1));
    EXPECT_EQ(ws_.LocalCopyCount(), 1U);
    // Switching user replaces the table. User 2 sees none of user 1's copies, so id 1 neither
    // resolves nor counts as downloaded.
    ASSERT_TRUE(ws_.OpenUserWorkspace(2));
    EXPECT_EQ(ws_.UserFolder(), User(2));
    EXPECT_NE(User(1), User(2));
    EXPECT_EQ(ws_.LocalCopyCount(), 0U);
    CloudFileInfo record;
    record.id = 1;
    EXPECT_FALSE(ws_.ResolveLocalPath(record));
    EXPECT_EQ(ws_.ComputeState(record), kSyncUnsynchronized);

    ASSERT_TRUE(ws_.OpenUserWorkspace(1));
    EXPECT_TRUE(ws_.ResolveLocalPath(record));
    EXPECT_EQ(record.localPath, (User(1) / Stamp(kBase) / "plan.dwg").string());
    fs::path images;
    EXPECT_TRUE(ws_.GetImageFolder(images));
    EXPECT_EQ(images, User(1) / "img");

    // ClearWorkspace forgets the folder and the table but leaves the files on disk.
    ws_.ClearWorkspace();
    EXPECT_TRUE(ws_.UserFolder().empty());
    EXPECT_EQ(ws_.LocalCopyCount(), 0U);
    EXPECT_FALSE(ws_.GetImageFolder(images));
    EXPECT_TRUE(fs::exists(User(1) / Stamp(kBase) / "plan.dwg"));
}

TEST_F(CloudWorkspaceTest, NoUserFolderWhenTheRootCannotBeMade) {
    // A plain file blocks the documents folder. Opening still succeeds, but with no user folder,
    // so requests for the image and conflict folders fail.
    temp_.Write("blocker", "a file where the documents folder would be");
    workspace::SetDocumentsFolderOverride(temp_.Path() / "blocker" / "docs");
    EXPECT_TRUE(ws_.OpenUserWorkspace(7));
    EXPECT_TRUE(ws_.UserFolder().empty());
    fs::path folder;
    EXPECT_FALSE(ws_.GetImageFolder(folder));
    EXPECT_FALSE(ws_.MakeConflictFolder(folder));
}

TEST_F(CloudWorkspaceTest, WorkerStateUpdatesOverlapSignInAndForgetting) {
    const fs::path user = User();
    for (std::int32_t id = 1; id <= 20; ++id) {
        WriteCopy(user, {.stamp = Stamp(kBase, id), .id = id});
    }
    ASSERT_TRUE(ws_.OpenUserWorkspace(7));
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // The worker cycles ids 1 to 20; id % 20 + 1 wraps 20 back to 1. It updates states and
    // resolves paths, and ignores the results because ids may be forgotten under it.
    std::thread worker([&] {
        for (std::int32_t id = 1; !stop.load(); id = id % 20 + 1) {
            CloudFileInfo record;
            record.id = id;
            record.mcounter = 3;
            static_cast<void>(ws_.UpdateSyncState(&record));
            static_cast<void>(ws_.ResolveLocalPath(record));
            rounds.fetch_add(1);
        }
    });
    for (std::int32_t id = 1; id <= 20; ++id) {
        // Waits for at least one more worker round before each step, so every step overlaps the
        // worker.
        const int seen = rounds.load();
        while (rounds.load() == seen) {
            std::this_thread::yield();
        }
        // Even ids are forgotten and odd steps rescan, so the ten odd ids remain at the end.
        if (id % 2 == 0) {
            static_cast<void>(ws_.ForgetLocalCopy(id));
        } else {
            ASSERT_TRUE(ws_.OpenUserWorkspace(7));
        }
    }
    stop = true;
    worker.join();
    EXPECT_EQ(ws_.LocalCopyCount(), 10U);
}

}  // namespace
}  // namespace tolva
