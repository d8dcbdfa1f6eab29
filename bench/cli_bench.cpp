// cli_bench: qarncloud as a user runs it, against the peers on the same data and service (over
// https, with the stand-in's own authority named to both):
//   - `qarncloud get` of a 1 GiB file against `curl -o` of the same address (throughput);
//   - `qarncloud ls --json` of a folder of 10000 files against curl fetching the same two listing
//     answers piped to `jq` (time, from start to exit, both with their start-up);
//   - `qarncloud --help`: start-up time and peak memory.
// Usage: cli_bench <work folder> <1 GiB file>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <json/json.h>

#include "bench_session.h"
#include "bench_tools.h"
#include "identity/device_id.h"
#include "transport/form_builder.h"
#include "workspace/state_files.h"

namespace {

namespace fs = std::filesystem;
using tolva::bench::Quoted;
using tolva::bench::Run;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kUser = 10001;
constexpr int kRounds = 4;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of the rounds, in seconds; negative when a round failed.
double Best(const std::string& command, int rounds = kRounds) {
    double best = 1e18;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        if (!Run(command)) {
            std::cerr << "failed: " << command << "\n";
            return -1;
        }
        best = std::min(best, Seconds(start));
    }
    return best;
}

// Best of the rounds of each, taken in turn, each after a sync: neither pays for the other's
// dirty pages.
// `clear` (when given) empties the folder they write into before each: replacing a file costs
// the freeing of the old one, which is no part of a download.
bool Race(const std::string& ours, const std::string& theirs, double& oursBest, double& theirsBest,
          const fs::path& clear = {}) {
    oursBest = 1e18;
    theirsBest = 1e18;
    const auto prepare = [&] {
        if (!clear.empty()) {
            std::error_code ec;
            fs::remove_all(clear, ec);
            fs::create_directories(clear, ec);
        }
        ::sync();
    };
    // Each goes first in every other round: what one leaves behind (pages just freed, caches)
    // helps whichever comes after.
    for (int round = 0; round < kRounds; ++round) {
        double a = 0;
        double b = 0;
        if (round % 2 == 0) {
            prepare();
            a = Best(ours, 1);
            prepare();
            b = Best(theirs, 1);
        } else {
            prepare();
            b = Best(theirs, 1);
            prepare();
            a = Best(ours, 1);
        }
        if (a < 0 || b < 0) {
            return false;
        }
        oursBest = std::min(oursBest, a);
        theirsBest = std::min(theirsBest, b);
    }
    return true;
}

