/*
 * Builds and runs the progress dialog. The constructor lays out a label and a bar ranged 0 to 100.
 * The first show starts a zero-delay timer, and when it fires Apply runs ApplyPackage on the
 * user-interface thread. Its hooks move the bar, ask Retry or Cancel through the current
 * message-box presenter, and report failure. The dialog then ends Accepted when the result counts
 * as applied, otherwise Rejected, and Result() returns that result.
 */
#include "update_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QTimerEvent>

#include <tolva/platform/message_box.h>

namespace tolva::launcher {

namespace {

constexpr const char* kFailureCaption = "自动更新出错";
constexpr const char* kInUseText =
    "文件正被使用，无法更新！\r\n如软件正在运行，请退出软件后点击“重试”。";
constexpr const char* kFailureText =
    "自动更新未能成功完成！下次重启软件将尝试重新更新。\r\n"
    "请前往Tolva官网（https://www.tolvacloud.com）下载并安装最新版本以修复软件。";

// Every box shares the failure caption and the warning icon. The return value is the presenter's
// button id, which askInUse compares with platform::kIdRetry.
int Ask(QWidget* owner, const char* text, platform::MessageBoxButtons buttons) {
    platform::MessageBoxRequest request;
    request.caption = kFailureCaption;
    request.text = text;
    request.buttons = buttons;
    request.icon = platform::MessageBoxIcon::Warning;
    request.owner = owner;
    return platform::ShowMessageBox(request);
}

}  // namespace

UpdateDialog::UpdateDialog(std::filesystem::path package, std::filesystem::path folder,
                           std::function<void(int)> onProgress, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      package_(std::move(package)),
      folder_(std::move(folder)),
      onProgress_(std::move(onProgress)) {
    setWindowTitle(QString::fromUtf8(kTitle));
    setWindowIcon(ProductIcon());
    // Laid out in dialog units of the dialog's font, as the original's resource is.
    const QFontMetrics metrics(font());
    // The max(1, …) keeps a unit from being zero. With an average width of 8 and a height of 16,
    // x(230) is 230×8/4 = 460 and y(42) is 42×16/8 = 84 pixels.
    const int unitX = std::max(1, metrics.averageCharWidth());
    const int unitY = std::max(1, metrics.height());
    auto x = [&](int units) { return units * unitX / 4; };
    auto y = [&](int units) { return units * unitY / 8; };
    setFixedSize(x(230), y(42));
    text_ = new QLabel(QString::fromUtf8(kText), this);
    text_->setGeometry(x(8), y(8), x(190), y(12));
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progress"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setGeometry(x(7), y(26), x(216), y(9));
}

int UpdateDialog::Position() const {
    return bar_->value();
}

void UpdateDialog::SetPosition(int position) {
    bar_->setValue(position);
}

QIcon UpdateDialog::ProductIcon() {
    QIcon icon;
    // One picture per size goes into the same icon, so the window system can pick the closest
    // size.
    for (const int size : {16, 32, 48}) {
        QPixmap picture(size, size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1f, 0x6f, 0xc5));
        painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        painter.setBrush(Qt::white);
        // At 16 pixels a stroke is 3.2 pixels thick: one runs across the top fifth and one runs
        // down the centre.
        const double bar = size / 5.0;
        painter.drawRect(QRectF(size * 0.2, size * 0.2, size * 0.6, bar));
        painter.drawRect(QRectF(size * 0.5 - bar / 2, size * 0.2, bar, size * 0.6));
        painter.end();
        icon.addPixmap(picture);
    }
    return icon;
}

void UpdateDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The package is applied on the first show only; showing the dialog again starts nothing.
    if (!started_) {
        started_ = true;
        // A 0 ms timer: the work begins once the window is on screen.
        timer_ = startTimer(0);
    }
}

void UpdateDialog::timerEvent(QTimerEvent* event) {
    // Timers other than our own go to the base class.
    if (event->timerId() != timer_) {
        QDialog::timerEvent(event);
        return;
    }
    // The timer is killed before Apply. Otherwise the processEvents calls in the progress hook
    // would let the 0 ms timer fire again and enter Apply a second time.
    killTimer(timer_);
    timer_ = 0;
    Apply();
}

// The work holds the user-interface thread: the window cannot be closed before it is done.
void UpdateDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
}

// Escape calls reject, so this empty override leaves done() in Apply as the only way the dialog
// ends.
void UpdateDialog::reject() {}

void UpdateDialog::Apply() {
    ApplyHooks hooks;
    // `first` repaints on the first call even though the bar already shows 0. After that, events
    // are pumped only when the position changes. With 300 entries, about three calls share each
    // percentage and only one of them pumps.
    hooks.progress = [this, first = true](int position) mutable {
        const bool moved = first || position != Position();
        first = false;
        SetPosition(position);
        if (onProgress_) {
            onProgress_(position);
        }
        // Keeps the bar drawn while the entries are written on this thread.
        if (moved) {
            // Clicks and keys are left queued, so nothing the user does is handled in the middle
            // of the work.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    };
    // The same question is asked whatever the entry is; each Retry leads ApplyPackage to ask again
    // while the file stays held.
    hooks.askInUse = [this](const std::string& /*entry*/) {
        return Ask(this, kInUseText, platform::MessageBoxButtons::RetryCancel) == platform::kIdRetry
                   ? InUseAnswer::Retry
                   : InUseAnswer::Cancel;
    };
    hooks.showFailure = [this] { (void)Ask(this, kFailureText, platform::MessageBoxButtons::Ok); };
    hooks.log = log_;
    result_ = ApplyPackage(package_, folder_, hooks, options_);
    // This code ends exec(), which is what main reports as OK or Cancel.
    done(result_.applied ? QDialog::Accepted : QDialog::Rejected);
}

}  // namespace tolva::launcher
