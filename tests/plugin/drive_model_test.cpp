// The cloud drive window's decisions against the stand-in service, without a display: what the
// list shows, navigation, search, views, refresh failures and what task reports change.
#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "bytes.h"
#include "log_capture.h"
#include "sync/thumb_task.h"
#include "sync/transfer_tasks.h"
#include "sync_fixture.h"
#include "task_api/task_messages.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"
#include "ui/drive_model/drive_model.h"
#include "ui/drive_model/drive_rules.h"
#include "ui/drive_model/folder_picker.h"
#include "wcmatch.h"

namespace tolva::drive {
namespace {

using sync_testing::kPatience;
using sync_testing::SyncServiceTest;

// Implements every DriveView call by recording it or by returning an answer a test set beforehand
// (confirmAnswer, uploadFile, localFolder, typedName, cloudFolder). This lets the model's
// decisions be read back without a display. The lists keep their calls in order, so tests can
// compare either the last entry or the whole sequence.
class RecordingView final : public DriveView {
public:
    void SetUserName(const std::string& name) override { userName = name; }
    void SetQuota(std::int64_t used, std::int64_t total) override { quota = {used, total}; }
    void RowsChanged() override { ++refills; }
    void RowChanged(int index) override { changedRows.push_back(index); }
    void Repaint() override { ++repaints; }
    void SetRefreshing(bool on) override { refreshing = on; }
    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    void SetBusy(bool on) override {
        // Fails when the model sets busy to the value it already holds, so an unbalanced or nested
        // busy mark shows up as a test failure. The busy flag it keeps is what checkConnection
        // records in the fixture.
        EXPECT_NE(busy, on) << "busy marks come in pairs";
        busy = on;
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    // Each switch is appended in order. After Start the tests expect {true}; after ShowIconView,
    // where IsReportView is false, they expect {true, false}.
    void SwitchView(bool report) override { views.push_back(report); }
    void SetFilterChecks(bool cloud) override { cloudChecked = cloud; }
    void SetRefreshEnabled(bool enabled) override { refreshEnabled.push_back(enabled); }
    void ClearThumbnails() override { thumbnails.clear(); }
    // Keyed by refid, so a second report for the same record replaces the earlier path. Returning
    // true tells the model that every thumbnail was made.
    bool MakeThumbnail(std::int32_t refid, const std::string& path, bool) override {
        thumbnails[refid] = path;
        return true;
    }
    bool Confirm(const std::string& text) override {
        confirms.push_back(text);
        return confirmAnswer;
    }
    std::optional<std::string> ChooseUploadFile() override { return uploadFile; }
    std::optional<std::string> ChooseLocalFolder(const std::string&) override {
        return localFolder;
    }
    // Records the name of the record being renamed, or an empty string when no record is passed,
    // then returns typedName. When a test has set no name, the model receives an empty optional.
    std::optional<std::string> AskName(const CloudFileInfo&, const CloudFileInfo* record) override {
        askedToRename.push_back(record != nullptr ? record->name : "");
        return typedName;
    }
    std::optional<std::int32_t> ChooseCloudFolder() override { return cloudFolder; }
    void OpenDrawing(const std::string& path) override { drawings.push_back(path); }
    void OpenDocument(const std::string& path) override { documents.push_back(path); }

    std::string userName;
    // Starts at {-1, -1} so a test can see whether SetQuota changed it.
    // AFailedListingIsNotAnEmptyDrive puts this marker back before refreshing.
    std::pair<std::int64_t, std::int64_t> quota{-1, -1};
    int refills = 0;
    int repaints = 0;
    std::vector<int> changedRows;
    bool refreshing = false;
    std::vector<std::string> statuses;
    bool busy = false;
    std::vector<std::string> messages;
    std::vector<bool> views;
    bool cloudChecked = false;
    std::vector<bool> refreshEnabled;
    std::map<std::int32_t, std::string> thumbnails;
    std::vector<std::string> confirms;
    // Defaults to true, so commands that ask first go ahead unless a test declines them.
    bool confirmAnswer = true;
    std::optional<std::string> uploadFile;
    std::optional<std::string> localFolder;
    std::optional<std::string> typedName;
    std::vector<std::string> askedToRename;
    std::optional<std::int32_t> cloudFolder;
    std::vector<std::string> drawings;
    std::vector<std::string> documents;
};

// Builds a CloudDriveModel over the service fixture's manager mgr_ and a RecordingView. connected_
// and inUse_ steer the model's connection and in-use checks from inside each test.
class DriveModelTest : public SyncServiceTest {
protected:
    void SetUp() override {
        // The base SetUp runs first, so mgr_ and taskMgr_ exist before the model is built over
        // them. The target's lambda reads model_ only when a message is drained, which happens
        // after model_ is set below.
        SyncServiceTest::SetUp();
        target_ =
            std::make_unique<platform::QueueNotifyTarget>([this](const platform::NotifyMessage& m) {
                // Each queued notification becomes an OnTaskReport call: the message, the task
                // recovered from wParam, and the event carried in lParam.
                model_->OnTaskReport(m.message, TaskFromWParam(m.wParam), m.lParam);
                return std::intptr_t{1};
            });
        DriveServices services;
        services.checkConnection = [this](const std::string& address) {
            // Records whether the window was busy at each connection check, for
            // TheWindowIsBusyWhileServiceCallsRun. The check succeeds only while connected_ is set
            // and the address is non-empty.
            checkedWhileBusy_.push_back(view_.busy);
            return connected_ && !address.empty();
        };
        services.wildcardMatch = [](const std::string& text, const std::string& pattern) {
            // Search matching goes through host::WcMatch; the search test exercises it with
            // patterns such as "*.dwg".
            return host::WcMatch(text, pattern);
        };
        // A path counts as held open only after a test has inserted it into inUse_.
        services.inUse = [this](const std::string& path) { return inUse_.count(path) > 0; };
        model_ = std::make_unique<CloudDriveModel>(mgr_, view_, services);
        model_->SetReportTarget(target_.get());
    }
    void TearDown() override {
        // Reports of tasks still running arrive and release their tasks before the target closes.
        (void)target_->DrainUntil([&] { return taskMgr_->GetQueueLength() == 0; }, kPatience);
        // After the drain above, the target is closed and then drained again so no report is left
        // queued. The model is reset only after the service is idle, and before the base TearDown
        // removes the manager it was built over.
        target_->Close();
        target_->Drain();
        (void)WaitIdle();
        model_.reset();
        SyncServiceTest::TearDown();
    }
    // Returns the shown names in row order, pseudo rows such as "Go back", "Back to list" and
    // "Upload" included.
    [[nodiscard]] std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Row& row : model_->Rows()) {
            names.push_back(row.name);
        }
        return names;
    }
    [[nodiscard]] bool Shows(const std::string& name) const {
        const auto names = Names();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    // Returns the first row with that name. A missing name records a non-fatal failure and returns
    // -1, so the caller goes on with an invalid index.
    [[nodiscard]] int IndexOf(const std::string& name) const {
        const auto& rows = model_->Rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].name == name) {
                return static_cast<int>(i);
            }
        }
        ADD_FAILURE() << "no row " << name;
        return -1;
    }
    // The ASSERT here returns only from this helper, so a refused open does not stop the calling
    // test by itself.
    void Open(const std::string& name) { ASSERT_TRUE(model_->OpenRow(IndexOf(name))); }
    // Counts the requests the service has logged so far. Tests compare counts before and after a
    // step to show it asked nothing, or asked a known number of times.
    [[nodiscard]] std::size_t ServiceRequests() const { return Requests().size(); }
    // Opens "图纸", synchronises floor-plan.dwg, then edits it here and in the cloud and shows the
    // folder again; the local copy's path.
    std::string EditFloorPlanOnBothSides() {
        model_->Start();
        Open("图纸");
        const int row = IndexOf("floor-plan.dwg");
        EXPECT_EQ(model_->SynchroniseRow(row), 1);
        // Waits for the download's reports until no ticket is open, so the row's record has a
        // local path to write to.
        EXPECT_TRUE(target_->DrainUntil([&] { return model_->OpenTickets() == 0; }, kPatience));
        const std::string local = model_->Rows()[static_cast<std::size_t>(row)].record->localPath;
        // Opened in append mode, so the downloaded contents stay and "my edit" follows them.
        std::ofstream(local, std::ios::binary | std::ios::app) << "my edit";
        EditInCloud(CloudFile({"图纸"}, "floor-plan.dwg"), "their edit");
        // Re-listing the folder gives the row the cloud's changed version while the local copy
        // holds the local edit.
        model_->RefreshView(kRefreshFolder);
        return local;
    }

    RecordingView view_;
    // Cleared mid-test to make every later connection check fail.
    bool connected_ = true;
    std::vector<bool> checkedWhileBusy_;
    std::set<std::string> inUse_;
    std::unique_ptr<platform::QueueNotifyTarget> target_;
    // Declared after target_, so even without TearDown's reset the model would be destroyed before
    // the target that calls it.
    std::unique_ptr<CloudDriveModel> model_;
};

