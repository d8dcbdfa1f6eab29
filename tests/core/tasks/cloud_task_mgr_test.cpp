// The task manager driven by fake tasks whose progress each test controls through gates.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tolva/platform/notify_target.h>
#include <tolva/platform/clock.h>

#include "task_api/cloud_task.h"
#include "task_api/task_messages.h"
#include "tasks/cloud_task_mgr.h"
#include "manual_clock.h"

namespace tolva {
namespace {

using namespace std::chrono_literals;

// How long a broken build may hang before it fails; no assertion depends on it.
constexpr auto kPatience = 20s;

// The ids' tick starts at 5000.
class FakeTicks final : public testing_support::ManualClock {
public:
    // Ids follow the tick, so with the clock left at 5000 the first posted task gets id 5000, and
    // further tasks posted at the same tick get the next free ids.
    FakeTicks() { SetTick(5000); }
};

// What ran, in order, across tasks and plain calls.
class Journal {
public:
    // The worker thread appends through tasks and calls while the test thread reads, so every
    // access takes the lock.
    void Add(std::string line) {
        const std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Returns a copy made under the lock, so callers compare a stable snapshot.
    std::vector<std::string> Lines() {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// With every flag false, a task runs straight through and reports success.
struct FakeSetup {
    bool gated = false;          // the work waits for OpenWork
    bool fails = false;          // ends with the failure report
    bool ignoresCancel = false;  // keeps working when asked to cancel
    bool holdsReturn = false;    // Run waits for OpenReturn after its final report
};

// The test's side of one fake task; it outlives the task.
class Probe {
public:
    // Both gates start open unless the setup asks to hold them, so an ungated probe never blocks
    // its task.
    Probe(std::string taskName, FakeSetup taskSetup, std::shared_ptr<Journal> journal)
        : name(std::move(taskName)),
          setup(taskSetup),
          journal_(std::move(journal)),
          workOpen_(!taskSetup.gated),
          returnOpen_(!taskSetup.holdsReturn) {}

    const std::string name;
    const FakeSetup setup;
    // Stays -1 until Post stores the id that PostTask returned.
    std::int32_t id = -1;

    void OpenWork() { Set(workOpen_); }
    void OpenReturn() { Set(returnOpen_); }
    // Each getter copies its field under the probe's lock, because the task side writes these
    // fields on the worker thread.
    int Runs() { return Read(runs_); }
    int CancelRequests() { return Read(cancelRequests_); }
    bool Destroyed() { return Read(destroyed_); }
    pid_t Thread() { return Read(thread_); }

    // The task's side.
    void Begin() {
        {
            const std::lock_guard lock(mutex_);
            ++runs_;
            thread_ = ::gettid();
        }
        journal_->Add("begin " + name);
    }
    // The cancelled callback is evaluated inside the wait predicate under the probe's lock; with
    // ignoresCancel only OpenWork can release the wait.
    void AwaitWork(const std::function<bool()>& cancelled) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return workOpen_ || (!setup.ignoresCancel && cancelled()); });
    }
    // The journal line is written before the wait, so "end X" appears once the final report is
    // posted even when Run is still held from returning.
    void End() {
        journal_->Add("end " + name);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return returnOpen_; });
    }
    // The notify wakes AwaitWork so that it re-checks the task's cancelled flag.
    void CancelRequested() {
        const std::lock_guard lock(mutex_);
        ++cancelRequests_;
        changed_.notify_all();
    }
    void MarkDestroyed() { Set(destroyed_); }

private:
    // The flag is set and waiters are notified under the same lock, so a waiter cannot miss the
    // change between its check and its sleep.
    void Set(bool& flag) {
        const std::lock_guard lock(mutex_);
        flag = true;
        changed_.notify_all();
    }
    template <typename T>
    T Read(const T& value) {
        const std::lock_guard lock(mutex_);
        return value;
    }

    // The same Journal is shared by every probe and call in a test, which gives one ordering
    // across all of them.
    std::shared_ptr<Journal> journal_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool workOpen_;
    bool returnOpen_;
    int runs_ = 0;
    int cancelRequests_ = 0;
    bool destroyed_ = false;
    pid_t thread_ = 0;
};

