// QarnStart's progress dialog as a widget: its window, the positions it shows while it applies,
// and that neither Escape nor closing the window stops the work. With TOLVA_SCREENSHOT_DIR set it
// saves the documentation's picture.
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <cstdlib>

#include "bytes.h"
#include "temp_dir.h"
#include "update_dialog.h"
#include "zip_writer.h"

namespace tolva::launcher {
namespace {

namespace fs = std::filesystem;
using package::testing::MakeZip;
using testing_support::ReadFile;
using testing_support::TempDir;

TEST(UpdateDialogTest, ShowsItsWindowAndAppliesWithoutBeingStopped) {
    TempDir dir;
    const fs::path package = dir.Write("install/Update/update.zip",
                                       MakeZip({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}}));
    std::vector<int> positions;
    std::vector<bool> visible;
    UpdateDialog* shown = nullptr;
    UpdateDialog dialog(package, dir.Path() / "install", [&](int position) {
        positions.push_back(position);
        // A user pressing Escape or closing the window while it works changes nothing.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(shown, &escape);
        QCloseEvent close;
        QApplication::sendEvent(shown, &close);
        visible.push_back(shown->isVisible());
        if (position == 33) {
            if (const char* out = std::getenv("TOLVA_SCREENSHOT_DIR")) {
                EXPECT_TRUE(shown->grab().save(
                    QString::fromStdString(fs::path(out) / "qarnstart-progress.png"), "PNG"));
            }
        }
    });
    shown = &dialog;
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Tolva云建筑"));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    const auto labels = dialog.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), QString::fromUtf8("正在进行版本更新，请稍等..."));
    const auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("progress"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    // Every child lies inside the fixed window.
    for (const QWidget* child : dialog.findChildren<QWidget*>()) {
        EXPECT_TRUE(dialog.rect().contains(child->geometry())) << child->metaObject()->className();
    }

    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(positions, (std::vector<int>{0, 33, 66}));
    EXPECT_EQ(visible, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(bar->value(), 66);
    EXPECT_TRUE(dialog.Result().applied);
    EXPECT_EQ(ReadFile(dir.Path() / "install" / "c.txt"), "c");
}

}  // namespace
}  // namespace tolva::launcher
