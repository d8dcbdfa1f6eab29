/*
 * Checks that KeepModuleLoaded, given an address inside a shared library, keeps that library in
 * memory after its last dlclose, and that it fails with a message for an address in no library.
 */
#include "tolva/platform/module_pin.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace tolva::platform {
namespace {

// A library the test program does not load of itself (part of every Debian system).
constexpr const char* kLibrary = "libbz2.so.1.0";

bool Loaded() {
    // RTLD_NOLOAD only looks the library up and never loads it. The handle it returns holds a
    // reference, so it is closed again at once.
    void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    ::dlclose(handle);
    return true;
}

TEST(ModulePin, AKeptModuleOutlivesItsUnload) {
    // The test depends on the library unloading on dlclose, which cannot happen if the program
    // already holds it.
    if (Loaded()) {
        GTEST_SKIP() << kLibrary << " is loaded by the test program already";
    }
    // Unpinned: dlclose unloads it.
    void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    ::dlclose(handle);
    EXPECT_FALSE(Loaded());

    handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    // Any symbol inside the library gives the address that KeepModuleLoaded is pinned by.
    void* inside = ::dlsym(handle, "BZ2_bzlibVersion");
    ASSERT_NE(inside, nullptr);
    Error error;
    EXPECT_TRUE(KeepModuleLoaded(inside, &error)) << error.message;
    ::dlclose(handle);
    EXPECT_TRUE(Loaded());

    int onTheStack = 0;
    // A stack address belongs to no module, so pinning fails and must fill in a message.
    EXPECT_FALSE(KeepModuleLoaded(&onTheStack, &error));
    EXPECT_FALSE(error.message.empty());
}

}  // namespace
}  // namespace tolva::platform