// Reports like a download: started, one progress step, then success, failure or cancel.
class FakeTask final : public CCloudTask {
public:
    // The task name is copied from the probe because the window attributes each report by
    // task->name.
    FakeTask(std::shared_ptr<Probe> probe, platform::NotifyTarget* window)
        : probe_(std::move(probe)), window_(window) {
        name = probe_->name;
    }

    bool OnStart() override { return PostReport(window_, kTaskMsgDownload, kTaskStarted); }
    void OnCancel() override { PostReport(window_, kTaskMsgDownload, kTaskCancelled); }
    void OnSuccess() override { PostReport(window_, kTaskMsgDownload, kTaskSucceeded); }
    void OnFail() override { PostReport(window_, kTaskMsgDownload, kTaskFailed); }
    // Always returns true, so progress never stops the task by itself.
    bool OnProgress() override {
        PostReport(window_, kTaskMsgDownload, kTaskProgress);
        return true;
    }
    // IsCancelled is checked before the fail setting, so a cancelled task that was set to fail
    // still reports kTaskCancelled. The final report is posted before End, so the window may
    // release the task while Run is still on the stack.
    void Run() override {
        probe_->Begin();
        OnStart();
        OnProgress();
        probe_->AwaitWork([this] { return IsCancelled(); });
        if (IsCancelled()) {
            OnCancel();
        } else if (probe_->setup.fails) {
            OnFail();
        } else {
            OnSuccess();
        }
        probe_->End();
    }
    // The base Cancel runs first so the cancelled flag is already set when CancelRequested wakes
    // AwaitWork. In the other order the waiter could wake, find the flag unset, and sleep again.
    void Cancel() override {
        CCloudTask::Cancel();
        probe_->CancelRequested();
    }

private:
    // The destructor is private, so the task can only be destroyed through reference release.
    // TearDown then checks that this really happened.
    ~FakeTask() override { probe_->MarkDestroyed(); }

    std::shared_ptr<Probe> probe_;
    platform::NotifyTarget* window_;
};

using Events = std::vector<std::intptr_t>;

// The sanitizers start helper threads with the first thread; let that happen before counting.
void WarmUpThreads() {
    // Starting and joining one thread triggers those helpers now, so they are not counted as new
    // threads later.
    std::thread([] {}).join();
}

// Every entry in /proc/self/task is named by the id of one thread of this process.
std::set<pid_t> Threads() {
    std::set<pid_t> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        threads.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return threads;
}

std::set<pid_t> NewThreads(const std::set<pid_t>& before) {
    std::set<pid_t> added;
    for (const pid_t thread : Threads()) {
        if (before.count(thread) == 0) {
            added.insert(thread);
        }
    }
    return added;
}

// Tests poll this to see a worker thread actually exit after stop.
bool ThreadExists(pid_t thread) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(thread));
}

class TaskMgrTest : public ::testing::Test {
protected:
    // CancelAll makes queued tasks report their cancellation. Drain after the reset then delivers
    // reports still waiting, and the final ones among them release their tasks. Only after that
    // can every probe be expected to be destroyed.
    void TearDown() override {
        if (mgr_) {
            (void)mgr_->CancelAll();
        }
        mgr_.reset();
        window_.Drain();
        for (const auto& probe : probes_) {
            EXPECT_TRUE(probe->Destroyed()) << probe->name << " was never released";
        }
    }

    // Tests start the worker without the start delay.
    void Make(platform::Clock& ticks,
              std::chrono::milliseconds stopLimit = CCloudTaskMgrImpl::kStopLimit) {
        mgr_ = std::make_unique<CCloudTaskMgrImpl>(ticks, 0ms, stopLimit);
    }

    // Posts a new task; its creator's reference goes to the window with the final report.
    std::shared_ptr<Probe> Post(const std::string& name, FakeSetup setup = {}) {
        auto probe = std::make_shared<Probe>(name, setup, journal_);
        probes_.push_back(probe);
        auto task = MakeTask<FakeTask>(probe, &window_);
        probe->id = mgr_->PostTask(task.get());
        EXPECT_EQ(task->id, probe->id);
        (void)task.Detach();
        return probe;
    }

