/*
 * Runs queued work on one background thread, either a posted CCloudTask or a plain function call,
 * each with a tick-based id and a serial. Items stay in the queue while they run, marked running,
 * so state queries and cancels still find them; the worker removes an item only once it ends.
 * Shared data lives in a TaskMgrState held by shared_ptr, so a worker that outlives a stop, or the
 * manager, still has it. Each started worker gets a generation; once `current` no longer matches
 * it, the worker takes no further item and leaves.
 */
#include "tasks/cloud_task_mgr.h"

#include <tolva/platform/module_pin.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "log/log.h"

namespace tolva {

namespace detail {

struct WorkItem {
    TaskFunction function = nullptr;
    TaskCompletion completion = nullptr;
    void* parameter = nullptr;
    // The queue's own reference to the task, so a caller releasing its reference cannot destroy a
    // queued task.
    TaskRef<CCloudTask> task;
    std::int32_t id = -1;
    std::int32_t state = kTaskStateQueued;
    // Tells items apart whatever their ids.
    std::uint64_t serial = 0;
};

using WorkQueue = std::list<WorkItem>;

inline constexpr std::uint32_t kNoId = 0xFFFFFFFFU;  // -1

// Lock order: thread lock, then queue lock, then event lock.
struct TaskMgrState {
    std::mutex queueLock;
    WorkQueue queue;
    bool haveLastId = false;
    std::uint32_t lastId = 0;
    std::uint64_t lastSerial = 0;

    std::mutex threadLock;
    // The worker that owns the loop (0: none). Written under the thread lock; a worker that is no
    // longer the current one leaves as soon as its item is done.
    std::atomic<std::uint64_t> current{0};
    std::condition_variable workerLeft;

    // The work event (auto-reset) and the stop event (manual reset).
    std::mutex eventLock;
    std::condition_variable eventChanged;
    // Cleared by the worker that consumes it, like an auto-reset event; `stop` stays set until
    // StartWorker clears it.
    bool work = false;
    bool stop = false;

    void SetWork() {
        const std::lock_guard lock(eventLock);
        work = true;
        eventChanged.notify_all();
    }
    void SetStop(bool value) {
        const std::lock_guard lock(eventLock);
        stop = value;
        eventChanged.notify_all();
    }
    // Wakes waiters without setting anything, so a worker whose generation was replaced rechecks
    // and leaves.
    void WakeWorkers() {
        const std::lock_guard lock(eventLock);
        eventChanged.notify_all();
    }

    // The tick, unless an earlier item already took it: ids stay unique while items are queued
    // even when several are posted within one tick. -1 is never given out.
    std::int32_t NextId(std::uint32_t tick) {
        std::uint32_t id = tick;
        // The signed difference still compares correctly across wrap-around: with lastId 1000, a
        // tick of 1000 or 990 gives 1001, and a tick of 1005 is used as it is.
        if (haveLastId && static_cast<std::int32_t>(id - lastId) <= 0) {
            id = lastId + 1;
        }
        if (id == kNoId) {
            id = 0;
        }
        haveLastId = true;
        lastId = id;
        return static_cast<std::int32_t>(id);
    }

