// The transfer and thumbnail tasks queued with a window, against the stand-in service: their
// requests, their reports, what they leave on disk, and who releases them.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tolva/platform/message_box.h>

#include "bytes.h"
#include "identity/md5.h"
#include "session/listing_tasks.h"
#include "sync/thumb_task.h"
#include "sync/transfer_tasks.h"
#include "sync_fixture.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace tolva::sync_testing {
namespace {

using testing_support::ReadFile;

// Keeps the task worker busy until released, so that a test acts between queueing and running.
// The worker shares the state: it may still be waking when the hold is gone.
class WorkerHold {
public:
    // Posts a call that blocks the worker on State until released; State is shared so that the
    // call can still wait on it after the WorkerHold is gone.
    explicit WorkerHold(CCloudTaskMgrImpl& manager) : state_(std::make_shared<State>()) {
        // The call owns its share once queued.
        auto held = std::make_unique<std::shared_ptr<State>>(state_);
        const std::int32_t id = manager.PostCall(
            [](void* data) {
                // The call takes over the heap copy and deletes it when it returns, dropping its
                // share of State.
                const std::unique_ptr<std::shared_ptr<State>> owned(
                    static_cast<std::shared_ptr<State>*>(data));
                State& state = **owned;
                std::unique_lock lock(state.mutex);
                // The predicate covers a release made before the worker starts waiting and any
                // spurious wake-up.
                state.changed.wait(lock, [&state] { return state.released; });
            },
            held.get(), nullptr);
        // Ownership passes to the call only once it is queued (an id of 0 or more); otherwise
        // `held` deletes the copy here.
        if (id >= 0) {
            (void)held.release();
        }
    }
    // Releasing in the destructor lets the worker go even when an ASSERT leaves the scope early.
    ~WorkerHold() { Release(); }
    WorkerHold(const WorkerHold&) = delete;
    WorkerHold& operator=(const WorkerHold&) = delete;

    // The flag is set under the mutex and the notify follows after unlocking; the waiter's
    // predicate reads the flag, so it does not matter whether the worker waits before or after the
    // release.
    void Release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

// Tests of the tasks queued with window_; floorPlan_ is the drawing's cloud record, and the
// request log is emptied after setup.
class TransferTasksTest : public SyncServiceTest {
protected:
    void SetUp() override {
        SyncServiceTest::SetUp();
        floorPlan_ = CloudFile({"图纸"}, "floor-plan.dwg");
        ClearRequests();
    }

    // A file of the user's outside the workspace.
    fs::path UserFile(const std::string& name, const std::string& content) {
        // Files are made under dir_/mine, outside the user folder, so they are the user's sources
        // and never workspace copies.
        fs::path file = dir_.Path() / "mine" / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return file;
    }

    // The stamp folders of the user folder.
    std::size_t StampFolders() {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(UserFolder())) {
            count += workspace::IsValidStampName(entry.path().filename().string()) ? 1 : 0;
        }
        return count;
    }

    CloudFileInfo floorPlan_;
    Window window_;
};

TEST_F(TransferTasksTest, RefusedDetectFailsWithTheServiceErrorAndNoUpload) {
    // The detect request answers with a JSON error document carrying code 1001 and that message.
    Fault(R"({"path": "/file/detectUpload.do", "kind": "jsonError", "code": "1001",
              "msg": "文件太大"})");
    CloudFileInfo record;
    record.parentId = FolderId({"Documents"});
    record.name = "notes.dwg";
    record.localPath = UserFile("notes.dwg", "content").string();
    std::int32_t id = 0;
    // Returns true because the task is queued; the refusal comes back through the window.
    ASSERT_TRUE(mgr_.UploadFromWorkspace(record, window_.Target(), true, &id, nullptr));
    EXPECT_NE(id, 0);
    ASSERT_TRUE(window_.WaitFinals(1));
    EXPECT_EQ(window_.Events(kTaskMsgUpload),
              (std::vector<std::intptr_t>{kTaskStarted, kTaskFailed}));
    auto* task = window_.FinalTask<UploadTask>();
    ASSERT_NE(task, nullptr);
    ServiceError error;
    // GetError returns 0 here and fills in the service's code and message.
    EXPECT_EQ(task->GetError(error), 0);
    EXPECT_EQ(error.code, 1001);
    EXPECT_EQ(error.message, "文件太大");
    EXPECT_EQ(StampFolders(), 0U);  // the staged copy and its folder are gone
    // The refused detect stops the task before any upload request, and the user's source is
    // untouched.
    EXPECT_TRUE(RequestsTo("/upload.do").empty());
    EXPECT_EQ(ReadFile(record.localPath), "content");
}

