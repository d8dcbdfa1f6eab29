// Synchronising files through the cloud manager against the stand-in service: the states, what a
// sync does in each, conflict copies, downloads to a chosen folder, and the user's bytes kept
// through every failure.
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tolva/platform/resources.h>

#include "bytes.h"
#include "held_open.h"
#include "models/envelope.h"
#include "sync/transfer_tasks.h"
#include "sync_fixture.h"
#include "workspace/layout.h"

namespace tolva::sync_testing {
namespace {

using testing_support::ReadFile;

// Truncates and writes in binary, so the file holds exactly `content`; the temporary stream closes
// at the end of the statement, so the bytes are on disk before the next read or state check.
void Write(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Each test starts from the floor-plan record and its cloud bytes as they were at setup, with the
// request log emptied so that only the test's own requests are counted.
class SynchronizerTest : public SyncServiceTest {
protected:
    void SetUp() override {
        SyncServiceTest::SetUp();
        floorPlan_ = CloudFile({"图纸"}, "floor-plan.dwg");
        original_ = CloudContent(floorPlan_);
        // Cleared after the setup's lookups so that RequestsTo sees nothing the fixture itself
        // sent.
        ClearRequests();
    }

    // Synchronises here (no window); the copy's path.
    std::string SyncNow(const CloudFileInfo& file, std::int32_t expected = 1) {
        ServiceError error;
        EXPECT_EQ(mgr_.SyncFile(file, nullptr, nullptr, nullptr, &error), expected)
            << error.code << " " << error.message;
        // The path is read back from the workspace's record for the id, not from the call, so an
        // empty string means no copy is registered; tests that expect a copy assert it is
        // non-empty.
        const auto local = mgr_.Workspace().FindLocalCopy(file.id);
        return local ? local->localPath : std::string();
    }

    // The bytes of every file found under the user folder's "conflict" directory; an empty vector
    // means no edit was set aside.
    std::vector<std::string> ConflictContents() { return ContentsUnder(UserFolder() / "conflict"); }

    // Captured in SetUp; original_ is the baseline the copies are compared with after cloud edits.
    CloudFileInfo floorPlan_;
    std::string original_;
};

TEST_F(SynchronizerTest, StatesFollowTheCopyAndTheCloud) {
    // No copy exists yet, so the state is unsynchronised before any sync.
    EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncUnsynchronized);
    const std::string copy = SyncNow(floorPlan_);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(ReadFile(copy), original_);
    EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncSynchronized);

    std::string edited = original_;
    // Flipping the low bit of byte 100 keeps the length, so the change shows only in the content;
    // this needs the floor plan to be longer than 100 bytes.
    edited[100] = static_cast<char>(edited[100] ^ 1);
    Write(copy, edited);
    EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncLocalChanged);
    // Writing the original bytes back gives a newer modification time yet the state is
    // synchronised again, so the state follows the content.
    Write(copy, original_);
    EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncSynchronized);

    EditInCloud(floorPlan_, "cloud v2");
    EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncCloudChanged);
    // A local edit on top of the cloud edit means both sides differ from what was synchronised:
    // conflicted.
    Write(copy, edited);
    EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncConflicted);

    // The state of a listing's files comes with the listing.
    CloudItemList items;
    // With no task pointer the listing runs here and fills `items`, each file carrying its sync
    // state and local path.
    ASSERT_TRUE(mgr_.EnumerateFolder(FolderId({"图纸"}), items, nullptr, nullptr));
    for (const auto& item : items) {
        if (item->id == floorPlan_.id) {
            EXPECT_EQ(item->syncState, kSyncConflicted);
            EXPECT_EQ(item->localPath, copy);
        }
    }
}

