#pragma once
// Ids of the plug-in's string table.

namespace tolva::frame {

enum StringId : int {
    IDS_CAPTION = 1000,
    IDS_NOT_AVAILABLE = 1001,
    IDS_SERVER_ERROR = 34115,
    IDS_CONFLICT = 43600,
};

}  // namespace tolva::frame
