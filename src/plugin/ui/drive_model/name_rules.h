#pragma once
// What the name dialog decides: the text it starts with, the name a typed text gives, and whether
// that name may be used in the folder that will hold it (its children as the window holds them,
// pseudo rows included).
#include <string>

#include "models/cloud_file_info.h"

namespace tolva::drive {

// The characters no cloud name may hold.
inline constexpr const char* kForbiddenNameCharacters = "\\/:*?\"<>|";

struct NameEdit {
    std::string initialText;  // what the edit box shows at the start
    std::string extension;    // a renamed file's type, kept whatever is typed; empty otherwise
    bool isFile = false;
};

// For a new folder (`record` null), a folder to rename, or a file to rename (its title: the name
// before the last ".", the whole name without one).
[[nodiscard]] NameEdit StartNameEdit(const CloudFileInfo* record);

// The name a typed text gives: the text itself, or "text.extension" for a file.
[[nodiscard]] std::string NameResult(const NameEdit& edit, const std::string& typed);

enum class NameCheck {
    kCancel,     // nothing typed: the dialog closes as cancelled
    kInvalid,    // a forbidden character: the message, and the dialog stays
    kTaken,      // another item of the folder has the name: the message, and the dialog stays
    kUnchanged,  // the file keeps its own name: closes as cancelled, nothing is asked
    kOk,
};

// Folders are compared with folders, files with files, ignoring case.
[[nodiscard]] NameCheck CheckName(const NameEdit& edit, const std::string& typed,
                                  const CloudFileInfo& parent, const CloudFileInfo* record);

}  // namespace tolva::drive