TEST_F(SynchronizerTest, EachStateSyncsItsWay) {
    const std::string copy = SyncNow(floorPlan_);
    // Cleared after the first sync so that the checks below see only the second sync's requests.
    ClearRequests();
    EXPECT_EQ(SyncNow(floorPlan_), copy);  // synchronised: nothing sent but the record query
    EXPECT_TRUE(RequestsTo("/download.do").empty());
    EXPECT_TRUE(RequestsTo("/upload.do").empty());

    Write(copy, "local edit");
    // A local change is uploaded: the cloud takes the edit and the copy stays at the same path.
    EXPECT_EQ(SyncNow(floorPlan_), copy);  // uploaded; the copy keeps its folder
    EXPECT_EQ(CloudContent(floorPlan_), "local edit");
    EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncSynchronized);

    EditInCloud(floorPlan_, "from the other device");
    // A cloud change is downloaded over the copy in place; with no local edit nothing goes to the
    // conflict folder.
    EXPECT_EQ(SyncNow(floorPlan_), copy);
    EXPECT_EQ(ReadFile(copy), "from the other device");
    EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncSynchronized);
    EXPECT_TRUE(ConflictContents().empty());
}

TEST_F(SynchronizerTest, ConflictSetsTheEditAsideUnderConflictAndDownloadsIntoTheFirstFolder) {
    // The module maps the conflict label's string id to the text the conflict copy's name is built
    // from, giving the name checked below.
    const platform::ResourceModule module{
        "tolva", {{workspace::kConflictLabelStringId, "冲突"}}, ""};
    // The previous module is kept so that the last line can put it back for the other tests.
    const auto* previous = platform::SetCurrentResourceModule(&module);
    const std::string copy = SyncNow(floorPlan_);
    Write(copy, "my edit");
    EditInCloud(floorPlan_, "their edit");
    ASSERT_EQ(Refreshed(floorPlan_).syncState, kSyncConflicted);

    // The sync returns the same path, which now holds the cloud's version, while the user's edit
    // moves to a conflict copy.
    EXPECT_EQ(SyncNow(floorPlan_), copy);
    EXPECT_EQ(ReadFile(copy), "their edit");
    CloudItemList conflicts;
    mgr_.ListConflictCopies(conflicts);
    ASSERT_EQ(conflicts.size(), 1U);
    EXPECT_EQ(conflicts[0]->name, "floor-plan_冲突.dwg");
    EXPECT_EQ(conflicts[0]->syncState, kSyncConflicted);
    const fs::path conflictPath = conflicts[0]->localPath;
    // The conflict copy sits in a folder of its own one level below "conflict", hence the parent
    // of the parent.
    EXPECT_EQ(conflictPath.parent_path().parent_path(), UserFolder() / "conflict");
    EXPECT_EQ(ReadFile(conflictPath), "my edit");
    // The conflict copy's record stays conflicted while the floor plan itself is synchronised.
    EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncSynchronized);
    platform::SetCurrentResourceModule(previous);
}

TEST_F(SynchronizerTest, SameContentComesFromTheBaseCopyWithoutADownload) {
    // A second cloud file with the floor plan's content, uploaded from here (so it is local).
    const fs::path source = dir_.Path() / "copy-of-plan.dwg";
    Write(source, original_);
    ASSERT_TRUE(
        mgr_.UploadLocalFile(FolderId({"Documents"}), source.string(), "copy", nullptr, nullptr));
    const CloudFileInfo uploaded = CloudFile({"Documents"}, "copy-of-plan.dwg");
    EXPECT_EQ(Refreshed(uploaded).syncState, kSyncSynchronized);
    EXPECT_EQ(uploaded.descp, "copy");
    // Both records must share a digest, or there is no local content the download could reuse.
    ASSERT_EQ(uploaded.fileMD5, floorPlan_.fileMD5);
    ClearRequests();

    // Window collects the task messages; with its target the download is queued and reported, not
    // run here.
    Window window;
    std::int32_t id = -1;
    CloudFileInfo file = floorPlan_;
    ASSERT_TRUE(mgr_.DownloadToWorkspace(file, window.Target(), &id, nullptr));
    // The queued task's id is 0 here.
    EXPECT_EQ(id, 0);
    ASSERT_TRUE(window.WaitFinals(1));
    EXPECT_EQ(window.Events(kTaskMsgDownload),
              (std::vector<std::intptr_t>{kTaskStarted, kTaskSucceeded}));
    // No download request: the bytes came from the copy already in the workspace, and the floor
    // plan ends synchronised with its original content.
    EXPECT_TRUE(RequestsTo("/download.do").empty());
    EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncSynchronized);
    EXPECT_EQ(ReadFile(mgr_.Workspace().FindLocalCopy(floorPlan_.id)->localPath), original_);
}

