#pragma once
// The module's side of sign-in: the user menu and usage events of the companion library, the
// support path, warnings and (later) the login page.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tolva/hostapi/qarndbobject.h>

#include "session/cloud_mgr.h"
#include "session/session_front_end.h"

namespace tolva::frame {

inline constexpr const char* kUserMenuButton = "MENU_USER";
inline constexpr const char* kLoginButton = "CMD_ZY_LOGIN";
inline constexpr const char* kUserMenuPicture = "MENU_USER_ON";
inline constexpr const char* kProductResourceFile = "Qarn.dll";
inline constexpr int kAvatarSide = 22;

// The avatar scaled to 22x22 when it loads; otherwise the product's "MENU_USER_ON" picture (from
// `productResources`, a Qt resource bundle or a plain picture file) at its own size; otherwise
// none.
[[nodiscard]] std::shared_ptr<const qarndb::MenuBitmap> UserMenuPicture(
    const std::string& avatarFile, const std::optional<std::filesystem::path>& productResources);

class PluginFrontEnd final : public SessionFrontEnd {
public:
    // `mgr` switches servers for the login page.
    explicit PluginFrontEnd(CCloudMgr& mgr) : mgr_(mgr) {}

    void ShowSignedInUser(const UserInfo& user) override;
    void ResetUserMenu() override;
    void TrackEvent(const std::string& event, const std::string& value) override;
    [[nodiscard]] std::optional<std::filesystem::path> LocateSupportFile(
        const std::string& name) override;
    void ShowWarning(const std::string& text) override;
    bool RunLoginDialog(const std::string& address, std::string& userIdText) override;

    // Whether the menu shows a signed-in user: what threads other than the main one may ask
    // (the session's own records belong to the main thread).
    [[nodiscard]] bool SignedIn() const { return signedIn_.load(); }

private:
    CCloudMgr& mgr_;
    std::atomic<bool> signedIn_{false};
};

// The module's one front end.
[[nodiscard]] PluginFrontEnd& GetPluginFrontEnd();

}  // namespace tolva::frame
