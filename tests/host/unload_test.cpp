// The host unloads a module while one of the module's tasks waits on an answer the service holds
// back: the unload ends, and when the answer comes no code of the module runs any more (under
// the address sanitizer, code run from an unmapped module is a crash).
#include <gtest/gtest.h>

#include "process.h"
#include "stand_in.h"
#include "temp_dir.h"

namespace tolva {
namespace {

using testing_support::RunProcess;
using testing_support::TempDir;

TEST(ModuleUnload, ATaskWaitingOnTheNetworkRunsNoCodeOfTheUnloadedModule) {
    TempDir dir;
    testing_support::StandIn service;
    ASSERT_NO_FATAL_FAILURE(service.Start(testing_support::StandInOptions(dir.Path() / "data", 4)));
    const std::string path = "/srv/CN/api/file/list.do";
    (void)service.Control("fault",
                          R"({"path": ")" + path + R"(", "kind": "delay", "delayMs": 3000})");
    const auto from = service.RequestLogLines().size();

    // Unloaded once the service holds the probe's request (the probe waits for that as it
    // loads); the host runs on until the held answer has left, and a moment more in which a
    // worker the unload left behind would wake on it: nothing outside the module could tell
    // that its code ran, so that moment stays a pause.
    const auto script = dir.Write("unload.scr", "ARXUNLOAD unload_probe\nWAIT_FOR LOG \"" +
                                                    service.Service().RequestLogPath().string() +
                                                    "\" \"" + path + "\"\nDELAY 1000\nCMDLIST\n");
    const auto run =
        RunProcess({TOLVA_HOST, "--load", UNLOAD_PROBE, "--script", script.string()},
                   {"TOLVA_PROBE_URL=http://127.0.0.1:" + std::to_string(service.Port()) + path,
                    "XDG_DOCUMENTS_DIR=" + (dir.Path() / "documents").string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("probe: the service holds the request"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("probe: torn down"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("unload_probe successfully unloaded."), std::string::npos);
    EXPECT_EQ(run.output.find("AddressSanitizer"), std::string::npos) << run.output;
    // The task did wait on the service: its request arrived and was held.
    const auto requests = service.Requests(from);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0]["path"].asString(), path);
    EXPECT_EQ(requests[0]["fault"].asString(), "delay");
}

}  // namespace
}  // namespace tolva
