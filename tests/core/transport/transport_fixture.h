#pragma once
// The stand-in service started in-process on a free port, with its request log, fault control,
// a task that records what the transfer tells it, and the failure reports captured from the log.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include <gtest/gtest.h>

#include "bytes.h"
#include "log_capture.h"
#include "null_task_manager.h"
#include "service/service.h"
#include "stand_in.h"
#include "task_api/cloud_task.h"
#include "tasks/cloud_task_mgr.h"
#include "temp_dir.h"
#include "transport/cloud_transfer.h"
#include "wait.h"

namespace tolva::transport_testing {

// Records every notification in order ("start", "progress", "success", "fail", "cancel",
// "sent") with the byte counters at each progress.
class RecordingTask final : public CCloudTask {
public:
    bool OnStart() override;
    void OnCancel() override { Add("cancel"); }
    void OnSuccess() override {
        Add("success");
        if (onSuccess) {
            onSuccess();
        }
    }
    void OnFail() override { Add("fail"); }
    bool OnProgress() override;
    void Run() override {}
    void OnDataSent() override { Add("sent"); }

    // Called at each progress with its number (1, 2, ...); its result is OnProgress's.
    std::function<bool(int)> onProgress;
    std::function<void()> onSuccess;
    std::vector<std::string> events;
    std::vector<std::int64_t> done;  // doneBytes at each progress
    std::int64_t totalAtStart = -2;  // totalBytes when OnStart came
    [[nodiscard]] int Count(const std::string& event) const;

private:
    void Add(const std::string& event);
    std::mutex mutex_;
};

// A task manager that only has a stop signal.
class StopSignal final : public testing_support::NullTaskManager {
public:
    void StopWorker() override { stopping = true; }
    bool IsStopping() override { return stopping; }

    std::atomic<bool> stopping{false};
};

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Restarts the service over https with the certificate "valid", "expired" or "wronghost".
    void StartService(const std::string& https = {});
    [[nodiscard]] std::string Url(const std::string& path) const;
    Json::Value Control(const std::string& path, const std::string& json);
    void Fault(const std::string& json) { Control("fault", json); }
    [[nodiscard]] std::vector<Json::Value> Requests() const;
    // A transfer below 1 MiB/s (averaged over a few seconds) for one second counts as stalled;
    // loopback transfers that are not held back are far faster.
    static void UseQuickStallLimit();
    [[nodiscard]] std::vector<std::string> Reports() const { return log_.Lines(); }
    [[nodiscard]] bool Reported(const std::string& text) const { return log_.Contains(text); }

    // "token@id" of the service's customer.
    std::string CToken();
    // Stores content through the upload address; gives its id for download.do.
    int StoreContent(const std::string& name, const std::string& bytes);
    std::string DownloadUrl(int contentId);

    // First, so that it outlives what logs.
    testing_support::LogCapture log_;
    TaskRef<RecordingTask> task_ = MakeTask<RecordingTask>();
    testing_support::TempDir dir_;
    testing_support::StandIn service_;
    StopSignal stopper_;
    CCloudTransfer transfer_;
};

using testing_support::RandomBytes;
using testing_support::ReadFile;

}  // namespace tolva::transport_testing
