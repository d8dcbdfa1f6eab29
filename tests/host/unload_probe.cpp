// A module made of the core as the product module carries it (its runtime set-up and tear-down,
// a task manager of its own, the transport): at load it queues a task whose request the
// stand-in service holds back, and the host unloads it while the task waits. None of its code may
// run once it is gone, whatever the held answer does later.
//
// The address to wait on comes from TOLVA_PROBE_URL ("http://127.0.0.1:<port>/<path>", the
// stand-in service with a delay fault armed for the path). The manager gives up on its worker
// after a short stop limit, so that a worker is left behind whenever the stop signal does not
// reach the waiting transfer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include <tolva/hostapi/arx.h>
#include <tolva/platform/clock.h>
#include <tolva/platform/fd.h>
#include <tolva/platform/text.h>

#include "session/cloud_mgr.h"
#include "session/core_runtime.h"
#include "task_api/cloud_task.h"
#include "tasks/cloud_task_mgr.h"
#include "transport/cloud_transfer.h"

namespace {

using namespace tolva;

// The service's list of armed faults as it answers GET /__control/faults (empty when it could
// not be asked); plain sockets, so that asking takes nothing from the transport under test.
std::string ArmedFaults(const std::string& address) {
    const std::string prefix = "http://127.0.0.1:";
    if (address.rfind(prefix, 0) != 0) {
        return {};
    }
    const int port = platform::ParseLeadingInt(std::string_view(address).substr(prefix.size()));
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    if (!fd.Valid() ||
        ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        return {};
    }
    const std::string request =
        "GET /__control/faults HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return {};
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(fd.Get(), buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    const auto body = answer.find("\r\n\r\n");
    return answer.rfind("HTTP/1.1 200", 0) == 0 && body != std::string::npos
               ? answer.substr(body + 4)
               : std::string();
}

// The service took the fault armed for the path: it holds the request back now.
bool ServiceHoldsRequest(const std::string& address) {
    const std::string path = address.substr(address.find('/', std::string("http://").size()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        const std::string faults = ArmedFaults(address);
        if (!faults.empty() && faults.find(path) == std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class WaitingTask final : public CCloudTask {
public:
    explicit WaitingTask(std::string address) : address_(std::move(address)) {}
    bool OnStart() override { return true; }
    void OnCancel() override {}
    void OnSuccess() override {}
    void OnFail() override {}
    bool OnProgress() override { return !IsCancelled(); }
    void Run() override {
        (void)OnStart();
        std::string answer;
        (void)CCloudTransfer().PostForm(address_, "probe=1", answer, this, 1);
    }

private:
    std::string address_;
};

CCloudMgr& Manager() {
    static CCloudMgr mgr;
    return mgr;
}

CCloudTaskMgrImpl& Tasks() {
    static CCloudTaskMgrImpl tasks(platform::SystemClock(), std::chrono::milliseconds(0),
                                   std::chrono::milliseconds(300));
    return tasks;
}

void Load() {
    CoreRuntimeSetup setup;
    setup.caption = "probe";
    SetUpCoreRuntime(Manager(), Tasks(), setup);
    const char* address = std::getenv("TOLVA_PROBE_URL");
    if (address == nullptr) {
        acutPrintf("probe: TOLVA_PROBE_URL is not set\n");
        return;
    }
    auto* task = new WaitingTask(address);  // NOLINT(cppcoreguidelines-owning-memory)
    (void)Tasks().PostTask(task);
    task->Release();  // the manager holds its own reference
    // Unloaded only once the service holds the request: the task then waits on its answer.
    acutPrintf(ServiceHoldsRequest(address) ? "probe: the service holds the request\n"
                                            : "probe: the request did not reach the service\n");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int acrxEntryPoint(int message, void* appId) {
    if (message == tolva::arx::kInitAppMsg) {
        acrxUnlockApplication(appId);
        Load();
    } else if (message == tolva::arx::kUnloadAppMsg) {
        tolva::TearDownCoreRuntime(Manager(), Tasks());
        acutPrintf("probe: torn down\n");
    }
    return tolva::arx::kRetOk;
}

extern "C" __attribute__((visibility("default"))) void* acrxGetApiVersion() {
    return reinterpret_cast<void*>(tolva::arx::kApiVersion);  // NOLINT(performance-no-int-to-ptr)
}
