#pragma once
// The stand-in host's window: command line and output, open drawings, the user-menu area the
// companion library fills, and the events it tracked.
#include <QMainWindow>

#include "host.h"

class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QToolBar;

namespace tolva::host {

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Shows module and host output in the output area.
    void AppendOutput(const QString& text);
    // Runs a command as if typed, echoing it.
    CommandResult RunCommand(const QString& line);
    // Redraws what depends on the companion library and the host's state.
    void Refresh();

    void SetHost(Host* host) { host_ = host; }

private:
    void OnCommandEntered();

    Host* host_ = nullptr;
    QPlainTextEdit* output_ = nullptr;
    QLineEdit* commandLine_ = nullptr;
    QListWidget* documents_ = nullptr;
    QListWidget* events_ = nullptr;
    QToolBar* userMenu_ = nullptr;
    QMenu* moduleMenu_ = nullptr;
};

}  // namespace tolva::host
