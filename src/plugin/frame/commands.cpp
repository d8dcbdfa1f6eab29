// Command handlers and the callbacks handed to the companion library.
#include <tolva/platform/resources.h>

#include "frame/frame.h"
#include "frame/string_ids.h"
#include "session/cloud_mgr.h"

namespace tolva::frame {

namespace {

// Until the subsystem behind a command is built, the command says so instead of pretending.
void ReportNotAvailable(const std::string& command) {
    std::string text =
        platform::LoadResString(IDS_NOT_AVAILABLE, "%s: not available in this build.");
    if (const auto at = text.find("%s"); at != std::string::npos) {
        text.replace(at, 2, command);
    }
    acutPrintf("\n%s\n", text.c_str());
}

void LoginCommand() {
    ZyUtPushResource resource;
    ReportNotAvailable("ZyLogin");
}

void MyCloudCommand() {
    ZyUtPushResource resource;
    ReportNotAvailable("ZyMyCloud");
}

void UpdateCommand() {
    ZyUtPushResource resource;
    ReportNotAvailable("ZyUpdate");
}

void UserSettingCommand() {
    ZyUtPushResource resource;
    ReportNotAvailable("ZyUserSetting");
}

void UserCenterCommand() {
    ZyUtPushResource resource;
    ReportNotAvailable("ZyUserCenter");
}

constexpr std::int32_t kMyCloudFlags =
    arx::kCmdNoUndoMarker | arx::kCmdSession | arx::kCmdNoNewStack;

constexpr CommandSpec kCommands[5] = {
    {"ZyLogin", arx::kCmdModal, &LoginCommand},
    {"ZyMyCloud", kMyCloudFlags, &MyCloudCommand},
    {"ZyUpdate", arx::kCmdModal, &UpdateCommand},
    {"ZyUserSetting", arx::kCmdModal, &UserSettingCommand},
    {"ZyUserCenter", arx::kCmdModal, &UserCenterCommand},
};
static_assert(kMyCloudFlags == 0x1210000);

}  // namespace

const CommandSpec (&Commands())[5] {
    return kCommands;
}

std::string GetUserNameCallback() {
    return GetCloudMgr().GetUserName();
}

std::string GetUserAvatarCallback() {
    UserInfo user;
    (void)GetCloudMgr().GetUserInfo(user);
    return user.avatarFile;
}

bool AutoLoginCallback() {
    ZyUtPushResource resource;
    if (GetCloudMgr().IsSignedIn()) {
        return true;
    }
    ReportNotAvailable("sign-in");
    return false;
}

}  // namespace tolva::frame