// The upload task opens the staged copy first: when it cannot, the window still hears of it.
TEST_F(TransferTasksTest, UploadWhoseCopyCannotBeOpenedFailsWithTheSystemsText) {
    struct Case {
        const char* why;
        std::string source;  // the file the user uploads
        // Runs while the worker is held, after the task was queued.
        std::function<void()> beforeRun;
    };
    // The folder of the user's files; kept.dwg is checked at the end to show that no case touches
    // it.
    const fs::path mine = UserFile("kept.dwg", "kept").parent_path();
    const std::vector<Case> cases = {
        {"the source is missing", (mine / "missing.dwg").string(), [] {}},
        {"the source's name is no file name", (mine / "..").string(), [] {}},
        {"the staged copy is gone when the task runs", UserFile("gone.dwg", "gone").string(),
         [this] {
             // Deletes the first staged copy named gone.dwg found under the user folder while the
             // worker is held.
             for (const auto& entry : fs::recursive_directory_iterator(UserFolder())) {
                 if (entry.path().filename() == "gone.dwg") {
                     fs::remove(entry.path());
                     return;
                 }
             }
             ADD_FAILURE() << "no staged copy";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ClearRequests();
        Window window;
        CloudFileInfo record;
        record.parentId = FolderId({"Documents"});
        record.name = fs::path(c.source).filename().string();
        record.localPath = c.source;
        std::int32_t id = 0;
        {
            WorkerHold hold(*taskMgr_);
            ASSERT_TRUE(mgr_.UploadFromWorkspace(record, window.Target(), true, &id, nullptr));
            c.beforeRun();
        }
        ASSERT_TRUE(window.WaitFinals(1));
        // Only a failure, no start: the task fails when it cannot open the staged copy, before it
        // reports starting.
        EXPECT_EQ(window.Events(kTaskMsgUpload), std::vector<std::intptr_t>{kTaskFailed});
        auto* task = window.FinalTask<UploadTask>();
        ASSERT_NE(task, nullptr);
        ServiceError error;
        EXPECT_EQ(task->GetError(error), 0);
        // Every case fails with code -2 and the system's text for ENOENT, leaves no stamp folder
        // and sends no detect request.
        EXPECT_EQ(error.code, -2);
        EXPECT_EQ(error.message, std::generic_category().message(ENOENT));
        EXPECT_FALSE(task->result);
        EXPECT_EQ(StampFolders(), 0U);
        EXPECT_TRUE(RequestsTo("/file/detectUpload.do").empty());
    }
    EXPECT_EQ(ReadFile(mine / "kept.dwg"), "kept");
}

// A new file's recorded local time is its source's modification time: the staged copy keeps it.
TEST_F(TransferTasksTest, NewFileRecordsTheModificationTimeOfItsSource) {
    struct Case {
        const char* localTime;  // "%Y-%m-%d %H:%M:%S", local time
        long nanoseconds;
    };
    const std::vector<Case> cases = {
        {"2019-07-04 08:09:10", 0},
        {"2021-11-30 23:59:59", 999999999},
        {"2000-02-29 12:00:00", 500000000},
    };
    const std::int32_t documents = FolderId({"Documents"});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localTime);
        // strptime fills the broken-down time; tm_isdst -1 lets mktime decide whether daylight
        // saving applies, so the string round-trips as local time.
        std::tm local{};
        ASSERT_NE(::strptime(c.localTime, "%Y-%m-%d %H:%M:%S", &local), nullptr);
        local.tm_isdst = -1;
        const timespec when{std::mktime(&local), c.nanoseconds};
        // utimensat takes the access and the modification time; both get the same value.
        const timespec times[2] = {when, when};
        const std::string name = "dated-" + std::to_string(++n) + ".dwg";
        const fs::path source = UserFile(name, "drawn long ago " + name);
        // AT_FDCWD with flags 0 follows links and uses the path as given.
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

        ASSERT_TRUE(mgr_.UploadLocalFile(documents, source.string(), "", nullptr, nullptr));
        const CloudFileInfo cloud = CloudFile({"Documents"}, name);
        const auto copy = mgr_.Workspace().FindLocalCopy(cloud.id);
        ASSERT_TRUE(copy.has_value());
        // The recorded time is the source's modification time to the second: 23:59:59 with
        // 999999999 ns stays "2021-11-30 23:59:59", not the next day.
        EXPECT_EQ(copy->localTime, c.localTime);
        CloudFileInfo stored;
        std::int32_t inCloud = 0;
        // The state file in the copy's folder holds the same time and marks the file as in the
        // cloud (1).
        ASSERT_TRUE(workspace::ReadLocalState(fs::path(copy->localPath).parent_path(), &stored,
                                              &inCloud, nullptr));
        EXPECT_EQ(stored.localTime, c.localTime);
        EXPECT_EQ(inCloud, 1);
    }
}

