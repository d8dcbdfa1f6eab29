#pragma once
// Message boxes a person answers: the Qt presenter of the programs that have a display (the host,
// the launcher).
#include <tolva/platform/message_box.h>

namespace tolva::platform {

// Shows each box modally with QMessageBox, owned by the request's owner widget when it has one.
// Closing a box that asks counts as Cancel.
class QtMessageBox final : public MessageBoxPresenter {
public:
    int Show(const MessageBoxRequest& request) override;
};

}  // namespace tolva::platform
