/*
 * Derives pixel sizes, the window font and tool-tip behaviour from the fonts and style actually
 * present on the system. Dialog units are measured from the average letter width and height of a
 * font, and the font choice checks which family the system actually resolved. TipDelayStyle is
 * installed per control to change only the tip wake-up delay, and WrappedTip breaks tip text by
 * measured pixel width.
 */
#include "ui/drive/dialog_metrics.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QToolTip>

#include "ui/drive_model/drive_rules.h"

namespace tolva::ui {

QSize DialogUnitsSize(const QFont& font, int unitsX, int unitsY) {
    const QFontMetrics metrics(font);
    // Width of the 52 Latin letters, used together with the line height to get the font's average
    // character size for the unit conversion.
    const int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const drive::PixelSize size =
        drive::DialogUnitsToPixels(unitsX, unitsY, alphabet, metrics.height());
    return {size.width, size.height};
}

QFont DriveWindowFont() {
    const QStringList songFamilies = {QStringLiteral("SimSun"), QStringLiteral("宋体"),
                                      QStringLiteral("NSimSun")};
    QFont song;
    song.setFamilies(songFamilies);
    song.setPointSize(9);
    // The system names what it substitutes (a Latin serif font here, as a rule): the desktop's
    // own font then reads better, at the template's size.
    if (songFamilies.contains(QFontInfo(song).family(), Qt::CaseInsensitive)) {
        return song;
    }
    QFont font = QApplication::font();
    font.setPointSize(9);
    return font;
}

// Wraps a fresh instance of the application's style, made from its name, so changing this proxy
// never affects the shared style.
TipDelayStyle::TipDelayStyle() : QProxyStyle(QApplication::style()->name()) {}

int TipDelayStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                             QStyleHintReturn* returnData) const {
    if (hint == QStyle::SH_ToolTip_WakeUpDelay) {
        return drive::kTipDelayMs;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QString WrappedTip(const std::string& text) {
    const QFontMetrics metrics(QToolTip::font());
    return QString::fromStdString(
        drive::WrapTip(text, drive::kTipMaxWidth, [&](const std::string& line) {
            return metrics.horizontalAdvance(QString::fromStdString(line));
        }));
}

QString EmptyCaption() {
    // A single space, not an empty string.
    return QStringLiteral(" ");
}

}  // namespace tolva::ui