TEST_F(SynchronizerTest, NoConflictCopyNoDownload) {
    const std::string copy = SyncNow(floorPlan_);
    Write(copy, "my edit");
    EditInCloud(floorPlan_, "their edit");
    const fs::path elsewhere = dir_.Path() / "elsewhere";
    fs::create_directories(elsewhere);
    // A directory link in place of the conflict folder, pointing out of the user folder; the sync
    // must not write through it.
    fs::create_directory_symlink(elsewhere, UserFolder() / "conflict");
    ClearRequests();

    ServiceError error;
    // Returns 0: the edit cannot be set aside, so the sync does nothing, leaving the copy, the
    // link's target and the state as they were.
    EXPECT_EQ(mgr_.SyncFile(floorPlan_, nullptr, nullptr, nullptr, &error), 0);
    EXPECT_EQ(ReadFile(copy), "my edit");
    EXPECT_TRUE(RequestsTo("/download.do").empty());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncConflicted);
}

TEST_F(SynchronizerTest, EditMadeWhileTheDownloadRunsIsSetAside) {
    const std::string copy = SyncNow(floorPlan_);
    EditInCloud(floorPlan_, "their edit");
    // The download request waits at the service until Release, so the test can save between the
    // sync's decision and the arrival of the cloud bytes.
    service_.Hold("/download.do");
    Window window;
    std::int32_t id = 0;
    // With a window target the call returns 1 once the task is queued; the result comes later as
    // messages.
    ASSERT_EQ(mgr_.SyncFile(floorPlan_, window.Target(), &id, nullptr, nullptr), 1);
    // The state was 4 when the sync decided; the user saves before the download is back.
    EXPECT_TRUE(service_.AwaitHeld());
    Write(copy, "saved during the download");
    service_.Release();
    ASSERT_TRUE(window.WaitFinals(1));
    EXPECT_EQ(window.Events(kTaskMsgDownload).back(), kTaskSucceeded);
    EXPECT_EQ(ReadFile(copy), "their edit");
    // The save made while the download was held is the one set aside, and the copy ends with the
    // cloud's bytes.
    EXPECT_EQ(ConflictContents(), std::vector<std::string>{"saved during the download"});
}

