// The host's window shows what the module hands the companion library, and runs commands.
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <tolva/companion/recorder.h>

#include "dialog_closer.h"
#include "main_window.h"

namespace tolva::host {
namespace {

// Encodes a 16x16 solid image as PNG bytes in memory and wraps them as a MenuBitmap's encoded
// data. This gives the window real picture bytes to decode into a button icon.
std::shared_ptr<const qarndb::MenuBitmap> Png() {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto bitmap = std::make_shared<qarndb::MenuBitmap>();
    bitmap->encoded.assign(bytes.begin(), bytes.end());
    return bitmap;
}

// SetUp and TearDown clear the companion library's recorded buttons and events, so nothing set by
// one test shows up in the next.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        companion::Reset();
        // Connects the window to host_, so that RunCommand and menu actions run commands on this
        // host.
        window_.SetHost(&host_);
    }
    void TearDown() override { companion::Reset(); }

    // The window must have a child toolbar with the object name "userMenu", because the result of
    // findChild is used without a check.
    QList<QAction*> MenuActions() {
        return window_.findChild<QToolBar*>(QStringLiteral("userMenu"))->actions();
    }

    MainWindow window_;
    // Declared after window_, so the window exists before the host can print into it, and the host
    // is destroyed first.
    Host host_{
        [this](const std::string& text) { window_.AppendOutput(QString::fromStdString(text)); }};
};

TEST_F(MainWindowTest, UserMenuShowsTheButtonsTheModuleSet) {
    // The arguments are the button id, a picture, the text and the tooltip. Nothing is shown until
    // Refresh applies them to the toolbar.
    g_pUpdateButtonStatusMethod("MENU_USER", Png(), "", "会员中心，当前登录用户：张三");
    g_pUpdateButtonStatusMethod("CMD_ZY_LOGIN", nullptr, "注    销", "退出当前登录的账户");
    window_.Refresh();
    auto actions = MenuActions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->objectName(), "MENU_USER");
    EXPECT_EQ(actions[0]->toolTip(), QStringLiteral("会员中心，当前登录用户：张三"));
    EXPECT_FALSE(actions[0]->icon().isNull());
    // With empty text, the first button shows its tooltip as its text.
    EXPECT_EQ(actions[0]->text(), actions[0]->toolTip()) << "the user is visible without hovering";
    EXPECT_EQ(actions[1]->text(), QStringLiteral("注    销"));
    EXPECT_TRUE(actions[1]->icon().isNull());

    // Sign-out resets both buttons in place.
    g_pUpdateButtonStatusMethod("MENU_USER", nullptr, "", "");
    // Clearing keeps both actions in the same order, and they are emptied rather than removed.
    g_pUpdateButtonStatusMethod("CMD_ZY_LOGIN", nullptr, "", "");
    window_.Refresh();
    actions = MenuActions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->objectName(), "MENU_USER");
    EXPECT_TRUE(actions[0]->icon().isNull());
    EXPECT_EQ(actions[0]->text(), "");
    EXPECT_EQ(actions[1]->text(), "");
}

TEST_F(MainWindowTest, LoginButtonRunsTheLoginCommand) {
    // Static, because the captureless lambda passed as a function pointer can reach only static
    // storage. It is reset here, since statics keep their value across runs of the test.
    static int runs = 0;
    runs = 0;
    arx::CommandStack& stack = host_.Commands();
    stack.addCommand(
        "QarnCloud", "ZyLogin", "ZyLogin", 0, +[] { ++runs; });
    g_pUpdateButtonStatusMethod("CMD_ZY_LOGIN", nullptr, "注    销", "退出当前登录的账户");
    window_.Refresh();
    ASSERT_EQ(MenuActions().size(), 1);
    // Triggering the action with the id CMD_ZY_LOGIN runs the ZyLogin command registered on the
    // host, and the run is echoed as "Command: ZyLogin" in the output pane.
    MenuActions()[0]->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(window_.findChild<QPlainTextEdit*>(QStringLiteral("output"))
                    ->toPlainText()
                    .contains(QStringLiteral("Command: ZyLogin")));
}

