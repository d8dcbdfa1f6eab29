#include <array>

#include <QWidget>

#include <tolva/platform/message_box.h>

#include "frame/frame.h"

namespace tolva::frame {

bool LocateSupportFile(const std::string& name, std::string& fullPath) {
    std::array<char, 4096> buffer{};
    if (acedFindFile(name.c_str(), buffer.data(), buffer.size()) != arx::kRtNorm) {
        return false;
    }
    fullPath.assign(buffer.data());
    return true;
}

int ShowWarning(const std::string& text, const std::string& caption, bool ask) {
    platform::MessageBoxRequest request;
    request.text = text;
    request.caption = caption;
    request.buttons = ask ? platform::MessageBoxButtons::OkCancel : platform::MessageBoxButtons::Ok;
    request.icon = platform::MessageBoxIcon::Warning;
    request.owner = acedGetAcadFrame();
    return platform::ShowMessageBox(request);
}

QWidget* HostFrameWindow() {
    // The host's handle is untyped; the hosts of this build are Qt programs, and hand out their
    // main window as a QWidget.
    return static_cast<QWidget*>(acedGetAcadFrame());
}

ZyUtPushResource::ZyUtPushResource()
    : saved_(platform::SetCurrentResourceModule(&PluginResources())) {}

ZyUtPushResource::~ZyUtPushResource() {
    platform::SetCurrentResourceModule(saved_);
}

}  // namespace tolva::frame
