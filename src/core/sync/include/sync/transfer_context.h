#pragma once
// What a transfer task acts with, copied in when it is made: tasks read nothing of the session
// when they run.
#include <cstdint>
#include <string>

namespace tolva {

// The user and the customer, and the addresses of the current server (which the UI thread may
// change while the task runs).
struct TransferContext {
    std::int32_t userId = -1;
    std::string userToken;
    std::string userName;
    std::string uuid;
    std::int32_t customerId = -1;
    std::string customerToken;
    std::string cloudServer;
    std::string apiServer;
    std::string clientType;

    // The "ctoken" of transfer addresses: token@id.
    [[nodiscard]] std::string CustomerToken() const {
        return customerToken + "@" + std::to_string(customerId);
    }
};

}  // namespace tolva
