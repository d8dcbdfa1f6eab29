#pragma once
// The reports of the window's transfers: their status texts, what a finished transfer changes
// in its row, and the tickets that find the row again.
#include <cstdint>
#include <map>
#include <memory>

#include "ui/drive_model/drive_view.h"

namespace tolva {
class CCloudTask;
struct TransferResult;
}  // namespace tolva

namespace tolva::drive {

class DriveBrowser;

class TransferReports {
public:
    TransferReports(DriveBrowser& browser, DriveView& view) : browser_(browser), view_(view) {}

    // Keeps the ticket a queued task carries until its final report; the key is its address.
    void Keep(std::unique_ptr<RowTicket> ticket);
    // A report of a task (wParam: the task, lParam: the event). The window owns the task from
    // here on and releases it with its final event.
    void OnTaskReport(CCloudTask* task, std::intptr_t event);
    // The same final report when it can no longer be shown (the window closed first).
    static void DropTaskReport(CCloudTask* task, std::intptr_t event);
    [[nodiscard]] std::size_t OpenTickets() const { return tickets_.size(); }

private:
    // What a finished transfer changes in the rows; true when its end is shown in the status.
    bool ApplyTaskResult(const TransferResult& result, const void* ticketKey);

    DriveBrowser& browser_;
    DriveView& view_;
    std::map<const void*, std::unique_ptr<RowTicket>> tickets_;
};

}  // namespace tolva::drive