TEST_F(DriveModelTest, OpensOnTheRootWithUserQuotaFoldersAndFiles) {
    model_->Start();
    // Start switches the view exactly once, and the cloud filter ends up checked.
    EXPECT_EQ(view_.views, std::vector<bool>{true});
    EXPECT_TRUE(view_.cloudChecked);
    EXPECT_EQ(view_.userName, mgr_.GetUserName());
    EXPECT_GT(view_.quota.second, 0);
    // Every folder comes before the single file, so the root lists folders first and files after.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Documents", "Large", "Pictures", "图纸",
                                                 "空文件夹", "welcome.txt"}));
    const Row& folder = model_->Rows()[0];
    EXPECT_EQ(folder.image, images::kSmallFolder);
    // A folder row shows "-" where a file shows its size; the 28-byte welcome.txt shows "28 B".
    EXPECT_EQ(folder.size, "-");
    const Row& file = model_->Rows().back();
    EXPECT_EQ(file.image, 14);
    EXPECT_EQ(file.size, "28 B");
    EXPECT_FALSE(file.date.empty());
    EXPECT_EQ(file.record->syncState, 2) << "no local copy yet";
    EXPECT_FALSE(view_.refreshing);
}

TEST_F(DriveModelTest, EnteringFoldersAndGoingBack) {
    model_->Start();
    Open("图纸");
    // The root counts as depth 1, so one folder in gives 2.
    EXPECT_EQ(model_->Depth(), 2U);
    // Below the root, a "Go back" row comes first, then the subfolder, then the file.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Go back", "2024 项目 A&B", "floor-plan.dwg"}));
    EXPECT_EQ(model_->Rows()[0].image, images::kSmallBack);
    EXPECT_EQ(model_->Rows()[1].image, images::kSmallFolder);
    EXPECT_EQ(model_->Rows()[2].image, 7);
    Open("2024 项目 A&B");
    EXPECT_EQ(model_->Depth(), 3U);
    EXPECT_EQ(model_->CurrentFolder().name, "2024 项目 A&B");
    // The "Go back" row of a refreshed folder is not added twice.
    model_->RefreshButton();
    EXPECT_EQ(Names().front(), "Go back");
    EXPECT_NE(Names()[1], "Go back");
    // Opening the "Go back" row succeeds and climbs one level each time: first from 3 to 2, then
    // from 2 to 1.
    ASSERT_TRUE(model_->OpenRow(0));
    EXPECT_EQ(model_->Depth(), 2U);
    EXPECT_EQ(model_->CurrentFolder().name, "图纸");
    ASSERT_TRUE(model_->OpenRow(0));
    EXPECT_EQ(model_->Depth(), 1U);
    EXPECT_EQ(Names().front(), "Documents");
    // A file row is the file commands' business.
    EXPECT_FALSE(model_->OpenRow(IndexOf("welcome.txt")));
}

