/*
 * Sets up the name dialog's starting text, builds the final name from what is typed, and checks
 * that name against the other items of the target folder. StartNameEdit fills the NameEdit that
 * NameResult and CheckName later read, so a file's extension is fixed at the start and added back
 * to whatever is typed.
 */
#include "ui/drive_model/name_rules.h"

#include <tolva/platform/text.h>

namespace tolva::drive {

NameEdit StartNameEdit(const CloudFileInfo* record) {
    NameEdit edit;
    if (record == nullptr) {
        return edit;
    }
    if (record->isFolder) {
        edit.initialText = record->name;
        return edit;
    }
    edit.isFile = true;
    edit.extension = record->type;
    const auto dot = record->name.rfind('.');
    // The extension comes from the record's type, not from this split; for "plan.v2.dwg" the box
    // shows "plan.v2", and a name with no dot is shown whole.
    edit.initialText = dot == std::string::npos ? record->name : record->name.substr(0, dot);
    return edit;
}

std::string NameResult(const NameEdit& edit, const std::string& typed) {
    return edit.isFile ? typed + "." + edit.extension : typed;
}

NameCheck CheckName(const NameEdit& edit, const std::string& typed, const CloudFileInfo& parent,
                    const CloudFileInfo* record) {
    if (typed.empty()) {
        return NameCheck::kCancel;
    }
    if (typed.find_first_of(kForbiddenNameCharacters) != std::string::npos) {
        return NameCheck::kInvalid;
    }
    const std::string candidate = NameResult(edit, typed);
    for (const auto& child : parent.children) {
        // Skips children of the other kind, so a file with a folder's name does not make the name
        // taken.
        if (child->isFolder != !edit.isFile ||
            !platform::EqualsIgnoreAsciiCase(child->name, candidate)) {
            continue;
        }
        // Only a renamed file can match itself; for a folder, any match gives kTaken.
        if (edit.isFile && record != nullptr &&
            (child.get() == record || child->id == record->id)) {
            return NameCheck::kUnchanged;
        }
        return NameCheck::kTaken;
    }
    return NameCheck::kOk;
}

}  // namespace tolva::drive
