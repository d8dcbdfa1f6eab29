/*
 * Maps a platform-neutral message box request onto a modal QMessageBox and turns the button
 * pressed back into the kId result codes. The icon and the button set each come from a switch over
 * the request's enums, and the plain-text format keeps the caption and text from being read as
 * markup.
 */
#include "tolva/platform/qt_message_box.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace tolva::platform {

int QtMessageBox::Show(const MessageBoxRequest& request) {
    // request.owner is taken as a QWidget; when it is null the box has no parent.
    QMessageBox box(static_cast<QWidget*>(request.owner));
    box.setWindowTitle(QString::fromStdString(request.caption));
    // Texts carry versions and file names from the service: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(request.text));
    switch (request.icon) {
        case MessageBoxIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageBoxIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageBoxIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case MessageBoxIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MessageBoxIcon::None:
            break;
    }
    switch (request.buttons) {
        case MessageBoxButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            // With a single Ok button, Escape or closing still ends in Ok, so the result is kIdOk
            // whatever exec returns.
            box.setEscapeButton(QMessageBox::Ok);
            (void)box.exec();
            return kIdOk;
        case MessageBoxButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            // Any result other than Ok, closing by Escape included, maps to kIdCancel.
            return box.exec() == QMessageBox::Ok ? kIdOk : kIdCancel;
        case MessageBoxButtons::RetryCancel:
            box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            return box.exec() == QMessageBox::Retry ? kIdRetry : kIdCancel;
    }
    // Reached only for a buttons value outside the listed cases, without showing a box.
    return kIdCancel;
}

}  // namespace tolva::platform
