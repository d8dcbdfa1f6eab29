/*
 * Sets up the shared fixture for sync tests. A Window records every report that tasks post to its
 * queue and keeps the task of each final report, so a test can wait for those reports and read
 * their results. SyncServiceTest signs in, opens the user's workspace and hands a started task
 * manager to the cloud manager; teardown undoes these steps in reverse order. The helpers find
 * folders and files by walking names from the root, change a file in the cloud as a second device
 * would (upload, then edit.do), and download the cloud content back. Two free functions read a
 * value from a logged request's query and collect file contents under a folder.
 */
#include "sync_fixture.h"

#include <algorithm>
#include <fstream>
#include <thread>

#include "bytes.h"
#include "models/file_readers.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"
#include "wait.h"

namespace tolva::sync_testing {

Window::Window()
    : target_(std::make_unique<platform::QueueNotifyTarget>(
          [this](const platform::NotifyMessage& message) {
              // Every report is recorded, including start and progress reports; Events filters
              // them later.
              received_.push_back(message);
              // The share task's start and progress carry no task; its final reports do.
              if (IsFinalTaskEvent(message.lParam)) {
                  // The reference carried in wParam is adopted into owned_, so the task stays
                  // alive until the Window is destroyed and FinalTask can still reach it.
                  owned_.push_back(TaskRef<CCloudTask>::Adopt(TaskFromWParam(message.wParam)));
              }
              return std::intptr_t{1};
          })) {}

Window::~Window() {
    // Closing and draining in the destructor body lets reports that are still queued reach the
    // handler while received_ and owned_ exist; target_ is declared last, so it is destroyed
    // before them.
    target_->Close();
    target_->Drain();
}

bool Window::WaitFinals(std::size_t count, std::chrono::milliseconds timeout) {
    // The predicate reads owned_, which only grows when the handler runs inside this drain, so a
    // count of 1 returns as soon as the first final report has been handled.
    return target_->DrainUntil([&] { return owned_.size() >= count; }, timeout);
}

std::vector<std::intptr_t> Window::Events(std::uint32_t message) const {
    std::vector<std::intptr_t> events;
    for (const auto& m : received_) {
        // Progress reports are dropped, so the last element of the result is the final report of
        // that kind once WaitFinals has seen it.
        if (m.message == message && m.lParam != kTaskProgress) {
            events.push_back(m.lParam);
        }
    }
    return events;
}

void SyncServiceTest::SetUp() {
    SessionServiceTest::SetUp();
    // Each step depends on the one before it: customer info needs a signed-in session, and the
    // workspace is opened for the signed-in user.
    ASSERT_NO_FATAL_FAILURE(SignInDirectly(mgr_));
    ASSERT_TRUE(mgr_.FetchCustomerInfo());
    ASSERT_TRUE(mgr_.Workspace().OpenUserWorkspace(session_testing::kUser));
    taskMgr_ = std::make_unique<CCloudTaskMgrImpl>(platform::SystemClock(), 0ms);
    taskMgr_->Start();
    // The manager is started before mgr_ can queue any work on it.
    mgr_.SetTaskManager(taskMgr_.get());
}

void SyncServiceTest::TearDown() {
    // mgr_ is detached first so that it never holds a pointer to a shut-down or destroyed manager.
    mgr_.SetTaskManager(nullptr);
    taskMgr_->Shutdown();
    taskMgr_.reset();
    SessionServiceTest::TearDown();
}

std::int32_t SyncServiceTest::FolderId(const std::vector<std::string>& folders) {
    // The walk starts at id 0, the root, so an empty list returns 0.
    std::int32_t id = 0;
    for (const std::string& name : folders) {
        CloudItemList items;
        // Each name is looked up only among the subfolders of the folder found so far; for
        // {"A","B"}, B must be a direct child of A.
        EXPECT_TRUE(mgr_.ListSubFolders(id, items, nullptr));
        const auto it = std::find_if(items.begin(), items.end(),
                                     [&](const CloudItemPtr& item) { return item->name == name; });
        if (it == items.end()) {
            ADD_FAILURE() << "no folder " << name;
            // -1 marks a missing folder, and the failure has already been recorded.
            return -1;
        }
        id = (*it)->id;
    }
    return id;
}

CloudFileInfo SyncServiceTest::CloudFile(const std::vector<std::string>& folders,
                                         const std::string& name) {
    CloudItemList items;
    EXPECT_TRUE(mgr_.ListFiles(FolderId(folders), items, nullptr));
    for (const auto& item : items) {
        // On duplicate names the first match in listing order wins.
        if (item->name == name) {
            return *item;
        }
    }
    ADD_FAILURE() << "no file " << name;
    // An empty record goes back so the test can continue after the recorded failure.
    return {};
}

CloudFileInfo SyncServiceTest::Refreshed(const CloudFileInfo& file) {
    // A copy is refreshed, so the caller's record keeps its old fields.
    CloudFileInfo record = file;
    ServiceError error;
    EXPECT_TRUE(mgr_.RefreshFileState(record, &error)) << error.code << " " << error.message;
    return record;
}

void SyncServiceTest::EditInCloud(const CloudFileInfo& file, const std::string& content) {
    // The source file takes the cloud file's name, so the uploaded version carries the same name.
    const fs::path source = dir_.Path() / "other-device" / file.name;
    fs::create_directories(source.parent_path());
    std::ofstream(source, std::ios::binary | std::ios::trunc) << content;
    // The current record supplies refid for the upload and id for the edit call, since both can
    // change between versions.
    const CloudFileInfo current = Refreshed(file);
    const UserInfo& user = mgr_.SignedInUser();
    const CustomerInfo& customer = mgr_.Customer();
    CCloudTransfer transfer;
    UploadJob job;
    job.file.localPath = source.string();
    // The upload is addressed by refid and authorised with a ctoken of the form token@customerId.
    job.address = mgr_.GetCloudServerUrl() + "/upload.do?" +
                  FormBuilder()
                      .Add("uid", user.userId)
                      .Add("fileId", current.refid)
                      .Add("ctoken", customer.token + "@" + std::to_string(customer.id))
                      .Add("clientType", "TolvaCloudArch")
                      .Text();
    ASSERT_TRUE(transfer.UploadFile(job, nullptr)) << job.error.message;
    std::string answer;
    // The second call posts the file's existing name and description back with checkref set; the
    // service's answer must then pass CheckAnswer.
    ASSERT_TRUE(transfer.PostForm(mgr_.GetApiServerUrl() + "/file/edit.do",
                                  FormBuilder()
                                      .Add("uid", user.userId)
                                      .Add("fileId", current.id)
                                      .Add("utoken", user.userToken)
                                      .Add("name", current.name)
                                      .Add("descp", current.descp)
                                      .Add("checkref", "true")
                                      .Add("clientType", "TolvaCloudArch")
                                      .Text(),
                                  answer));
    ASSERT_TRUE(CheckAnswer(answer, nullptr)) << answer;
}

std::string SyncServiceTest::CloudContent(const CloudFileInfo& file) {
    const CloudFileInfo current = Refreshed(file);
    // A fixed path, so each call overwrites the previous download.
    const fs::path target = dir_.Path() / "cloud-content";
    const CustomerInfo& customer = mgr_.Customer();
    CCloudTransfer transfer;
    EXPECT_TRUE(transfer.DownloadFile(
        mgr_.GetCloudServerUrl() + "/download.do?" +
            FormBuilder()
                .Add("fileId", current.refid)
                .Add("ctoken", customer.token + "@" + std::to_string(customer.id))
                .Text(),
        target));
    return testing_support::ReadFile(target);
}

bool SyncServiceTest::WaitIdle(std::chrono::milliseconds timeout) {
    // Polls until GetQueueLength reports zero or the timeout passes.
    return testing_support::WaitUntil([this] { return taskMgr_->GetQueueLength() == 0; },
                                      "the task queue is empty", timeout);
}

std::string QueryValue(const Json::Value& request, const std::string& name) {
    // Pairs are split on '&' and then on the first '='; keys and values are decoded the same way,
    // with '+' becoming a space and %XX becoming one byte.
    const std::string query = request["query"].asString();
    const auto decode = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                out.push_back(' ');
            } else if (text[i] == '%' && i + 2 < text.size()) {
                out.push_back(
                    static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(text[i]);
            }
        }
        return out;
    };
    std::size_t start = 0;
    // Using <= instead of < also visits an empty final pair; the loop ends once start moves past
    // the end.
    while (start <= query.size()) {
        // With no further '&', find returns npos, and the pair then runs to the end of the query.
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view pair = std::string_view(query).substr(start, end - start);
        const std::size_t eq = pair.find('=');
        if (decode(pair.substr(0, eq)) == name) {
            // A key without '=' yields an empty string, as an absent key does; for "a=1&b=x%20y"
            // and name "b" the result is "x y".
            return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return {};
}

std::vector<std::string> ContentsUnder(const fs::path& folder) {
    std::vector<std::string> contents;
    std::error_code ec;
    // The error_code form stops quietly at the first error, so a missing folder yields an empty
    // list.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Files named file.cfg are skipped at every depth, not only at the top.
        if (it->is_regular_file() && it->path().filename() != "file.cfg") {
            contents.push_back(testing_support::ReadFile(it->path()));
        }
    }
    return contents;
}

}  // namespace tolva::sync_testing
