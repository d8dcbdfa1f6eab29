// The two exports through which the host talks to the module.
#include "frame/frame.h"

extern "C" __attribute__((visibility("default"))) int acrxEntryPoint(int message, void* appId) {
    using namespace tolva;
    switch (message) {
        case arx::kInitAppMsg: {
            acrxUnlockApplication(appId);
            if (auto* registry = acrxSysRegistry()) {
                if (auto* linker =
                        dynamic_cast<arx::DynamicLinker*>(registry->at("DynamicLinker"))) {
                    linker->registerAppMDIAware(appId);
                }
            }
            frame::ModuleLoad();
            break;
        }
        case arx::kUnloadAppMsg:
            frame::ModuleUnload();
            break;
        default:
            break;
    }
    return arx::kRetOk;
}

extern "C" __attribute__((visibility("default"))) void* acrxGetApiVersion() {
    // The host's handshake carries the version in a pointer.
    return reinterpret_cast<void*>(tolva::arx::kApiVersion);  // NOLINT(performance-no-int-to-ptr)
}
