/*
 * Keeps one process-wide handler pointer: CrashPoint loads it and calls it with the point's name,
 * and SetCrashPointHandler replaces or clears it.
 */
#include "workspace/crash_point.h"

#include <atomic>

namespace tolva::workspace {

namespace {

// Starts null, so every point does nothing until a handler is installed.
std::atomic<CrashPointHandler> g_handler{nullptr};

}  // namespace

void CrashPoint(const char* name) {
    if (const CrashPointHandler handler = g_handler.load(std::memory_order_relaxed)) {
        handler(name);
    }
}

void SetCrashPointHandler(CrashPointHandler handler) {
    g_handler.store(handler, std::memory_order_relaxed);
}

}  // namespace tolva::workspace
