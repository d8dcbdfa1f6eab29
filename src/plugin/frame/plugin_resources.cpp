/*
 * Builds the plug-in's resource module once: its name, a string table keyed by the ids in
 * string_ids.h, and its Qt resource path.
 */
#include "frame/frame.h"
#include "frame/string_ids.h"

namespace tolva::frame {

const platform::ResourceModule& PluginResources() {
    static const platform::ResourceModule resources{
        "QarnCloud",
        {
            {IDS_CAPTION, kCaption},
            {IDS_NOT_AVAILABLE, "%s：此版本尚未提供该功能。"},
            {IDS_SERVER_ERROR, "服务器错误。"},
            {IDS_CONFLICT, "冲突"},
        },
        ":/qarncloud",
    };
    return resources;
}

}  // namespace tolva::frame
