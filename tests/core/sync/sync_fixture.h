#pragma once
// A signed-in cloud manager with its workspace open and a running task manager, against the
// stand-in service; a window that keeps the tasks it receives; the cloud changed as another
// device would change it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tolva/platform/notify_target.h>

#include "session_fixture.h"
#include "task_api/cloud_task.h"
#include "tasks/cloud_task_mgr.h"

namespace tolva::sync_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kPatience = 30s;

// Reports of one task kind, in arrival order; the tasks of final reports are kept (and released
// when the window goes), so that tests read their results.
class Window {
public:
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    [[nodiscard]] platform::NotifyTarget* Target() { return target_.get(); }
    // Handles reports until `count` final ones arrived.
    bool WaitFinals(std::size_t count, std::chrono::milliseconds timeout = kPatience);
    std::size_t Drain() { return target_->Drain(); }

    [[nodiscard]] std::vector<std::intptr_t> Events(std::uint32_t message) const;
    [[nodiscard]] std::vector<platform::NotifyMessage> Received() const { return received_; }
    // The task of the n-th final report.
    template <typename T>
    [[nodiscard]] T* FinalTask(std::size_t n = 0) const {
        return n < owned_.size() ? dynamic_cast<T*>(owned_[n].get()) : nullptr;
    }

private:
    std::vector<platform::NotifyMessage> received_;
    std::vector<TaskRef<CCloudTask>> owned_;
    std::unique_ptr<platform::QueueNotifyTarget> target_;
};

// Passes reports on to a window, and cancels the task of the first progress report it sees,
// on the worker, so that the transfer sees the cancel between two blocks.
class CancelAtFirstProgress final : public platform::NotifyTarget {
public:
    explicit CancelAtFirstProgress(platform::NotifyTarget* inner) : inner_(inner) {}
    bool Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (lParam == kTaskProgress && !cancelled_.exchange(true)) {
            TaskFromWParam(wParam)->Cancel();
        }
        return inner_->Post(message, wParam, lParam);
    }
    std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam) override {
        return inner_->Send(message, wParam, lParam);
    }

private:
    platform::NotifyTarget* inner_;
    std::atomic<bool> cancelled_{false};
};

class SyncServiceTest : public session_testing::SessionServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    [[nodiscard]] fs::path UserFolder() { return mgr_.Workspace().UserFolder(); }
    // The cloud record of the file `name` in the folder at `folders` ("图纸" / ...), "" the root.
    CloudFileInfo CloudFile(const std::vector<std::string>& folders, const std::string& name);
    [[nodiscard]] std::int32_t FolderId(const std::vector<std::string>& folders);
    // The file's current cloud record, with its sync state.
    CloudFileInfo Refreshed(const CloudFileInfo& file);
    // A new version of the file in the cloud, made as another device makes it.
    void EditInCloud(const CloudFileInfo& file, const std::string& content);
    // The content of the file's cloud version.
    std::string CloudContent(const CloudFileInfo& file);
    // Waits until the task manager has nothing queued or running.
    bool WaitIdle(std::chrono::milliseconds timeout = kPatience);

    std::unique_ptr<CCloudTaskMgrImpl> taskMgr_;
};

// The decoded value of `name` in the logged request's query; empty when absent.
[[nodiscard]] std::string QueryValue(const Json::Value& request, const std::string& name);

// The content of every regular file under `folder` but the workspace's own "file.cfg".
[[nodiscard]] std::vector<std::string> ContentsUnder(const fs::path& folder);

}  // namespace tolva::sync_testing
