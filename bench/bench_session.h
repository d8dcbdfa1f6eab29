#pragma once
// Signing the demo user in at a stand-in service process the way the module does after the login
// page: the page's form, then the device binding; no discovery (the server record is made here).
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>

#include "identity/auth_token.h"
#include "models/account_readers.h"
#include "service_process.h"
#include "session/cloud_mgr.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"
#include "transport/transport_settings.h"
#include "workspace/layout.h"

namespace tolva::bench {

inline tolva::ServerRecord StandInServer(const std::string& base) {
    const std::string srv = base + "/srv/CN";
    tolva::ServerRecord record;
    record.info.code = "CN";
    record.info.name = "CN";
    record.info.domain = "127.0.0.1";
    record.endpoints.user_login = srv + "/login";
    record.endpoints.trade_url = srv + "/trade";
    record.endpoints.api_server = srv + "/api";
    record.endpoints.user_server = srv + "/user";
    record.endpoints.cloud_server = srv + "/cloud";
    record.endpoints.user_profile = srv + "/user/profile";
    record.endpoints.yuntu_server = srv + "/yuntu";
    record.endpoints.global_server = srv + "/global";
    record.endpoints.jz_url = srv + "/jz";
    return record;
}

inline bool SignIn(tolva::CCloudMgr& mgr, const std::string& base, std::int32_t userId,
                   const char* device) {
    const tolva::ServerRecord server = StandInServer(base);
    mgr.SetServerRecords({{"CN", server}});
    mgr.SetCurrentServer(server);
    const std::string date = tolva::LocalDateText();
    std::string answer;
    tolva::CCloudTransfer transfer;
    // The device is bound only for a user who just signed in on the login page.
    if (!transfer.PostForm(
            server.endpoints.user_login + "/",
            tolva::FormBuilder().Add("name", "demo").Add("password", "demo123").Text(), answer) ||
        answer.find("userId") == std::string::npos ||
        !transfer.PostForm(server.endpoints.user_server + "/api/v1/mobileBind",
                           tolva::FormBuilder()
                               .Add("userId", userId)
                               .Add("uuid", device)
                               .Add("date", date)
                               .Add("signature", tolva::MakeSignature(userId, device, date))
                               .Add("clientType", "TolvaCloudArch")
                               .Add("equipName", "bench")
                               .Add("clientVersion", "V2018")
                               .Text(),
                           answer)) {
        return false;
    }
    tolva::UserInfo user;
    if (!tolva::ReadUserInfo(answer, user, nullptr)) {
        return false;
    }
    mgr.SetSignedInUser(user);
    return mgr.IsSignedIn() && mgr.FetchCustomerInfo();
}

// The stand-in service started from beside the benchmark with its data in `work`, the documents
// folder there too, and `userId` signed in with its workspace open; false (said on standard
// error) when any of it fails.
inline bool StartSignedIn(ServiceProcess& service, tolva::CCloudMgr& mgr,
                          const std::filesystem::path& work, std::int32_t userId,
                          const char* device, bool https = false) {
    const auto program = std::filesystem::canonical("/proc/self/exe").parent_path() / "tolva-cloud";
    if (!service.Start(program, work / "data", https)) {
        std::cerr << "cannot start " << program << "\n";
        return false;
    }
    if (https) {
        tolva::SetTransportCaFile((work / "data" / "tls" / "ca.pem").string());
    }
    tolva::workspace::SetDocumentsFolderOverride(work / "docs");
    if (!SignIn(mgr, service.Url(), userId, device)) {
        std::cerr << "sign-in at the stand-in failed\n";
        return false;
    }
    return mgr.Workspace().OpenUserWorkspace(userId);
}

}  // namespace tolva::bench
