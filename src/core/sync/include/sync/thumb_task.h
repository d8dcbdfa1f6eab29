#pragma once
// Thumbnail pictures for a set of files, fetched one after the other into the workspace's picture
// folder. Reports kTaskMsgThumb: its start and its success, which always comes; it sends no failure
// or cancel report.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <tolva/platform/notify_target.h>

#include "models/envelope.h"
#include "sync/reporting_task.h"
#include "sync/sync_session.h"

namespace tolva {

class ThumbTask final : public ReportingTask {
public:
    explicit ThumbTask(SyncAccount* account) : account_(account) {}

    bool OnStart() override;
    void OnCancel() override;
    void OnSuccess() override;
    void OnFail() override;
    bool OnProgress() override { return true; }
    std::int32_t GetError(ServiceError& out) override;
    [[nodiscard]] std::int32_t GetKind() override;

    // Content id (refid) -> after the run, the picture's local path; failed entries are removed.
    std::map<std::int32_t, std::string> thumbnails;
    std::filesystem::path folder;
    TransferContext context;
    platform::NotifyTarget* notifyTarget = nullptr;
    bool lastResult = false;
    ServiceError error;  // never filled

protected:
    void RunTask() override;

private:
    SyncAccount* account_;
};

}  // namespace tolva
