/*
 * Keeps the session's text settings under upper-cased keys and builds the user fields of request
 * forms. Lookups therefore ignore key case, and the debug level is parsed from the DEBUG setting.
 */
#include "session/session_state.h"

#include <tolva/platform/text.h>

namespace tolva {

bool IsClientLanguageSupported() {
    return platform::EqualsIgnoreAsciiCase(kClientLanguage, "zh-cn") ||
           platform::EqualsIgnoreAsciiCase(kClientLanguage, "en-ww");
}

std::string SessionState::GetSetting(const char* key) const {
    if (key == nullptr) {
        return {};
    }
    const auto it = settings_.find(platform::AsciiUpper(key));
    return it == settings_.end() ? std::string() : it->second;
}

std::int32_t SessionState::SetSetting(const char* key, const char* value) {
    if (key == nullptr) {
        return -1;
    }
    // try_emplace never overwrites: a repeat key, in any case, keeps its first value and returns
    // -1. A new key returns the new size, for example 3 for the third key.
    const auto [it, inserted] =
        settings_.try_emplace(platform::AsciiUpper(key), value != nullptr ? value : "");
    return inserted ? static_cast<std::int32_t>(settings_.size()) : -1;
}

int SessionState::DebugLevel() const {
    return platform::ParseLeadingInt(GetSetting("DEBUG"));
}

FormBuilder SessionState::UserForm(std::string_view tokenName) const {
    FormBuilder form;
    form.Add("uid", user.userId);
    // An empty token name sends the uid alone.
    if (!tokenName.empty()) {
        form.Add(tokenName, user.userToken);
    }
    return form;
}

}  // namespace tolva