// The window tells the user where a local edit went: the finished task names the conflict copy.
TEST_F(SynchronizerTest, TheTaskNamesTheConflictCopyTheEditWasKeptAs) {
    const platform::ResourceModule module{
        "tolva", {{workspace::kConflictLabelStringId, "冲突"}}, ""};
    const auto* previous = platform::SetCurrentResourceModule(&module);
    // One starting situation for a sync with a window; `before` runs after a fresh synchronisation
    // of the floor plan.
    struct Case {
        const char* what;
        // Brings the synchronised copy to the state the sync starts from; the edit to keep, if
        // any, is written here or by `whileHeld`.
        std::function<void(const std::string& copy)> before;
        const char* held;  // the request held while `whileHeld` runs; null: none
        std::function<void(const std::string& copy)> whileHeld;
        std::string kept;  // the content of the conflict copy; empty: none is made
        bool downloads;    // the cloud version is fetched (not taken from a base copy, no upload)
    };
    const std::vector<Case> cases = {
        {"conflicted file",
         [this](const std::string& copy) {
             Write(copy, "my edit");
             EditInCloud(floorPlan_, "their edit");
         },
         nullptr, nullptr, "my edit", true},
        {"edit saved while the download ran",
         [this](const std::string&) { EditInCloud(floorPlan_, "their second edit"); },
         "/download.do", [](const std::string& copy) { Write(copy, "saved during the download"); },
         "saved during the download", true},
        {"edit saved while the upload ran",
         [](const std::string& copy) { Write(copy, "to upload"); }, "/upload.do",
         [](const std::string& copy) { Write(copy, "saved during the upload"); },
         "saved during the upload", false},
        {"conflicted file whose cloud version is here already",
         [this](const std::string& copy) {
             // The same bytes are uploaded as another file first, so the cloud's new version of
             // the floor plan matches content the workspace already holds and no download is
             // needed.
             const fs::path same = dir_.Path() / "same-content.dwg";
             Write(same, "content kept twice");
             ASSERT_TRUE(mgr_.UploadLocalFile(FolderId({"Documents"}), same.string(), "", nullptr,
                                              nullptr));
             Write(copy, "my other edit");
             EditInCloud(floorPlan_, "content kept twice");
         },
         nullptr, nullptr, "my other edit", false},
        {"nothing edited",
         [this](const std::string&) { EditInCloud(floorPlan_, "their last edit"); }, nullptr,
         nullptr, "", true},
    };
    // Each case starts with SyncNow, which brings the floor plan back to synchronised whatever the
    // previous case left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string copy = SyncNow(floorPlan_);
        ASSERT_FALSE(copy.empty());
        c.before(copy);
        // The conflict copies listed before the sync, so that copies left by earlier cases are not
        // counted as this case's.
        CloudItemList before;
        mgr_.ListConflictCopies(before);
        ClearRequests();

        Window window;
        std::int32_t id = 0;
        // The hold is set before the sync so that the chosen request waits at the service until
        // `whileHeld` has run.
        if (c.held != nullptr) {
            service_.Hold(c.held);
        }
        ASSERT_EQ(mgr_.SyncFile(floorPlan_, window.Target(), &id, nullptr, nullptr), 1);
        if (c.held != nullptr) {
            ASSERT_TRUE(service_.AwaitHeld());
            c.whileHeld(copy);
            service_.Release();
        }
        ASSERT_TRUE(window.WaitFinals(1));
        const auto received = window.Received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().lParam, kTaskSucceeded);
        // A text no task reports, so a sync that ended with neither a download nor an upload task
        // fails the comparisons below.
        std::string setAsideAs = "(no transfer task)";
        // The last finished task is either a download or an upload; either one reports the name
        // the edit was kept as.
        if (const auto* download = window.FinalTask<DownloadTask>()) {
            setAsideAs = download->setAsideAs;
        } else if (const auto* upload = window.FinalTask<UploadTask>()) {
            setAsideAs = upload->setAsideAs;
        }
        // A request to /download.do is expected exactly when the case says the cloud version is
        // fetched.
        EXPECT_EQ(RequestsTo("/download.do").empty(), !c.downloads);

        CloudItemList after;
        mgr_.ListConflictCopies(after);
        std::vector<const CloudFileInfo*> added;
        // New records are those whose local path none of the earlier records had.
        for (const auto& record : after) {
            if (std::none_of(before.begin(), before.end(), [&](const CloudItemPtr& known) {
                    return known->localPath == record->localPath;
                })) {
                added.push_back(record.get());
            }
        }
        // Nothing edited: no new conflict copy, and the task reports an empty name.
        if (c.kept.empty()) {
            EXPECT_TRUE(added.empty());
            EXPECT_EQ(setAsideAs, "");
            continue;
        }
        ASSERT_EQ(added.size(), 1U);
        // The reported name is the new record's name and its file's name, and starts with the
        // floor plan's stem and the conflict label.
        EXPECT_EQ(setAsideAs, added[0]->name);
        EXPECT_EQ(fs::path(added[0]->localPath).filename(), setAsideAs);
        EXPECT_TRUE(setAsideAs.starts_with("floor-plan_冲突")) << setAsideAs;
        EXPECT_EQ(ReadFile(added[0]->localPath), c.kept);
    }
    platform::SetCurrentResourceModule(previous);
}