    // Reports are delivered to the window on the test thread only while draining, so reports_
    // changes only here. Returns false if done is still false after kPatience.
    bool WaitFor(const std::function<bool()>& done) { return window_.DrainUntil(done, kPatience); }

    // Keeps arrival order, so the last element is the latest report for that name.
    Events EventsOf(const std::string& name) const {
        Events events;
        for (const auto& [task, event] : reports_) {
            if (task == name) {
                events.push_back(event);
            }
        }
        return events;
    }
    bool Started(const std::shared_ptr<Probe>& probe) const {
        return !EventsOf(probe->name).empty();
    }
    // Checks only the latest report, so a task counts as finished once its final report has been
    // delivered.
    bool Finished(const std::shared_ptr<Probe>& probe) const {
        const Events events = EventsOf(probe->name);
        return !events.empty() && IsFinalTaskEvent(events.back());
    }
    bool Progressed(const std::shared_ptr<Probe>& probe) const {
        const Events events = EventsOf(probe->name);
        return std::find(events.begin(), events.end(), kTaskProgress) != events.end();
    }

    // Declared before window_ and mgr_, because members are built in declaration order and mgr_'s
    // initializer takes ticks_. It also means mgr_ is destroyed before window_.
    FakeTicks ticks_;
    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    std::vector<std::pair<std::string, std::intptr_t>> reports_;
    // Plays the window: records each report and releases the task with its final one.
    platform::QueueNotifyTarget window_{[this](const platform::NotifyMessage& message) {
        // Each report is taken from wParam as a task pointer and from lParam as an event. The
        // final event drops the reference that Post handed to the window.
        EXPECT_EQ(message.message, kTaskMsgDownload);
        CCloudTask* task = TaskFromWParam(message.wParam);
        reports_.emplace_back(task->name, message.lParam);
        if (IsFinalTaskEvent(message.lParam)) {
            task->Release();
        }
        return std::intptr_t{0};
    }};
    std::vector<std::shared_ptr<Probe>> probes_;
    // The default manager has no start delay and the default stop limit. Make replaces it for
    // tests that need another clock or limit.
    std::unique_ptr<CCloudTaskMgrImpl> mgr_ =
        std::make_unique<CCloudTaskMgrImpl>(ticks_, 0ms, CCloudTaskMgrImpl::kStopLimit);
};

// The gated task A keeps the worker busy, so B and C must still be queued behind it.
TEST_F(TaskMgrTest, RunsOneAtATimeInQueueOrder) {
    auto a = Post("A", {.gated = true});
    auto b = Post("B");
    auto c = Post("C", {.holdsReturn = true});
    mgr_->Start();

    ASSERT_TRUE(WaitFor([&] { return Started(a); }));
    // The queue length includes the running task: A plus B and C gives 3.
    EXPECT_EQ(mgr_->GetQueueLength(), 3);
    EXPECT_EQ(mgr_->GetTaskState(a->id), kTaskStateRunning);
    EXPECT_EQ(mgr_->GetTaskState(b->id), kTaskStateQueued);
    EXPECT_EQ(mgr_->GetTaskState(c->id), kTaskStateQueued);

    a->OpenWork();
    // Because only one task runs at a time, C finishing implies B has finished too.
    ASSERT_TRUE(WaitFor([&] { return Finished(c); }));
    EXPECT_EQ(mgr_->GetQueueLength(), 1) << "counted until its Run has returned";
    EXPECT_EQ(mgr_->GetTaskState(c->id), kTaskStateRunning);
    EXPECT_EQ(mgr_->GetTaskState(a->id), kTaskStateNone);

    c->OpenReturn();
    ASSERT_TRUE(WaitFor([&] { return mgr_->GetQueueLength() == 0; }));
    EXPECT_EQ(journal_->Lines(), (std::vector<std::string>{"begin A", "end A", "begin B", "end B",
                                                           "begin C", "end C"}));
}

