// The cloud drive window on the offscreen platform against the stand-in service: what it shows,
// its controls and keys, the reports of a transfer, the conflict view and the sign-out button.
// With TOLVA_SCREENSHOT_DIR set it also saves the documentation's pictures.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <tolva/platform/message_box.h>

#include "frame/frame.h"
#include "qt_wait.h"
#include "sync_fixture.h"
#include "ui/drive/cloud_controls.h"
#include "ui/drive/dialog_metrics.h"
#include "ui/drive/drive_images.h"
#include "ui/drive/kora_cloud_dlg.h"
#include "ui/drive/name_dialogs.h"
#include "ui/drive_model/drive_rules.h"
#include "ui/qt_notify_target.h"
#include "wcmatch.h"

// Failure messages show Qt texts as they read.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}

namespace tolva::ui {
namespace {

using sync_testing::SyncServiceTest;
namespace ids = drive::ids;

// Each test gets a fresh window over the fixture's account. Message boxes go to an unattended
// presenter that logs them and answers Cancel; the tests read it through boxes_ and may replace
// it.
class DriveWindowTest : public SyncServiceTest {
protected:
    void SetUp() override {
        SyncServiceTest::SetUp();
        // The presenter in place before the test is kept so TearDown can put it back.
        previousBoxes_ = platform::SetMessageBoxPresenter(boxes_);
    }
    void TearDown() override {
        // The window goes and pending work is waited out while the logging presenter is still
        // installed, so boxes raised on the way out are answered here. Only then does the base
        // fixture tear down.
        window_.reset();
        (void)WaitIdle();
        platform::SetMessageBoxPresenter(previousBoxes_);
        SyncServiceTest::TearDown();
    }
    KoraCloudDlg& Open() {
        drive::DriveServices services;
        services.checkConnection = [this](const std::string& address) {
            const QCursor* cursor = QApplication::overrideCursor();
            // Each connection check logs whether the wait cursor was showing. It fails while
            // connected_ is false or the address is empty, and the last test relies on both.
            waitCursorAtChecks_.push_back(cursor != nullptr && cursor->shape() == Qt::WaitCursor);
            return connected_ && !address.empty();
        };
        services.wildcardMatch = [](const std::string& text, const std::string& pattern) {
            return host::WcMatch(text, pattern);
        };
        window_ = std::make_unique<KoraCloudDlg>(mgr_, services, KoraCloudDlg::Hooks{});
        window_->show();
        // Fatal mode aborts on the first inconsistency in the list model's signals or data, so
        // every test also checks the model's contract.
        tester_ = std::make_unique<QAbstractItemModelTester>(
            &window_->List().Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        return *window_;
    }
    // Rows are found by name in the window model's order. A missing name is a non-fatal failure
    // and returns -1.
    [[nodiscard]] int Row(const std::string& name) const {
        const auto& rows = window_->Model().Rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].name == name) {
                return static_cast<int>(i);
            }
        }
        ADD_FAILURE() << "no row " << name;
        return -1;
    }
    [[nodiscard]] QString Cell(int row, int column) const {
        auto& model = window_->List().Model();
        return model.data(model.index(row, column), Qt::DisplayRole).toString();
    }
    // A missing decoration converts to a null image, which is how the tests check that a cell has
    // no picture. Present pictures compare pixel by pixel.
    [[nodiscard]] QImage Picture(int row, int column) const {
        auto& model = window_->List().Model();
        return model.data(model.index(row, column), Qt::DecorationRole).value<QPixmap>().toImage();
    }
    // A double click where the row is drawn, as the user makes it.
    void DoubleClick(int row) {
        QTableView* table = window_->List().ReportView();
        const QRect cell = table->visualRect(table->model()->index(row, 0));
        // ASSERT in a helper returns only from the helper, so the calling test goes on without the
        // click.
        ASSERT_TRUE(cell.isValid()) << row;
        // A double click arrives after the press and release of its first click.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }
    void Click(int id) {
        auto* button = qobject_cast<QAbstractButton*>(window_->Control(id));
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool Synchronise(const std::string& name) {
        // Succeeds only if the model starts exactly one transfer for the row and its open tickets
        // reach zero before WaitFor gives up, whether the transfer ended well or not.
        if (window_->Model().SynchroniseRow(Row(name)) != 1) {
            return false;
        }
        return WaitFor([&] { return window_->Model().OpenTickets() == 0; });
    }
    static void Screenshot(QWidget& widget, const char* name) {
        if (const char* dir = std::getenv("TOLVA_SCREENSHOT_DIR")) {
            // Pending events are handled first so the grab shows the widget's latest state.
            // Without the variable nothing is saved.
            QCoreApplication::processEvents();
            widget.grab().save(QString::fromUtf8(dir) + "/" + QString::fromUtf8(name));
        }
    }

    frame::ZyUtPushResource resources_;
    std::ostringstream boxLog_;
    std::shared_ptr<platform::UnattendedMessageBox> boxes_ =
        std::make_shared<platform::UnattendedMessageBox>(boxLog_, platform::kIdCancel);
    std::shared_ptr<platform::MessageBoxPresenter> previousBoxes_;
    std::unique_ptr<KoraCloudDlg> window_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
    // Tests clear this to make every connection check fail.
    bool connected_ = true;
    std::vector<bool> waitCursorAtChecks_;
};

TEST_F(DriveWindowTest, OpensOnTheDemoAccountWithItsControlsInPlace) {
    KoraCloudDlg& window = Open();
    EXPECT_EQ(window.windowTitle(), "我的云盘");
    // 647 × 347 dialog units of its font, and never smaller: the anchors only grow.
    EXPECT_EQ(window.StartSize(), DialogUnitsSize(window.font(), 647, 347));
    EXPECT_EQ(window.size(), window.StartSize());
    EXPECT_EQ(window.minimumSize(), window.StartSize());
    EXPECT_EQ(qobject_cast<QLabel*>(window.Control(ids::kUserName))->text().toStdString(),
              mgr_.GetUserName());
    EXPECT_TRUE(qobject_cast<QPushButton*>(window.Control(ids::kShowCloud))->isChecked());
    EXPECT_FALSE(qobject_cast<QPushButton*>(window.Control(ids::kShowConflicts))->isChecked());
    auto* quota = static_cast<CloudQuotaCtrl*>(window.Control(ids::kQuota));
    EXPECT_TRUE(quota->Text().endsWith(" / 2 GB") || quota->Text().contains(" / "))
        << quota->Text().toStdString();
    // Any nonzero use gives at least one pixel, as in the rules test, so this needs the account to
    // hold some bytes.
    EXPECT_GE(quota->BarLength(), 1);
    EXPECT_FALSE(static_cast<CloudHeaderCtrl*>(window.Control(ids::kHeader))->Picture().isNull());

    // The root: folders, then files with their size, date, state and synchronise pictures.
    const int welcome = Row("welcome.txt");
    // Folders come before files, so row 0 is a folder and shows "-" where files show a size.
    EXPECT_EQ(Cell(0, 0), "Documents");
    EXPECT_EQ(Cell(0, 1), "-");
    EXPECT_EQ(Cell(welcome, 1), "28 B");
    EXPECT_FALSE(Cell(welcome, 2).isEmpty());
    EXPECT_EQ(Picture(welcome, 3), DriveIcon(30002, 16).toImage()) << "grey: not synchronised";
    EXPECT_EQ(Picture(welcome, 4), DriveIcon(30004, 16).toImage());
    // Column 4 gives folders a different picture from files, while column 3 leaves folders empty.
    EXPECT_EQ(Picture(0, 4), DriveIcon(30005, 16).toImage());
    EXPECT_TRUE(Picture(0, 3).isNull()) << "folders have no state";
    EXPECT_EQ(window.List().Model().headerData(3, Qt::Horizontal, Qt::DisplayRole), "状态");
    // The row tip carries the state line in the window's own wording, unlike the English HoverTip
    // of the rules test.
    EXPECT_NE(window.List()
                  .Model()
                  .data(window.List().Model().index(welcome, 0), Qt::ToolTipRole)
                  .toString()
                  .indexOf("同步状态: 未同步"),
              -1);

    // Anchored controls follow a larger window; the others stay.
    const QRect upload = window.Control(ids::kUpload)->geometry();
    window.resize(window.width() + 100, window.height() + 40);
    EXPECT_EQ(window.Control(ids::kUpload)->geometry(), upload);
    // QRect's right and bottom are inclusive, hence the + 1. The search button keeps its 120-pixel
    // gap from the right edge, as in StartLayout.
    EXPECT_EQ(window.Control(ids::kList)->geometry().right() + 1, window.width());
    EXPECT_EQ(window.Control(ids::kStatus)->geometry().bottom() + 1, window.height());
    EXPECT_EQ(window.Control(ids::kSearch)->geometry().right() + 1, window.width() - 120);
}

TEST_F(DriveWindowTest, CheckBoxesOfTheReportView) {
    KoraCloudDlg& window = Open();
    CloudRowModel& model = window.List().Model();
    const auto check = [&](int row) {
        return model.setData(model.index(row, 0), Qt::Checked, Qt::CheckStateRole);
    };
    ASSERT_TRUE(check(1));
    EXPECT_TRUE(model.IsChecked(1));
    EXPECT_FALSE(model.IsChecked(2));
    // A row whose record stands for all of them (parent -1) turns every row to the opposite
    // of its own previous state, rows that had that state included.
    window.Model().Rows()[0].record->parentId = -1;
    // With the parent id set to -1, row 0 toggles everything. The first click checks every row,
    // row 1 included although it was already checked, and the second clears them all.
    ASSERT_TRUE(check(0));
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_TRUE(model.IsChecked(row)) << row;
    }
    ASSERT_TRUE(check(0));
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_FALSE(model.IsChecked(row)) << row;
    }
    // Inside a folder that row is the first, "返回上一级", as it comes.
    DoubleClick(Row("图纸"));
    ASSERT_TRUE(WaitFor([&] { return window.Model().Depth() == 2; }));
    ASSERT_TRUE(check(1));
    // Inside a folder, row 0 does this without any edit. Checking row 1 first does not stop the
    // click on row 0 from checking every row.
    ASSERT_TRUE(check(0));
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_TRUE(model.IsChecked(row)) << row;
    }
    DoubleClick(0);
    ASSERT_TRUE(WaitFor([&] { return window.Model().Depth() == 1; }));
    // The icon view has no check boxes.
    Click(ids::kIconView);
    EXPECT_FALSE(model.flags(model.index(0, 0)).testFlag(Qt::ItemIsUserCheckable));
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::CheckStateRole).isValid());
}

