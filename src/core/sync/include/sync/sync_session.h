#pragma once
// What synchronisation and the transfer tasks ask of the signed-in session: the cloud manager
// implements it. Tasks copy what they need when they are made and read nothing of it when they run.
#include <cstdint>
#include <string>

#include "models/cloud_file_info.h"
#include "models/envelope.h"

namespace tolva {

class CCloudTaskManager;

// What a task acts with, copied in when it is made: the user and the customer, and the addresses
// of the current server (which the UI thread may change while the task runs).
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

class SyncSession {
public:
    virtual ~SyncSession() = default;

    [[nodiscard]] virtual bool IsSignedIn() = 0;
    [[nodiscard]] virtual bool HasCustomerInfo() = 0;
    virtual bool FetchCustomerInfo() = 0;
    // The file's current cloud record.
    virtual bool GetFileInfo(CloudFileInfo& file, ServiceError* error) = 0;
    [[nodiscard]] virtual TransferContext TransferContextNow() = 0;
    // Where tasks are queued; null while there is none.
    [[nodiscard]] virtual CCloudTaskManager* TaskManager() const = 0;

protected:
    SyncSession() = default;
    SyncSession(const SyncSession&) = default;
    SyncSession& operator=(const SyncSession&) = default;
};

}  // namespace tolva
