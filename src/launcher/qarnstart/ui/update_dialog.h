#pragma once
// QarnStart's progress dialog: applies the package on the user-interface thread as soon as it is
// shown, asks about files in use, and ends with OK when the run did not fail.
#include <QDialog>

#include <filesystem>
#include <functional>
#include <string>

#include "launcher/apply.h"

class QLabel;
class QProgressBar;

namespace tolva::launcher {

class UpdateDialog final : public QDialog {
    Q_OBJECT

public:
    // `onProgress` sees each position the bar is set to (unattended runs print them).
    UpdateDialog(std::filesystem::path package, std::filesystem::path folder,
                 std::function<void(int)> onProgress = {}, QWidget* parent = nullptr);

    // How the package is read and bounded (the descriptor whose signature was checked), and
    // where the reasons of a failed run go.
    void SetApplyOptions(const ApplyOptions& options) { options_ = options; }
    void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

    [[nodiscard]] ApplyResult Result() const { return result_; }
    [[nodiscard]] int Position() const;
    void SetPosition(int position);
    // The product's icon, drawn (the launcher carries no image files).
    [[nodiscard]] static QIcon ProductIcon();

    static constexpr const char* kTitle = "Tolva云建筑";
    static constexpr const char* kText = "正在进行版本更新，请稍等...";

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void timerEvent(QTimerEvent* event) override;

private:
    void Apply();

    std::filesystem::path package_;
    std::filesystem::path folder_;
    std::function<void(int)> onProgress_;
    std::function<void(const std::string&)> log_;
    ApplyOptions options_;
    QLabel* text_ = nullptr;
    QProgressBar* bar_ = nullptr;
    bool started_ = false;
    int timer_ = 0;
    ApplyResult result_;
};

}  // namespace tolva::launcher
