#pragma once
// The plug-in's string table: its ids, its texts and its pictures, the one place captions and
// messages of the module are written.
#include <string>

#include <tolva/platform/resources.h>

#include "workspace/layout.h"

namespace tolva {

enum StringId : int {
    IDS_CAPTION = 1000,
    IDS_SERVER_ERROR = 34115,
    // The workspace reads this one when it names conflict copies.
    IDS_CONFLICT = workspace::kConflictLabelStringId,
};

namespace frame {

// The plug-in's own string table and pictures.
[[nodiscard]] const platform::ResourceModule& PluginResources();
// Text `id` of the plug-in's own string table, whichever module is current.
[[nodiscard]] std::string PluginString(int id);

// Boxes of the plug-in's dialogs, with its caption: a warning, and an OK/Cancel question (true for
// OK).
// `owner` is the window the box belongs to (a QWidget here; null: none).
void ShowPluginWarning(const std::string& text, void* owner = nullptr);
[[nodiscard]] bool AskPluginQuestion(const std::string& text, void* owner = nullptr);
// The plain boxes a dialog shows itself (its messages and OK/Cancel questions): no icon.
void ShowDialogMessage(const std::string& text, void* owner);
[[nodiscard]] bool AskDialogQuestion(const std::string& text, void* owner);

}  // namespace frame

}  // namespace tolva