// A gated task keeps the worker busy while one queued task is cancelled and the running one is
// asked to cancel.
TEST_F(TaskMgrTest, ReportsReachTheWindowInOrder) {
    auto succeeds = Post("succeeds");
    auto fails = Post("fails", {.fails = true});
    auto running = Post("cancelled running", {.gated = true});
    auto queued = Post("cancelled queued");
    mgr_->Start();

    ASSERT_TRUE(WaitFor([&] { return Progressed(running); }));
    // The queued task's kTaskCancelled is delivered before the running task's, and it never runs.
    EXPECT_TRUE(mgr_->CancelTask(queued->id));
    // For a running task, CancelTask returns false because it only requests cancellation; the task
    // finishes on its own.
    EXPECT_FALSE(mgr_->CancelTask(running->id));
    ASSERT_TRUE(WaitFor([&] { return Finished(running) && Finished(queued); }));

    const std::vector<std::pair<std::string, std::intptr_t>> expected = {
        {"succeeds", kTaskStarted},
        {"succeeds", kTaskProgress},
        {"succeeds", kTaskSucceeded},
        {"fails", kTaskStarted},
        {"fails", kTaskProgress},
        {"fails", kTaskFailed},
        {"cancelled running", kTaskStarted},
        {"cancelled running", kTaskProgress},
        {"cancelled queued", kTaskCancelled},
        {"cancelled running", kTaskCancelled},
    };
    EXPECT_EQ(reports_, expected);
    EXPECT_EQ(queued->Runs(), 0);
}

// Because the running task ignores cancel, it stays running after the request until its work gate
// opens.
TEST_F(TaskMgrTest, CancelTaskRemovesAQueuedTaskAndOnlyAsksTheRunningOne) {
    auto running = Post("running", {.gated = true, .ignoresCancel = true});
    auto queued = Post("queued");
    mgr_->Start();
    ASSERT_TRUE(WaitFor([&] { return Progressed(running); }));

    EXPECT_TRUE(mgr_->CancelTask(queued->id));
    EXPECT_EQ(mgr_->GetTaskState(queued->id), kTaskStateNone);
    // An id that matches nothing still returns true.
    EXPECT_TRUE(mgr_->CancelTask(123)) << "an unknown id is no error";

    EXPECT_FALSE(mgr_->CancelTask(running->id));
    EXPECT_EQ(running->CancelRequests(), 1);
    EXPECT_EQ(mgr_->GetTaskState(running->id), kTaskStateRunning);
    EXPECT_EQ(mgr_->GetQueueLength(), 1);
    // The queued task's cancellation reaches the window while the running task is still blocked.
    ASSERT_TRUE(WaitFor([&] { return Finished(queued); }));
    EXPECT_EQ(EventsOf("running"), (Events{kTaskStarted, kTaskProgress}));

    running->OpenWork();
    ASSERT_TRUE(WaitFor([&] { return Finished(running); }));
    EXPECT_EQ(EventsOf("running"), (Events{kTaskStarted, kTaskProgress, kTaskCancelled}));
    EXPECT_EQ(EventsOf("queued"), (Events{kTaskCancelled}));
    EXPECT_EQ(queued->Runs(), 0);
}

// Only the two queued tasks are counted; the running task is asked to cancel but is not removed.
TEST_F(TaskMgrTest, CancelAllCountsTheQueuedTasksItRemoves) {
    auto running = Post("running", {.gated = true, .ignoresCancel = true});
    auto second = Post("second");
    auto third = Post("third");
    mgr_->Start();
    ASSERT_TRUE(WaitFor([&] { return Started(running); }));

    EXPECT_EQ(mgr_->CancelAll(), 2);
    EXPECT_EQ(running->CancelRequests(), 1);
    EXPECT_EQ(mgr_->GetQueueLength(), 1);
    ASSERT_TRUE(WaitFor([&] { return Finished(second) && Finished(third); }));

    running->OpenWork();
    ASSERT_TRUE(WaitFor([&] { return mgr_->GetQueueLength() == 0; }));
    EXPECT_EQ(second->Runs() + third->Runs(), 0);
    EXPECT_EQ(EventsOf("second"), (Events{kTaskCancelled}));
    EXPECT_EQ(EventsOf("third"), (Events{kTaskCancelled}));
}

