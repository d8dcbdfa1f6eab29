#include "transport/transport_settings.h"

#include <atomic>
#include <mutex>

#include "tasks/cloud_task_mgr.h"

namespace tolva {

namespace {

std::mutex g_lock;
TransportSettings g_settings;  // guarded by g_lock
std::atomic<CCloudTaskManager*> g_manager{nullptr};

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

void SetTransportTaskManager(CCloudTaskManager* manager) {
    g_manager.store(manager);
}

bool IsTransportStopping() {
    CCloudTaskManager* manager = g_manager.load();
    return manager != nullptr && manager->IsStopping();
}

}  // namespace tolva