TEST_F(MainWindowTest, TrackedEventsAndOpenDrawingsAreListed) {
    // Recorded events are kept in the order they were tracked, so the second one is at index 1.
    ZyTrackEvent("登录", "张三", "", 0);
    ZyTrackEvent("版本更新", "2.3.1", "", 0);
    const auto events = companion::TrackedEvents();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[1].event, "版本更新");
    EXPECT_EQ(events[1].value, "2.3.1");

    const auto drawing = std::filesystem::temp_directory_path() / "tolva-window-test.dwg";
    { std::ofstream(drawing) << "AC1024"; }
    EXPECT_EQ(window_.RunCommand(QString::fromStdString("OPEN " + drawing.string())),
              CommandResult::Ok);
    // Removed right after OPEN: the list is expected to show the path already, and the test only
    // reads that text.
    std::filesystem::remove(drawing);

    QStringList lists;
    // Gathers the rows of every list widget in the window, so the test does not depend on which
    // list shows drawings and which shows events.
    for (auto* list : window_.findChildren<QListWidget*>()) {
        for (int i = 0; i < list->count(); ++i) {
            lists << list->item(i)->text();
        }
    }
    EXPECT_TRUE(lists.join('\n').contains(QString::fromStdString(drawing.string())));
    EXPECT_TRUE(lists.join('\n').contains(QStringLiteral("版本更新  2.3.1")));
}

// Pictures of the window carry no folders of the machine that made them: a drawing inside the
// working folder is listed relative to it; one elsewhere keeps its whole path.
TEST_F(MainWindowTest, DrawingsInsideTheWorkingFolderAreListedRelativeToIt) {
    namespace fs = std::filesystem;
    const fs::path here = fs::current_path();
    // The process id makes the folder name differ between test processes running at the same time.
    const std::string mine = "tolva-window-test-" + std::to_string(::getpid());
    // Removed with the test, also when an assertion ends it early.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { fs::remove_all(folder); }
    } cleanup{here / mine};
    const fs::path outside = fs::temp_directory_path() / (mine + ".dwg");
    struct Case {
        fs::path drawing;
        std::string listed;
    };
    // A nested path with non-ASCII names is listed relative to the working folder with '/'.
    // "sub/.." is resolved away. A drawing outside the working folder keeps its full path.
    const Case cases[] = {
        {here / mine / "平面图" / "一层.dwg", mine + "/平面图/一层.dwg"},
        {here / mine / "sub" / ".." / "two.dwg", mine + "/two.dwg"},
        {outside, outside.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drawing.string());
        fs::create_directories(c.drawing.parent_path());
        { std::ofstream(c.drawing) << "AC1024"; }
        ASSERT_EQ(window_.RunCommand(QString::fromStdString("OPEN \"" + c.drawing.string() + "\"")),
                  CommandResult::Ok);
        auto* list = window_.findChild<QListWidget*>(QStringLiteral("drawings"));
        ASSERT_NE(list, nullptr);
        // Every pass ends with CLOSE, so the list holds only the drawing opened in that pass.
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text().toStdString(), c.listed);
        EXPECT_EQ(window_.RunCommand(QStringLiteral("CLOSE")), CommandResult::Ok);
    }
    // Cleanup removes only the folder under the working folder, so the drawing in the temp folder
    // is removed here.
    fs::remove(outside);
}

}  // namespace
}  // namespace tolva::host

namespace tolva::host {
namespace {

TEST(DialogCloser, ClosesTheDialogsItWasToldAboutWithTheirPicture) {
    const auto shot = std::filesystem::temp_directory_path() /
                      ("tolva-closer-" + std::to_string(::getpid()) + ".png");
    std::vector<std::string> printed;
    DialogCloser closer({{"我的云盘", shot.string()}},
                        [&](const std::string& line) { printed.push_back(line); });
    // As an application-wide event filter, the closer sees each dialog as it is shown, including
    // dialogs shown by exec().
    qApp->installEventFilter(&closer);
    QDialog wanted;
    wanted.setWindowTitle(QStringLiteral("我的云盘"));
    wanted.resize(200, 100);
    // exec() blocks in its own event loop until the closer rejects the dialog. The picture it
    // saves has the dialog's 200x100 size.
    EXPECT_EQ(wanted.exec(), QDialog::Rejected);
    EXPECT_TRUE(QImage(QString::fromStdString(shot.string())).size() == QSize(200, 100));
    ASSERT_EQ(printed.size(), 2U);
    EXPECT_EQ(printed.back(), "Dialog \"我的云盘\" closed.");

    // Another dialog is left to its user.
    QDialog other;
    other.setWindowTitle(QStringLiteral("其他"));
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, &other, &QDialog::accept);
    // The timer accepts the other dialog kSettleMs + 500 ms after the start, later than the
    // closer's settle time. An Accepted result therefore shows the closer left the dialog alone.
    later.start(DialogCloser::kSettleMs + 500);
    EXPECT_EQ(other.exec(), QDialog::Accepted);
    // Removed before the closer goes out of scope, so the application no longer calls a destroyed
    // filter.
    qApp->removeEventFilter(&closer);
    std::filesystem::remove(shot);
}

}  // namespace
}  // namespace tolva::host