// A sync that would lose the edit is refused, and says why: to the caller, and in the log.
TEST_F(SynchronizerTest, RefusedSyncSaysTheEditCouldNotBeSetAside) {
    struct Case {
        const char* blocker;
        // Puts something other than a plain folder at the conflict path.
        std::function<void(const fs::path& conflict)> place;
    };
    // The link case points here; the folder must still be empty after both cases.
    const fs::path elsewhere = dir_.Path() / "elsewhere";
    fs::create_directories(elsewhere);
    const std::vector<Case> cases = {
        {"a file named conflict",
         [](const fs::path& conflict) { Write(conflict, "the user's own file"); }},
        {"a link to another folder",
         [&](const fs::path& conflict) { fs::create_directory_symlink(elsewhere, conflict); }},
    };
    const std::string copy = SyncNow(floorPlan_);
    // The tokens are captured so that the log check below can show neither of them is written.
    const std::string userToken = mgr_.SignedInUser().userToken;
    const std::string customerToken = mgr_.Customer().token;
    ASSERT_FALSE(userToken.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocker);
        // A different edit per case, so reading the copy shows that this case's bytes were kept.
        const std::string edit = std::string("my edit beside ") + c.blocker;
        Write(copy, edit);
        EditInCloud(floorPlan_, "their edit");
        const fs::path conflict = UserFolder() / "conflict";
        c.place(conflict);
        ClearRequests();
        // The number of log lines before the sync, so only the lines it adds are searched.
        const std::size_t logged = LogLines().size();

        Window window;
        std::int32_t id = 0;
        ServiceError error;
        // Refused with kLocalEditNotSetAside and a message naming the file; the copy keeps the
        // edit, no download is made and the state stays conflicted.
        EXPECT_EQ(mgr_.SyncFile(floorPlan_, window.Target(), &id, nullptr, &error), 0);
        EXPECT_EQ(error.code, kLocalEditNotSetAside);
        EXPECT_NE(error.message.find("floor-plan.dwg"), std::string::npos) << error.message;
        EXPECT_EQ(ReadFile(copy), edit);
        EXPECT_TRUE(RequestsTo("/download.do").empty());
        EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncConflicted);
        // No task was queued: after draining, the window has received nothing.
        window.Drain();
        EXPECT_TRUE(window.Received().empty());

        std::vector<std::string> lines;
        const auto all = LogLines();
        // Exactly one new line names the file; it says why ("set aside") and carries neither
        // token.
        for (std::size_t i = logged; i < all.size(); ++i) {
            if (all[i].find("floor-plan.dwg") != std::string::npos) {
                lines.push_back(all[i]);
            }
        }
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_NE(lines[0].find("set aside"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find(userToken), std::string::npos);
        EXPECT_EQ(lines[0].find(customerToken), std::string::npos);
        // fs::remove deletes the file or the link itself, not the link's target, so the next case
        // starts with no conflict path.
        fs::remove(conflict);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(SynchronizerTest, CopyHeldOpenIsNeitherDeletedNorOverwritten) {
    const std::string copy = SyncNow(floorPlan_);
    EditInCloud(floorPlan_, "their edit");
    // The holder keeps the copy open while it lives, as Opened() confirms.
    testing_support::HeldOpenElsewhere holder(copy);
    ASSERT_TRUE(holder.Opened());
    // The sync puts the cloud version at a new path and registers that one; the open copy keeps
    // its original bytes.
    const std::string fresh = SyncNow(floorPlan_);
    EXPECT_NE(fresh, copy);
    EXPECT_EQ(ReadFile(copy), original_);
    EXPECT_EQ(ReadFile(fresh), "their edit");
    EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncSynchronized);
}

