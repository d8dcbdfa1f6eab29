#pragma once
// What synchronisation asks of the layers above it, in two small parts: the signed-in account
// and the cloud's file records. The session implements them with its own parts; sync never
// reaches the cloud manager.
#include "models/cloud_file_info.h"
#include "models/envelope.h"
#include "sync/transfer_context.h"

namespace tolva {

// The signed-in user and customer, as a transfer needs them.
class SyncAccount {
public:
    virtual ~SyncAccount() = default;

    [[nodiscard]] virtual bool IsSignedIn() = 0;
    [[nodiscard]] virtual bool HasCustomerInfo() = 0;
    virtual bool FetchCustomerInfo() = 0;
    [[nodiscard]] virtual TransferContext TransferContextNow() = 0;

protected:
    SyncAccount() = default;
    SyncAccount(const SyncAccount&) = default;
    SyncAccount& operator=(const SyncAccount&) = default;
};

// The cloud's current record of a file.
class CloudFileSource {
public:
    virtual ~CloudFileSource() = default;

    virtual bool GetFileInfo(CloudFileInfo& file, ServiceError* error) = 0;

protected:
    CloudFileSource() = default;
    CloudFileSource(const CloudFileSource&) = default;
    CloudFileSource& operator=(const CloudFileSource&) = default;
};

}  // namespace tolva