TEST_F(DriveWindowTest, DoubleClicksEnterFoldersAndGoBack) {
    KoraCloudDlg& window = Open();
    DoubleClick(Row("图纸"));
    ASSERT_TRUE(WaitFor([&] { return window.Model().Depth() == 2; }));
    EXPECT_EQ(Cell(0, 0), "返回上一级");
    // The back row uses the small back icon, the same resource number the rules test pins.
    EXPECT_EQ(Picture(0, 0), DriveIcon(30007, 16).toImage());
    DoubleClick(0);
    ASSERT_TRUE(WaitFor([&] { return window.Model().Depth() == 1; }));
    EXPECT_EQ(Cell(0, 0), "Documents");

    // Searching from the box with Enter, and back with the first row.
    auto* search = static_cast<CloudEditCtrl*>(window.Control(ids::kSearchText));
    search->setFocus();
    QTest::keyClicks(search, "*.txt");
    // Enter in the box starts the search. The pattern goes through WcMatch, which Open wires in as
    // the wildcard matcher.
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return window.Model().IsSearching(); }));
    EXPECT_EQ(Cell(0, 0), "返回列表");
    EXPECT_EQ(Cell(1, 0), "welcome.txt");
    // F5 belongs to the window even in the search box: the list is fetched again.
    const std::size_t before = Requests().size();
    // A longer Requests() list shows that F5 reached the window's refresh.
    QTest::keyClick(search, Qt::Key_F5);
    EXPECT_GT(Requests().size(), before);
    EXPECT_EQ(search->text(), "*.txt") << "the key did not reach the box";

    DoubleClick(0);
    ASSERT_TRUE(WaitFor([&] { return !window.Model().IsSearching(); }));

    // The icon view, with the "upload" item last.
    Click(ids::kIconView);
    EXPECT_FALSE(window.Model().IsReportView());
    // The icon view appends its upload item as the last row.
    EXPECT_EQ(window.Model().Rows().back().name, "上传");
    EXPECT_TRUE(window.List().IconView()->isVisible());
    Click(ids::kReportView);
    EXPECT_TRUE(window.List().ReportView()->isVisible());
}

