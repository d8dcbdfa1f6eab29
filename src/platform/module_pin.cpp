#include "tolva/platform/module_pin.h"

#include <dlfcn.h>

namespace tolva::platform {

bool KeepModuleLoaded(const void* addressInModule, Error* error) {
    Dl_info info{};
    if (::dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr) {
        return Fail(error, "the address belongs to no loaded object");
    }
    // Opening what is already loaded with RTLD_NODELETE adds the flag to the loaded object; the
    // reference this takes is never given back.
    void* handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return Fail(error, why != nullptr ? why : "dlopen failed");
    }
    return true;
}

std::filesystem::path ModuleFile(const void* addressInModule) {
    Dl_info info{};
    if (::dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(info.dli_fname, ec);
    return ec ? std::filesystem::path() : file.lexically_normal();
}

}  // namespace tolva::platform
