// The real module, loaded into a host with windows: Qt's own texts (the buttons of message boxes,
// the file dialogs) speak the language of the module's texts while it is loaded, and the host's
// own language again once it is unloaded.
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "host.h"
#include "temp_dir.h"

namespace tolva {
namespace {

using testing_support::TempDir;

std::string ButtonTexts() {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    return (box.button(QMessageBox::Ok)->text() + "|" + box.button(QMessageBox::Cancel)->text())
        .toStdString();
}

std::string FileDialogText() {
    return QCoreApplication::translate("QFileDialog", "Look in:").toStdString();
}

TEST(ModuleTexts, QtsOwnTextsAreChineseWhileTheModuleIsLoaded) {
    TempDir dir;
    // No server can be found, at once: every authentication host is a closed local port.
    std::string deployment = "[Deployment]\n";
    for (const char* key : {"AUTH_CN1", "AUTH_CN2", "AUTH_KR1", "AUTH_KR2", "AUTH_KR3",
                            "AUTH_GLOBAL", "AUTH_US1", "AUTH_US2"}) {
        deployment += std::string(key) + "=127.0.0.1:1\n";
    }
    dir.Write("Deployment.ini", deployment);
    host::Host host(nullptr);
    host.Support().Add(dir.Path());

    ASSERT_EQ(ButtonTexts(), "OK|Cancel");
    // The host may unload the module and load it again.
    for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE(load);
        std::string error;
        ASSERT_TRUE(host.LoadModule(QARNCLOUD_MODULE, &error)) << error;
        EXPECT_EQ(ButtonTexts(), "确定|取消");
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK").toStdString(), "确定");
        EXPECT_EQ(FileDialogText(), "查找范围：");
        ASSERT_TRUE(host.UnloadModule("QarnCloud", &error)) << error;
        EXPECT_EQ(ButtonTexts(), "OK|Cancel");
        EXPECT_EQ(FileDialogText(), "Look in:");
    }
}

}  // namespace
}  // namespace tolva
