#pragma once
// The signed-in account as synchronisation reads it, answered by the session's state and its
// sign-in life cycle.
#include "session/session_state.h"
#include "session/sign_in_lifecycle.h"
#include "sync/sync_session.h"

namespace tolva {

class SessionSyncAccount final : public SyncAccount {
public:
    SessionSyncAccount(SessionState& state, SignInLifecycle& signIn)
        : state_(state), signIn_(signIn) {}

    bool IsSignedIn() override { return state_.IsSignedIn(); }
    bool HasCustomerInfo() override { return state_.HasCustomerInfo(); }
    bool FetchCustomerInfo() override { return signIn_.FetchCustomerInfo(); }
    TransferContext TransferContextNow() override;

private:
    SessionState& state_;
    SignInLifecycle& signIn_;
};

}  // namespace tolva
