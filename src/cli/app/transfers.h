#pragma once
// Runs the tasks a command queues to their end: their reports arrive on this thread, the
// running one's progress is shown (bytes, rate, time left), and an interrupt cancels them all,
// which removes what a cancelled download had written.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <tolva/platform/notify_target.h>

#include "app/console.h"
#include "models/envelope.h"

namespace tolva {
class CCloudTask;
class CCloudTaskManager;
}  // namespace tolva

namespace tolva::cli {

// Set by the interrupt handler (Ctrl-C); transfers poll it.
[[nodiscard]] std::atomic<bool>& InterruptRequested();
// Installs the handler of SIGINT and SIGTERM: while a TransferRunner exists it sets
// InterruptRequested, and the runner cancels its transfers; otherwise the program ends at once
// with status 1.
void InstallInterruptHandler();

struct TransferOutcome {
    bool succeeded = false;
    bool cancelled = false;
    ServiceError error;
    std::int64_t bytes = 0;
};

class TransferRunner {
public:
    TransferRunner(Console& console, CCloudTaskManager& tasks);
    ~TransferRunner();
    TransferRunner(const TransferRunner&) = delete;
    TransferRunner& operator=(const TransferRunner&) = delete;

    // The target to hand to the core's transfer calls.
    [[nodiscard]] platform::NotifyTarget* Target();
    // A ticket (the userData of the call) for one queued transfer; `label` names it in progress.
    [[nodiscard]] void* Expect(const std::string& label);
    // The call that was given the ticket queued nothing (it failed, or had nothing to do): a
    // report it posted anyway is taken and dropped.
    void Forget(void* ticket);
    // Waits for every expected transfer; false when interrupted (the rest are cancelled).
    bool WaitAll();
    // The outcome of a ticket's transfer (after WaitAll).
    [[nodiscard]] TransferOutcome Outcome(void* ticket) const;

private:
    struct Ticket {
        std::string label;
        bool done = false;
        TransferOutcome outcome;
    };

    std::intptr_t OnReport(const platform::NotifyMessage& message);
    void ShowProgress(CCloudTask& task);
    [[nodiscard]] Ticket* Find(void* ticket) const;

    Console& console_;
    CCloudTaskManager& tasks_;
    // Tasks hold its address: one still queued or running when the runner goes keeps it (closed).
    class Reports;
    std::unique_ptr<Reports> target_;
    std::map<void*, std::unique_ptr<Ticket>> tickets_;
    std::size_t pending_ = 0;
    std::size_t finished_ = 0;
    CCloudTask* running_ = nullptr;
    std::chrono::steady_clock::time_point runningSince_;
    std::chrono::steady_clock::time_point lastShown_;
};

}  // namespace tolva::cli