TEST_F(DriveWindowTest, ATransferReportsIntoTheStatusLineAndTheRowsState) {
    KoraCloudDlg& window = Open();
    DoubleClick(Row("图纸"));
    ASSERT_TRUE(WaitFor([&] { return window.Model().Depth() == 2; }));
    const int plan = Row("floor-plan.dwg");
    EXPECT_EQ(Picture(plan, 3), DriveIcon(30002, 16).toImage());
    ASSERT_TRUE(Synchronise("floor-plan.dwg"));
    EXPECT_EQ(window.StatusText(), "同步完成 floor-plan.dwg");
    EXPECT_EQ(Picture(plan, 3), DriveIcon(30003, 16).toImage()) << "green: synchronised";

    // A failed one names the file first.
    EditInCloud(CloudFile({"图纸"}, "floor-plan.dwg"), "newer");
    // Refresh first so the row sees the newer cloud copy before the download is faulted.
    Click(ids::kRefresh);
    Fault(R"({"path": "/download.do", "kind": "status", "status": 500, "times": 5})");
    // Five status-500 answers make the download fail, yet Synchronise still returns true: it only
    // waits for the ticket to close, and a failed transfer closes it too.
    ASSERT_TRUE(Synchronise("floor-plan.dwg"));
    EXPECT_EQ(window.StatusText(), "floor-plan.dwg 同步失败");
}

