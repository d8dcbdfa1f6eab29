#pragma once
// The one reporter of transport failures. Every report is logged; with the setting
// "SHOWSERVERFAILMESSAGE" on, it is also shown in a message box, always on the UI thread.
#include <functional>
#include <string_view>
#include <thread>

namespace tolva {

class CCloudMgr;

// Installed by the module at load, cleared (null manager) at unload. `wakeUi` is called from
// other threads when a report waits for ShowPendingServiceFailures; it may be empty. Clearing
// also drops reports still waiting.
void ConfigureServiceFailure(CCloudMgr* mgr, std::thread::id uiThread,
                             std::function<void()> wakeUi);

// Logs "title detail : address" (token values in the address hidden) and, when the setting asks
// for it, shows the same text: at once on the UI thread, otherwise queued for that thread.
void ServiceFailure(std::string_view title, std::string_view detail, std::string_view address);

// On the UI thread: shows the queued reports in the order they came.
void ShowPendingServiceFailures();

}  // namespace tolva
