/*
 * Checks the current resource module that LoadResString reads string ids from. With no module set,
 * LoadResString returns the fallback. SetCurrentResourceModule returns the module it replaces, and
 * after the switch only the new module's table is searched.
 */
#include "tolva/platform/resources.h"

#include <gtest/gtest.h>

namespace tolva::platform {
namespace {

class ResourcesTest : public ::testing::Test {
protected:
    // Each test starts with no module, and TearDown puts back whatever was current, since the
    // setting is shared.
    void SetUp() override { saved_ = SetCurrentResourceModule(nullptr); }
    void TearDown() override { SetCurrentResourceModule(saved_); }

    const ResourceModule* saved_ = nullptr;
    const ResourceModule host_{"host", {{1, "Host one"}, {2, "Host two"}}, ":/host/"};
    const ResourceModule plugin_{"plugin", {{1, "Plug-in one"}, {3, ""}}, ":/plugin/"};
};

TEST_F(ResourcesTest, FallbackWithoutModule) {
    EXPECT_EQ(CurrentResourceModule(), nullptr);
    EXPECT_EQ(LoadResString(1, "fallback"), "fallback");
}

TEST_F(ResourcesTest, SwitchingModulesChangesTheTable) {
    EXPECT_EQ(SetCurrentResourceModule(&host_), nullptr);
    EXPECT_EQ(LoadResString(1, "fb"), "Host one");
    EXPECT_EQ(LoadResString(3, "fb"), "fb");

    // The plug-in's switch must not leak host strings through for ids it lacks.
    const ResourceModule* previous = SetCurrentResourceModule(&plugin_);
    EXPECT_EQ(previous, &host_);
    EXPECT_EQ(CurrentResourceModule(), &plugin_);
    EXPECT_EQ(LoadResString(1, "fb"), "Plug-in one");
    EXPECT_EQ(LoadResString(2, "fb"), "fb");
    // An id stored with an empty string returns that empty string, not the fallback.
    EXPECT_EQ(LoadResString(3, "fb"), "");

    EXPECT_EQ(SetCurrentResourceModule(previous), &plugin_);
    EXPECT_EQ(LoadResString(2, "fb"), "Host two");
}

}  // namespace
}  // namespace tolva::platform