// A file may be called like one of the workspace's own files: it is staged under its safe name,
// and the service still gets its own.
TEST_F(TransferTasksTest, UploadOfANameTheWorkspaceKeepsForItselfKeepsThatName) {
    struct Case {
        std::string name;    // the user's file, and the cloud's record
        std::string staged;  // the local copy
    };
    const std::vector<Case> cases = {
        {"file.cfg", "_file.cfg"},
        {"file.cfg.dwg", "_file.cfg.dwg"},  // its base copy would be "file.cfg"
        {"a\\b.dwg", "a_b.dwg"},
        {"plain.dwg", "plain.dwg"},
    };
    const std::int32_t documents = FolderId({"Documents"});
    std::vector<std::int32_t> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRequests();
        const std::string content = "the content of " + c.name;
        const fs::path source = UserFile(c.name, content);
        ASSERT_TRUE(mgr_.UploadLocalFile(documents, source.string(), "", nullptr, nullptr));
        const auto uploads = RequestsTo("/upload.do");
        ASSERT_EQ(uploads.size(), 1U);
        // The upload's multipart body names the file by the user's name, not by the staged one.
        EXPECT_NE(uploads[0]["body"].asString().find("filename=\"" + c.name + "\""),
                  std::string::npos);

        const CloudFileInfo cloud = CloudFile({"Documents"}, c.name);
        ASSERT_EQ(cloud.name, c.name);
        EXPECT_EQ(CloudContent(cloud), content);
        const auto local = mgr_.Workspace().FindLocalCopy(cloud.id);
        ASSERT_TRUE(local.has_value());
        // The record keeps the user's name while its path ends in the staged name.
        EXPECT_EQ(local->name, c.name);
        EXPECT_EQ(fs::path(local->localPath).filename(), c.staged);
        EXPECT_EQ(ReadFile(local->localPath), content);
        // The state file is still the copy's record.
        const fs::path folder = fs::path(local->localPath).parent_path();
        CloudFileInfo stored;
        std::int32_t inCloud = 0;
        ASSERT_TRUE(workspace::ReadLocalState(folder, &stored, &inCloud, nullptr));
        EXPECT_EQ(stored.id, cloud.id);
        EXPECT_EQ(stored.localPath, local->localPath);
        EXPECT_EQ(Refreshed(cloud).syncState, kSyncSynchronized);
        ids.push_back(cloud.id);
    }
    // The next sign-in keeps every copy.
    ASSERT_TRUE(mgr_.Workspace().OpenUserWorkspace(session_testing::kUser));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto local = mgr_.Workspace().FindLocalCopy(ids[i]);
        ASSERT_TRUE(local.has_value());
        EXPECT_EQ(fs::path(local->localPath).filename(), cases[i].staged);
        EXPECT_EQ(ReadFile(local->localPath), "the content of " + cases[i].name);
    }
}

