#pragma once
// The base of every background task, and the references through which it is held.
//
// A task is shared by reference count: its creator holds the first reference and hands it, with
// the task pointer in a report's wParam, to the window that receives the final event (or releases
// it itself after running the task synchronously); the task manager holds one more while the task
// is queued or running. So a window may release a task while the worker is still finishing with
// it, and the last Release destroys it, on whichever thread that is.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include <tolva/platform/notify_target.h>

#include "models/envelope.h"
#include "task_api/task_messages.h"

namespace tolva {

class CCloudTask {
protected:
    CCloudTask() = default;
    virtual ~CCloudTask();

public:
    CCloudTask(const CCloudTask&) = delete;
    CCloudTask& operator=(const CCloudTask&) = delete;

    virtual bool OnStart() = 0;
    virtual void OnCancel() = 0;
    virtual void OnSuccess() = 0;
    virtual void OnFail() = 0;
    // False asks the transfer to stop.
    virtual bool OnProgress() = 0;
    virtual void Run() = 0;
    virtual void OnDataSent();
    // Gives up one reference; the last one destroys the task.
    virtual void Release();
    virtual void Cancel();
    [[nodiscard]] virtual bool IsCancelled();
    // The task's error record: -1 and nothing copied when the task keeps none.
    virtual std::int32_t GetError(ServiceError& error);
    [[nodiscard]] virtual std::int32_t GetKind();

    // One more reference for a new holder.
    void AddRef() noexcept;

protected:
    // Guards the cancelled flag when it is set.
    std::mutex lock_;

public:
    std::atomic<std::int32_t> id{-1};
    // The creator's value for the receiving window.
    void* userValue = nullptr;
    std::string name;

private:
    std::atomic<bool> cancelled_{false};

public:
    // Written by the running transfer while the window may read them.
    std::atomic<std::int64_t> totalBytes{0};
    std::atomic<std::int64_t> doneBytes{0};

protected:
    // Reports `event` about this task to `target` (none: no report); false when it is closed.
    bool PostReport(platform::NotifyTarget* target, std::uint32_t message,
                    std::intptr_t event) const;
    // The same, handled by the window before the task goes on.
    std::intptr_t SendReport(platform::NotifyTarget* target, std::uint32_t message,
                             std::intptr_t event) const;

private:
    std::atomic<int> refs_{1};
};

// One reference to a task.
template <typename T>
class TaskRef {
public:
    TaskRef() = default;
    TaskRef(const TaskRef& other) noexcept : TaskRef(Share(other.task_)) {}
    TaskRef(TaskRef&& other) noexcept : task_(std::exchange(other.task_, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    TaskRef(TaskRef<U>&& other) noexcept : task_(other.Detach()) {}
    TaskRef& operator=(TaskRef other) noexcept {
        std::swap(task_, other.task_);
        return *this;
    }
    ~TaskRef() { reset(); }

    // Takes over a reference its holder hands on: a new task's first reference, or the one a
    // window receives with a final report.
    [[nodiscard]] static TaskRef Adopt(T* task) noexcept {
        TaskRef ref;
        ref.task_ = task;
        return ref;
    }
    // Adds a reference of its own.
    [[nodiscard]] static TaskRef Share(T* task) noexcept {
        if (task != nullptr) {
            task->AddRef();
        }
        return Adopt(task);
    }

    // Hands the reference on without giving it up (to the window through the reports).
    [[nodiscard]] T* Detach() noexcept { return std::exchange(task_, nullptr); }
    void reset() noexcept {
        if (T* task = std::exchange(task_, nullptr)) {
            task->Release();
        }
    }

    [[nodiscard]] T* get() const noexcept { return task_; }
    T* operator->() const noexcept { return task_; }
    T& operator*() const noexcept { return *task_; }
    explicit operator bool() const noexcept { return task_ != nullptr; }

private:
    T* task_ = nullptr;
};

// A new task holding its creator's reference; empty when it could not be made.
template <typename T, typename... Args>
[[nodiscard]] TaskRef<T> MakeTask(Args&&... args) {
    static_assert(std::is_base_of_v<CCloudTask, T>);
    try {
        return TaskRef<T>::Adopt(new T(std::forward<Args>(args)...));
    } catch (...) {
        return {};
    }
}

}  // namespace tolva
