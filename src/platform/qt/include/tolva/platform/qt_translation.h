#pragma once
// Qt's own texts (standard buttons of message boxes, file dialogs) in the language of the
// product's texts, for the programs and modules with windows.
#include <filesystem>
#include <memory>
#include <string>

#include <tolva/platform/error.h>

class QTranslator;

namespace tolva::platform {

// The language of the product's own texts, as Qt names its translation files.
inline constexpr const char* kUiLanguage = "zh_CN";

// Where Qt keeps its translation files (QLibraryInfo's translations path).
[[nodiscard]] std::filesystem::path QtTranslationFolder();

// Qt's translation of its own texts, installed on the running application while it lives.
class QtTranslation {
public:
    QtTranslation();
    // Takes the translation off the application again.
    ~QtTranslation();
    QtTranslation(const QtTranslation&) = delete;
    QtTranslation& operator=(const QtTranslation&) = delete;

    // Loads "qtbase_<language>.qm" from `folder` and installs it on the application. Fails when
    // there is no application, or the file is missing or unreadable; Qt then stays in English.
    [[nodiscard]] bool Install(const std::filesystem::path& folder, const std::string& language,
                               Error* error);
    [[nodiscard]] bool Installed() const { return installed_; }

private:
    void Remove();

    std::unique_ptr<QTranslator> translator_;
    bool installed_ = false;
};

}  // namespace tolva::platform