TEST_F(TransferTasksTest, NewVersionSendsTheContentIdToUploadAndTheFileIdToEdit) {
    CloudFileInfo local = floorPlan_;
    ASSERT_TRUE(mgr_.DownloadToWorkspace(local, nullptr, nullptr, nullptr));
    // Appending makes the copy differ from the cloud: local changed.
    std::ofstream(local.localPath, std::ios::binary | std::ios::app) << "edit";
    ASSERT_EQ(Refreshed(floorPlan_).syncState, kSyncLocalChanged);
    ClearRequests();

    std::int32_t id = 0;
    // Called with false for a file the cloud already has; the requests below show a new version of
    // it being sent.
    ASSERT_TRUE(mgr_.UploadFromWorkspace(local, window_.Target(), false, &id, nullptr));
    ASSERT_TRUE(window_.WaitFinals(1));
    EXPECT_EQ(window_.Events(kTaskMsgUpload).back(), kTaskSucceeded);
    const auto uploads = RequestsTo("/upload.do");
    const auto edits = RequestsTo("/file/edit.do");
    ASSERT_EQ(uploads.size(), 1U);
    ASSERT_EQ(edits.size(), 1U);
    // The upload is addressed by the content id (refid) and the edit by the file id (id), with
    // checkref=true; exactly one detect request is made as well.
    EXPECT_EQ(QueryValue(uploads[0], "fileId"), std::to_string(floorPlan_.refid));
    EXPECT_EQ(QueryValue(edits[0], "fileId"), std::to_string(floorPlan_.id));
    EXPECT_EQ(QueryValue(edits[0], "checkref"), "true");
    EXPECT_EQ(RequestsTo("/file/detectUpload.do").size(), 1U);

    const CloudFileInfo after = Refreshed(floorPlan_);
    EXPECT_EQ(after.syncState, kSyncSynchronized);
    EXPECT_EQ(CloudContent(floorPlan_), ReadFile(local.localPath));
    EXPECT_EQ(StampFolders(), 1U);  // the staged copy took the first download's folder
}

// A synchronised download is read once, as it arrives: its state comes from the digest of what
// arrived (small bodies hashed in line, large ones beside the transfer), never from reading the
// new copy again, and bytes that are not the cloud's digest are not called synchronised.
TEST_F(TransferTasksTest, ADownloadsStateComesFromTheDigestOfWhatArrived) {
    std::size_t downloads = 0;
    // Downloads through window_ and checks that the workspace hashed no file in doing so; returns
    // the record the latest finished task carries, or an empty one.
    const auto download = [&](const CloudFileInfo& file) {
        const std::uint64_t hashed = mgr_.Workspace().Digests().FilesHashed();
        CloudFileInfo copy = file;
        std::int32_t id = 0;
        EXPECT_TRUE(mgr_.DownloadToWorkspace(copy, window_.Target(), &id, nullptr));
        // WaitFinals takes the running total, so each call waits for one more final message.
        EXPECT_TRUE(window_.WaitFinals(++downloads));
        EXPECT_EQ(mgr_.Workspace().Digests().FilesHashed(), hashed) << file.name;
        const auto* task = window_.FinalTask<DownloadTask>(downloads - 1);
        return task != nullptr ? task->job.file : CloudFileInfo{};
    };
    CloudFileInfo local = download(floorPlan_);
    EXPECT_EQ(local.syncState, kSyncSynchronized);
    EXPECT_EQ(ReadFile(local.localPath), CloudContent(floorPlan_));

    // 300 * 1024 + 17 = 307217 random bytes, the large case of the comment above, next to the
    // small floor plan.
    const std::string large = testing_support::RandomBytes(300 * 1024 + 17, 5);
    ASSERT_TRUE(mgr_.UploadLocalFile(FolderId({"Documents"}), UserFile("large.dwg", large).string(),
                                     "", nullptr, nullptr));
    const CloudFileInfo uploaded = CloudFile({"Documents"}, "large.dwg");
    // Forgotten so the workspace holds no copy of it before the download.
    ASSERT_TRUE(mgr_.Workspace().ForgetLocalCopy(uploaded.id));
    local = download(uploaded);
    EXPECT_EQ(local.syncState, kSyncSynchronized);
    EXPECT_EQ(ReadFile(local.localPath), large);

    ASSERT_TRUE(mgr_.Workspace().ForgetLocalCopy(floorPlan_.id));
    CloudFileInfo misdescribed = floorPlan_;
    // The record claims the digest of other bytes; what arrives does not match it, so the copy is
    // local changed, not synchronised.
    misdescribed.fileMD5 = Md5Hex("another content");
    EXPECT_EQ(download(misdescribed).syncState, kSyncLocalChanged);
}

