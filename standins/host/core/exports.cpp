// The calls a module makes into the host, served by the current Host.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"
#include "wcmatch.h"

using tolva::host::Host;

namespace {

// Answers registry lookups with the current host's objects; only two keys are known, and every
// other key gets nullptr.
class Registry final : public tolva::arx::SysRegistry {
public:
    tolva::arx::RxObject* at(const char* key) override {
        Host* host = Host::Current();
        if (host == nullptr || key == nullptr) {
            return nullptr;
        }
        if (std::strcmp(key, "DynamicLinker") == 0) {
            return &host->Linker();
        }
        if (std::strcmp(key, "ACAD_REGISTERED_COMMANDS") == 0) {
            return &host->Commands();
        }
        return nullptr;
    }
};

}  // namespace

extern "C" {

tolva::arx::SysRegistry* acrxSysRegistry() {
    // One instance for the process; it keeps no state and consults Host::Current on every lookup.
    static Registry registry;
    return &registry;
}

bool acrxUnlockApplication(void* appId) {
    Host* host = Host::Current();
    // LoadModule passes each module its LoadedModule pointer as the app id. Unlocking that pointer
    // is what UnloadModule later checks before it will unload.
    return host != nullptr && host->Linker().Unlock(appId);
}

int acedFindFile(const char* name, char* result, std::size_t resultSize) {
    Host* host = Host::Current();
    if (host == nullptr || name == nullptr || result == nullptr || resultSize == 0) {
        return tolva::arx::kRtError;
    }
    const auto found = host->Support().Find(name);
    if (!found) {
        return tolva::arx::kRtError;
    }
    const std::string path = found->string();
    // The result must fit with its terminating null: a 10-character path needs resultSize of at
    // least 11, else the buffer is left untouched.
    if (path.size() >= resultSize) {
        return tolva::arx::kRtError;
    }
    std::memcpy(result, path.c_str(), path.size() + 1);
    return tolva::arx::kRtNorm;
}

void* acedGetAcadFrame() {
    Host* host = Host::Current();
    return host != nullptr ? host->MainFrame() : nullptr;
}

tolva::arx::DocManager* acDocManagerPtr() {
    Host* host = Host::Current();
    return host != nullptr ? &host->Documents() : nullptr;
}

bool acutWcMatch(const char* text, const char* pattern) {
    return text != nullptr && pattern != nullptr && tolva::host::WcMatch(text, pattern);
}

int acutPrintf(const char* format, ...) {
    if (format == nullptr) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    // A first call with no buffer measures the length; the va_list is restarted because that call
    // consumed it.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0U, '\0');
    if (length > 0) {
        va_start(args, format);
        (void)std::vsnprintf(text.data(), text.size() + 1, format, args);
        va_end(args);
    }
    if (Host* host = Host::Current(); host != nullptr && !text.empty()) {
        host->Write(text);
    }
    // Returns vsnprintf's count; when it is negative nothing is formatted or written.
    return length;
}
}
