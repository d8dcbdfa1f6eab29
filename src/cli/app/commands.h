#pragma once
// The commands of qarncloud over a started session. Each returns the exit status, prints its
// data on standard output (one JSON document with --json) and its complaints on standard error.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/cli_session.h"
#include "app/console.h"

namespace tolva::platform {
class NotifyTarget;
}

namespace tolva::cli {

struct ListOptions {
    std::string path = "/";
    bool longFormat = false;
};
struct GetOptions {
    std::string path;
    std::string destination = ".";
    bool recursive = false;
    bool force = false;
};
struct PutOptions {
    std::vector<std::string> files;
    std::string folder = "/";
    bool recursive = false;
};
struct SyncOptions {
    std::vector<std::string> paths;
    bool recursive = false;
};

// One file of a download or an upload.
struct FileTransfer {
    std::string path;            // in the cloud
    std::filesystem::path file;  // here
    std::int64_t size = 0;
};

class Commands {
public:
    Commands(CliSession& session, Console& console) : session_(session), console_(console) {}

    int WhoAmI();
    int Logout();
    int List(const ListOptions& options);
    int Get(const GetOptions& options);
    int Put(const PutOptions& options);
    int MakeFolder(const std::string& path, bool parents);
    int Move(const std::string& from, const std::string& to);
    int Remove(const std::vector<std::string>& paths, bool recursive);
    int Sync(const SyncOptions& options);
    int Status(bool offline);
    int Conflicts();
    int UpdateCheck();

private:
    struct TransferKind {
        const char* noun;  // "download"
        const char* done;  // "downloaded"
        bool download;
    };
    // Starts each transfer (`start` queues it with its ticket and target; false when it did not
    // start), waits for them all, and reports: the failures on standard error, the files done on
    // standard output.
    int RunTransfers(const TransferKind& kind, const std::vector<FileTransfer>& files,
                     const std::function<bool(std::size_t, void*, platform::NotifyTarget*)>& start);

    CliSession& session_;
    Console& console_;
};

}  // namespace tolva::cli