TEST_F(SynchronizerTest, DownloadToAFolderReplacesTheTargetOnlyWhenComplete) {
    const fs::path chosen = dir_.Path() / "chosen";
    fs::create_directories(chosen);
    const fs::path target = chosen / "floor-plan.dwg";
    Write(target, "the user's older file");
    // One entry in `chosen` means the target alone: no partial or temporary file is left beside
    // it.
    const auto onlyTarget = [&] {
        return std::distance(fs::directory_iterator(chosen), fs::directory_iterator()) == 1;
    };

    // Cut off mid-body, and cancelled: the old file stays, no partial file is left.
    Fault(R"({"path": "/download.do", "kind": "close", "afterBytes": 1000})");
    CloudFileInfo file = floorPlan_;
    EXPECT_FALSE(mgr_.DownloadFileTo(file, chosen.string(), nullptr, nullptr, nullptr));
    EXPECT_EQ(ReadFile(target), "the user's older file");
    EXPECT_TRUE(onlyTarget());

    Window window;
    std::int32_t id = 0;
    service_.Hold("/download.do");
    ASSERT_TRUE(mgr_.DownloadFileTo(file, chosen.string(), window.Target(), &id, nullptr));
    EXPECT_TRUE(service_.AwaitHeld());
    // CancelTask's return value is discarded; the outcome is read from the window's messages.
    static_cast<void>(taskMgr_->CancelTask(id));
    service_.Release();
    ASSERT_TRUE(window.WaitFinals(1));
    EXPECT_EQ(window.Events(kTaskMsgDownload).back(), kTaskCancelled);
    EXPECT_EQ(ReadFile(target), "the user's older file");
    EXPECT_TRUE(onlyTarget());

    // Complete: replaced; nothing is registered in the workspace.
    file = floorPlan_;
    EXPECT_TRUE(mgr_.DownloadFileTo(file, chosen.string(), nullptr, nullptr, nullptr));
    EXPECT_EQ(ReadFile(target), original_);
    EXPECT_EQ(file.localPath, target.string());
    EXPECT_TRUE(onlyTarget());
    // A download to a chosen folder registers no workspace copy.
    EXPECT_FALSE(mgr_.Workspace().FindLocalCopy(floorPlan_.id).has_value());

    // A name from the service names one file of the chosen folder.
    file = floorPlan_;
    // A name with parent references from the service: the file still lands directly in `chosen`,
    // and nothing appears in dir_ or two levels above `chosen`.
    file.name = "../../escaped.dwg";
    EXPECT_TRUE(mgr_.DownloadFileTo(file, chosen.string(), nullptr, nullptr, nullptr));
    EXPECT_EQ(fs::path(file.localPath).parent_path(), chosen);
    EXPECT_FALSE(fs::exists(dir_.Path() / "escaped.dwg"));
    EXPECT_FALSE(fs::exists(chosen.parent_path().parent_path() / "escaped.dwg"));
}

TEST_F(SynchronizerTest, NothingWithoutASignedInUser) {
    // A manager nobody signed in to: every call below fails, returning 0 or false.
    CCloudMgr signedOut;
    CloudFileInfo file = floorPlan_;
    EXPECT_EQ(signedOut.SyncFile(file, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(signedOut.DownloadToWorkspace(file, nullptr, nullptr, nullptr));
    EXPECT_FALSE(signedOut.UploadFromWorkspace(file, nullptr, true, nullptr, nullptr));
    EXPECT_FALSE(signedOut.DownloadFileTo(file, dir_.Path().string(), nullptr, nullptr, nullptr));
    CloudItemList items;
    EXPECT_FALSE(signedOut.FetchThumbnails(items, nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace tolva::sync_testing
