#pragma once
// The one reporter of transport failures. Every report is logged; with the setting
// "SHOWSERVERFAILMESSAGE" on, it is also shown in a message box, always on the UI thread.
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tolva {

struct ServiceFailureSetup {
    // Whether reports are also shown (the setting "SHOWSERVERFAILMESSAGE"); asked at each report.
    std::function<bool()> showBoxes;
    std::thread::id uiThread;
    // Called from other threads when a report waits for ShowPendingServiceFailures; may be empty.
    std::function<void()> wakeUi;
    // The boxes' caption, from the module's string table.
    std::string caption;
};

// Installed at module load. Until then, and after ClearServiceFailure, reports are only logged.
void ConfigureServiceFailure(ServiceFailureSetup setup);
// At unload; also drops reports still waiting.
void ClearServiceFailure();

// Logs "title detail : address" (token values in the address hidden) and, when the setting asks
// for it, shows the same text: at once on the UI thread, otherwise queued for that thread.
void ServiceFailure(std::string_view title, std::string_view detail, std::string_view address);

// On the UI thread: shows the queued reports in the order they came.
void ShowPendingServiceFailures();

}  // namespace tolva