TEST_F(TransferTasksTest, ErrorDocumentInPlaceOfTheFileFailsAndLeavesNothing) {
    // The download request answers with a JSON error document (code 1002) in place of the file.
    Fault(R"({"path": "/download.do", "kind": "jsonError", "code": "1002", "msg": "无权限"})");
    CloudFileInfo file = floorPlan_;
    std::int32_t id = 0;
    ASSERT_TRUE(mgr_.DownloadToWorkspace(file, window_.Target(), &id, nullptr));
    ASSERT_TRUE(window_.WaitFinals(1));
    EXPECT_EQ(window_.Events(kTaskMsgDownload).back(), kTaskFailed);
    ServiceError error;
    window_.FinalTask<DownloadTask>()->GetError(error);
    EXPECT_EQ(error.code, 1002);
    EXPECT_EQ(error.message, "无权限");
    // Nothing is kept: no stamp folder, and the floor plan stays unsynchronised.
    EXPECT_EQ(StampFolders(), 0U);
    EXPECT_EQ(Refreshed(floorPlan_).syncState, kSyncUnsynchronized);

    // Run here, the same failure is a failure, not a success with an error document.
    Fault(R"({"path": "/download.do", "kind": "jsonError", "code": "1002", "msg": "无权限"})");
    file = floorPlan_;
    // With no window the download runs here and returns false.
    EXPECT_FALSE(mgr_.DownloadToWorkspace(file, nullptr, nullptr, nullptr));
    EXPECT_EQ(StampFolders(), 0U);
}

TEST_F(TransferTasksTest, CancelledUploadEndsWithTheCancelAndDeletesTheStagedCopy) {
    // The upload's messages are read from window_ below.
    CancelAtFirstProgress target(window_.Target());
    CloudFileInfo record;
    record.parentId = FolderId({"Documents"});
    record.name = "big.dwg";
    record.localPath = UserFile("big.dwg", testing_support::RandomBytes(300000, 7)).string();
    std::int32_t id = 0;
    ASSERT_TRUE(mgr_.UploadFromWorkspace(record, &target, true, &id, nullptr));
    ASSERT_TRUE(window_.WaitFinals(1));
    // The task starts and ends cancelled; no new.do request is made, no stamp folder is left and
    // the 300000-byte source is untouched.
    const auto events = window_.Events(kTaskMsgUpload);
    EXPECT_EQ(events.front(), kTaskStarted);
    EXPECT_EQ(events.back(), kTaskCancelled);
    EXPECT_EQ(StampFolders(), 0U);
    EXPECT_TRUE(RequestsTo("/file/new.do").empty());
    EXPECT_EQ(ReadFile(record.localPath).size(), 300000U);
}

TEST_F(TransferTasksTest, ShareOfADrawingDeletedAfterQueueingReportsNothing) {
    // The worker is held until the drawing is gone.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    // Pointers to the test's mutex, condition and flag; the posted call blocks the worker until
    // `release` is set, and WaitIdle below returns before these locals go out of scope.
    struct Hold {
        std::mutex* mutex;
        std::condition_variable* changed;
        bool* release;
    } hold{&mutex, &changed, &release};
    taskMgr_->PostCall(
        [](void* p) {
            auto* h = static_cast<Hold*>(p);
            std::unique_lock lock(*h->mutex);
            h->changed->wait(lock, [h] { return *h->release; });
        },
        &hold, nullptr);
    const fs::path drawing = UserFile("share.dwg", "drawing");
    std::int32_t id = 0;
    // Queued while the worker is blocked; the drawing is removed before the task can read it.
    ASSERT_TRUE(mgr_.ShareDrawing(drawing.string(), "分享", window_.Target(), &id));
    fs::remove(drawing);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Waits until the queue is idle, so the task has run before the window is checked.
    ASSERT_TRUE(WaitIdle());
    window_.Drain();
    // Neither a message nor an upload request: the task ended without reporting.
    EXPECT_TRUE(window_.Received().empty());
    EXPECT_TRUE(RequestsTo("/upload.do").empty());
    // The window's reference was dropped by the task: the leak check of the sanitizer run
    // would report it otherwise.
}

