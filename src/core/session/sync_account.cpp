/*
 * Builds a TransferContext from the session's current user, customer and server addresses, so a
 * transfer task holds its own copies of these values for its whole run.
 */
#include "session/sync_account.h"

namespace tolva {

TransferContext SessionSyncAccount::TransferContextNow() {
    TransferContext context;
    const UserInfo& user = state_.user;
    context.userId = user.userId;
    context.userToken = user.userToken;
    context.userName = user.name;
    context.uuid = user.uuid;
    context.customerId = state_.customer.id;
    context.customerToken = state_.customer.token;
    context.cloudServer = state_.endpoints.cloud_server;
    context.apiServer = state_.endpoints.api_server;
    context.clientType = std::string(kClientType);
    return context;
}

}  // namespace tolva
