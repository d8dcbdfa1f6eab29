// drive_window_bench [WORKDIR]: opening a folder of 10000 files and one of 100000 in the cloud
// drive window (its two listing requests, the readers, the rows with their states, the first
// paint), against curl fetching the same two listing answers and simdjson parsing them (jsoncpp
// too, for comparison), in the same run; best of five rounds each. The listing asks for one page of
// 10000 files, so the larger folder shows its first 10000. Then the window's memory for those rows:
// resident size above the empty window, and the process's peak.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>

#include <QApplication>

#include <json/json.h>
#include <simdjson.h>

#include "bench_session.h"
#include "bench_tools.h"
#include "service_process.h"
#include "ui/drive/kora_cloud_dlg.h"

namespace {

namespace fs = std::filesystem;
using tolva::bench::Quoted;
using tolva::bench::Run;
using tolva::bench::StatusKiB;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 10000;
// The listing reads one page of this many files.
constexpr int kPageFiles = 10000;
constexpr int kLargeFiles = 100000;
constexpr int kRounds = 5;
constexpr std::int32_t kUser = 10001;
constexpr const char* kDevice = "52-54-00-AB-CD-EF-00-01";
constexpr const char* kFolder = "bench 10000";
constexpr const char* kLargeFolder = "bench 100000";

double Milliseconds(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int RowOf(tolva::ui::KoraCloudDlg& window, const std::string& name) {
    const auto& rows = window.Model().Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// What opening one folder cost, and what the peer's same work cost.
struct Figures {
    double windowMs = 1e18;
    double curlSimdjsonMs = 1e18;
    double curlJsoncppMs = 1e18;
    double curlMs = 1e18;
    double listingMs = 1e18;  // the window's listing alone: requests, readers, states
    double rowsMs = 1e18;     // the rows again from the records held, and the paint
    std::size_t rows = 0;
    std::size_t peerFiles = 0;
    double residentMiB = 0;  // above the empty window
    double peakMiB = 0;      // the process's peak resident size
};

// Makes a folder of `count` files at the stand-in; its id, or -1.
int MakeFolder(const tolva::bench::ServiceProcess& service, const fs::path& work,
               const std::string& name, int count) {
    const std::string made = (work / "made.json").string();
    if (!Run("curl -s -o " + Quoted(made) + " -H 'Content-Type: application/json' -d " +
             Quoted(R"({"userId": )" + std::to_string(kUser) + R"(, "folder": ")" + name +
                    R"(", "count": )" + std::to_string(count) + "}") +
             " " + Quoted(service.Url() + "/__control/files"))) {
        return -1;
    }
    Json::Value folder;
    std::ifstream(made) >> folder;
    return folder.get("folderId", -1).asInt();
}

// The window entering the folder named `name` from the root, then painting: the time, or a
// negative one when the rows are not those expected. The window stays inside the folder.
double EnterFolder(tolva::ui::KoraCloudDlg& window, const std::string& name, std::size_t rows) {
    const int row = RowOf(window, name);
    if (row < 0) {
        std::cerr << "no row for the folder " << name << "\n";
        return -1;
    }
    const auto start = Clock::now();
    window.Model().OpenRow(row);
    (void)window.grab();
    const double ms = Milliseconds(start);
    if (window.Model().Rows().size() != rows) {
        std::cerr << "rows: " << window.Model().Rows().size() << ", expected " << rows << "\n";
        return -1;
    }
    return ms;
}

// Untimed, before any round: the window's memory for the folder's rows, and its rows alone again
// from the records it holds. This also warms the service up for both sides.
bool MeasureRows(tolva::ui::KoraCloudDlg& window, const std::string& name, std::size_t rows,
                 int rounds, long emptyKiB, Figures& figures) {
    if (EnterFolder(window, name, rows) < 0) {
        return false;
    }
    figures.rows = rows;
    malloc_trim(0);
    figures.residentMiB = static_cast<double>(StatusKiB("VmRSS") - emptyKiB) / 1024.0;
    figures.peakMiB = static_cast<double>(StatusKiB("VmHWM")) / 1024.0;
    // A search every file matches refills the rows from the records the window holds.
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        window.Model().Search(".dwg");
        (void)window.grab();
        figures.rowsMs = std::min(figures.rowsMs, Milliseconds(start));
        if (window.Model().Rows().size() != rows) {
            std::cerr << "search rows: " << window.Model().Rows().size() << "\n";
            return false;
        }
    }
    window.Model().OpenRow(0);  // back to the list, then to the root
    window.Model().OpenRow(0);
    malloc_trim(0);
    return true;
}

// One timed round of the window entering the folder; back at the root afterwards.
bool WindowRound(tolva::ui::KoraCloudDlg& window, const std::string& name, std::size_t rows,
                 Figures& figures) {
    const double ms = EnterFolder(window, name, rows);
    if (ms < 0) {
        return false;
    }
    figures.windowMs = std::min(figures.windowMs, ms);
    window.Model().OpenRow(0);
    return true;
}

// What the window's listing of the folder alone costs (the part before its rows).
void MeasureListing(tolva::CCloudMgr& mgr, int folderId, int rounds, Figures& figures) {
    for (int round = 0; round < rounds; ++round) {
        tolva::CloudItemList items;
        const auto start = Clock::now();
        (void)mgr.EnumerateFolder(folderId, items, nullptr, nullptr);
        figures.listingMs = std::min(figures.listingMs, Milliseconds(start));
        mgr.FreeItems(items);
    }
}