// Task A posts its final report but holds its Run from returning.
TEST_F(TaskMgrTest, TheWindowMayReleaseATaskBeforeItsRunReturns) {
    auto task = Post("A", {.holdsReturn = true});
    mgr_->Start();
    ASSERT_TRUE(WaitFor([&] { return Finished(task); }));

    // The window's Release has already run by this point.
    EXPECT_FALSE(task->Destroyed()) << "the manager still holds its own reference";
    EXPECT_EQ(mgr_->GetTaskState(task->id), kTaskStateRunning);
    EXPECT_EQ(mgr_->CancelAll(), 0);
    EXPECT_FALSE(mgr_->CancelTask(task->id));
    // Both CancelAll and CancelTask reach the running task even after its final report, so it is
    // asked twice.
    EXPECT_EQ(task->CancelRequests(), 2);

    task->OpenReturn();
    ASSERT_TRUE(WaitFor([&] { return task->Destroyed(); }));
    EXPECT_EQ(mgr_->GetQueueLength(), 0);
}

// A plain call for the queue; the test owns it.
struct Call {
    Call(std::string callName, std::shared_ptr<Journal> callJournal, bool open)
        : name(std::move(callName)), journal(std::move(callJournal)), open_(open) {}

    // The void pointer is the Call passed to PostCall, so it must outlive the queued item.
    static void Run(void* parameter) {
        auto* call = static_cast<Call*>(parameter);
        call->journal->Add("call " + call->name);
        std::unique_lock lock(call->mutex_);
        call->started_ = true;
        call->changed_.notify_all();
        call->changed_.wait(lock, [call] { return call->open_; });
    }
    static void Complete(void* parameter, std::int32_t id) {
        auto* call = static_cast<Call*>(parameter);
        call->journal->Add("complete " + call->name + " " + std::to_string(id));
    }

    void Open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool Started() {
        const std::lock_guard lock(mutex_);
        return started_;
    }

    const std::string name;
    const std::shared_ptr<Journal> journal;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_;
    bool started_ = false;
};

// Setting the tick before each post makes the ids predictable: task A gets 7000 and the calls get
// 7100, 7200, 7300 and 7400.
TEST_F(TaskMgrTest, PlainCallsShareTheQueueAndCanBeCancelled) {
    Call first("first", journal_, true);
    Call held("held", journal_, false);
    Call cancelledById("cancelled by id", journal_, true);
    Call cancelledWithAll("cancelled with all", journal_, true);

    ticks_.SetTick(7000);
    auto task = Post("A", {.gated = true});
    ticks_.SetTick(7100);
    // PostCall returns 0 here, not the id; the id shows up in Complete and in the cancel calls.
    EXPECT_EQ(mgr_->PostCall(&Call::Run, &first, &Call::Complete), 0);
    ticks_.SetTick(7200);
    EXPECT_EQ(mgr_->PostCall(&Call::Run, &held, nullptr), 0);
    ticks_.SetTick(7300);
    EXPECT_EQ(mgr_->PostCall(&Call::Run, &cancelledById, &Call::Complete), 0);
    ticks_.SetTick(7400);
    EXPECT_EQ(mgr_->PostCall(&Call::Run, &cancelledWithAll, &Call::Complete), 0);
    mgr_->Start();
    ASSERT_TRUE(WaitFor([&] { return Started(task); }));

    EXPECT_EQ(mgr_->GetTaskState(7300), kTaskStateQueued);
    EXPECT_TRUE(mgr_->CancelTask(7300));
    // A running, first, held and cancelledWithAll remain, so the length is 4.
    EXPECT_EQ(mgr_->GetQueueLength(), 4);

    task->OpenWork();
    ASSERT_TRUE(WaitFor([&] { return held.Started(); }));
    EXPECT_FALSE(mgr_->CancelTask(7200)) << "a running call has no task to ask";
    // Only cancelledWithAll is still queued, so the count is 1.
    EXPECT_EQ(mgr_->CancelAll(), 1);

    held.Open();
    ASSERT_TRUE(WaitFor([&] { return mgr_->GetQueueLength() == 0; }));
    // Held was posted without a completion, and the two cancelled calls neither ran nor completed.
    EXPECT_EQ(journal_->Lines(), (std::vector<std::string>{"begin A", "end A", "call first",
                                                           "complete first 7100", "call held"}));
}

