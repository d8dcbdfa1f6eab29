#include <gtest/gtest.h>

#include <tolva/platform/message_box.h>
#include <tolva/platform/resources.h>

#include <chrono>
#include <future>
#include <sstream>

#include "frame/frame.h"
#include "host.h"
#include "tasks/cloud_task_mgr.h"
#include "temp_dir.h"
#include "transport/transport_settings.h"

namespace tolva::frame {
namespace {

using testing_support::TempDir;

TEST(LocateSupportFile, FindsAlongTheHostSupportPath) {
    TempDir dir;
    host::Host host(nullptr);
    host.Support().Add(dir.Path() / "first");
    host.Support().Add(dir.Path() / "second");
    const auto ini = dir.Write("second/Cloud.ini", "[Cloud]\n");

    std::string path = "unchanged";
    EXPECT_FALSE(LocateSupportFile("Qarn.ini", path));
    EXPECT_EQ(path, "unchanged");
    ASSERT_TRUE(LocateSupportFile("Cloud.ini", path));
    EXPECT_EQ(path, ini.string());

    // Support files come from Windows, where names ignore case.
    dir.Write("first/cloud.INI", "[Cloud]\n");
    ASSERT_TRUE(LocateSupportFile("Cloud.ini", path));
    EXPECT_EQ(path, ini.string()) << "an exact spelling anywhere wins";
}

TEST(ShowWarning, AsksThroughTheMessageBoxOwnedByTheMainFrame) {
    host::Host host(nullptr);
    int frame = 0;
    host.SetMainFrame(&frame);
    std::ostringstream printed;
    auto boxes = std::make_shared<platform::UnattendedMessageBox>(
        printed, platform::kIdOk, std::deque<int>{platform::kIdCancel});
    auto previous = platform::SetMessageBoxPresenter(boxes);

    EXPECT_EQ(ShowWarning("确认退出登录?", PluginString(IDS_CAPTION), true), platform::kIdCancel);
    EXPECT_EQ(ShowWarning("我的云盘已经打开!", PluginString(IDS_CAPTION), false), platform::kIdOk);
    platform::SetMessageBoxPresenter(previous);

    const auto shown = boxes->Boxes();
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_EQ(shown[0].request.caption, "Tolva云建筑");
    EXPECT_EQ(shown[0].request.buttons, platform::MessageBoxButtons::OkCancel);
    EXPECT_EQ(shown[0].request.icon, platform::MessageBoxIcon::Warning);
    EXPECT_EQ(shown[0].request.owner, &frame);
    EXPECT_EQ(shown[1].request.buttons, platform::MessageBoxButtons::Ok);
}

TEST(ZyUtPushResource, SwitchesToThePluginAndBackEvenWhenNested) {
    const platform::ResourceModule hostResources{"host", {{1000, "host caption"}}, ":/host"};
    const auto* before = platform::SetCurrentResourceModule(&hostResources);
    EXPECT_EQ(platform::LoadResString(1000, "fallback"), "host caption");
    {
        ZyUtPushResource outer;
        EXPECT_EQ(platform::CurrentResourceModule(), &PluginResources());
        EXPECT_EQ(platform::LoadResString(1000, "fallback"), "Tolva云建筑");
        {
            ZyUtPushResource inner;
            EXPECT_EQ(platform::CurrentResourceModule(), &PluginResources());
        }
        EXPECT_EQ(platform::CurrentResourceModule(), &PluginResources());
        EXPECT_EQ(platform::LoadResString(99999, "fallback"), "fallback");
    }
    EXPECT_EQ(platform::CurrentResourceModule(), &hostResources);
    platform::SetCurrentResourceModule(before);
}

TEST(GetCloudTaskMgr, RunsItsWorkerFromLoadUntilUnload) {
    // Unloading stops every transfer of the process for good. In a host that state goes with the
    // module's image; the module is linked into this program, so the tests after it get their
    // transfers back here.
    struct TransfersBack {
        TransfersBack() = default;
        TransfersBack(const TransfersBack&) = delete;
        TransfersBack& operator=(const TransfersBack&) = delete;
        ~TransfersBack() { SetTransportStopSignal(nullptr); }
    } transfersBack;
    host::Host host(nullptr);
    ModuleLoad();
    CCloudTaskManager& tasks = GetCloudTaskMgr();
    EXPECT_FALSE(tasks.IsStopping());
    std::promise<void> ran;
    (void)tasks.PostCall([](void* done) { static_cast<std::promise<void>*>(done)->set_value(); },
                         &ran, nullptr);
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    ModuleUnload();
    EXPECT_TRUE(tasks.IsStopping());
}

}  // namespace
}  // namespace tolva::frame
