// A module that registers one command and, unlike the product, stays locked.
#include <tolva/hostapi/arx.h>

#ifndef FAKE_API_VERSION
// Defaults to 18 unless the build defines it, so the same source can build modules that report
// other API versions.
#define FAKE_API_VERSION 18
#endif

namespace {
void Hello() {
    acutPrintf("hello from the fake module\n");
}
}  // namespace

// On the init message it adds the FAKE command only if the registered commands entry is a
// CommandStack. Unload only prints a line, other messages do nothing, and every message returns
// the OK code.
extern "C" __attribute__((visibility("default"))) int acrxEntryPoint(int message, void*) {
    if (message == tolva::arx::kInitAppMsg) {
        if (auto* stack = dynamic_cast<tolva::arx::CommandStack*>(
                acrxSysRegistry()->at("ACAD_REGISTERED_COMMANDS"))) {
            stack->addCommand("FAKE", "FakeHello", "FakeHello", 0, &Hello);
        }
    } else if (message == tolva::arx::kUnloadAppMsg) {
        acutPrintf("fake module unloading\n");
    }
    return tolva::arx::kRetOk;
}

// The version number is carried as the pointer's value, not as an address.
extern "C" __attribute__((visibility("default"))) void* acrxGetApiVersion() {
    return reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
        static_cast<std::intptr_t>(FAKE_API_VERSION));
}