TEST_F(DriveModelTest, SearchMatchesNamesOrWildcardsAndTheBackRowEndsIt) {
    model_->Start();
    Open("图纸");
    Open("2024 项目 A&B");
    const std::size_t before = ServiceRequests();
    // Each case gives a search text and the rows it must leave. A wildcard pattern matches whole
    // names. The spaced "  plan " finds "site plan.dxf", while "PLAN" finds nothing, so letter
    // case counts.
    const struct {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"*.dwg", {"Back to list", "首层平面图.dwg"}},
        {"  plan ", {"Back to list", "site plan.dxf"}},
        {"PLAN", {"Back to list"}},
        {"立面", {"Back to list"}},  // folders are not searched
    };
    for (const auto& c : cases) {
        // Every result list begins with a "Back to list" row that has no record and shows the
        // small back image.
        model_->Search(c.text);
        EXPECT_TRUE(model_->IsSearching()) << c.text;
        EXPECT_EQ(Names(), c.names) << c.text;
        EXPECT_EQ(model_->Rows()[0].record, nullptr);
        EXPECT_EQ(model_->Rows()[0].image, images::kSmallBack);
    }
    // Searching works only on the rows already held, so the request count stays where it was.
    EXPECT_EQ(ServiceRequests(), before) << "a search asks the service nothing";
    // A text of spaces alone leaves the previous search's rows in place.
    model_->Search("   ");
    EXPECT_EQ(Names(), cases[3].names) << "a blank search changes nothing";

    // Opening "Back to list" ends the search and brings back the folder's full listing, headed by
    // "Go back".
    ASSERT_TRUE(model_->OpenRow(0));
    EXPECT_FALSE(model_->IsSearching());
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"Go back", "立面", "site plan.dxf", "首层平面图.dwg"}));
}

