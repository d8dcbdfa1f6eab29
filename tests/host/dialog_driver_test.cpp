// The driver works a dialog as a user would: rows, buttons, the context menu, the dialogs that open
// in front (a typed name, a chosen file), and it fails a run whose step does not come true.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

#include "dialog_driver.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace tolva::host {
namespace {

using testing_support::TempDir;

// The driver chooses which steps to run by window title, so the sample dialog and every run in
// these tests share this title; a run listed for another title, as in the last test, never starts.
const char* const kTitle = "测试窗口";

// Puts the row name on the first line of the tip and the state label on the second. The first test
// expects the driver to print a row as its name, ": " and that second line.
QString Tip(const QString& name, const char* state) {
    return name + QStringLiteral("\n状态： ") + QString::fromUtf8(state);
}

// A small window with what the cloud drive window offers a user: rows with a state in their tip,
// a double click, a name dialog, a file dialog, a status label and a context menu.
class Sample final : public QDialog {
public:
    // Every widget gets the dialog as its parent, so all of them go when a Sample goes out of
    // scope at the end of each case.
    Sample() {
        setWindowTitle(QString::fromUtf8(kTitle));
        layout_ = new QVBoxLayout(this);
        list_ = new QListWidget(this);
        // Both rows start in the unsynced state. A double click switches that row's tip to the
        // synced state, and the first test waits for that change.
        for (const char* name : {"a.dwg", "b.dwg"}) {
            auto* item = new QListWidgetItem(QString::fromUtf8(name), list_);
            item->setToolTip(Tip(item->text(), "未同步"));
        }
        // With this policy the list emits customContextMenuRequested and shows no default menu, so
        // the menu built below is the one MENU steps work.
        list_->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list_, &QListWidget::itemDoubleClicked, this,
                [](QListWidgetItem* item) { item->setToolTip(Tip(item->text(), "已同步")); });
        // The menu is built again on each request and run with exec, which blocks until an item is
        // chosen or the menu is dismissed. Its delete item removes the selected rows, so a MENU
        // step needs a SELECT before it.
        connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
            QMenu menu(this);
            connect(menu.addAction(QStringLiteral("删除(&E)")), &QAction::triggered, this,
                    [this] { qDeleteAll(list_->selectedItems()); });
            // This item is kept disabled so that a failure case can check that choosing it fails
            // the run instead of doing nothing.
            menu.addAction(QStringLiteral("移动至(&M)"))->setEnabled(false);
            (void)menu.exec(list_->viewport()->mapToGlobal(at));
        });
        auto* rename = new QPushButton(QStringLiteral("改名(&R)"), this);
        // The name dialog runs modally inside the click handler. Its text is applied only if it is
        // accepted and a current item exists, so TYPE then OK renames the row chosen by the
        // earlier SELECT. If it is left open, no row changes.
        connect(rename, &QPushButton::clicked, this, [this] {
            QDialog ask(this);
            ask.setWindowTitle(QStringLiteral("名称"));
            auto* edit = new QLineEdit(&ask);
            // Focus is given before the dialog shows, so a TYPE step's keys reach the line edit
            // once it appears.
            edit->setFocus();
            if (ask.exec() == QDialog::Accepted && list_->currentItem() != nullptr) {
                list_->currentItem()->setText(edit->text());
            }
        });
        // This button has no text, only a tool tip, so the first test's CLICK on it relies on the
        // driver finding buttons by their tip.
        auto* upload = new QPushButton(this);
        upload->setToolTip(QStringLiteral("上传"));
        connect(upload, &QPushButton::clicked, this, [this] {
            // The file dialog blocks. An empty result means nothing was chosen, and then no row is
            // added and the status stays blank. Otherwise the new row takes only the file name, so
            // the typed full path to c.dwg becomes the row "c.dwg".
            const QString file = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                              QStringLiteral("DWG Files (*.dwg)"));
            if (!file.isEmpty()) {
                (void)new QListWidgetItem(QFileInfo(file).fileName(), list_);
                status_->setText(QStringLiteral("已上传"));
            }
        });
        // The label is made after the upload handler is connected but before any click can run it,
        // so the handler always finds status_ set.
        status_ = new QLabel(this);
        auto* close = new QPushButton(QStringLiteral("关闭"), this);
        // Drive expects exec to return Rejected, both when this button closes the dialog and when
        // the driver closes it after a failed step.
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        for (QWidget* widget :
             std::initializer_list<QWidget*>{list_, rename, upload, status_, close}) {
            layout_->addWidget(widget);
        }
        // The first test checks that the screenshot has exactly this widget size.
        resize(320, 240);
    }
    // Row texts in list order. The tests compare them to see what the steps changed or, after a
    // failure, that nothing changed.
    [[nodiscard]] QStringList Names() const {
        QStringList names;
        for (int row = 0; row < list_->count(); ++row) {
            names << list_->item(row)->text();
        }
        return names;
    }

