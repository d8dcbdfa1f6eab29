// Qt's own texts in the product's language: installed on the application while the translation
// lives, English again once it goes, and English with a reason when the file is not there.
#include "tolva/platform/qt_translation.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "temp_dir.h"

namespace tolva::platform {
namespace {

namespace fs = std::filesystem;

// What a message box's buttons read: OK, Cancel, Retry.
std::string ButtonTexts() {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Retry);
    return (box.button(QMessageBox::Ok)->text() + "|" + box.button(QMessageBox::Cancel)->text() +
            "|" + box.button(QMessageBox::Retry)->text())
        .toStdString();
}

std::string FileDialogText() {
    return QCoreApplication::translate("QFileDialog", "Look in:").toStdString();
}

constexpr const char* kEnglishButtons = "OK|Cancel|Retry";

TEST(QtTranslation, QtsTextsSpeakTheLanguageWhileInstalled) {
    testing_support::TempDir empty;
    struct Case {
        const char* name;
        fs::path folder;
        const char* language;
        bool installs;
        const char* buttons;
        const char* fileDialog;
    };
    const Case cases[] = {
        {"Qt's folder", QtTranslationFolder(), kUiLanguage, true, "确定|取消|重试", "查找范围："},
        {"a folder without the file", empty.Path(), kUiLanguage, false, kEnglishButtons,
         "Look in:"},
        {"a language Qt has no file for", QtTranslationFolder(), "xx_YY", false, kEnglishButtons,
         "Look in:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ButtonTexts(), kEnglishButtons);
        {
            QtTranslation translation;
            Error error;
            EXPECT_EQ(translation.Install(c.folder, c.language, &error), c.installs);
            EXPECT_EQ(translation.Installed(), c.installs);
            if (!c.installs) {
                // The reason names the file that was looked for.
                EXPECT_NE(error.message.find((c.folder / "qtbase_").string() + c.language + ".qm"),
                          std::string::npos)
                    << error.message;
            }
            EXPECT_EQ(ButtonTexts(), c.buttons);
            EXPECT_EQ(FileDialogText(), c.fileDialog);
        }
        EXPECT_EQ(ButtonTexts(), kEnglishButtons) << "taken off with the translation";
        EXPECT_EQ(FileDialogText(), "Look in:");
    }
}

// A module unloaded and loaded again installs its translation again.
TEST(QtTranslation, InstallsAgainAfterItWasTakenOff) {
    std::optional<QtTranslation> translation;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        translation.emplace();
        ASSERT_TRUE(translation->Install(QtTranslationFolder(), kUiLanguage, nullptr));
        EXPECT_EQ(ButtonTexts(), "确定|取消|重试");
        // A second install replaces the first rather than stacking on it.
        ASSERT_TRUE(translation->Install(QtTranslationFolder(), kUiLanguage, nullptr));
        translation.reset();
        EXPECT_EQ(ButtonTexts(), kEnglishButtons);
    }
}

}  // namespace
}  // namespace tolva::platform