TEST_F(TransferTasksTest, ShareReportsPercentagesAndTheLink) {
    const fs::path drawing = UserFile("share.dwg", testing_support::RandomBytes(50000, 3));
    std::int32_t id = 0;
    ASSERT_TRUE(mgr_.ShareDrawing(drawing.string(), "分享 A&B", window_.Target(), &id));
    ASSERT_TRUE(window_.WaitFinals(1));
    const auto received = window_.Received();
    // At least a start, a progress message and the final one.
    ASSERT_GE(received.size(), 3U);
    EXPECT_EQ(received.front().lParam, kTaskStarted);
    // The start message carries 0 in wParam; each progress message carries a percentage no higher
    // than 100.
    EXPECT_EQ(received.front().wParam, 0U);
    for (const auto& m : received) {
        if (m.lParam == kTaskProgress) {
            EXPECT_LE(m.wParam, 100U);
        }
    }
    const auto events = window_.Events(kTaskMsgShareDrawing);
    EXPECT_EQ(events.back(), kTaskSucceeded);
    // A data-sent event is among the messages, the task ends succeeded with a link, and the
    // drawing stays on disk.
    EXPECT_NE(std::find(events.begin(), events.end(), kTaskDataSent), events.end());
    auto* task = window_.FinalTask<ShareDrawingTask>();
    ASSERT_NE(task, nullptr);
    EXPECT_FALSE(task->url.empty());
    const auto shares = RequestsTo("/share/easyShare");
    ASSERT_EQ(shares.size(), 1U);
    EXPECT_EQ(QueryValue(shares[0], "uid"), "2");
    // The name arrives as given, with its space and ampersand.
    EXPECT_EQ(QueryValue(shares[0], "name"), "分享 A&B");
    EXPECT_TRUE(fs::exists(drawing));

    // 512 of 2048 bytes.
    ShareDrawingTask alone(nullptr, nullptr);
    alone.notifyTarget = window_.Target();
    alone.totalBytes = 2048;
    alone.doneBytes = 512;
    EXPECT_TRUE(alone.OnProgress());
    window_.Drain();
    EXPECT_EQ(window_.Received().back().wParam, 25U);
    // With a total of 0 it reports 0.
    alone.totalBytes = 0;
    EXPECT_TRUE(alone.OnProgress());
    window_.Drain();
    EXPECT_EQ(window_.Received().back().wParam, 0U);
}

// What a task needs of the session is taken when it is made: the UI thread may select another
// server (or sign out) while the task waits or runs, and the task reads none of it.
TEST_F(TransferTasksTest, TasksUseTheServerOfTheirCreation) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    // Blocks the worker so that both tasks are made before either of them runs.
    struct Hold {
        std::mutex* mutex;
        std::condition_variable* changed;
        bool* release;
    } hold{&mutex, &changed, &release};
    const std::int32_t drawings = FolderId({"图纸"});
    ClearRequests();
    taskMgr_->PostCall(
        [](void* p) {
            auto* h = static_cast<Hold*>(p);
            std::unique_lock lock(*h->mutex);
            h->changed->wait(lock, [h] { return *h->release; });
        },
        &hold, nullptr);
    CloudFileInfo file = floorPlan_;
    std::int32_t id = 0;
    ASSERT_TRUE(mgr_.DownloadToWorkspace(file, window_.Target(), &id, nullptr));
    // Asking for the task pointer queues the listing and hands it back; Adopt keeps it in a
    // TaskRef so the test can run it itself.
    EnumDirTask* listing = nullptr;
    CloudItemList unused;
    ASSERT_TRUE(mgr_.EnumerateFolder(drawings, unused, &listing, nullptr));
    auto listingRef = TaskRef<EnumDirTask>::Adopt(listing);

    // Another server while the tasks wait, and again and again while they run.
    UseServer(mgr_, "US");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // The listing runs on a thread of its own while the server is switched 200 more times.
    std::thread lister([&] { listingRef->Run(); });
    for (int i = 0; i < 200; ++i) {
        UseServer(mgr_, "US");
    }
    lister.join();
    ASSERT_TRUE(window_.WaitFinals(1));

    EXPECT_EQ(window_.Events(kTaskMsgDownload).back(), kTaskSucceeded);
    const auto downloads = RequestsTo("/download.do");
    ASSERT_EQ(downloads.size(), 1U);
    // Both requests went under "/srv/CN/", the server in use when the tasks were made, not the one
    // UseServer switched to.
    EXPECT_TRUE(downloads[0]["path"].asString().starts_with("/srv/CN/"))
        << downloads[0]["path"].asString();
    const auto lists = RequestsTo("/folder/list.do");
    ASSERT_EQ(lists.size(), 1U);
    EXPECT_TRUE(lists[0]["path"].asString().starts_with("/srv/CN/")) << lists[0]["path"].asString();
    EXPECT_TRUE(listingRef->succeeded);
}