private:
    QVBoxLayout* layout_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
};

struct DriveRun {
    std::vector<std::string> printed;
    bool failed = false;
};

// Writes the steps to steps.txt (the same file on each call), reads them, and runs the sample
// modally with the driver installed as an application-wide event filter. The filter is installed
// before exec so the driver sees the dialog appear, and it is removed afterwards so the next case
// starts with a fresh driver.
DriveRun Drive(Sample& sample, const TempDir& dir, const std::string& steps, int timeoutMs) {
    DriveRun run;
    std::string error;
    auto read = ReadDriveSteps(dir.Write("steps.txt", steps), &error);
    EXPECT_TRUE(read.has_value()) << error;
    DialogDriver driver(
        {{kTitle, std::move(*read)}}, [&](const std::string& line) { run.printed.push_back(line); },
        timeoutMs);
    qApp->installEventFilter(&driver);
    EXPECT_EQ(sample.exec(), QDialog::Rejected) << "the driver closes what it drove";
    qApp->removeEventFilter(&driver);
    run.failed = driver.Failed();
    return run;
}

bool Printed(const DriveRun& run, const std::string& line) {
    return std::find(run.printed.begin(), run.printed.end(), line) != run.printed.end();
}

// Names with blanks are quoted. The lowercase "ok" that accepts the file dialog shows that step
// names are read regardless of case.
TEST(DialogDriver, WorksRowsButtonsDialogsInFrontAndTheContextMenu) {
    TempDir dir;
    const auto upload = dir.Write("c.dwg", "AC1027");
    const auto shot = dir.Path() / "sample.png";
    Sample sample;
    const DriveRun run = Drive(sample, dir,
                               "# a comment, then the steps\n"
                               "WAIT_ROW a.dwg 未同步\n"
                               "DOUBLECLICK a.dwg\n"
                               "WAIT_ROW a.dwg 已同步\n"
                               "SELECT b.dwg\n"
                               "CLICK 改名\n"
                               "TYPE \"b 2.dwg\"\n"
                               "OK\n"
                               "WAIT_ROW \"b 2.dwg\"\n"
                               "CLICK 上传\n"
                               "TYPE \"" +
                                   upload.string() +
                                   "\"\n"
                                   "ok\n"
                                   "WAIT_TEXT 已上传\n"
                                   "SELECT a.dwg\n"
                                   "MENU 删除\n"
                                   "WAIT_GONE a.dwg\n"
                                   "SHOT \"" +
                                   shot.string() +
                                   "\"\n"
                                   "CLICK 关闭\n"
                                   "WAIT_CLOSED\n",
                               DialogDriver::kStepTimeoutMs);
    EXPECT_FALSE(run.failed);
    // a.dwg was deleted by the menu, b.dwg was renamed, and c.dwg was added by the upload, in that
    // row order.
    EXPECT_EQ(sample.Names(), (QStringList{"b 2.dwg", "c.dwg"}));
    EXPECT_EQ(QImage(QString::fromStdString(shot.string())).size(), sample.size());
    EXPECT_TRUE(Printed(run, "Driving \"测试窗口\":"));
    // Each step is echoed with a "  > " prefix, and row states are printed indented under it.
    EXPECT_TRUE(Printed(run, "  > DOUBLECLICK a.dwg"));
    EXPECT_TRUE(Printed(run, "    a.dwg: 状态： 已同步"));
    EXPECT_EQ(run.printed.back(), "Dialog \"测试窗口\" closed by its own steps.");
}

