/*
 * Builds the picture and texts of the companion library's user menu and gives the module's session
 * front end. UserMenuPicture prefers the user's avatar and falls back to the product's picture,
 * PNG-encoded for the menu. PluginFrontEnd keeps an atomic signed-in flag for other threads,
 * updates the menu and login buttons through the library's callback when one is set, and runs the
 * login dialog, whose server code is checked by the cloud manager.
 */
#include "frame/user_menu.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QResource>
#include <QString>

#include "frame/frame.h"
#include "log/log.h"
#include "ui/login/login_dialog.h"

namespace tolva::frame {

namespace {

QString ToQString(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Returns null when the in-memory buffer cannot be opened or the PNG encoding fails.
std::shared_ptr<const qarndb::MenuBitmap> Encode(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        return nullptr;
    }
    auto bitmap = std::make_shared<qarndb::MenuBitmap>();
    bitmap->encoded.assign(bytes.begin(), bytes.end());
    return bitmap;
}

// The picture in the product's resource file. A bundle stays registered for the life of the
// process, as the library it stands for stays loaded.
QImage ProductPicture(const std::filesystem::path& file) {
    static const QString kRoot = QStringLiteral("/tolva-product");
    // A file that registers as a Qt resource bundle is searched for the picture name with each
    // suffix in turn, and the first that loads wins; a bundle without it gives a null image. A
    // file that does not register is loaded as a plain picture.
    if (QResource::registerResource(ToQString(file), kRoot)) {
        for (const char* suffix : {"", ".png", ".bmp", ".jpg"}) {
            QImage image(QStringLiteral(":") + kRoot + QStringLiteral("/") +
                         QString::fromLatin1(kUserMenuPicture) + QString::fromLatin1(suffix));
            if (!image.isNull()) {
                return image;
            }
        }
        return {};
    }
    return QImage(ToQString(file));
}

}  // namespace

std::shared_ptr<const qarndb::MenuBitmap> UserMenuPicture(
    const std::string& avatarFile, const std::optional<std::filesystem::path>& productResources) {
    if (!avatarFile.empty()) {
        const QImage avatar(QString::fromStdString(avatarFile));
        if (!avatar.isNull()) {
            // Forced to kAvatarSide by kAvatarSide whatever its shape, so a 40x30 avatar is
            // stretched to 22x22.
            return Encode(avatar.scaled(kAvatarSide, kAvatarSide, Qt::IgnoreAspectRatio,
                                        Qt::SmoothTransformation));
        }
    }
    if (productResources) {
        const QImage picture = ProductPicture(*productResources);
        if (!picture.isNull()) {
            return Encode(picture);
        }
    }
    return nullptr;
}

void PluginFrontEnd::ShowSignedInUser(const UserInfo& user) {
    // Set before the callback check, so SignedIn() is true even when the companion library has not
    // given a callback.
    signedIn_ = true;
    if (g_pUpdateButtonStatusMethod == nullptr) {
        return;
    }
    auto picture = UserMenuPicture(user.avatarFile, LocateSupportFile(kProductResourceFile));
    g_pUpdateButtonStatusMethod(kUserMenuButton, std::move(picture), "",
                                "会员中心，当前登录用户：" + user.name);
    // The login button becomes the logout button while a user is signed in.
    g_pUpdateButtonStatusMethod(kLoginButton, nullptr, "注    销", "退出当前登录的账户");
}

void PluginFrontEnd::ResetUserMenu() {
    signedIn_ = false;
    if (g_pUpdateButtonStatusMethod == nullptr) {
        return;
    }
    // Both buttons lose picture, label and tip, which returns them to the library's own look.
    g_pUpdateButtonStatusMethod(kUserMenuButton, nullptr, "", "");
    g_pUpdateButtonStatusMethod(kLoginButton, nullptr, "", "");
}

void PluginFrontEnd::TrackEvent(const std::string& event, const std::string& value) {
    ZyTrackEvent(event, value, "", 0);
}

std::optional<std::filesystem::path> PluginFrontEnd::LocateSupportFile(const std::string& name) {
    std::string path;
    if (!frame::LocateSupportFile(name, path)) {
        return std::nullopt;
    }
    return std::filesystem::path(path);
}

void PluginFrontEnd::ShowWarning(const std::string& text) {
    (void)frame::ShowWarning(text, PluginString(IDS_CAPTION), false);
}

bool PluginFrontEnd::RunLoginDialog(const std::string& address, std::string& userIdText) {
    // A server code the manager rejects keeps the dialog from going on; an accepted code gives the
    // login page of that server.
    ui::Clogindlg dialog(address, [this](const std::string& code, std::string& loginUrl) {
        if (!mgr_.SelectServer(code.c_str())) {
            return false;
        }
        loginUrl = mgr_.GetUserLoginUrl();
        return true;
    });
    // Anything but Accepted, closing included, counts as a cancelled login and leaves `userIdText`
    // alone.
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    userIdText = dialog.UserIdText();
    return true;
}

PluginFrontEnd& GetPluginFrontEnd() {
    static PluginFrontEnd frontEnd(GetCloudMgr());
    return frontEnd;
}

}  // namespace tolva::frame