// Names are the service's and the users' text: a name that reads as markup shows as it is, in
// the rows' tips and in the labels.
TEST_F(DriveWindowTest, NamesThatLookLikeMarkupShowAsTheyAre) {
    KoraCloudDlg& window = Open();
    CloudFileInfo welcome =
        *window.Model().Rows()[static_cast<std::size_t>(Row("welcome.txt"))].record;
    // Read as markup, this text would show "a<b>c.txt", so finding the literal name in the plain
    // text proves it was shown as typed.
    const std::string name = "a&lt;b&gt;c.txt";
    ServiceError error;
    ASSERT_TRUE(mgr_.RenameFile(welcome, name.c_str(), nullptr, &error)) << error.message;
    Click(ids::kRefresh);
    ASSERT_TRUE(WaitFor([&] {
        const auto& rows = window.Model().Rows();
        return std::any_of(rows.begin(), rows.end(),
                           [&](const auto& row) { return row.name == name; });
    }));
    QTableView* table = window.List().ReportView();
    const QRect cell = table->visualRect(table->model()->index(Row(name), 0));
    // A tooltip event at the cell's centre makes the view show the row's tip, which QToolTip::text
    // then returns.
    QHelpEvent hover(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(table->viewport(), &hover);
    const QString tip = QToolTip::text();
    ASSERT_FALSE(tip.isEmpty());
    // What the tip shows: a tooltip reads its text as markup when it looks like markup.
    QTextDocument shown;
    if (Qt::mightBeRichText(tip)) {
        shown.setHtml(tip);
    } else {
        shown.setPlainText(tip);
    }
    EXPECT_TRUE(shown.toPlainText().contains(QString::fromStdString(name)))
        << shown.toPlainText().toStdString();
    // Hiding the tip keeps it from lingering into later tests.
    QToolTip::hideText();
    for (const int id : {ids::kStatus, ids::kUserName}) {
        EXPECT_EQ(qobject_cast<QLabel*>(window.Control(id))->textFormat(), Qt::PlainText) << id;
    }
}

TEST_F(DriveWindowTest, ClosingTheWindowWhileATransferRunsLosesNothingAndTouchesNothingFreed) {
    KoraCloudDlg& window = Open();
    DoubleClick(Row("图纸"));
    ASSERT_TRUE(WaitFor([&] { return window.Model().Depth() == 2; }));
    service_.Hold("/download.do");
    ASSERT_EQ(window.Model().SynchroniseRow(Row("floor-plan.dwg")), 1);
    // AwaitHeld returns once the download has reached the held request, so the window closes
    // mid-transfer rather than before the transfer begins.
    EXPECT_TRUE(service_.AwaitHeld());
    const std::size_t retired = RetiredNotifyTargets();
    window_.reset();  // the user closes the window; the download goes on
    // Closing the window retires exactly one notify target.
    EXPECT_EQ(RetiredNotifyTargets(), retired + 1);
    service_.Release();
    ASSERT_TRUE(WaitIdle());
    // Queued reports from the finished download are delivered now, with no window left to receive
    // them.
    QCoreApplication::processEvents();
    // The download finished into the workspace although nobody watched it.
    auto record = CloudFile({"图纸"}, "floor-plan.dwg");
    ASSERT_TRUE(mgr_.UpdateSyncState(&record));
    // UpdateSyncState rereads the record's state; 1 is the value StateText calls synchronized.
    EXPECT_EQ(record.syncState, 1);
}

TEST_F(DriveWindowTest, DeleteInTheSearchBoxDeletesTheSelectionNotACharacter) {
    KoraCloudDlg& window = Open();
    window.List().ReportView()->selectRow(Row("welcome.txt"));
    auto* search = static_cast<CloudEditCtrl*>(window.Control(ids::kSearchText));
    search->setFocus();
    QTest::keyClicks(search, "abc");
    search->setCursorPosition(0);
    // In a plain line edit, Delete with the cursor at position 0 would remove "a". Here the text
    // stays, and the window asks to delete the selected row instead.
    QTest::keyClick(search, Qt::Key_Delete);
    EXPECT_EQ(search->text(), "abc");
    ASSERT_FALSE(boxes_->Boxes().empty());
    EXPECT_EQ(boxes_->Boxes().back().request.text, "是否删除选定的文件夹或文件？");
    // The fixture's presenter answers Cancel, so welcome.txt keeps its row.
    EXPECT_EQ(Row("welcome.txt"), 5) << "answered Cancel: still there";
}

TEST_F(DriveWindowTest, TheNameDialogKeepsTheTypeAndRefusesBadNames) {
    KoraCloudDlg& window = Open();
    DoubleClick(Row("图纸"));
    ASSERT_TRUE(WaitFor([&] { return window.Model().Depth() == 2; }));
    const CloudFileInfo& folder = window.Model().CurrentFolder();
    const CloudFileInfo* plan =
        window.Model().Rows()[static_cast<std::size_t>(Row("floor-plan.dwg"))].record;

    CCloudNameDlg rename(folder, plan, &window);
    // The edit shows the name without its type, which Result later puts back.
    EXPECT_EQ(rename.Edit()->text(), "floor-plan");
    rename.show();
    Screenshot(rename, "cloud-drive-name-dialog.png");
    const std::size_t boxes = boxes_->Boxes().size();
    rename.Edit()->setText(QStringLiteral("a/b"));
    rename.accept();
    // A refused name shows a box and leaves the dialog open. After the valid name, exactly one box
    // has been added in total, the one for "a/b".
    EXPECT_TRUE(rename.isVisible());
    EXPECT_EQ(boxes_->Boxes().back().request.text, "文件或文件名称不合法。");
    rename.Edit()->setText(QStringLiteral("平面"));
    rename.accept();
    EXPECT_EQ(rename.result(), QDialog::Accepted);
    EXPECT_EQ(rename.Result(), "平面.dwg");
    EXPECT_EQ(boxes_->Boxes().size(), boxes + 1);

    CCloudNameDlg unchanged(folder, plan, &window);
    unchanged.show();
    unchanged.accept();
    // Accepting the untouched name ends as Rejected, like kUnchanged in the rules test.
    EXPECT_EQ(unchanged.result(), QDialog::Rejected) << "the same name is no rename";

    CCloudNameDlg newFolder(folder, nullptr, &window);
    newFolder.show();
    newFolder.Edit()->setText(QStringLiteral("返回上一级"));
    newFolder.accept();
    // A new entry may not take the back row's name, as with the id -1 rows in the rules test.
    EXPECT_TRUE(newFolder.isVisible());
    EXPECT_EQ(boxes_->Boxes().back().request.text, "文件或文件名称已存在。");
}

TEST_F(DriveWindowTest, TheFolderDialogWalksTheCloudFolders) {
    KoraCloudDlg& window = Open();
    CCloudFolderDlg atRoot(mgr_, &window);
    atRoot.show();
    atRoot.accept();
    // Accepting before any walk chooses the root, id 0.
    EXPECT_EQ(atRoot.ChosenFolderId(), 0);

    CCloudFolderDlg walk(mgr_, &window);
    walk.show();
    const auto rowOf = [&](const QString& name) {
        for (int i = 0; i < walk.List()->count(); ++i) {
            if (walk.List()->item(i)->text() == name) {
                return i;
            }
        }
        return -1;
    };
    ASSERT_GE(rowOf(QStringLiteral("图纸")), 0);
    EXPECT_EQ(rowOf(QStringLiteral("welcome.txt")), -1) << "files are not shown";
    // Emitting the signal directly enters the folder without needing the item's screen position.
    emit walk.List()->itemDoubleClicked(walk.List()->item(rowOf(QStringLiteral("图纸"))));
    EXPECT_EQ(walk.List()->item(0)->text(), "返回上一级");
    ASSERT_GE(rowOf(QStringLiteral("2024 项目 A&B")), 0);
    walk.accept();
    // Accept takes the folder being shown, not a row in it: the subfolder was only found, never
    // entered.
    EXPECT_EQ(walk.ChosenFolderId(), FolderId({"图纸"}));
}

TEST_F(DriveWindowTest, TheContextMenuOffersWhatTheSelectionAllows) {
    KoraCloudDlg& window = Open();
    EXPECT_EQ(window.MenuStateNow(), drive::MenuState{}) << "nothing selected";
    window.List().ReportView()->selectRow(Row("welcome.txt"));
    // Selecting a file turns on every entry. Adding a checked folder then leaves only the second
    // entry.
    EXPECT_EQ(window.MenuStateNow(), (drive::MenuState{true, true, true, true, true}));
    auto& model = window.List().Model();
    ASSERT_TRUE(model.setData(model.index(Row("Documents"), 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(window.MenuStateNow(), (drive::MenuState{false, true, false, false, false}))
        << "checked rows count with the selected one";
    if (std::getenv("TOLVA_SCREENSHOT_DIR") != nullptr) {
        QTimer shot;
        shot.setSingleShot(true);
        QObject::connect(&shot, &QTimer::timeout, [&window] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu != nullptr) {
                QPixmap picture = window.grab();
                QPainter painter(&picture);
                painter.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
                painter.end();
                picture.save(QString::fromUtf8(std::getenv("TOLVA_SCREENSHOT_DIR")) +
                             "/cloud-drive-menu.png");
                menu->close();
            }
        });
        // The timer is started before the event is sent because opening the menu may block inside
        // sendEvent. When it fires, it paints the open popup over the window, saves the picture
        // and closes the menu. It does nothing if no popup is open.
        shot.start(300);
        QTableView* table = window.List().ReportView();
        const QRect cell = table->visualRect(table->model()->index(Row("welcome.txt"), 0));
        QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(),
                                table->viewport()->mapToGlobal(cell.center()));
        QCoreApplication::sendEvent(table->viewport(), &event);
    }
}

TEST_F(DriveWindowTest, ConflictCopiesHaveTheirOwnView) {
    KoraCloudDlg& window = Open();
    DoubleClick(Row("图纸"));
    ASSERT_TRUE(WaitFor([&] { return window.Model().Depth() == 2; }));
    ASSERT_TRUE(Synchronise("floor-plan.dwg"));
    const std::string local =
        window.Model().Rows()[static_cast<std::size_t>(Row("floor-plan.dwg"))].record->localPath;
    // Appending to the downloaded copy while the cloud copy is also edited gives both sides a
    // change, so the next synchronisation leaves a conflict copy.
    std::ofstream(local, std::ios::binary | std::ios::app) << "my edit";
    EditInCloud(CloudFile({"图纸"}, "floor-plan.dwg"), "their edit");
    Click(ids::kRefresh);
    ASSERT_TRUE(Synchronise("floor-plan.dwg"));

    Click(ids::kShowConflicts);
    EXPECT_FALSE(window.Model().IsCloudView());
    EXPECT_TRUE(qobject_cast<QPushButton*>(window.Control(ids::kShowConflicts))->isChecked());
    EXPECT_FALSE(qobject_cast<QPushButton*>(window.Control(ids::kShowCloud))->isChecked());
    ASSERT_EQ(window.Model().Rows().size(), 1U);
    EXPECT_TRUE(Cell(0, 0).contains("floor-plan")) << Cell(0, 0).toStdString();
    EXPECT_TRUE(Picture(0, 3).isNull()) << "a copy, not a state";
    // The status line says where the edit went.
    EXPECT_TRUE(
        window.StatusText().startsWith("同步完成 floor-plan.dwg（本地修改已另存为冲突文件 "))
        << window.StatusText().toStdString();
    // The status line names the copy exactly as its row does.
    EXPECT_TRUE(window.StatusText().contains(Cell(0, 0))) << window.StatusText().toStdString();
    Screenshot(window, "cloud-drive-conflicts.png");
    // Clicking the checked filter again keeps it checked.
    Click(ids::kShowConflicts);
    // The two filters act as a pair: clicking the checked one keeps it checked, and only choosing
    // the other unchecks it.
    EXPECT_TRUE(qobject_cast<QPushButton*>(window.Control(ids::kShowConflicts))->isChecked());
    Click(ids::kShowCloud);
    EXPECT_TRUE(window.Model().IsCloudView());
    // Back in the cloud view, the list is at the root, depth 1, not in the folder that was open
    // before.
    EXPECT_EQ(window.Model().Depth(), 1U);
}

TEST_F(DriveWindowTest, ScreenshotsOfMixedStatesAndThumbnails) {
    ASSERT_TRUE(mgr_.DownloadAvatar(true));
    KoraCloudDlg& window = Open();
    DoubleClick(Row("图纸"));
    ASSERT_TRUE(WaitFor([&] { return window.Model().Depth() == 2; }));
    DoubleClick(Row("2024 项目 A&B"));
    ASSERT_TRUE(WaitFor([&] { return window.Model().Depth() == 3; }));
    ASSERT_TRUE(Synchronise("首层平面图.dwg"));
    ASSERT_TRUE(Synchronise("site plan.dxf"));
    const auto& rows = window.Model().Rows();
    std::ofstream(rows[static_cast<std::size_t>(Row("site plan.dxf"))].record->localPath,
                  std::ios::binary | std::ios::app)
        << "0\nCOMMENT\n";
    Click(ids::kRefresh);
    // Appending to the local .dxf copy and refreshing gives state 8, which StateText reads as
    // local file changed, while the untouched .dwg stays at 1.
    EXPECT_EQ(rows[static_cast<std::size_t>(Row("site plan.dxf"))].record->syncState, 8);
    EXPECT_EQ(rows[static_cast<std::size_t>(Row("首层平面图.dwg"))].record->syncState, 1);
    Screenshot(window, "cloud-drive-report.png");

    // The icon view of the pictures: thumbnails fetched for files without a local copy.
    DoubleClick(0);
    ASSERT_TRUE(WaitFor([&] { return window.Model().Depth() == 2; }));
    DoubleClick(0);
    ASSERT_TRUE(WaitFor([&] { return window.Model().Depth() == 1; }));
    DoubleClick(Row("Pictures"));
    ASSERT_TRUE(WaitFor([&] { return window.Model().Depth() == 2; }));
    ASSERT_TRUE(Synchronise("facade.png"));
    Click(ids::kIconView);
    // Waits until the window holds two thumbnails for the pictures in this folder.
    ASSERT_TRUE(WaitFor([&] { return window.Thumbnails().size() == 2; }));
    Screenshot(window, "cloud-drive-icons.png");
}

TEST_F(DriveWindowTest, CancellingTheSignOutStillClosesTheWindow) {
    CCloudMgr& mgr = frame::GetCloudMgr();
    SignInDirectly(mgr);
    QTimer signOut;
    signOut.setSingleShot(true);
    // RunCloudDriveWindow blocks in the window's modal loop, so the sign-out click comes from a
    // zero-delay timer that waits for the modal window and clicks its button.
    QObject::connect(&signOut, &QTimer::timeout, [] {
        ASSERT_TRUE(WaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
        auto* window = qobject_cast<KoraCloudDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        QTest::mouseClick(qobject_cast<QAbstractButton*>(window->Control(ids::kSignOut)),
                          Qt::LeftButton);
    });
    const auto clickSignOut = [&] { signOut.start(0); };
    // Cancel: still signed in, and the window is gone.
    clickSignOut();
    // The presenter answers Cancel: the user stays signed in, yet the window has closed and no
    // modal widget remains.
    frame::RunCloudDriveWindow();
    EXPECT_TRUE(mgr.IsSignedIn());
    EXPECT_EQ(boxes_->Boxes().back().request.text, "确认退出登录?");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // An OK-answering presenter replaces the Cancel one. The returned previous presenter is
    // dropped, so previousBoxes_ still holds the one TearDown restores.
    boxes_ = std::make_shared<platform::UnattendedMessageBox>(boxLog_, platform::kIdOk);
    (void)platform::SetMessageBoxPresenter(boxes_);
    clickSignOut();
    frame::RunCloudDriveWindow();
    EXPECT_FALSE(mgr.IsSignedIn());
}

TEST_F(DriveWindowTest, SizeTipsCursorBoxesAndCaptionsAsOnTheDesktop) {
    KoraCloudDlg& window = Open();
    window.resize(200, 100);
    // The minimum size set at opening stops the resize at the start size.
    EXPECT_EQ(window.size(), window.StartSize()) << "the start size is the smallest";

    // Tips: after 300 ms, lines no wider than 260 pixels.
    const QFontMetrics tipFont(QToolTip::font());
    for (const int id : {ids::kUpload, ids::kDelete, ids::kRefresh, ids::kShowConflicts}) {
        QWidget* control = window.Control(id);
        EXPECT_EQ(control->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, control),
                  300)
            << id;
        for (const QString& line : control->toolTip().split('\n')) {
            // Each line of each tip must fit in 260 pixels of the tooltip font.
            EXPECT_LE(tipFont.horizontalAdvance(line), 260) << line.toStdString();
        }
    }
    EXPECT_EQ(window.List().ReportView()->viewport()->style()->styleHint(
                  QStyle::SH_ToolTip_WakeUpDelay, nullptr, window.List().ReportView()->viewport()),
              300);

    // The quota control shows nothing until a quota was read.
    const CloudQuotaCtrl fresh;
    EXPECT_TRUE(fresh.Text().isEmpty());
    EXPECT_EQ(fresh.BarLength(), 0);

    // Service calls run with the wait cursor, which goes when they are done.
    waitCursorAtChecks_.clear();
    Click(ids::kRefresh);
    ASSERT_FALSE(waitCursorAtChecks_.empty());
    // Every check during the refresh must have run under the wait cursor, and the override is gone
    // once the click returns.
    for (const bool waiting : waitCursorAtChecks_) {
        EXPECT_TRUE(waiting);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A box belongs to the window that shows it.
    connected_ = false;
    Click(ids::kRefresh);
    ASSERT_FALSE(boxes_->Boxes().empty());
    EXPECT_EQ(boxes_->Boxes().back().request.text, "无法建立网络连接。");
    // With the connection check failing, the refresh raises a box owned by the window, with no
    // icon and only an OK button.
    EXPECT_EQ(boxes_->Boxes().back().request.owner, static_cast<QWidget*>(&window));
    EXPECT_EQ(boxes_->Boxes().back().request.icon, platform::MessageBoxIcon::None);
    EXPECT_EQ(boxes_->Boxes().back().request.buttons, platform::MessageBoxButtons::Ok);
    connected_ = true;

    // The upload's file dialog: drawings, and "dwg" for a name typed without a type.
    const auto upload = KoraCloudDlg::MakeUploadFileDialog(&window);
    EXPECT_EQ(upload->defaultSuffix(), "dwg");
    EXPECT_EQ(upload->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(upload->nameFilters(), (QStringList{QStringLiteral("DWG Files (*.dwg)"),
                                                  QStringLiteral("DXF Files (*.dxf)")}));

    // The name and folder dialogs have empty captions, not the program's name.
    CCloudNameDlg name(window.Model().CurrentFolder(), nullptr, &window);
    CCloudFolderDlg folder(mgr_, &window);
    for (const QDialog* dialog : {static_cast<QDialog*>(&name), static_cast<QDialog*>(&folder)}) {
        EXPECT_FALSE(dialog->windowTitle().isEmpty());
        // A caption of only whitespace passes both checks, whereas an empty one would fail the
        // first.
        EXPECT_TRUE(dialog->windowTitle().trimmed().isEmpty())
            << dialog->windowTitle().toStdString();
    }
    // Both dialogs are sized in dialog units of their own font, as the main window is.
    EXPECT_EQ(name.size(), DialogUnitsSize(name.font(), 210, 60));
    EXPECT_EQ(folder.size(), DialogUnitsSize(folder.font(), 200, 230));
}

}  // namespace
}  // namespace tolva::ui