// Each case holds a step that cannot succeed, and a 300 ms timeout keeps the waits short. The run
// must be marked failed, the reason printed, the rows left unchanged, and every modal closed,
// including the name dialog left open in the last case.
TEST(DialogDriver, AStepThatCannotComeTrueFailsTheRunAndClosesWhatIsOpen) {
    TempDir dir;
    struct Case {
        const char* steps;
        const char* failure;
    };
    const Case cases[] = {
        {"SELECT b.dwg\nMENU 移动至\n", "  step failed: \"MENU 移动至\": the item is disabled"},
        {"MENU 重命名\n", "  step failed: \"MENU 重命名\": the menu has no item 重命名"},
        {"WAIT_ROW z.dwg\n",
         "  step failed: \"WAIT_ROW z.dwg\" did not come true in time (no row z.dwg)"},
        // The name dialog opens and is left waiting: it goes with the run.
        {"SELECT b.dwg\nCLICK 改名\nWAIT_ROW never.dwg\n",
         "  step failed: \"WAIT_ROW never.dwg\" did not come true in time (no row never.dwg)"},
    };
    for (const Case& c : cases) {
        // A fresh Sample per case keeps one case's leftovers out of the next.
        Sample sample;
        const DriveRun run = Drive(sample, dir, c.steps, 300);
        EXPECT_TRUE(run.failed) << c.steps;
        EXPECT_TRUE(Printed(run, c.failure)) << c.steps << run.printed.back();
        EXPECT_EQ(sample.Names(), (QStringList{"a.dwg", "b.dwg"})) << c.steps;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Hidden by its steps and shown again at once, as the update dialog is by the next ZyUpdate: the
// next run of its title takes it.
TEST(DialogDriver, ADialogHiddenByItsStepsTakesTheNextRunWhenShownAgainAtOnce) {
    // The driver holds two runs for the same title and takes them in order. The first clicks the
    // button that hides the dialog, and the second takes a screenshot when the dialog is shown
    // again.
    TempDir dir;
    const auto shot = dir.Path() / "again.png";
    QDialog dialog;
    dialog.setWindowTitle(QString::fromUtf8(kTitle));
    // This button hides the dialog rather than closing it, so the same object can be shown a
    // second time.
    auto* background = new QPushButton(QStringLiteral("后台下载"), &dialog);
    QObject::connect(background, &QPushButton::clicked, &dialog, &QDialog::hide);
    std::string error;
    auto hide = ReadDriveSteps(dir.Write("hide.steps", "CLICK 后台下载\n"), &error);
    auto again =
        ReadDriveSteps(dir.Write("again.steps", "SHOT \"" + shot.string() + "\"\n"), &error);
    ASSERT_TRUE(hide && again) << error;
    std::vector<std::string> printed;
    DialogDriver driver({{kTitle, std::move(*hide)}, {kTitle, std::move(*again)}},
                        [&](const std::string& line) { printed.push_back(line); });
    qApp->installEventFilter(&driver);
    // show rather than exec keeps the dialog non-modal, so the test polls for the driver's effects
    // instead of blocking.
    dialog.show();
    EXPECT_TRUE(PollUntil([&] { return !dialog.isVisible(); }, 10000));
    dialog.show();
    EXPECT_TRUE(PollUntil([&] { return !driver.Failed(); }, 10000)) << printed.back();
    qApp->removeEventFilter(&driver);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(shot.string())));
    // Two header lines show that each run began on its own showing of the dialog.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "Driving \"测试窗口\":"), 2);
}

TEST(DialogDriver, StepFilesAreCheckedBeforeTheRun) {
    TempDir dir;
    // Each bad file must be refused as "file:line: reason", naming an unknown step, an argument
    // count outside the allowed range, or an argument that does not parse.
    const std::pair<const char*, const char*> bad[] = {
        {"WAIT_ROW a.dwg\nFROB x\n", "steps.txt:2: unknown step FROB"},
        {"SELECT\n", "steps.txt:1: SELECT takes 1 to 8 argument(s)"},
        {"OK now\n", "steps.txt:1: OK takes 0 argument(s)"},
        {"KEY Tab\n", "steps.txt:1: bad argument Tab"},
        {"PAUSE soon\n", "steps.txt:1: bad argument soon"},
    };
    for (const auto& [steps, message] : bad) {
        std::string error;
        EXPECT_FALSE(ReadDriveSteps(dir.Write("steps.txt", steps), &error).has_value()) << steps;
        EXPECT_EQ(error, message);
    }
    std::string error;
    // A missing file is refused too. Only the missing value is checked here, not the message.
    EXPECT_FALSE(ReadDriveSteps(dir.Path() / "missing.txt", &error).has_value());

    // A run whose dialog never shows fails the script.
    std::vector<std::string> printed;
    // No window is shown and no event loop runs, yet Failed is already true for a driver still
    // holding a run that has not happened.
    const DialogDriver unused({{"别的窗口", {}}},
                              [&](const std::string& l) { printed.push_back(l); });
    EXPECT_TRUE(unused.Failed());
}

}  // namespace
}  // namespace tolva::host
