/*
 * Watches Show events from every object and, when a dialog's window title equals one of the
 * configured titles, arms a single-shot timer owned by that dialog. After kSettleMs the timer may
 * grab the dialog into a PNG, prints the outcome, prints that it closed and rejects it. The
 * tolvaCloseWatched property marks a dialog once it is armed, so later Show events of the same
 * dialog add no second timer; this code never clears it.
 */
#include "dialog_closer.h"

#include <QDialog>
#include <QEvent>
#include <QTimer>

namespace tolva::host {

DialogCloser::DialogCloser(std::vector<std::pair<std::string, std::string>> dialogs, Print print,
                           QObject* parent)
    : QObject(parent), dialogs_(std::move(dialogs)), print_(std::move(print)) {}

bool DialogCloser::eventFilter(QObject* watched, QEvent* event) {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog == nullptr || event->type() != QEvent::Show ||
        dialog->property("tolvaCloseWatched").toBool()) {
        return false;
    }
    const std::string title = dialog->windowTitle().toStdString();
    for (const auto& [wanted, picture] : dialogs_) {
        if (wanted != title) {
            continue;
        }
        dialog->setProperty("tolvaCloseWatched", true);
        // The timer belongs to the dialog: it goes with a dialog closed earlier.
        auto* timer = new QTimer(dialog);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, dialog, [this, dialog, title, shot = picture] {
            if (!shot.empty()) {
                const bool saved = dialog->grab().save(QString::fromStdString(shot), "PNG");
                print_(saved ? std::string("Picture of \"")
                                   .append(title)
                                   .append("\" saved to ")
                                   .append(shot)
                             : std::string("Cannot write ").append(shot));
            }
            print_(std::string("Dialog \"").append(title).append("\" closed."));
            dialog->reject();
        });
        timer->start(kSettleMs);
        break;
    }
    // Always returns false, so the dialog still gets its Show event and other filters still see
    // it.
    return false;
}

}  // namespace tolva::host