// StopWorker with no worker running sets no stopping state and keeps the queued task.
TEST_F(TaskMgrTest, StopWithoutAWorkerLeavesTheQueueAlone) {
    auto task = Post("A");
    mgr_->StopWorker();
    EXPECT_FALSE(mgr_->IsStopping());
    EXPECT_EQ(mgr_->GetTaskState(task->id), kTaskStateQueued);

    // Tasks queued before the start run after it.
    EXPECT_TRUE(mgr_->StartWorker());
    ASSERT_TRUE(WaitFor([&] { return Finished(task); }));
    EXPECT_EQ(EventsOf("A"), (Events{kTaskStarted, kTaskProgress, kTaskSucceeded}));
}

// Starting twice must add exactly one thread, and that thread must be the one that runs the task.
TEST_F(TaskMgrTest, OneWorkerFromStartUntilStopAndAgainAfterARestart) {
    WarmUpThreads();
    const std::set<pid_t> before = Threads();
    EXPECT_FALSE(mgr_->IsStopping());
    EXPECT_TRUE(mgr_->StartWorker());
    EXPECT_TRUE(mgr_->StartWorker());
    const std::set<pid_t> workers = NewThreads(before);
    ASSERT_EQ(workers.size(), 1U);
    auto first = Post("first");
    ASSERT_TRUE(WaitFor([&] { return Finished(first); }));
    EXPECT_EQ(first->Thread(), *workers.begin());

    mgr_->StopWorker();
    EXPECT_TRUE(mgr_->IsStopping());
    // A second stop keeps the stopping state; only a new start clears it.
    mgr_->StopWorker();
    EXPECT_TRUE(mgr_->IsStopping()) << "until the next start";
    ASSERT_TRUE(WaitFor([&] { return !ThreadExists(*workers.begin()); }));

    auto second = Post("second");
    EXPECT_EQ(mgr_->GetTaskState(second->id), kTaskStateQueued);
    EXPECT_TRUE(mgr_->StartWorker());
    EXPECT_FALSE(mgr_->IsStopping());
    ASSERT_TRUE(WaitFor([&] { return Finished(second); }));
    EXPECT_EQ(EventsOf("second"), (Events{kTaskStarted, kTaskProgress, kTaskSucceeded}));
}

// A gated task that honours cancel is running while two tasks wait behind it.
TEST_F(TaskMgrTest, StopCancelsEverythingAndWaitsForTheWorker) {
    auto running = Post("running", {.gated = true});
    auto second = Post("second");
    auto third = Post("third");
    mgr_->Start();
    ASSERT_TRUE(WaitFor([&] { return Started(running); }));

    mgr_->Shutdown();
    EXPECT_TRUE(mgr_->IsStopping());
    // Shutdown returns only after the worker has ended, and by then the queue is already empty.
    EXPECT_EQ(mgr_->GetQueueLength(), 0) << "the worker ended after its task";
    ASSERT_TRUE(WaitFor([&] { return Finished(running) && Finished(second) && Finished(third); }));
    EXPECT_EQ(EventsOf("running"), (Events{kTaskStarted, kTaskProgress, kTaskCancelled}));
    EXPECT_EQ(EventsOf("second"), (Events{kTaskCancelled}));
    EXPECT_EQ(EventsOf("third"), (Events{kTaskCancelled}));
    EXPECT_EQ(second->Runs() + third->Runs(), 0);
    ASSERT_TRUE(WaitFor([&] { return !ThreadExists(running->Thread()); }));
}