TEST_F(TransferTasksTest, ShareGivesUpWhenTheServerLookupStaysBusy) {
    std::ostringstream shown;
    // Message boxes are captured in `shown` instead of being displayed; the previous presenter is
    // put back after the call.
    auto boxes = std::make_shared<platform::UnattendedMessageBox>(shown);
    const auto previous = platform::SetMessageBoxPresenter(boxes);
    const fs::path drawing = UserFile("share.dwg", "drawing");
    mgr_.ResetServerGate();  // another thread selects a server
    const auto start = std::chrono::steady_clock::now();
    std::int32_t id = 0;
    EXPECT_FALSE(mgr_.ShareDrawing(drawing.string(), "分享", window_.Target(), &id));
    // The call waits on the gate before giving up: at least 2900 ms pass.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
    // The gate is opened again for the rest of the fixture.
    mgr_.SetServerGate();
    platform::SetMessageBoxPresenter(previous);
    ASSERT_EQ(boxes->Boxes().size(), 1U);
    // One box tells the user to try again, and no upload request was sent.
    EXPECT_EQ(boxes->Boxes()[0].request.text,
              "The server is now being acquired. Please try again later！");
    EXPECT_TRUE(RequestsTo("/upload.do").empty());
}

TEST_F(TransferTasksTest, ThumbnailsThatCannotBeFetchedAreDroppedAndTheTaskSucceeds) {
    CloudItemList items;
    ASSERT_TRUE(mgr_.ListFiles(FolderId({"Pictures"}), items, nullptr));
    CloudItemList drawings;
    ASSERT_TRUE(mgr_.ListFiles(FolderId({"图纸"}), drawings, nullptr));
    for (auto& item : drawings) {
        items.push_back(std::move(item));
    }
    // Two pictures and one drawing.
    ASSERT_EQ(items.size(), 3U);
    std::vector<std::int32_t> refids;
    for (const auto& item : items) {
        refids.push_back(item->refid);
    }
    // Sorted, so refids[1] is the middle content id, the one whose picture is blocked.
    std::sort(refids.begin(), refids.end());
    // The second picture cannot be written: a folder stands where it would go.
    fs::path images;
    ASSERT_TRUE(mgr_.Workspace().GetImageFolder(images));
    // Creating a child "x" puts a folder at the picture's path, so the file cannot be written
    // there.
    fs::create_directories(images / (std::to_string(refids[1]) + ".png") / "x");

    std::int32_t id = 0;
    ASSERT_TRUE(mgr_.FetchThumbnails(items, window_.Target(), &id, nullptr));
    ASSERT_TRUE(window_.WaitFinals(1));
    EXPECT_EQ(window_.Events(kTaskMsgThumb),
              (std::vector<std::intptr_t>{kTaskStarted, kTaskSucceeded}));
    auto* task = window_.FinalTask<ThumbTask>();
    ASSERT_NE(task, nullptr);
    // The map holds the first and last ids only; each file starts with byte 0x89 and then "PNG",
    // the PNG signature, hence substr(1, 3).
    ASSERT_EQ(task->thumbnails.size(), 2U);
    EXPECT_EQ(task->thumbnails.begin()->first, refids[0]);
    EXPECT_EQ(task->thumbnails.rbegin()->first, refids[2]);
    for (const auto& [refid, path] : task->thumbnails) {
        EXPECT_EQ(ReadFile(path).substr(1, 3), "PNG") << refid;
    }
    // In ascending content id (the picture that cannot be written may not be asked for).
    std::vector<std::string> asked;
    for (const auto& request : RequestsTo("/getthumb.do")) {
        asked.push_back(QueryValue(request, "fileId"));
    }
    // The middle id may or may not be requested, so only the first and the last request are
    // checked.
    ASSERT_GE(asked.size(), 2U);
    EXPECT_EQ(asked.front(), std::to_string(refids[0]));
    EXPECT_EQ(asked.back(), std::to_string(refids[2]));

    // Only folders and text files: nothing to fetch.
    CloudItemList plain;
    // `plain` gets the Documents files and then the subfolders of folder 0; with nothing to fetch,
    // FetchThumbnails returns false.
    ASSERT_TRUE(mgr_.ListFiles(FolderId({"Documents"}), plain, nullptr));
    ASSERT_TRUE(mgr_.ListSubFolders(0, plain, nullptr));
    EXPECT_FALSE(mgr_.FetchThumbnails(plain, window_.Target(), &id, nullptr));
}

}  // namespace
}  // namespace tolva::sync_testing