TEST_F(DriveModelTest, IconViewAddsTheUploadItemAndAsksForThumbnails) {
    model_->Start();
    Open("Pictures");
    const std::size_t before = ServiceRequests();
    // Switching to icons re-reads the folder from the service, shows the back row with its large
    // image, and appends an "Upload" row at the end.
    model_->ShowIconView();
    EXPECT_FALSE(model_->IsReportView());
    EXPECT_EQ(view_.views, (std::vector<bool>{true, false}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Go back", "facade.png", "sketch.bmp", "Upload"}));
    EXPECT_EQ(model_->Rows()[0].image, images::kLargeBack);
    EXPECT_EQ(model_->Rows()[1].image, 9);
    EXPECT_EQ(model_->Rows().back().image, images::kLargeUpload);
    EXPECT_GT(ServiceRequests(), before);
    // Its "upload" item is no folder to enter.
    const std::size_t depth = model_->Depth();
    // Opening the last row, "Upload", returns true but leaves the depth unchanged.
    EXPECT_TRUE(model_->OpenRow(static_cast<int>(model_->Rows().size()) - 1));
    EXPECT_EQ(model_->Depth(), depth);
    // The thumbnails come as the task's report and become the window's pictures.
    ASSERT_TRUE(target_->DrainUntil([&] { return view_.thumbnails.size() == 2; }, kPatience));
    for (const auto& [refid, path] : view_.thumbnails) {
        EXPECT_TRUE(std::filesystem::exists(path)) << refid;
    }
    // Going back to the report view drops the "Upload" row.
    model_->ShowReportView();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Go back", "facade.png", "sketch.bmp"}));
}

TEST_F(DriveModelTest, FailedEnumerationGoesUpWithoutAskingAgain) {
    model_->Start();
    Open("图纸");
    // The service answers exactly one listing request with 503; later listings succeed.
    Fault(R"({"path": "/file/list.do", "kind": "status", "status": 503, "times": 1})");
    const std::size_t before = ServiceRequests();
    model_->RefreshView(kRefreshFolder);
    // When the folder cannot be read, the model falls back to the root, clears the refreshing
    // mark, and shows the root's rows.
    EXPECT_EQ(model_->Depth(), 1U);
    EXPECT_FALSE(view_.refreshing);
    EXPECT_EQ(ServiceRequests(), before + 2) << "the folder listing, then the file listing";
    // The rows are those the root still held, none of the folder left behind.
    EXPECT_EQ(Names().front(), "Documents");
    for (const Row& row : model_->Rows()) {
        // Every row left has parent 0, so none of the failed folder's rows survive the fallback.
        EXPECT_EQ(row.record->parentId, 0) << row.name;
    }
}

TEST_F(DriveModelTest, WithoutAConnectionCommandsSayItAndQuietOnesKeepTheRows) {
    model_->Start();
    connected_ = false;
    const auto rows = Names();
    // Both commands show the connection message, and the icon view is not switched to.
    model_->RefreshButton();
    model_->ShowIconView();
    EXPECT_EQ(view_.messages,
              (std::vector<std::string>(2, "Unable to establish internet connection.")));
    EXPECT_TRUE(model_->IsReportView());
    // The filter switches check the connection without a message. The conflict filter shows
    // nothing because no conflict copy exists yet.
    model_->ShowConflicts();
    EXPECT_FALSE(model_->IsCloudView());
    EXPECT_EQ(view_.messages.size(), 2U) << "the filters check quietly";
    EXPECT_TRUE(Names().empty()) << "no conflict copy is held";
    // Back on the cloud filter, the rows equal the root's rows from before the connection went
    // away.
    model_->ShowCloud();
    EXPECT_EQ(Names(), rows);
}

TEST_F(DriveModelTest, TransferReportsShowInTheStatusAndUpdateTheirRow) {
    model_->Start();
    Open("图纸");
    const int row = IndexOf("floor-plan.dwg");
    // Returns 1 here, and one ticket stays open until the task's final report arrives.
    ASSERT_EQ(model_->SynchroniseRow(row), 1);
    EXPECT_EQ(model_->OpenTickets(), 1U);
    ASSERT_TRUE(target_->DrainUntil([&] { return model_->OpenTickets() == 0; }, kPatience));
    // The first status names the start and the last names the finish; only the synchronised row is
    // redrawn.
    ASSERT_GE(view_.statuses.size(), 2U);
    EXPECT_EQ(view_.statuses.front(), "Sync Start floor-plan.dwg");
    EXPECT_EQ(view_.statuses.back(), "Sync Finished floor-plan.dwg");
    EXPECT_EQ(view_.changedRows, std::vector<int>{row});
    const CloudFileInfo& record = *model_->Rows()[static_cast<std::size_t>(row)].record;
    // After the download the record's state reads 1 and its local path exists.
    EXPECT_EQ(record.syncState, 1);
    EXPECT_TRUE(std::filesystem::exists(record.localPath));

    // A report whose row now shows another record leaves that record alone.
    auto other = CloudFile({"图纸"}, "floor-plan.dwg");
    // The cloud edit plus the refresh give the row new record objects, so the pending report can
    // no longer match it.
    EditInCloud(other, "a newer version");
    model_->RefreshView(kRefreshFolder);
    const int again = IndexOf("floor-plan.dwg");
    ASSERT_EQ(model_->SynchroniseRow(again), 1);
    model_->Search("*.dwg");  // the row index now names the back-to-list row or another file
    view_.changedRows.clear();
    ASSERT_TRUE(target_->DrainUntil([&] { return model_->OpenTickets() == 0; }, kPatience));
    // The final report finds its row now showing another record, so no row is redrawn, but the
    // status line still names the file.
    EXPECT_TRUE(view_.changedRows.empty());
    EXPECT_EQ(view_.statuses.back(), "Sync Finished floor-plan.dwg");
}

TEST_F(DriveModelTest, FailedAndCancelledTransfersNameTheFileFirst) {
    model_->Start();
    Open("图纸");
    // The service answers up to five downloads with 500.
    Fault(R"({"path": "/download.do", "kind": "status", "status": 500, "times": 5})");
    ASSERT_EQ(model_->SynchroniseRow(IndexOf("floor-plan.dwg")), 1);
    ASSERT_TRUE(target_->DrainUntil([&] { return model_->OpenTickets() == 0; }, kPatience));
    // A failed transfer puts the file's name before "Sync Failed", and the record's state goes
    // back to 2.
    EXPECT_EQ(view_.statuses.back(), "floor-plan.dwg Sync Failed");
    EXPECT_EQ(model_->Rows()[static_cast<std::size_t>(IndexOf("floor-plan.dwg"))].record->syncState,
              2);
}

TEST_F(DriveModelTest, StatusTextsOfEachReport) {
    // Each case hands OnTaskReport a task of that kind named a.dwg with 100 of 400 bytes done,
    // which the progress status shows as 25%.
    const struct {
        std::uint32_t message;
        std::intptr_t event;
        const char* status;  // "" : the status line is left as it was
    } cases[] = {
        {kTaskMsgDownload, kTaskStarted, "Sync Start a.dwg"},
        {kTaskMsgDownload, kTaskProgress, "a.dwg: 25%"},
        {kTaskMsgUpload, kTaskProgress, "a.dwg: 25%"},
        {kTaskMsgDownload, kTaskCancelled, "a.dwg Sync Failed"},
        {kTaskMsgUpload, kTaskFailed, "a.dwg Sync Failed"},
        {kTaskMsgThumb, kTaskStarted, ""},
        {kTaskMsgThumb, kTaskSucceeded, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        view_.statuses.clear();
        // The window's reference, which a final report hands over and the window releases.
        TaskRef<CCloudTask> task;
        if (c.message == kTaskMsgThumb) {
            // Thumbnail tasks are built here only to check that their reports leave the status
            // line alone.
            task = MakeTask<ThumbTask>(nullptr);
        } else if (c.message == kTaskMsgUpload) {
            task = MakeTask<UploadTask>(nullptr, nullptr);
        } else {
            task = MakeTask<DownloadTask>(nullptr, nullptr);
        }
        task->name = "a.dwg";
        task->totalBytes = 400;
        task->doneBytes = 100;
        CCloudTask* raw = task.get();
        // On a final event the test gives up its reference with Detach, because the window
        // releases the task then. On other events the test keeps its reference, which is released
        // when the task variable is reassigned or leaves scope.
        if (IsFinalTaskEvent(c.event)) {
            (void)task.Detach();
        }
        model_->OnTaskReport(c.message, raw, c.event);
        // An empty expected status means SetStatus must not be called at all.
        EXPECT_EQ(view_.statuses, std::string(c.status).empty()
                                      ? std::vector<std::string>{}
                                      : std::vector<std::string>{c.status});
    }
}

TEST_F(DriveModelTest, ContextMenuFollowsTheSelection) {
    model_->Start();
    Open("图纸");  // "Go back", "2024 项目 A&B", "floor-plan.dwg"
    const int folder = IndexOf("2024 项目 A&B");
    const int file = IndexOf("floor-plan.dwg");
    // MenuState values are compared whole. An empty selection or the back row alone gives all
    // fields off. One file turns all five on. A folder, alone or with a file, turns on only the
    // second.
    const struct {
        const char* what;
        std::vector<int> picked;
        MenuState state;
    } cases[] = {
        {"nothing", {}, {}},
        {"only the back row", {0}, {}},
        {"one file", {file}, {true, true, true, true, true}},
        {"one folder", {folder}, {false, true, false, false, false}},
        {"a folder and a file", {folder, file}, {false, true, false, false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model_->ContextMenuState(c.picked), c.state) << c.what;
    }
    connected_ = false;
    // Without a connection every field is off, and no message is shown.
    EXPECT_EQ(model_->ContextMenuState({file}), MenuState{}) << "no connection";
    EXPECT_TRUE(view_.messages.empty()) << "the menu checks quietly";
}

TEST_F(DriveModelTest, CommandsThatNeedOneFileDoNothingWithTwo) {
    model_->Start();
    Open("Pictures");
    const std::size_t before = ServiceRequests();
    const std::vector<int> two = {IndexOf("facade.png"), IndexOf("sketch.bmp")};
    // Both commands need exactly one row. With two they neither ask for a name nor send any
    // request.
    model_->Rename(two);
    model_->DownloadTo(two);
    EXPECT_TRUE(view_.askedToRename.empty());
    EXPECT_EQ(ServiceRequests(), before);
}

TEST_F(DriveModelTest, RenameNewFolderAndMove) {
    model_->Start();
    Open("Documents");
    // Rename: the dialog gets the record, the row shows the new name, the cloud has it.
    view_.typedName = "说明.txt";
    model_->Rename({IndexOf("readme.txt")});
    // The name dialog receives the record, which here is still named readme.txt.
    ASSERT_EQ(view_.askedToRename, std::vector<std::string>{"readme.txt"});
    EXPECT_TRUE(Shows("说明.txt"));
    // CloudFile finds the renamed file in the cloud, not just in the rows.
    EXPECT_EQ(CloudFile({"Documents"}, "说明.txt").name, "说明.txt");
    // A refused rename says so.
    view_.typedName = "项目说明.txt";
    // "项目说明.txt" already exists in Documents, so the rename is refused with a message.
    model_->Rename({IndexOf("说明.txt")});
    EXPECT_EQ(view_.messages.back(), "Fail to rename");

    // New folder, trimmed; a failure says so.
    view_.typedName = "  Archive ";
    model_->NewFolder();
    // The typed name is trimmed of its spaces before the folder is created.
    EXPECT_TRUE(Shows("Archive"));
    // Only the next folder-creation request is refused, so "Other" fails with a message.
    Fault(R"({"path": "/folder/new.do", "kind": "status", "status": 500, "times": 1})");
    view_.typedName = "Other";
    model_->NewFolder();
    EXPECT_EQ(view_.messages.back(), "Fail to create directory");

    // Move: a file whose name the target holds already is skipped without a word.
    const std::int32_t archive = FolderId({"Documents", "Archive"});
    EditInCloud(CloudFile({"Documents"}, "项目说明.txt"), "first");
    // The folder chooser answers with Archive, the folder just created.
    view_.cloudFolder = archive;
    model_->MoveTo({IndexOf("说明.txt")});
    // A moved file leaves the current folder's rows.
    EXPECT_FALSE(Shows("说明.txt"));
    const std::size_t messages = view_.messages.size();
    // Put a same-named file there, then try to move the other one in.
    CloudItemList inArchive;
    ASSERT_TRUE(mgr_.ListFiles(archive, inArchive, nullptr));
    ASSERT_EQ(inArchive.size(), 1U);
    CloudFileInfo moved = *inArchive.front();
    // Renaming the moved file inside Archive gives the target a file with the same name as the one
    // about to be moved.
    ASSERT_TRUE(mgr_.RenameFile(moved, "项目说明.txt", nullptr, nullptr));
    model_->MoveTo({IndexOf("项目说明.txt")});
    // The clashing move is skipped: the file stays in the rows and no message is added.
    EXPECT_TRUE(Shows("项目说明.txt"));
    EXPECT_EQ(view_.messages.size(), messages);
}

// A command the service refuses changes nothing: not the rows, not the cloud, not the user's
// copies; it says so where the window says so, and the refused request is in the service's log.
TEST_F(DriveModelTest, EachCommandRefusedByTheServiceLeavesCloudRowsAndCopiesAsTheyWere) {
    model_->Start();
    Open("Documents");
    const int readme = IndexOf("readme.txt");
    // Synchronising readme.txt first gives a local copy whose content must survive every refused
    // command.
    ASSERT_EQ(model_->SynchroniseRow(readme), 1);
    ASSERT_TRUE(target_->DrainUntil([&] { return model_->OpenTickets() == 0; }, kPatience));
    const std::string local = model_->Rows()[static_cast<std::size_t>(readme)].record->localPath;
    const std::string copy = testing_support::ReadFile(local);
    const auto upload = dir_.Path() / "upload" / "new plan.dwg";
    std::filesystem::create_directories(upload.parent_path());
    std::ofstream(upload, std::ios::binary) << "AC1027 drawn here";
    view_.uploadFile = upload.string();
    view_.cloudFolder = FolderId({"图纸"});
    // Reads the Documents names straight from the manager, sorted, so the cloud is checked
    // independently of the rows.
    const auto cloudNames = [&] {
        CloudItemList items;
        EXPECT_TRUE(mgr_.ListFiles(FolderId({"Documents"}), items, nullptr));
        std::vector<std::string> names;
        for (const auto& item : items) {
            names.push_back(item->name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto namesBefore = cloudNames();
    const auto rowsBefore = Names();

    // For each case, its own path is refused with 500 up to five times. The command then runs, the
    // test waits for the service and drains the reports, and a reset control call is sent to the
    // service.
    struct Case {
        const char* path;
        std::function<void()> command;
        const char* message;  // shown, or null when the command shows nothing
    };
    const Case cases[] = {
        {"/file/delete.do", [&] { model_->Delete({IndexOf("readme.txt")}); }, nullptr},
        {"/file/edit.do",
         [&] {
             view_.typedName = "说明.txt";
             model_->Rename({IndexOf("readme.txt")});
         },
         "Fail to rename"},
        {"/file/move.do", [&] { model_->MoveTo({IndexOf("readme.txt")}); }, nullptr},
        {"/folder/new.do",
         [&] {
             view_.typedName = "Archive";
             model_->NewFolder();
         },
         "Fail to create directory"},
        {"/upload.do", [&] { model_->Upload(); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ClearRequests();
        view_.messages.clear();
        Fault(std::string(R"({"kind": "status", "status": 500, "times": 5, "path": ")") + c.path +
              "\"}");
        c.command();
        ASSERT_TRUE(WaitIdle());
        target_->Drain();
        (void)Control("reset", "{}");
        const auto refused = RequestsTo(c.path);
        // The first request to the path carries the "status" fault mark, which shows the command
        // reached the service and was refused there.
        ASSERT_FALSE(refused.empty());
        EXPECT_EQ(refused.front()["fault"].asString(), "status");
        EXPECT_EQ(cloudNames(), namesBefore);
        EXPECT_EQ(Names(), rowsBefore);
        EXPECT_EQ(testing_support::ReadFile(local), copy);
        EXPECT_EQ(testing_support::ReadFile(upload), "AC1027 drawn here");
        if (c.message != nullptr) {
            EXPECT_EQ(view_.messages, std::vector<std::string>{c.message});
        } else {
            EXPECT_TRUE(view_.messages.empty());
        }
    }
    // The upload runs as a task, so its refusal shows as a status line rather than a message.
    ASSERT_FALSE(view_.statuses.empty());
    EXPECT_EQ(view_.statuses.back(), "new plan.dwg Sync Failed");

    // A folder name taken in the cloud since the window listed it: refused by the service too.
    CloudFileInfo other;
    other.isFolder = true;
    other.parentId = FolderId({"Documents"});
    other.name = "Archive";
    // The folder is created through the manager, so the window's rows do not show it when
    // NewFolder is asked for the same name.
    ASSERT_TRUE(mgr_.CreateFolder(other, nullptr));
    view_.typedName = "Archive";
    model_->NewFolder();
    ASSERT_FALSE(view_.messages.empty());
    EXPECT_EQ(view_.messages.back(), "Fail to create directory");
}

TEST_F(DriveModelTest, DoubleClickOnAFileOpensItOrOffersToSynchroniseIt) {
    model_->Start();
    Open("Documents");
    const int text = IndexOf("readme.txt");
    view_.confirmAnswer = false;
    model_->OpenFileRow(text);  // state 2: asks
    EXPECT_EQ(view_.confirms.back(),
              "File is not synchronized to the local, whether the synchronization operation?");
    // Declining the offer starts no transfer.
    EXPECT_EQ(model_->OpenTickets(), 0U) << "declined";
    view_.confirmAnswer = true;
    // Accepting starts the download. After the reports are drained, the record's state is 1.
    model_->OpenFileRow(text);
    ASSERT_TRUE(target_->DrainUntil([&] { return model_->OpenTickets() == 0; }, kPatience));
    const auto& record = *model_->Rows()[static_cast<std::size_t>(text)].record;
    ASSERT_EQ(record.syncState, 1);
    model_->OpenFileRow(text);  // synchronised: opened with the system's opener
    EXPECT_EQ(view_.documents, std::vector<std::string>{record.localPath});

    // A synchronised drawing opens in the host; one held open elsewhere cannot be synchronised.
    ASSERT_TRUE(model_->OpenRow(0));
    Open("图纸");
    const int drawing = IndexOf("floor-plan.dwg");
    ASSERT_EQ(model_->SynchroniseRow(drawing), 1);
    ASSERT_TRUE(target_->DrainUntil([&] { return model_->OpenTickets() == 0; }, kPatience));
    const auto& plan = *model_->Rows()[static_cast<std::size_t>(drawing)].record;
    model_->OpenFileRow(drawing);
    // A synchronised .dwg goes to OpenDrawing, not to OpenDocument.
    EXPECT_EQ(view_.drawings, std::vector<std::string>{plan.localPath});
    inUse_.insert(plan.localPath);
    // With its local copy marked in use, synchronising the drawing is refused with a message and
    // no ticket opens.
    model_->SyncSelected({drawing});
    EXPECT_EQ(view_.messages.back(),
              "File is being used. Please close the file before you operate.");
    EXPECT_EQ(model_->OpenTickets(), 0U);
}

TEST_F(DriveModelTest, DeleteSkipsACopyHeldOpenAndRefreshesAfterTheOthers) {
    model_->Start();
    Open("Documents");
    const int held = IndexOf("readme.txt");
    ASSERT_EQ(model_->SynchroniseRow(held), 1);
    ASSERT_TRUE(target_->DrainUntil([&] { return model_->OpenTickets() == 0; }, kPatience));
    const std::string local = model_->Rows()[static_cast<std::size_t>(held)].record->localPath;
    inUse_.insert(local);
    view_.confirmAnswer = false;
    model_->Delete({held, IndexOf("项目说明.txt")});
    EXPECT_EQ(view_.confirms.back(), "Delete the selected folders or files?");
    // Declined: the rows are still "Go back" and both files.
    EXPECT_EQ(Names().size(), 3U) << "declined: nothing deleted";
    view_.confirmAnswer = true;
    // Row indices are looked up again because the rows may have been rebuilt.
    model_->Delete({IndexOf("readme.txt"), IndexOf("项目说明.txt")});
    EXPECT_EQ(view_.messages.back(),
              "File is being used. Please close the file before you operate.");
    // The held file is skipped with a message, the other one is deleted, and the refreshed rows
    // show only what is left.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Go back", "readme.txt"}));
    EXPECT_TRUE(std::filesystem::exists(local));
}

TEST_F(DriveModelTest, DownloadToAsksBeforeReplacingAndUploadRefusesAListedName) {
    model_->Start();
    Open("Documents");
    const auto folder = dir_.Path() / "chosen";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "readme.txt") << "mine";
    view_.localFolder = folder.string();
    view_.confirmAnswer = false;
    // The chosen folder already holds readme.txt, so the user is asked; declining leaves "mine" in
    // place.
    model_->DownloadTo({IndexOf("readme.txt")});
    EXPECT_EQ(view_.confirms.back(), "Local file already exists, is it covered?");
    (void)WaitIdle();
    std::ifstream kept(folder / "readme.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "mine");

    view_.uploadFile = (folder / "README.TXT").string();
    std::ofstream(*view_.uploadFile) << "x";
    // "README.TXT" is refused even though the listed name is "readme.txt", so this check ignores
    // letter case.
    model_->Upload();
    EXPECT_EQ(view_.messages.back(), "File already exists.");
}

TEST_F(DriveModelTest, UploadAndDownloadToCarryTheirFilesAndAFailedDownloadKeepsTheOldOne) {
    model_->Start();
    Open("Documents");
    const auto local = dir_.Path() / "local";
    std::filesystem::create_directories(local);
    std::ofstream(local / "new plan.dwg", std::ios::binary) << "AC1027 drawn here";
    view_.uploadFile = (local / "new plan.dwg").string();
    model_->Upload();
    ASSERT_TRUE(WaitIdle());
    // The new row appears only after the upload's report has been drained and the rows refreshed.
    ASSERT_TRUE(target_->DrainUntil([&] { return Shows("new plan.dwg"); }, kPatience));
    EXPECT_EQ(CloudContent(CloudFile({"Documents"}, "new plan.dwg")), "AC1027 drawn here");

    // To a chosen folder: the file arrives; over an existing one, only when the user agrees,
    // and a download that fails leaves the old file as it was.
    view_.localFolder = local.string();
    model_->DownloadTo({IndexOf("readme.txt")});
    ASSERT_TRUE(WaitIdle());
    target_->Drain();
    const auto readme = local / "readme.txt";
    std::ifstream first(readme, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(first)), {}),
              CloudContent(CloudFile({"Documents"}, "readme.txt")));
    std::ofstream(readme, std::ios::binary | std::ios::trunc) << "my notes";
    // Each download connection is closed after 10 bytes, up to five times.
    Fault(R"({"path": "/download.do", "kind": "close", "afterBytes": 10, "times": 5})");
    view_.confirmAnswer = true;
    model_->DownloadTo({IndexOf("readme.txt")});
    ASSERT_TRUE(WaitIdle());
    target_->Drain();
    EXPECT_EQ(view_.confirms.back(), "Local file already exists, is it covered?");
    std::ifstream kept(readme, std::ios::binary);
    // The user agreed to replace the file, yet the failed download leaves "my notes" untouched,
    // and the status names the file first.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "my notes");
    EXPECT_EQ(view_.statuses.back(), "readme.txt Sync Failed");
}

TEST_F(DriveModelTest, ConflictCopiesShowInTheConflictView) {
    (void)EditFloorPlanOnBothSides();
    // Stops the test here if the helper's own expectations failed.
    ASSERT_FALSE(HasFailure());
    const int conflicted = IndexOf("floor-plan.dwg");
    // After the edits on both sides, the refreshed row's state reads 12, and synchronising it
    // still starts one ticket.
    EXPECT_EQ(model_->Rows()[static_cast<std::size_t>(conflicted)].record->syncState, 12);
    ASSERT_EQ(model_->SynchroniseRow(conflicted), 1);
    ASSERT_TRUE(target_->DrainUntil([&] { return model_->OpenTickets() == 0; }, kPatience));

    // The conflict filter unchecks the cloud filter and lists one copy, named after the drawing
    // and holding the local edit.
    model_->ShowConflicts();
    EXPECT_FALSE(view_.cloudChecked);
    ASSERT_EQ(model_->Rows().size(), 1U);
    const Row& copy = model_->Rows()[0];
    EXPECT_NE(copy.name.find("floor-plan"), std::string::npos) << copy.name;
    EXPECT_EQ(copy.image, 7);
    std::ifstream in(copy.record->localPath, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(content.find("my edit"), std::string::npos);

    // Returning to the cloud filter also returns to the root.
    model_->ShowCloud();
    EXPECT_TRUE(view_.cloudChecked);
    EXPECT_EQ(model_->Depth(), 1U) << "back at the root";
}

TEST_F(DriveModelTest, PseudoRowsStandForEveryRowAndDoubleClicksCheckQuietly) {
    model_->Start();
    Open("图纸");
    // New records: parent -1 makes their check box the one that turns every row.
    EXPECT_EQ(model_->Rows().front().name, "Go back");
    // The "Go back" and "Upload" rows carry records whose parent is -1.
    EXPECT_EQ(model_->Rows().front().record->parentId, -1);
    model_->ShowIconView();
    EXPECT_EQ(model_->Rows().back().name, "Upload");
    EXPECT_EQ(model_->Rows().back().record->parentId, -1);
    model_->ShowReportView();

    connected_ = false;
    // With the connection gone, opening a folder row still works and shows no message.
    ASSERT_TRUE(model_->OpenRow(IndexOf("2024 项目 A&B")));
    EXPECT_EQ(model_->Depth(), 2U);
    EXPECT_TRUE(view_.messages.empty()) << view_.messages.front();
}

TEST_F(DriveModelTest, TheWindowIsBusyWhileServiceCallsRun) {
    model_->Start();
    Open("图纸");
    model_->RefreshButton();
    ASSERT_FALSE(checkedWhileBusy_.empty());
    // Every connection check made while refreshing happened inside a busy mark.
    for (std::size_t i = 0; i < checkedWhileBusy_.size(); ++i) {
        EXPECT_TRUE(checkedWhileBusy_[i]) << "connection check " << i;
    }
    EXPECT_FALSE(view_.busy) << "and no longer once they are done";
}

TEST_F(DriveModelTest, AFailedListingIsNotAnEmptyDrive) {
    // Captures log output for the lifetime of this test, so log lines can be checked.
    const testing_support::LogCapture log;
    model_->Start();
    // A listing the service fails to answer.
    Fault(R"({"path": "/file/list.do", "kind": "status", "status": 503, "times": 1})");
    model_->RefreshButton();
    // The status says the list could not be read, and the log names folder 0, rather than the
    // window showing an empty drive.
    EXPECT_EQ(view_.statuses.back(), "The file list could not be read.");
    EXPECT_TRUE(log.Contains("could not list folder 0"));

    // A sign-in the service no longer accepts (signed out elsewhere).
    std::string answer;
    // Signs out by posting the logout form directly, bypassing the model, so the manager's token
    // is no longer accepted.
    ASSERT_TRUE(CCloudTransfer().PostForm(
        mgr_.GetUserServerUrl() + "/api/v1/mobileLogout",
        FormBuilder().Add("userId", mgr_.GetUserId()).Add("userToken", mgr_.GetUserToken()).Text(),
        answer));
    view_.quota = {-1, -1};
    model_->RefreshButton();
    // A refused sign-in adds the sign-in sentence to the status.
    EXPECT_EQ(view_.statuses.back(),
              "The file list could not be read. The sign-in is no longer valid: please sign in "
              "again.");
    // The quota keeps its marker values, so no quota is shown when it could not be read.
    EXPECT_EQ(view_.quota, (std::pair<std::int64_t, std::int64_t>{-1, -1}))
        << "a quota that could not be read shows nothing";
}

TEST_F(DriveModelTest, AnEditSetAsideIsNamedAndOneThatCannotBeIsRefusedAloud) {
    const std::string local = EditFloorPlanOnBothSides();
    ASSERT_FALSE(HasFailure());

    // A regular file where the conflict copies go: the edit cannot be set aside, nothing is
    // downloaded over it, and the user is told.
    const auto blocker = UserFolder() / "conflict";
    // A regular file named "conflict" in the user folder takes the place where conflict copies go.
    std::ofstream(blocker) << "not a folder";
    // Returns 0: nothing is started, the status explains why, and the local file still holds "my
    // edit".
    EXPECT_EQ(model_->SynchroniseRow(IndexOf("floor-plan.dwg")), 0);
    EXPECT_EQ(view_.statuses.back(),
              "floor-plan.dwg Sync Failed(the local edit could not be kept as a conflict copy; "
              "the local file is unchanged)");
    std::ifstream kept(local, std::ios::binary);
    EXPECT_NE(std::string((std::istreambuf_iterator<char>(kept)), {}).find("my edit"),
              std::string::npos);

    std::filesystem::remove(blocker);
    model_->RefreshView(kRefreshFolder);
    // Once the blocker is removed, the same synchronisation starts one ticket and leaves exactly
    // one conflict copy, which the finishing status names.
    ASSERT_EQ(model_->SynchroniseRow(IndexOf("floor-plan.dwg")), 1);
    ASSERT_TRUE(target_->DrainUntil([&] { return model_->OpenTickets() == 0; }, kPatience));
    CloudItemList copies;
    mgr_.ListConflictCopies(copies);
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(view_.statuses.back(),
              "Sync Finished floor-plan.dwg(the local edit was kept as the "
              "conflict copy " +
                  copies.front()->name + ")");
    // Releases the items that ListConflictCopies filled in.
    mgr_.FreeItems(copies);

    // The conflict view lists copies: no state of theirs is shown, searching or not.
    for (const Row& row : model_->Rows()) {
        // In the cloud view, every file row shows its state.
        EXPECT_TRUE(row.record == nullptr || row.record->isFolder || row.showState) << row.name;
    }
    model_->ShowConflicts();
    ASSERT_EQ(model_->Rows().size(), 1U);
    // In the conflict view the copy's row shows no state. After a search, the copy follows "Back
    // to list" and still shows none.
    EXPECT_FALSE(model_->Rows()[0].showState);
    model_->Search("*.dwg");
    ASSERT_EQ(model_->Rows().size(), 2U);
    EXPECT_FALSE(model_->Rows()[1].showState);
}

TEST_F(DriveModelTest, DownloadToAsksAboutTheFileItWrites) {
    model_->Start();
    Open("Documents");
    // A cloud name whose base copy would be the workspace's own "file.cfg" is written as
    // "_file.cfg.txt": that is the file to ask about.
    CloudFileInfo& readme = *model_->Rows()[static_cast<std::size_t>(IndexOf("readme.txt"))].record;
    // Renames readme.txt in the cloud; the refresh then shows it as file.cfg.txt.
    ASSERT_TRUE(mgr_.RenameFile(readme, "file.cfg.txt", nullptr, nullptr));
    model_->RefreshView(kRefreshFolder);
    const auto folder = dir_.Path() / "chosen";
    std::filesystem::create_directories(folder);
    view_.localFolder = folder.string();
    view_.confirmAnswer = false;
    // With "_file.cfg.txt" present, the user is asked and the answer is no, so "mine" stays. With
    // only "file.cfg.txt" present, nobody is asked and "_file.cfg.txt" receives the cloud content.
    const struct {
        const char* present;
        bool asked;
        std::string content;  // of the safe name afterwards
    } cases[] = {
        {"_file.cfg.txt", true, "mine"},
        {"file.cfg.txt", false, CloudContent(CloudFile({"Documents"}, "file.cfg.txt"))},
    };
    for (const auto& c : cases) {
        // Removing the safe-name file each round lets both cases start from the same folder.
        std::filesystem::remove(folder / "_file.cfg.txt");
        std::ofstream(folder / c.present) << "mine";
        const std::size_t asked = view_.confirms.size();
        model_->DownloadTo({IndexOf("file.cfg.txt")});
        ASSERT_TRUE(WaitIdle());
        target_->Drain();
        EXPECT_EQ(view_.confirms.size(), asked + (c.asked ? 1 : 0)) << c.present;
        std::ifstream in(folder / "_file.cfg.txt", std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), c.content) << c.present;
    }
}

TEST_F(DriveModelTest, TheFolderPickerKeepsItsRowsWhenAFolderCannotBeListed) {
    // Fill lists the root. The rows' records must stay readable after a failed open.
    FolderPicker picker(mgr_);
    ASSERT_TRUE(picker.Fill());
    const auto names = [&] {
        std::vector<std::string> out;
        for (const Row& row : picker.Rows()) {
            out.push_back(row.record->name);  // the records are still alive
        }
        return out;
    };
    const auto root = names();
    ASSERT_FALSE(root.empty());
    const auto drawings = std::find(root.begin(), root.end(), "图纸");
    ASSERT_NE(drawings, root.end());
    Fault(R"({"path": "/file/list.do", "kind": "status", "status": 503, "times": 1})");
    // The one refused listing makes opening "图纸" fail. The picker stays at the root: the same
    // depth, the same rows and folder id 0.
    EXPECT_FALSE(picker.OpenRow(static_cast<int>(drawings - root.begin())));
    EXPECT_EQ(picker.Depth(), 1U);
    EXPECT_EQ(names(), root);
    EXPECT_EQ(picker.ShownFolderId(), 0);

    // The retry succeeds, goes down one level and shows a "Go back" row whose record has parent
    // -1.
    ASSERT_TRUE(picker.OpenRow(static_cast<int>(drawings - root.begin())));
    EXPECT_EQ(picker.Depth(), 2U);
    EXPECT_EQ(names().front(), "Go back");
    EXPECT_EQ(picker.Rows().front().record->parentId, -1);
}

}  // namespace
}  // namespace tolva::drive
