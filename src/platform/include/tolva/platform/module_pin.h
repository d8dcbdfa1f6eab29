#pragma once
// Keeping a loaded module (a shared object the host loaded) mapped for the rest of the process:
// a thread of its own that could not be stopped would otherwise run code that dlclose unmapped.
#include <filesystem>

#include "tolva/platform/error.h"

namespace tolva::platform {

// Marks the shared object holding `addressInModule` as never to be unloaded (RTLD_NODELETE).
// False when the address belongs to no loaded object or the object could not be marked.
bool KeepModuleLoaded(const void* addressInModule, Error* error = nullptr);

// The file of the loaded object holding `addressInModule`, made absolute; empty when none.
[[nodiscard]] std::filesystem::path ModuleFile(const void* addressInModule);

}  // namespace tolva::platform
