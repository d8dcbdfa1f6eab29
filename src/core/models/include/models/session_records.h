#pragma once
// What the cloud manager knows of the chosen server and the signed-in user.
#include <cstdint>
#include <string>

namespace tolva {

// Service base addresses of one server, in the order the server list and the cache keep them.
struct ServerEndpoints {
    std::string user_login;
    std::string trade_url;
    std::string api_server;
    std::string user_server;
    std::string cloud_server;
    std::string user_profile;
    std::string yuntu_server;
    std::string global_server;
    std::string jz_url;

    // An operation needing a server selects the default one first when any address is missing.
    [[nodiscard]] bool IsComplete() const {
        return !user_login.empty() && !trade_url.empty() && !api_server.empty() &&
               !user_server.empty() && !cloud_server.empty() && !user_profile.empty() &&
               !yuntu_server.empty() && !global_server.empty() && !jz_url.empty();
    }
};

struct ServerInfo {
    std::string cloudSever;  // spelled as the service spells it
    std::string code;
    std::string domain;
    std::string name;
    bool serverDefault = false;
};

struct ServerRecord {
    ServerInfo info;
    ServerEndpoints endpoints;
};

struct UserInfo {
    std::int32_t userId = -1;
    std::string userToken;
    std::string name;
    std::string uuid;
    std::string avatar;
    std::string avatarFile;  // local path of the downloaded avatar picture
};

struct CustomerInfo {
    std::int32_t id = -1;
    std::string token;
    std::string name;
};

}  // namespace tolva
