#include "transport/transport_settings.h"

#include <atomic>
#include <mutex>

#include "task_api/stop_signal.h"

namespace tolva {

namespace {

std::mutex g_lock;
TransportSettings g_settings;  // guarded by g_lock
std::atomic<StopSignal*> g_stop{nullptr};

}  // namespace

void SetTransportSettings(const TransportSettings& settings) {
    const std::lock_guard lock(g_lock);
    g_settings = settings;
}

TransportSettings GetTransportSettings() {
    const std::lock_guard lock(g_lock);
    return g_settings;
}

void SetTransportCaFile(const std::string& file) {
    const std::lock_guard lock(g_lock);
    g_settings.caFile = file;
}

void SetTransportStopSignal(StopSignal* signal) {
    g_stop.store(signal);
}

void StopTransportsForGood() {
    // Whatever transfer still runs (a worker left behind at unload) ends at its next look.
    class Stopped final : public StopSignal {
    public:
        bool IsStopping() override { return true; }
    };
    static Stopped stopped;
    g_stop.store(&stopped);
}

bool IsTransportStopping() {
    StopSignal* signal = g_stop.load();
    return signal != nullptr && signal->IsStopping();
}

}  // namespace tolva
