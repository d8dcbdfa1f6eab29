#pragma once
// Server discovery: the built-in and learned address tables, the server records, selection of
// the current server, the server-list request and its cache, and the gate that serialises
// selection between the restore and sharing.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "models/session_records.h"
#include "session/session_state.h"
#include "workspace/cloud_workspace.h"

namespace tolva {

// Region key or country -> server-list addresses in the order they are tried.
using AddressTable = std::map<std::string, std::vector<std::string>>;
// Server code -> server record.
using ServerTable = std::map<std::string, ServerRecord>;

class ServerDirectory {
public:
    ServerDirectory(SessionState& state, CloudWorkspace& workspace);
    ServerDirectory(const ServerDirectory&) = delete;
    ServerDirectory& operator=(const ServerDirectory&) = delete;

    // Fills the built-in address table from the deployment and "AUTHLINK", opens the workspace
    // root and loads "serverlist.cfg" when it is recent.
    void PrepareTables();
    // Null or empty: the default code. True when a server record for the code is now current;
    // sends nothing when the records already hold it.
    bool SelectServer(const char* code);
    // "CN-test", "CN-pre", "CN-dev" for debug levels 1, 2, 3; otherwise "CN".
    [[nodiscard]] std::string DefaultServerCode() const;
    // Tries the table's addresses for the code (or for "all") in order until one answers; true
    // when that answer holds the code, which then becomes current.
    bool DiscoverServer(const std::string& code, const AddressTable& table);
    // One server-list request (2 attempts) at the current server-list address; true when the
    // answer was read into the server records and the learned table.
    // `certificateRejected` (may be null) is set when the server's certificate failed.
    bool RequestServerList(const std::string& code, bool* certificateRejected = nullptr);

    [[nodiscard]] const AddressTable& BuiltinAddresses() const { return builtinAddresses_; }
    [[nodiscard]] const AddressTable& LearnedAddresses() const { return learnedAddresses_; }
    [[nodiscard]] const ServerTable& ServerRecords() const { return servers_; }
    void SetServerRecords(ServerTable servers) { servers_ = std::move(servers); }

    // A manual-reset event, open while set. False when it stayed closed for `timeout`.
    [[nodiscard]] bool WaitGate(std::chrono::milliseconds timeout);
    void CloseGate();
    void OpenGate();

private:
    SessionState& state_;
    CloudWorkspace& workspace_;
    AddressTable builtinAddresses_;
    AddressTable learnedAddresses_;
    ServerTable servers_;
    std::string serverListAddress_;
    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool gateOpen_ = true;
};

}  // namespace tolva
