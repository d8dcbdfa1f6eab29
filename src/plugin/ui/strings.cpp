/*
 * Builds the plug-in's string table once and shows message boxes captioned from it.
 * PluginResources merges a few fixed entries with every drive string into one ResourceModule on
 * first use. PluginString looks ids up in that module. The four box functions differ only in their
 * buttons and icon.
 */
#include "ui/strings.h"

#include <tolva/platform/message_box.h>

#include "ui/drive_model/drive_strings.h"

namespace tolva::frame {

const platform::ResourceModule& PluginResources() {
    static const platform::ResourceModule resources = [] {
        platform::ResourceModule module{
            "QarnCloud",
            {
                {IDS_CAPTION, "Tolva云建筑"},
                {IDS_SERVER_ERROR, "服务器错误。"},
                {IDS_CONFLICT, "冲突"},
            },
            ":/qarncloud",
        };
        for (const drive::DriveString& entry : drive::kAllDriveStrings) {
            // emplace keeps an existing entry, so a drive string whose id is already in the table
            // does not replace it.
            module.strings.emplace(entry.id, std::string(entry.text));
        }
        return module;
    }();
    return resources;
}

std::string PluginString(int id) {
    const auto& strings = PluginResources().strings;
    const auto it = strings.find(id);
    // An unknown id gives an empty string.
    return it == strings.end() ? std::string() : it->second;
}

namespace {

int ShowPluginBox(const std::string& text, bool ask, void* owner, bool withIcon = true) {
    platform::MessageBoxRequest request;
    request.owner = owner;
    request.text = text;
    request.caption = PluginString(IDS_CAPTION);
    request.buttons = ask ? platform::MessageBoxButtons::OkCancel : platform::MessageBoxButtons::Ok;
    // With withIcon false the box has no icon; otherwise OK/Cancel boxes get a question icon and
    // OK-only boxes a warning.
    request.icon = !withIcon ? platform::MessageBoxIcon::None
                   : ask     ? platform::MessageBoxIcon::Question
                             : platform::MessageBoxIcon::Warning;
    return platform::ShowMessageBox(request);
}

}  // namespace

void ShowPluginWarning(const std::string& text, void* owner) {
    (void)ShowPluginBox(text, false, owner);
}

bool AskPluginQuestion(const std::string& text, void* owner) {
    return ShowPluginBox(text, true, owner) == platform::kIdOk;
}

void ShowDialogMessage(const std::string& text, void* owner) {
    (void)ShowPluginBox(text, false, owner, false);
}

bool AskDialogQuestion(const std::string& text, void* owner) {
    return ShowPluginBox(text, true, owner, false) == platform::kIdOk;
}

}  // namespace tolva::frame
