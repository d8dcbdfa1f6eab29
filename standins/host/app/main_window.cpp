/*
 * Builds the main window: a read-only output pane above a one-line command entry, a user-menu
 * toolbar, a Commands menu, and two right-hand docks listing drawings and tracked events. Lines
 * typed into the entry and actions clicked in either menu all go through RunCommand. RunCommand
 * echoes the line through the host, runs it, then calls Refresh. Refresh rebuilds the toolbar,
 * event list, drawing list and Commands menu from the companion library and the host. SetHost must
 * be called before anything runs: until then RunCommand fails, and Refresh fills only the toolbar
 * and the event list.
 */
#include "main_window.h"

#include <QApplication>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include <tolva/companion/recorder.h>

namespace tolva::host {

namespace {

// The menu buttons the product shows run these commands.
QString CommandOfButton(const std::string& id) {
    // Only these two button ids map to a command; any other id yields an empty string, and Refresh
    // then leaves that action unconnected.
    if (id == "CMD_ZY_LOGIN") {
        return QStringLiteral("ZyLogin");
    }
    if (id == "MENU_USER") {
        return QStringLiteral("ZyUserCenter");
    }
    return {};
}

// A drawing as the window lists it: relative to the working folder when it lies inside it, so
// that pictures of the window do not carry the folders of the machine that made them.
QString ListedPath(const std::filesystem::path& path) {
    // The error_code overload keeps a failing current_path from throwing; on failure the path is
    // listed exactly as given.
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (!error && path.is_absolute()) {
        // Example with working folder /w: /w/a/../b.dwg normalizes to /w/b.dwg and is listed as
        // b.dwg. /x/c.dwg gives ../x/c.dwg, whose first part is "..", so the absolute path is
        // kept.
        const std::filesystem::path relative = path.lexically_normal().lexically_relative(here);
        if (!relative.empty() && *relative.begin() != "..") {
            return QString::fromStdString(relative.string());
        }
    }
    // Relative paths, and absolute ones outside the working folder, are shown unchanged.
    return QString::fromStdString(path.string());
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Tolva CAD (stand-in host)"));
    resize(1000, 640);

    // Object names let these widgets be found by name with findChild.
    userMenu_ = addToolBar(QStringLiteral("User menu"));
    userMenu_->setObjectName(QStringLiteral("userMenu"));
    userMenu_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    moduleMenu_ = menuBar()->addMenu(QStringLiteral("&Commands"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    output_ = new QPlainTextEdit(central);
    output_->setReadOnly(true);
    output_->setObjectName(QStringLiteral("output"));
    layout->addWidget(output_, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Command:"), central));
    commandLine_ = new QLineEdit(central);
    commandLine_->setObjectName(QStringLiteral("commandLine"));
    row->addWidget(commandLine_, 1);
    layout->addLayout(row);
    setCentralWidget(central);
    // Pressing Enter in the command line runs OnCommandEntered.
    connect(commandLine_, &QLineEdit::returnPressed, this, &MainWindow::OnCommandEntered);

    auto* docsDock = new QDockWidget(QStringLiteral("Drawings"), this);
    documents_ = new QListWidget(docsDock);
    documents_->setObjectName(QStringLiteral("drawings"));
    docsDock->setWidget(documents_);
    addDockWidget(Qt::RightDockWidgetArea, docsDock);
    auto* eventsDock = new QDockWidget(QStringLiteral("Tracked events"), this);
    events_ = new QListWidget(eventsDock);
    eventsDock->setWidget(events_);
    addDockWidget(Qt::RightDockWidgetArea, eventsDock);
}

void MainWindow::AppendOutput(const QString& text) {
    // insertPlainText inserts at the cursor, so the cursor is moved to the end first. Otherwise
    // new output would land wherever the user last clicked; the scroll then keeps the newest text
    // visible.
    output_->moveCursor(QTextCursor::End);
    output_->insertPlainText(text);
    output_->verticalScrollBar()->setValue(output_->verticalScrollBar()->maximum());
}

CommandResult MainWindow::RunCommand(const QString& line) {
    // Without a host nothing is echoed or run.
    if (host_ == nullptr) {
        return CommandResult::Failed;
    }
    host_->Print("Command: " + line.toStdString());
    const CommandResult result = host_->Run(line.toStdString());
    // Refreshed after every command, since a command may load or unload modules, register
    // commands, or open and close drawings.
    Refresh();
    if (result == CommandResult::Quit) {
        // A Quit result closes the window; the result is still returned to the caller.
        close();
    }
    return result;
}

void MainWindow::OnCommandEntered() {
    const QString line = commandLine_->text();
    // The field is cleared before the command runs, so it is already empty while a long command is
    // still running.
    commandLine_->clear();
    RunCommand(line);
}

void MainWindow::Refresh() {
    // The toolbar is rebuilt from scratch on every refresh from the companion library's current
    // button list.
    userMenu_->clear();
    for (const auto& button : companion::MenuButtons()) {
        // A button without a caption (the user's picture) shows its tip, so the signed-in user
        // can be seen without hovering.
        const QString text =
            QString::fromStdString(button.caption.empty() ? button.tip : button.caption);
        auto* action = userMenu_->addAction(text);
        action->setObjectName(QString::fromStdString(button.id));
        action->setToolTip(QString::fromStdString(button.tip));
        // An icon is set only when the encoded bytes decode as an image Qt can read; otherwise the
        // action shows text only.
        if (button.bitmap && !button.bitmap->encoded.empty()) {
            QPixmap picture;
            if (picture.loadFromData(button.bitmap->encoded.data(),
                                     static_cast<uint>(button.bitmap->encoded.size()))) {
                action->setIcon(QIcon(picture));
            }
        }
        const QString command = CommandOfButton(button.id);
        if (!command.isEmpty()) {
            // The command is captured by value, so the action runs it through RunCommand, echoed,
            // as if it were typed.
            connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
        }
    }

    events_->clear();
    // Each tracked event is one line: event, value, extra and number, separated by two spaces.
    for (const auto& e : companion::TrackedEvents()) {
        events_->addItem(QString::fromStdString(e.event + "  " + e.value + "  " + e.extra + "  " +
                                                std::to_string(e.number)));
    }

    // Without a host the drawing list and Commands menu keep whatever they showed before.
    if (host_ == nullptr) {
        return;
    }
    documents_->clear();
    for (const auto& doc : host_->Documents().Documents()) {
        documents_->addItem(ListedPath(doc));
    }
    moduleMenu_->clear();
    // Each registered command gets one menu action under its global name; triggering it runs that
    // name as a command line.
    for (const auto& command : host_->Commands().Entries()) {
        const QString name = QString::fromStdString(command.globalName);
        connect(moduleMenu_->addAction(name), &QAction::triggered, this,
                [this, name] { RunCommand(name); });
    }
}

}  // namespace tolva::host
