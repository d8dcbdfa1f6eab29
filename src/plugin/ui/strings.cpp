#include "ui/strings.h"

#include "ui/drive_model/drive_strings.h"

namespace tolva::frame {

const platform::ResourceModule& PluginResources() {
    static const platform::ResourceModule resources = [] {
        platform::ResourceModule module{
            "QarnCloud",
            {
                {IDS_CAPTION, "Tolva云建筑"},
                {IDS_NOT_AVAILABLE, "%s：此版本尚未提供该功能。"},
                {IDS_SERVER_ERROR, "服务器错误。"},
                {IDS_CONFLICT, "冲突"},
            },
            ":/qarncloud",
        };
        for (const drive::DriveString& entry : drive::kAllDriveStrings) {
            module.strings.emplace(entry.id, std::string(entry.text));
        }
        return module;
    }();
    return resources;
}

std::string PluginString(int id) {
    const auto& strings = PluginResources().strings;
    const auto it = strings.find(id);
    return it == strings.end() ? std::string() : it->second;
}

}  // namespace tolva::frame
