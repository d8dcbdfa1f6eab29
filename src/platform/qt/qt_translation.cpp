/*
 * Holds at most one QTranslator for Qt's base texts: Install drops any earlier one, loads
 * qtbase_<language> from the folder and installs it on the running application, and Remove or the
 * destructor take it off again.
 */
#include "tolva/platform/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

namespace tolva::platform {

std::filesystem::path QtTranslationFolder() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
}

QtTranslation::QtTranslation() = default;

QtTranslation::~QtTranslation() {
    Remove();
}

bool QtTranslation::Install(const std::filesystem::path& folder, const std::string& language,
                            Error* error) {
    // Removing first means a failed Install leaves no translation installed at all, not the
    // previous one.
    Remove();
    if (QCoreApplication::instance() == nullptr) {
        return Fail(error, "no application to translate Qt's texts for");
    }
    const std::string name = "qtbase_" + language;
    auto translator = std::make_unique<QTranslator>();
    // Qt's own lookup: "qtbase_zh_CN.qm", else the language alone ("qtbase_zh.qm").
    if (!translator->load(QString::fromStdString(name), QString::fromStdString(folder.string()))) {
        return Fail(error, "Qt's translation " + (folder / (name + ".qm")).string() +
                               " is missing or unreadable");
    }
    if (!QCoreApplication::installTranslator(translator.get())) {
        return Fail(error, "Qt's translation " + name + " was refused by the application");
    }
    // The object owns the translator only after installation succeeded; on either failure the
    // local unique_ptr deletes it.
    translator_ = std::move(translator);
    installed_ = true;
    return true;
}

void QtTranslation::Remove() {
    // An application that went first took its translations with it.
    if (installed_ && QCoreApplication::instance() != nullptr) {
        (void)QCoreApplication::removeTranslator(translator_.get());
    }
    // State is reset even when the application is already gone, so a later destructor only deletes
    // the translator.
    installed_ = false;
    translator_.reset();
}

}  // namespace tolva::platform
