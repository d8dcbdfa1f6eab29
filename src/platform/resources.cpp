/*
 * Keeps one process-wide pointer to the current resource module and looks string ids up in it,
 * falling back to a caller-given text.
 */
#include "tolva/platform/resources.h"

namespace tolva::platform {
namespace {

const ResourceModule* g_current = nullptr;  // main thread only, so no lock

}  // namespace

const ResourceModule* CurrentResourceModule() {
    return g_current;
}

// Returns the module that was current so a caller can put it back; null makes every lookup use its
// fallback.
const ResourceModule* SetCurrentResourceModule(const ResourceModule* module) {
    const ResourceModule* previous = g_current;
    g_current = module;
    return previous;
}

// Without a module or the id, the fallback is copied; an exception yields an empty string.
std::string LoadResString(int id, std::string_view fallback) {
    try {
        if (g_current != nullptr) {
            if (const auto it = g_current->strings.find(id); it != g_current->strings.end()) {
                return it->second;
            }
        }
        return std::string(fallback);
    } catch (...) {
        return {};
    }
}

}  // namespace tolva::platform