    void Append(WorkItem item) {
        // Serials only count up, so an item is found again after it ran even where ids repeat
        // after wrapping.
        item.serial = ++lastSerial;
        queue.push_back(std::move(item));
    }
};

}  // namespace detail

namespace {

using detail::WorkItem;
using detail::WorkQueue;

// Exceptions are logged and swallowed so that one item cannot end the worker; the completion runs
// only for a plain call that returned normally.
void RunItem(const WorkItem& item) {
    try {
        if (item.task) {
            item.task->Run();
        } else if (item.function != nullptr) {
            item.function(item.parameter);
            if (item.completion != nullptr) {
                item.completion(item.parameter, item.id);
            }
        }
    } catch (const std::exception& e) {
        log::Error(std::string("task ") + std::to_string(item.id) + " failed: " + e.what());
    } catch (...) {
        log::Error("task " + std::to_string(item.id) + " failed");
    }
}

using State = detail::TaskMgrState;

// Waits for work or stop; false when the worker is to leave.
bool WaitForWork(State& state, std::uint64_t generation) {
    std::unique_lock lock(state.eventLock);
    state.eventChanged.wait(
        lock, [&] { return state.stop || state.work || state.current.load() != generation; });
    if (state.stop || state.current.load() != generation) {
        return false;
    }
    // Consumes the work signal; posts made while items run set it again, so the next wait may
    // return at once, find nothing and simply wait again.
    state.work = false;
    return true;
}

void WorkerMain(const std::shared_ptr<State>& state, std::uint64_t generation,
                const std::shared_future<void>& resume) {
    // Blocks until StartWorker has recorded this generation and cleared an earlier stop.
    resume.wait();
    try {
        bool leave = false;
        while (!leave && WaitForWork(*state, generation)) {
            // Items queued while one runs are taken without another wait.
            for (;;) {
                WorkItem item;
                {
                    const std::lock_guard lock(state->queueLock);
                    // Checked before every item, so a worker left behind by StopWorker stops after
                    // the item it was running.
                    if (state->current.load() != generation) {
                        leave = true;
                        break;
                    }
                    // The front item, unless a worker that was left running still holds it.
                    const auto next = std::find_if(
                        state->queue.begin(), state->queue.end(),
                        [](const WorkItem& queued) { return queued.state == kTaskStateQueued; });
                    if (next == state->queue.end()) {
                        break;
                    }
                    next->state = kTaskStateRunning;
                    // The copy holds its own reference to the task.
                    item = *next;
                }
                // Runs without the queue lock, so posts, cancels and state queries go on
                // meanwhile.
                RunItem(item);
                WorkQueue done;
                {
                    const std::lock_guard lock(state->queueLock);
                    const auto it = std::find_if(
                        state->queue.begin(), state->queue.end(),
                        [&](const WorkItem& queued) { return queued.serial == item.serial; });
                    if (it != state->queue.end()) {
                        done.splice(done.end(), state->queue, it);
                    }
                }
                // `done` and `item` go here, outside the lock: their task may go with them.
            }
        }
    } catch (const std::exception& e) {
        log::Error(std::string("task worker stopped: ") + e.what());
    } catch (...) {
        log::Error("task worker stopped");
    }
    try {
        const std::lock_guard lock(state->threadLock);
        // A newer worker's generation is left alone; only this worker's own claim is cleared.
        if (state->current.load() == generation) {
            state->current.store(0);
        }
        state->workerLeft.notify_all();
    } catch (...) {
        // Without the lock StopWorker gives up waiting at its limit.
    }
}

// Any object of this library: its address names the module the worker's code lives in.
const char kModuleAnchor = 0;

void KeepCodeForLeftWorker() {
    KeepModuleForLeftThread("the task worker");
}

}  // namespace

// Pins the module holding kModuleAnchor so that a detached thread's code stays loaded after the
// manager is gone; a failure is only logged.
void KeepModuleForLeftThread(const std::string& thread) {
    platform::Error error;
    if (!platform::KeepModuleLoaded(&kModuleAnchor, &error)) {
        log::Error("module not kept loaded for " + thread + ": " + error.message);
    }
}

CCloudTaskMgrImpl::CCloudTaskMgrImpl(platform::Clock& clock, std::chrono::milliseconds startDelay,
                                     std::chrono::milliseconds stopLimit)
    : state_(std::make_shared<detail::TaskMgrState>()),
      clock_(&clock),
      startDelay_(startDelay),
      stopLimit_(stopLimit) {}

CCloudTaskMgrImpl::~CCloudTaskMgrImpl() {
    // StopWorker joins a worker that left in time, or detaches one that did not.
    StopWorker();
    try {
        const std::lock_guard lock(state_->threadLock);
        // Still joinable when StopWorker returned early because no worker was current, as after a
        // worker left through an error; such a worker is detached here rather than joined.
        if (worker_.joinable()) {
            KeepCodeForLeftWorker();
            worker_.detach();
        }
    } catch (...) {
        // Nothing is left to do while destroying.
    }
}

void CCloudTaskMgrImpl::Start() {
    (void)StartWorker();
}

void CCloudTaskMgrImpl::Shutdown() {
    StopWorker();
}

void CCloudTaskMgrImpl::Hook(std::int32_t /*value*/) {}

bool CCloudTaskMgrImpl::Probe() {
    return false;
}

std::int32_t CCloudTaskMgrImpl::PostCall(TaskFunction function, void* parameter,
                                         TaskCompletion completion) {
    try {
        const std::lock_guard lock(state_->queueLock);
        WorkItem item;
        item.function = function;
        item.completion = completion;
        item.parameter = parameter;
        // Ids are taken under the queue lock, which guards NextId's counters.
        item.id = state_->NextId(clock_->Tick());
        state_->Append(std::move(item));
        state_->SetWork();
    } catch (const std::exception& e) {
        log::Error(std::string("call not queued: ") + e.what());
    }
    return 0;
}

std::int32_t CCloudTaskMgrImpl::PostTask(CCloudTask* task) {
    if (task == nullptr) {
        return -1;
    }
    try {
        const std::lock_guard lock(state_->queueLock);
        WorkItem item;
        // The queue takes a reference of its own; the caller's reference stays with the caller.
        item.task = TaskRef<CCloudTask>::Share(task);
        item.id = state_->NextId(clock_->Tick());
        const std::int32_t id = item.id;
        state_->Append(std::move(item));
        // Written while the lock is still held, so no worker can take the task before its id is
        // set.
        task->id = id;
        state_->SetWork();
        return id;
    } catch (const std::exception& e) {
        log::Error(std::string("task not queued: ") + e.what());
        return -1;
    }
}

// True when the id is not queued or the item was removed before running; false when it is running,
// where only its cancel flag is set and it ends on its own.
bool CCloudTaskMgrImpl::CancelTask(std::int32_t id) {
    WorkQueue removed;
    try {
        const std::lock_guard lock(state_->queueLock);
        auto& queue = state_->queue;
        const auto it = std::find_if(queue.begin(), queue.end(),
                                     [id](const WorkItem& item) { return item.id == id; });
        if (it == queue.end()) {
            return true;
        }
        if (it->state == kTaskStateRunning) {
            if (it->task) {
                it->task->Cancel();
            }
            return false;
        }
        if (it->task) {
            // OnCancel runs under the queue lock, before the entry is removed.
            it->task->OnCancel();
        }
        // Spliced out so the item is destroyed when `removed` goes, after the lock is released.
        removed.splice(removed.end(), queue, it);
        return true;
    } catch (const std::exception& e) {
        log::Error(std::string("cancel failed: ") + e.what());
        return false;
    }
}

std::int32_t CCloudTaskMgrImpl::CancelAll() {
    // Released after the lock: a removed task may be destroyed with its item.
    WorkQueue removed;
    std::int32_t count = 0;
    try {
        const std::lock_guard lock(state_->queueLock);
        auto& queue = state_->queue;
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->state == kTaskStateRunning) {
                if (it->task) {
                    it->task->Cancel();
                }
                ++it;
                continue;
            }
            if (it->task) {
                it->task->OnCancel();
            }
            const auto next = std::next(it);
            removed.splice(removed.end(), queue, it);
            it = next;
            ++count;
        }
    } catch (const std::exception& e) {
        log::Error(std::string("cancel failed: ") + e.what());
    }
    return count;
}

