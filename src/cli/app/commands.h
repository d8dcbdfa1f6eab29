#pragma once
// The commands of qarncloud over a started session. Each returns the exit status, prints its
// data on standard output (one JSON document with --json) and its complaints on standard error.
#include <string>
#include <vector>

#include "app/cli_session.h"
#include "app/console.h"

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
    CliSession& session_;
    Console& console_;
};

}  // namespace tolva::cli
