#pragma once
// Unattended runs close the dialogs they were told about: a module's window that waits for a
// user (the cloud drive window) is left to settle, pictured when asked, and closed as by its close
// button, so that a script goes on.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>

namespace tolva::host {

class DialogCloser final : public QObject {
public:
    // How long a dialog is left to list and paint before it is closed.
    static constexpr int kSettleMs = 2000;
    using Print = std::function<void(const std::string&)>;

    // Each entry: a dialog title and the picture to save of it (empty: none).
    DialogCloser(std::vector<std::pair<std::string, std::string>> dialogs, Print print,
                 QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<std::pair<std::string, std::string>> dialogs_;
    Print print_;
};

}  // namespace tolva::host
