#pragma once
// The cloud drive's read-only work as tasks: listing one folder (sub-folders, then files) and one
// arbitrary form request whose answer is kept (the quota query).
#include <cstdint>
#include <string>
#include <string_view>

#include <tolva/platform/notify_target.h>

#include "models/cloud_file_info.h"
#include "models/envelope.h"
#include "task_api/cloud_task.h"
#include "transport/form_builder.h"

namespace tolva {

class SessionState;

// The two listing requests, shared by the blocking calls and the folder task: after the user's
// fields, the folder's sub-folders, and the first page of its files (one page only: folders
// beyond 10000 files show their first 10000).
inline constexpr std::string_view kFolderListPath = "/folder/list.do";
inline constexpr std::string_view kFileListPath = "/file/list.do";
void AddFolderListFields(FormBuilder& form, std::int32_t parentId);
void AddFileListFields(FormBuilder& form, std::int32_t folderId);

// Reports kTaskMsgEnumDir: start sent (handled before the requests), success, failure and cancel
// posted.
class EnumDirTask final : public CCloudTask {
public:
    // `session` gives the addresses when the task runs; null makes the task fail at once.
    explicit EnumDirTask(const SessionState* session) : session_(session) {}

    bool OnStart() override;
    void OnCancel() override;
    void OnSuccess() override;
    void OnFail() override;
    bool OnProgress() override { return true; }
    void Run() override;
    std::int32_t GetError(ServiceError& error) override;
    [[nodiscard]] std::int32_t GetKind() override;

    std::int32_t folderId = -1;
    // Sub-folders first, then files.
    CloudItemList children;
    ServiceError error;
    bool succeeded = false;
    std::int32_t userId = -1;
    std::string userToken;
    std::string userName;
    std::string uuid;
    std::int32_t customerId = -1;
    std::string customerToken;
    // The server's address when the task was made: the UI thread may change the session's.
    std::string apiServer;
    platform::NotifyTarget* notifyTarget = nullptr;

private:
    const SessionState* session_;
};

// Reports kTaskMsgQueryPage: start sent, success and failure posted; no cancel report.
class QueryPageTask final : public CCloudTask {
public:
    explicit QueryPageTask(const SessionState* session) : session_(session) {}

    bool OnStart() override;
    void OnCancel() override {}
    void OnSuccess() override;
    void OnFail() override;
    bool OnProgress() override { return true; }
    void Run() override;
    [[nodiscard]] std::int32_t GetKind() override;

    std::string address;
    std::string body;
    std::string answer;
    bool succeeded = false;
    platform::NotifyTarget* notifyTarget = nullptr;

private:
    const SessionState* session_;
};

}  // namespace tolva
