// The real module, loaded the way the host loads it.
#include <gtest/gtest.h>

#include <tolva/companion/recorder.h>
#include <tolva/hostapi/qarndbobject.h>

#include "host.h"
#include "temp_dir.h"

namespace tolva {
namespace {

using testing_support::TempDir;

// Each test gets a fresh temporary support folder and a host that already holds the loaded module;
// everything the host prints is appended to output_.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is registered before Deployment.ini is written and the module loaded, so the
        // module finds that file during LoadModule.
        host_.Support().Add(dir_.Path());
        // No server can be found, at once: every authentication host is a closed local port.
        std::string deployment = "[Deployment]\n";
        for (const char* key : {"AUTH_CN1", "AUTH_CN2", "AUTH_KR1", "AUTH_KR2", "AUTH_KR3",
                                "AUTH_GLOBAL", "AUTH_US1", "AUTH_US2"}) {
            // Port 1 on the loopback address makes every connection attempt fail immediately, so
            // loading never waits on the network.
            deployment += std::string(key) + "=127.0.0.1:1\n";
        }
        dir_.Write("Deployment.ini", deployment);
        std::string error;
        ASSERT_TRUE(host_.LoadModule(QARNCLOUD_MODULE, &error)) << error;
    }

    // Returns the output gathered so far and leaves output_ empty for the next check.
    std::string TakeOutput() { return std::exchange(output_, {}); }

    TempDir dir_;
    std::string output_;
    // Declared after output_, host_ is built after it and destroyed before it, so the callback
    // never writes into a destroyed string.
    host::Host host_{[this](const std::string& text) { output_ += text; }};
};

// The module registers exactly five commands, in this order; ZyMyCloud is the only one with
// nonzero flags.
TEST_F(ModuleTest, RegistersTheFiveCommandsInOrderWithTheirFlags) {
    const struct {
        const char* name;
        std::int32_t flags;
    } expected[] = {
        {"ZyLogin", 0},       {"ZyMyCloud", 0x1210000}, {"ZyUpdate", 0},
        {"ZyUserSetting", 0}, {"ZyUserCenter", 0},
    };
    const auto& entries = host_.Commands().Entries();
    // The size is asserted first, so the loop below cannot index past the end of expected.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].group, "QarnCloud");
        EXPECT_EQ(entries[i].globalName, expected[i].name);
        EXPECT_EQ(entries[i].localName, expected[i].name);
        EXPECT_EQ(entries[i].flags, expected[i].flags);
        EXPECT_EQ(entries[i].module, "QarnCloud");
    }
}

TEST_F(ModuleTest, UnlocksItselfAndWorksWithSeveralDrawings) {
    ASSERT_EQ(host_.Modules().size(), 1U);
    const auto* module = host_.Modules().front().get();
    EXPECT_TRUE(host_.Linker().IsUnlocked(module));
    EXPECT_TRUE(host_.Linker().IsMdiAware(module));
}

// The module installs the three g_p callbacks on load and clears them on unload; the update-button
// slot belongs to the companion and stays set throughout.
TEST_F(ModuleTest, CallbacksAreInstalledAtLoadAndClearedAtUnload) {
    ASSERT_NE(g_pGetUserNameMethod, nullptr);
    ASSERT_NE(g_pGetUserAvatarMethod, nullptr);
    ASSERT_NE(g_pAutoLoginMethod, nullptr);
    EXPECT_EQ(g_pGetUserNameMethod(), "");
    EXPECT_EQ(g_pGetUserAvatarMethod(), "") << "nobody is signed in";
    EXPECT_FALSE(g_pAutoLoginMethod());
    EXPECT_NE(g_pUpdateButtonStatusMethod, nullptr) << "the companion's own slot is untouched";

    std::string error;
    ASSERT_TRUE(host_.UnloadModule("QarnCloud", &error)) << error;
    EXPECT_EQ(g_pGetUserNameMethod, nullptr);
    EXPECT_EQ(g_pGetUserAvatarMethod, nullptr);
    EXPECT_EQ(g_pAutoLoginMethod, nullptr);
    EXPECT_NE(g_pUpdateButtonStatusMethod, nullptr);
    EXPECT_TRUE(host_.Commands().Entries().empty()) << "no command may point into unloaded code";
    // Once the module is unloaded, its command names are no longer known to the host.
    EXPECT_EQ(host_.Run("ZyLogin"), host::CommandResult::Unknown);
}

TEST_F(ModuleTest, LoadsAgainAfterUnload) {
    std::string error;
    ASSERT_TRUE(host_.UnloadModule("QarnCloud", &error)) << error;
    ASSERT_TRUE(host_.LoadModule(QARNCLOUD_MODULE, &error)) << error;
    EXPECT_EQ(host_.Commands().Entries().size(), 5U);
    EXPECT_NE(g_pAutoLoginMethod, nullptr);
}

// SetUp has already loaded the module, so this load is refused and the five registered commands
// stay as they were.
TEST_F(ModuleTest, LoadingTwiceIsRefused) {
    std::string error;
    EXPECT_FALSE(host_.LoadModule(QARNCLOUD_MODULE, &error));
    EXPECT_NE(error.find("already loaded"), std::string::npos);
    EXPECT_EQ(host_.Commands().Entries().size(), 5U);
}

}  // namespace
}  // namespace tolva
