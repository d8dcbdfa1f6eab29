#include "app/transfers.h"

#include <unistd.h>

#include <cmath>
#include <csignal>

#include "task_api/cloud_task.h"
#include "task_api/task_messages.h"
#include "tasks/cloud_task_mgr.h"

namespace tolva::cli {

namespace {

using Clock = std::chrono::steady_clock;

// How often the wait looks for an interrupt, and redraws the progress line at most.
constexpr std::chrono::milliseconds kLook{100};
// How long cancelled transfers get to report that they stopped.
constexpr std::chrono::seconds kCancelLimit{15};
// How long a finished task gets to leave the worker before the runner goes.
constexpr std::chrono::seconds kLeaveLimit{2};

// Runners alive: while one is, an interrupt is the runner's to handle, so that what its
// transfers wrote is removed before the program ends.
std::atomic<int> g_runners{0};

void OnInterrupt(int /*signal*/) {
    if (g_runners.load() > 0) {
        InterruptRequested().store(true);
        return;
    }
    // Nothing of this process's is half written outside a transfer (state files are written
    // aside and renamed): the program ends at once, also in a request that waits.
    static constexpr char kText[] = "qarncloud: cancelled\n";
    (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
    ::_exit(kExitFailed);
}

}  // namespace

std::atomic<bool>& InterruptRequested() {
    static std::atomic<bool> requested{false};
    return requested;
}

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    (void)sigaction(SIGINT, &action, nullptr);
    (void)sigaction(SIGTERM, &action, nullptr);
}

// The tasks' reports without their progress events: a transfer reports each block it writes,
// and waking this thread for each costs the transfer more than it shows. The progress line reads
// the running task's counters instead.
class TransferRunner::Reports final : public platform::NotifyTarget {
public:
    explicit Reports(platform::QueueNotifyTarget::Handler handler) : queue(std::move(handler)) {}

    bool Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        return lParam == kTaskProgress || queue.Post(message, wParam, lParam);
    }
    std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam) override {
        return queue.Send(message, wParam, lParam);
    }

    platform::QueueNotifyTarget queue;
};

TransferRunner::TransferRunner(Console& console, CCloudTaskManager& tasks)
    : console_(console),
      tasks_(tasks),
      target_(std::make_unique<Reports>(
          [this](const platform::NotifyMessage& message) { return OnReport(message); })) {
    ++g_runners;
}

platform::NotifyTarget* TransferRunner::Target() {
    return target_.get();
}

TransferRunner::~TransferRunner() {
    // A task that reported its end may still be leaving the worker.
    (void)target_->queue.DrainUntil([this] { return tasks_.GetQueueLength() == 0; }, kLeaveLimit);
    // A report that still comes finds the target closed; its sender releases the task.
    target_->queue.Close();
    if (tasks_.GetQueueLength() > 0) {
        (void)target_.release();  // NOLINT(bugprone-unused-return-value): left to the worker
    }
    console_.EndProgress();
    --g_runners;
}

void* TransferRunner::Expect(const std::string& label) {
    auto ticket = std::make_unique<Ticket>();
    ticket->label = label;
    void* key = ticket.get();
    tickets_.emplace(key, std::move(ticket));
    ++pending_;
    return key;
}

void TransferRunner::Forget(void* ticket) {
    if (Ticket* found = Find(ticket); found != nullptr && !found->done) {
        found->done = true;
        --pending_;
    }
    (void)target_->queue.Drain();
}

TransferRunner::Ticket* TransferRunner::Find(void* ticket) const {
    const auto it = tickets_.find(ticket);
    return it == tickets_.end() ? nullptr : it->second.get();
}

std::intptr_t TransferRunner::OnReport(const platform::NotifyMessage& message) {
    CCloudTask* task = TaskFromWParam(message.wParam);
    if (task == nullptr) {
        return 0;
    }
    const std::intptr_t event = message.lParam;
    if (!IsFinalTaskEvent(event)) {
        if (event == kTaskStarted || event == kTaskProgress) {
            ShowProgress(*task);
        }
        return 1;
    }
    // The window's reference comes with the final report.
    const TaskRef<CCloudTask> held = TaskRef<CCloudTask>::Adopt(task);
    if (running_ == task) {
        running_ = nullptr;
    }
    Ticket* ticket = Find(task->userValue);
    if (ticket == nullptr || ticket->done) {
        return 1;
    }
    ticket->done = true;
    --pending_;
    ++finished_;
    ticket->outcome.succeeded = event == kTaskSucceeded;
    ticket->outcome.cancelled = event == kTaskCancelled;
    ticket->outcome.bytes = task->totalBytes.load();
    (void)task->GetError(ticket->outcome.error);
    return 1;
}

void TransferRunner::ShowProgress(CCloudTask& task) {
    const auto now = Clock::now();
    if (running_ != &task) {
        running_ = &task;
        runningSince_ = now;
    } else if (now - lastShown_ < kLook) {
        return;
    }
    lastShown_ = now;
    const Ticket* ticket = Find(task.userValue);
    const std::int64_t done = task.doneBytes.load();
    const std::int64_t total = task.totalBytes.load();
    const double seconds = std::chrono::duration<double>(now - runningSince_).count();
    const double rate = seconds > 0.2 ? static_cast<double>(done) / seconds : 0.0;
    std::string line;
    if (tickets_.size() > 1) {
        line += "[" + std::to_string(finished_ + 1) + "/" + std::to_string(tickets_.size()) + "] ";
    }
    line += ticket != nullptr ? ticket->label : task.name;
    line += "  " + HumanSize(done);
    if (total > 0) {
        line += " / " + HumanSize(total);
    }
    if (rate > 0) {
        line += "  " + HumanSize(static_cast<std::int64_t>(rate)) + "/s";
        if (total > done) {
            line +=
                "  " + Duration(std::llround(static_cast<double>(total - done) / rate)) + " left";
        }
    }
    console_.Progress(line);
}

bool TransferRunner::WaitAll() {
    while (pending_ > 0) {
        if (InterruptRequested().load()) {
            console_.EndProgress();
            (void)tasks_.CancelAll();
            // Each cancelled transfer reports; what it wrote is gone by then.
            (void)target_->queue.DrainUntil(
                [this] { return pending_ == 0 && tasks_.GetQueueLength() == 0; }, kCancelLimit);
            console_.EndProgress();
            return false;
        }
        (void)target_->queue.DrainUntil(
            [this] { return pending_ == 0 || InterruptRequested().load(); }, kLook);
        if (running_ != nullptr) {
            ShowProgress(*running_);
        }
    }
    console_.EndProgress();
    return true;
}

TransferOutcome TransferRunner::Outcome(void* ticket) const {
    const Ticket* found = Find(ticket);
    return found != nullptr ? found->outcome : TransferOutcome{};
}

}  // namespace tolva::cli