// The 20 ms stop limit lets StopWorker return while a task that ignores cancel is still running.
TEST_F(TaskMgrTest, ATaskIgnoringCancelHoldsStopOnlyUntilTheLimit) {
    Make(ticks_, 20ms);
    auto stubborn = Post("stubborn", {.gated = true, .ignoresCancel = true});
    auto queued = Post("queued");
    mgr_->Start();
    ASSERT_TRUE(WaitFor([&] { return Started(stubborn); }));

    mgr_->StopWorker();
    EXPECT_TRUE(mgr_->IsStopping());
    EXPECT_EQ(stubborn->CancelRequests(), 1);
    EXPECT_EQ(mgr_->GetTaskState(stubborn->id), kTaskStateRunning);
    ASSERT_TRUE(WaitFor([&] { return Finished(queued); }));

    // A new worker takes new work and leaves the stubborn task to the worker left behind.
    EXPECT_TRUE(mgr_->StartWorker());
    auto later = Post("later");
    ASSERT_TRUE(WaitFor([&] { return Finished(later); }));
    // The later task ran on the new worker, and the stubborn task was never run again.
    EXPECT_EQ(stubborn->Runs(), 1);

    stubborn->OpenWork();
    ASSERT_TRUE(WaitFor([&] { return stubborn->Destroyed(); }));
    EXPECT_EQ(EventsOf("stubborn"), (Events{kTaskStarted, kTaskProgress, kTaskCancelled}));
    // Once the stubborn task's Run returns, the manager forgets its id and the old thread exits.
    EXPECT_EQ(mgr_->GetTaskState(stubborn->id), kTaskStateNone);
    ASSERT_TRUE(WaitFor([&] { return !ThreadExists(stubborn->Thread()); }));
}

// In the wrap case, 0xFFFFFFFE read as int32 is -2. The next id would be -1, which is passed over,
// giving 0. Tick 0xFFFFFFFF gives -1, and with 0 taken the next id is 1.
TEST_F(TaskMgrTest, IdsAreTheTickUnlessAnEarlierItemTookIt) {
    const struct {
        const char* what;
        std::vector<std::uint32_t> ticks;
        std::vector<std::int32_t> ids;
    } cases[] = {
        {"same tick", {1000, 1000, 1000}, {1000, 1001, 1002}},
        {"taken id passed over", {1000, 1000, 1001, 1005}, {1000, 1001, 1002, 1005}},
        {"-1 means none; the tick wraps", {0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFF, 3}, {-2, 0, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh manager for each case keeps ids from earlier cases out of the way. No worker is
        // started, so CancelAll removes every posted task.
        Make(ticks_);
        std::vector<std::int32_t> ids;
        for (const std::uint32_t tick : c.ticks) {
            ticks_.SetTick(tick);
            ids.push_back(Post(std::string(c.what) + std::to_string(ids.size()))->id);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(mgr_->CancelAll(), static_cast<std::int32_t>(ids.size()));
    }
}

// With the system clock, 300 posts in a row land on few ticks, so distinct ids must come from
// passing over taken ones.
TEST_F(TaskMgrTest, TasksPostedWithinOneMillisecondGetTheirOwnIds) {
    Make(platform::SystemClock());
    constexpr int kCount = 300;
    std::set<std::int32_t> ids;
    for (int i = 0; i < kCount; ++i) {
        ids.insert(Post("T" + std::to_string(i))->id);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(ids.count(-1), 0U);
    // No worker was started, so all 300 tasks are still queued.
    EXPECT_EQ(mgr_->GetQueueLength(), kCount);

    // Cancelling by id reaches exactly that task.
    const auto& target = probes_[kCount / 2];
    EXPECT_TRUE(mgr_->CancelTask(target->id));
    EXPECT_EQ(mgr_->GetQueueLength(), kCount - 1);
    ASSERT_TRUE(WaitFor([&] { return Finished(target); }));
    // Only the cancelled task has reported, so exactly one report exists.
    EXPECT_EQ(reports_.size(), 1U);
}

}  // namespace
}  // namespace tolva