// The peer, one round: one curl process fetching the same two answers the window asks for, then
// a bare parse of both, by simdjson and (for comparison) by jsoncpp.
bool PeerRound(tolva::CCloudMgr& mgr, const fs::path& work, int folderId, Figures& figures) {
    const tolva::UserInfo& user = mgr.SignedInUser();
    const std::string api = mgr.GetApiServerUrl();
    const std::string common =
        "uid=" + std::to_string(user.userId) + "&userToken=" + user.userToken;
    const std::string folders = (work / "folders.json").string();
    const std::string files = (work / "files.json").string();
    const std::string curl =
        "curl -s -o " + Quoted(folders) + " -d " +
        Quoted(common + "&parentId=" + std::to_string(folderId) + "&sub=false") + " " +
        Quoted(api + "/folder/list.do") + " --next -s -o " + Quoted(files) + " -d " +
        Quoted(common + "&folderId=" + std::to_string(folderId) + "&page=1&pageSize=10000") + " " +
        Quoted(api + "/file/list.do");
    simdjson::dom::parser parser;
    simdjson::dom::parser second;
    auto start = Clock::now();
    if (!Run(curl)) {
        std::cerr << "curl failed\n";
        return false;
    }
    const double fetched = Milliseconds(start);
    figures.curlMs = std::min(figures.curlMs, fetched);
    start = Clock::now();
    simdjson::dom::element a;
    simdjson::dom::element b;
    if (parser.load(folders).get(a) != simdjson::SUCCESS ||
        second.load(files).get(b) != simdjson::SUCCESS) {
        std::cerr << "simdjson refused an answer\n";
        return false;
    }
    figures.curlSimdjsonMs = std::min(figures.curlSimdjsonMs, fetched + Milliseconds(start));
    simdjson::dom::array listed;
    if (b["rs"]["files"].get_array().get(listed) == simdjson::SUCCESS) {
        figures.peerFiles = listed.size();
    }
    start = Clock::now();
    Json::Value c;
    Json::Value d;
    std::ifstream(folders) >> c;
    std::ifstream(files) >> d;
    figures.curlJsoncppMs = std::min(figures.curlJsoncppMs, fetched + Milliseconds(start));
    return true;
}

void Print(int files, int rounds, const Figures& f) {
    std::printf("opening a folder of %d files: %zu rows (best of %d)\n", files, f.rows - 1, rounds);
    std::printf("  window (requests, readers, rows, first paint): %8.1f ms\n", f.windowMs);
    std::printf(
        "  curl + simdjson (the same two answers):        %8.1f ms   ratio %.2f "
        "(target: at most 1.3)\n",
        f.curlSimdjsonMs, f.windowMs / f.curlSimdjsonMs);
    std::printf("  curl + jsoncpp (for comparison):               %8.1f ms   ratio %.2f\n",
                f.curlJsoncppMs, f.windowMs / f.curlJsoncppMs);
    std::printf("  the window's listing alone (requests, readers, states): %8.1f ms\n",
                f.listingMs);
    std::printf("  the rows again from the records held, and the paint:    %8.1f ms\n", f.rowsMs);
    std::printf("  curl alone:                                    %8.1f ms\n", f.curlMs);
    std::printf(
        "  memory of the window for those rows: %.1f MiB above the empty window "
        "(target: under %d MiB); peak resident %.1f MiB\n",
        f.residentMiB, files > 10000 ? 150 : 30, f.peakMiB);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work =
        argc > 1 ? fs::absolute(argv[1]) : fs::temp_directory_path() / "tolva-window-bench";
    fs::remove_all(work);
    fs::create_directories(work);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    tolva::bench::ServiceProcess service;
    tolva::CCloudMgr mgr;
    if (!tolva::bench::StartSignedIn(service, mgr, work, kUser, kDevice)) {
        return 1;
    }
    const int folderId = MakeFolder(service, work, kFolder, kFiles);
    const int largeId = MakeFolder(service, work, kLargeFolder, kLargeFiles);
    if (folderId < 0 || largeId < 0) {
        std::cerr << "the folders of " << kFiles << " and " << kLargeFiles
                  << " files were not made\n";
        return 1;
    }

    tolva::drive::DriveServices services;
    services.checkConnection = [](const std::string& address) { return !address.empty(); };
    tolva::ui::KoraCloudDlg window(mgr, services, {});
    window.show();
    QCoreApplication::processEvents();
    (void)window.grab();
    malloc_trim(0);
    const long emptyKiB = StatusKiB("VmRSS");

    // The window: enter the folder (listing requests, readers, rows with states) and paint. The
    // listing asks for one page of 10000 files, so the larger folder shows its first 10000.
    Figures small;
    Figures large;
    if (!MeasureRows(window, kFolder, kFiles + 1, kRounds, emptyKiB, small) ||
        !MeasureRows(window, kLargeFolder, kPageFiles + 1, kRounds, emptyKiB, large)) {
        return 1;
    }
    // The two sides take turns going first: whoever runs right after the service made a large
    // folder, or after the other side, must not be the only one to pay for it.
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& [name, id, rows, figures] :
             {std::tuple{kFolder, folderId, std::size_t{kFiles + 1}, &small},
              std::tuple{kLargeFolder, largeId, std::size_t{kPageFiles + 1}, &large}}) {
            const bool windowFirst = round % 2 == 0;
            if ((windowFirst && !WindowRound(window, name, rows, *figures)) ||
                !PeerRound(mgr, work, id, *figures) ||
                (!windowFirst && !WindowRound(window, name, rows, *figures))) {
                return 1;
            }
        }
    }
    MeasureListing(mgr, folderId, kRounds, small);
    MeasureListing(mgr, largeId, kRounds, large);
    if (small.peerFiles != kFiles || large.peerFiles != kPageFiles) {
        std::cerr << "curl's answers held " << small.peerFiles << " and " << large.peerFiles
                  << " files\n";
        return 1;
    }
    Print(kFiles, kRounds, small);
    Print(kLargeFiles, kRounds, large);
    return 0;
}
