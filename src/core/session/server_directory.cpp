/*
 * Finds the service's server for a server code and makes it the session's current server.
 * PrepareTables builds built-in server-list addresses for each region from the deployment. It also
 * loads learned addresses and known servers from a cache in the workspace root. SelectServer takes
 * a known server directly; otherwise it asks the learned addresses, then the built-in ones, for a
 * server list, and caches the result only when the list came over https. A gate made of a mutex, a
 * condition variable and a flag lets callers wait until a selection has finished.
 */
#include "session/server_directory.h"

#include <chrono>
#include <string>
#include <vector>

#include "identity/auth_token.h"
#include "identity/device_id.h"
#include "log/log.h"
#include "models/account_readers.h"
#include "session/deployment.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"
#include "workspace/state_files.h"

namespace tolva {

namespace {

constexpr const char* kServerListPath = "/v1/serverList";
// Handed to PostForm as its attempt count for each single address.
constexpr int kServerListAttempts = 2;
// A whole discovery on the UI thread: no more addresses are tried after this long.
constexpr std::chrono::seconds kDiscoveryLimit{30};

// Every host over https first, then, where the deployment allows it, every host again over plain
// http, in the same order.
std::vector<std::string> HttpsThenHttp(const std::vector<std::string>& hosts, bool plainToo) {
    // Example: hosts a and b with plainToo true give https a, https b, http a, http b, each
    // followed by kServerListPath. With plainToo false only the two https entries are returned.
    std::vector<std::string> addresses;
    for (const char* scheme : {"https://", "http://"}) {
        // Break rather than continue, because http is the last scheme in the list.
        if (std::string_view(scheme) == "http://" && !plainToo) {
            break;
        }
        for (const std::string& host : hosts) {
            addresses.push_back(scheme + host + kServerListPath);
        }
    }
    return addresses;
}

}  // namespace

void ServerDirectory::PrepareTables() {
    const Deployment deployment = CurrentDeployment();
    builtinAddresses_.clear();
    const bool plain = deployment.PlainHttpAllowed();
    // These keys are the codes that DiscoverServer looks up. A code with no entry of its own, such
    // as CN-test, falls back to the all entry.
    builtinAddresses_["CN"] = HttpsThenHttp({deployment.authCn1, deployment.authCn2}, plain);
    builtinAddresses_["KR"] =
        HttpsThenHttp({deployment.authKr1, deployment.authKr2, deployment.authKr3}, plain);
    builtinAddresses_["US"] =
        HttpsThenHttp({deployment.authGlobal, deployment.authUs1, deployment.authUs2}, plain);
    // An AUTHLINK setting replaces the single default address under all. It is used exactly as
    // given, with no path added.
    const std::string authLink = state_.GetSetting("AUTHLINK");
    builtinAddresses_["all"] = {
        authLink.empty() ? "https://" + deployment.authGlobal + kServerListPath : authLink};

    // Loaded into empty tables so that a stale or unreadable cache leaves nothing behind.
    workspace_.OpenRoot();
    AddressTable learned;
    ServerTable servers;
    platform::Error error;
    // A failed read is only logged. Whatever the local tables then hold still replaces the members
    // below.
    if (!workspace::ReadServerList(workspace_.RootFolder(), learned, servers, state_.Now(),
                                   &error)) {
        log::Debug("No server-list cache: " + error.message);
    }
    learnedAddresses_ = std::move(learned);
    servers_ = std::move(servers);
}

bool ServerDirectory::SelectServer(const char* code) {
    // A null or empty code means the default that depends on the debug level; for example, DEBUG
    // set to 2 gives CN-pre.
    const std::string wanted = code == nullptr || *code == '\0' ? DefaultServerCode() : code;
    // A server already known, from the cache or from an earlier list, is used without any request.
    if (const auto it = servers_.find(wanted); it != servers_.end()) {
        state_.SetCurrentServer(it->second);
        return true;
    }
    // Learned addresses are tried first. The built-in table is tried only when the learned one
    // yields no server.
    if (!DiscoverServer(wanted, learnedAddresses_) && !DiscoverServer(wanted, builtinAddresses_)) {
        log::Warning("No server found for code " + wanted);
        return false;
    }
    // A list that came in plain text is used for this run only: it may be a stranger's.
    if (!CCloudTransfer::IsSecureUrl(serverListAddress_)) {
        return true;
    }
    // Never a cache in the working folder when selection runs before the tables were prepared.
    if (workspace_.RootFolder().empty()) {
        workspace_.OpenRoot();
    }
    platform::Error error;
    // The cache gets both tables as they stand after the successful answer, together with the
    // current time.
    if (!workspace::WriteServerList(workspace_.RootFolder(), learnedAddresses_, servers_,
                                    state_.Now(), &error)) {
        log::Warning("Server-list cache not saved: " + error.message);
    }
    return true;
}

std::string ServerDirectory::DefaultServerCode() const {
    // Debug levels other than 1 to 3 give CN.
    switch (state_.DebugLevel()) {
        case 1:
            return "CN-test";
        case 2:
            return "CN-pre";
        case 3:
            return "CN-dev";
        default:
            return "CN";
    }
}

bool ServerDirectory::DiscoverServer(const std::string& code, const AddressTable& table) {
    // The exact code is preferred; otherwise the table's all entry is used. A table with neither
    // returns false without sending a request.
    auto list = table.find(code);
    if (list == table.end()) {
        list = table.find("all");
    }
    if (list == table.end()) {
        return false;
    }
    // A copy: the table may be the learned one, which each answer replaces.
    const std::vector<std::string> addresses = list->second;
    bool answered = false;
    bool certificateRejected = false;
    // The deadline is checked only before each address. A single slow request can therefore run
    // past 30 s, but no further address starts after that.
    const auto deadline = std::chrono::steady_clock::now() + kDiscoveryLimit;
    for (const std::string& address : addresses) {
        if (std::chrono::steady_clock::now() > deadline) {
            log::Warning("Server discovery gave up after " +
                         std::to_string(kDiscoveryLimit.count()) + " s");
            break;
        }
        // A certificate that failed may be an attacker's: he would also answer in plain text.
        if (certificateRejected && !CCloudTransfer::IsSecureUrl(address)) {
            log::Warning("Server list not asked over plain http after a certificate failure");
            break;
        }
        // Stored before the request: RequestServerList posts to this member, and SelectServer
        // later checks its scheme.
        serverListAddress_ = address;
        // The first address whose answer is read ends the loop, even when that list turns out to
        // lack the code.
        if (RequestServerList(code, &certificateRejected)) {
            answered = true;
            break;
        }
    }
    if (!answered) {
        return false;
    }
    // The wanted code must be present in servers_ once the answer has been read into it.
    const auto it = servers_.find(code);
    if (it == servers_.end()) {
        log::Warning("Server list of " + serverListAddress_ + " lacks code " + code);
        return false;
    }
    state_.SetCurrentServer(it->second);
    return true;
}

bool ServerDirectory::RequestServerList(const std::string& code, bool* certificateRejected) {
    std::string deviceId;
    // The result is ignored, so the request goes out with whatever deviceId holds.
    static_cast<void>(GetDeviceId(deviceId));
    const std::string body = FormBuilder()
                                 .Add("code", code)
                                 .Add("language", kClientLanguage)
                                 .Add("authtoken", BuildAuthToken(state_.Now()))
                                 .Add("clientType", kClientType)
                                 .Add("clientVersion", kClientVersion)
                                 .Add("uuid", deviceId)
                                 .Add("debug", state_.DebugLevel())
                                 .Text();
    std::string answer;
    const CCloudTransfer transfer;
    // Only a failed post can set the flag. An answer that cannot be read leaves the flag as it
    // was.
    if (!transfer.PostForm(serverListAddress_, body, answer, nullptr, kServerListAttempts)) {
        if (certificateRejected != nullptr && transfer.CertificateRejected()) {
            *certificateRejected = true;
        }
        return false;
    }
    ServiceError error;
    // The reader writes straight into servers_ and learnedAddresses_. This is why DiscoverServer
    // works on a copy of its address list.
    if (!ReadServerList(answer, servers_, learnedAddresses_, &error)) {
        log::Warning("Server list of " + serverListAddress_ + " not read: " + error.message);
        return false;
    }
    return true;
}

ServerDirectory::ServerDirectory(SessionState& state, CloudWorkspace& workspace)
    : state_(state), workspace_(workspace) {}

// Returns true at once when the gate is open; otherwise it waits up to timeout and reports whether
// the gate opened. A zero timeout is a plain check.
bool ServerDirectory::WaitGate(std::chrono::milliseconds timeout) {
    std::unique_lock lock(gateMutex_);
    return gateChanged_.wait_for(lock, timeout, [this] { return gateOpen_; });
}

void ServerDirectory::CloseGate() {
    const std::lock_guard lock(gateMutex_);
    gateOpen_ = false;
}

void ServerDirectory::OpenGate() {
    {
        const std::lock_guard lock(gateMutex_);
        gateOpen_ = true;
    }
    // Every waiter is woken, after the lock has been released, and each one checks the flag again.
    gateChanged_.notify_all();
}

}  // namespace tolva