std::int32_t CCloudTaskMgrImpl::GetTaskState(std::int32_t id) {
    try {
        const std::lock_guard lock(state_->queueLock);
        const auto& queue = state_->queue;
        const auto it = std::find_if(queue.begin(), queue.end(),
                                     [id](const WorkItem& item) { return item.id == id; });
        return it == queue.end() ? kTaskStateNone : it->state;
    } catch (...) {
        return kTaskStateNone;
    }
}

std::int32_t CCloudTaskMgrImpl::GetQueueLength() {
    try {
        const std::lock_guard lock(state_->queueLock);
        return static_cast<std::int32_t>(state_->queue.size());
    } catch (...) {
        return 0;
    }
}

bool CCloudTaskMgrImpl::StartWorker() {
    try {
        const std::lock_guard lock(state_->threadLock);
        // A current worker already owns the loop, so starting again does nothing.
        if (state_->current.load() != 0) {
            return true;
        }
        // A worker that has left but was not joined yet.
        if (worker_.joinable()) {
            // A joinable std::thread must not be assigned over, so the previous worker is joined
            // first.
            worker_.join();
        }
        const std::uint64_t generation = workerGeneration_ + 1;
        std::promise<void> resume;
        try {
            // The thread gets its own copy of the shared state pointer and waits on `resume`
            // before touching the queue.
            worker_ = std::thread(WorkerMain, state_, generation, resume.get_future().share());
        } catch (const std::system_error& e) {
            log::Error(std::string("task worker not created: ") + e.what());
            return false;
        }
        workerGeneration_ = generation;
        state_->current.store(generation);
        // Held until the stop signal of an earlier stop is cleared.
        std::this_thread::sleep_for(startDelay_);
        state_->SetStop(false);
        // Released only after stop is cleared; otherwise the new worker would see the earlier stop
        // and leave at once.
        resume.set_value();
        return true;
    } catch (const std::exception& e) {
        log::Error(std::string("task worker not started: ") + e.what());
        return false;
    }
}

void CCloudTaskMgrImpl::StopWorker() {
    try {
        std::unique_lock lock(state_->threadLock);
        const std::uint64_t generation = state_->current.load();
        if (generation == 0) {
            return;
        }
        (void)CancelAll();
        state_->SetStop(true);
        // Waits up to stopLimit_ for the worker to clear `current` on its way out.
        const bool left = state_->workerLeft.wait_for(
            lock, stopLimit_, [&] { return state_->current.load() != generation; });
        std::thread finished;
        if (workerGeneration_ == generation && worker_.joinable()) {
            if (left) {
                finished = std::move(worker_);
            } else {
                // Not killed: it ends once its transfer sees the stop signal, and then takes no
                // further item.
                log::Warning("task worker did not stop in time; left to end on its own");
                // Cleared here so StartWorker can start a fresh worker; the old one sees the
                // mismatch and takes no further item.
                state_->current.store(0);
                KeepCodeForLeftWorker();
                worker_.detach();
                workerLeftBehind_ = true;
                state_->WakeWorkers();
            }
        }
        // Joined after the lock is released, so the join does not hold up StartWorker or another
        // stop.
        lock.unlock();
        if (finished.joinable()) {
            finished.join();
        }
    } catch (const std::exception& e) {
        log::Error(std::string("task worker not stopped: ") + e.what());
    }
}

bool CCloudTaskMgrImpl::IsStopping() {
    try {
        const std::lock_guard lock(state_->eventLock);
        // Reads the stop flag under its lock; a failure to lock reads as not stopping.
        return state_->stop;
    } catch (...) {
        return false;
    }
}

}  // namespace tolva