// The peak resident size of `argv` run once, in KiB; negative when it failed.
long PeakKiB(const std::vector<std::string>& argv) {
    // What is buffered would be written twice, by the child too.
    (void)std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& arg : argv) {
            args.push_back(
                const_cast<char*>(arg.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
        }
        args.push_back(nullptr);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            ::_exit(127);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: cli_bench <work folder> <1 GiB file>\n";
        return 2;
    }
    const fs::path work = fs::absolute(argv[1]);
    const fs::path big = fs::absolute(argv[2]);
    fs::remove_all(work);
    fs::create_directories(work / "support");
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const std::string program = (bin / "qarncloud").string();

    // Signed in on this machine, as `qarncloud login` leaves it.
    std::string device;
    if (!tolva::GetDeviceId(device)) {
        std::cerr << "this machine has no device id\n";
        return 1;
    }
    tolva::bench::ServiceProcess service;
    tolva::CCloudMgr mgr;
    // Over https, as the product's services are: the server list is then kept between runs, as
    // it is for users, and both sides pay for the encryption.
    if (!tolva::bench::StartSignedIn(service, mgr, work, kUser, device.c_str(), true)) {
        return 1;
    }
    const std::string ca = (work / "data" / "tls" / "ca.pem").string();
    const std::string host = service.Url().substr(std::string("https://").size());
    std::ofstream(work / "support" / "Cloud.ini")
        << "[Cloud]\nAUTHLINK=" << service.Url() << "/v1/serverList\nAUTOUPDATE=0\n";
    std::ofstream(work / "support" / "Deployment.ini")
        << "[Deployment]\nAUTH_CN1=" << host << "/auth1\nAUTH_CN2=" << host
        << "/auth2\nAUTH_GLOBAL=" << host << "/auth3\n";
    tolva::workspace::LoginRecord record;
    record.userId = kUser;
    record.userToken = mgr.SignedInUser().userToken;
    record.deviceId = device;
    record.time = mgr.Now();
    record.serverCode = "CN";
    if (!tolva::workspace::WriteLoginRecord(mgr.Workspace().RootFolder(), record, nullptr)) {
        std::cerr << "sign-in not saved\n";
        return 1;
    }
    const std::string env = "XDG_DOCUMENTS_DIR=" + Quoted((work / "docs").string()) +
                            " QARNCLOUD_SUPPORT=" + Quoted((work / "support").string()) + " ";
    const std::string cli = env + Quoted(program) + " --cacert " + Quoted(ca);
    const std::string curl = "curl -s --cacert " + Quoted(ca);

    // The big file in the cloud, and its address for curl.
    if (!Run(cli + " mkdir -p /bench >/dev/null && " + cli + " put " + Quoted(big.string()) +
             " /bench >/dev/null 2>&1")) {
        std::cerr << "upload of the big file failed\n";
        return 1;
    }
    tolva::CloudItemList items;
    tolva::CloudItemList folders;
    (void)mgr.ListSubFolders(0, folders, nullptr);
    std::int32_t folderId = -1;
    for (const auto& folder : folders) {
        folderId = folder->name == "bench" ? folder->id : folderId;
    }
    (void)mgr.ListFiles(folderId, items, nullptr);
    if (items.empty()) {
        std::cerr << "the big file is not listed\n";
        return 1;
    }
    const std::string ctoken = mgr.Customer().token + "@" + std::to_string(mgr.Customer().id);
    const std::string address =
        mgr.GetCloudServerUrl() + "/download.do?" +
        tolva::FormBuilder().Add("fileId", items[0]->refid).Add("ctoken", ctoken).Text();
    const auto size = static_cast<double>(items[0]->size);
    mgr.FreeItems(items);
    mgr.FreeItems(folders);
    // Both write into memory where there is /dev/shm: the disk's writeback, which differs from
    // one run to the next by more than the two differ, is no part of either.
    std::error_code ec;
    const fs::path target =
        ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm/tolva-cli-bench") : work / "get";
    fs::create_directories(target, ec);
    double ours = 0;
    double theirs = 0;
    const bool raced =
        Race(cli + " get -f /bench/" + big.filename().string() + " " + Quoted(target.string()) +
                 " >/dev/null 2>&1",
             curl + " -o " + Quoted((target / "curl.bin").string()) + " " + Quoted(address), ours,
             theirs, target);
    fs::remove_all(target, ec);
    if (!raced) {
        return 1;
    }
    const double mib = size / (1024.0 * 1024.0);
    std::printf(
        "get 1 GiB       qarncloud %7.1f MiB/s   curl %7.1f MiB/s   ratio %.2f (target >= "
        "0.9; into %s)\n",
        mib / ours, mib / theirs, theirs / ours, target.parent_path().string().c_str());

    // A folder of 10000 files: the listing as a script reads it.
    if (!Run(curl + " -o /dev/null -H 'Content-Type: application/json' -d " +
             Quoted(R"({"userId": 10001, "folder": "bench10k", "count": 10000})") + " " +
             Quoted(service.Url() + "/__control/files"))) {
        return 1;
    }
    (void)mgr.ListSubFolders(0, folders, nullptr);
    for (const auto& folder : folders) {
        folderId = folder->name == "bench10k" ? folder->id : folderId;
    }
    mgr.FreeItems(folders);
    const tolva::UserInfo& user = mgr.SignedInUser();
    const std::string common =
        "uid=" + std::to_string(user.userId) + "&userToken=" + user.userToken;
    const std::string api = mgr.GetApiServerUrl();
    const std::string peer =
        curl + " -d " + Quoted(common + "&parentId=" + std::to_string(folderId) + "&sub=false") +
        " " + Quoted(api + "/folder/list.do") + " --next -s --cacert " + Quoted(ca) + " -d " +
        Quoted(common + "&folderId=" + std::to_string(folderId) + "&page=1&pageSize=10000") + " " +
        Quoted(api + "/file/list.do") + " | jq . >/dev/null";
    double list = 0;
    double listPeer = 0;
    if (!Race(cli + " ls --json /bench10k >/dev/null", peer, list, listPeer)) {
        return 1;
    }
    std::printf(
        "ls 10000 files  qarncloud %7.1f ms       curl | jq %7.1f ms   ratio %.2f (target <= "
        "1.5)\n",
        list * 1000, listPeer * 1000, list / listPeer);

    const double help = Best(Quoted(program) + " --help >/dev/null", 10);
    const long peak = PeakKiB({program, "--help"});
    const double trueStart = Best("/bin/true", 10);
    std::printf(
        "--help          %.1f ms (/bin/true through the same shell %.1f ms), peak memory "
        "%.1f MiB\n",
        help * 1000, trueStart * 1000, static_cast<double>(peak) / 1024.0);
    return 0;
}
