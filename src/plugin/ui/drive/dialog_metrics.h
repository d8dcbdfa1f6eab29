#pragma once
// What the window's dialogs take from their fonts and from the system: sizes in dialog units,
// and tool tips that wrap at a width and show after a short pause.
#include <string>

#include <QFont>
#include <QProxyStyle>
#include <QSize>
#include <QString>

class QWidget;

namespace tolva::ui {

// `unitsX` × `unitsY` dialog units of `font` in pixels.
[[nodiscard]] QSize DialogUnitsSize(const QFont& font, int unitsX, int unitsY);

// The font of the cloud drive window's template: "宋体" at 9 points where the system has it,
// otherwise the desktop's font at 9 points.
[[nodiscard]] QFont DriveWindowFont();

// The style of a control whose tip shows after the window's tip delay; the rest is the
// application's style.
class TipDelayStyle final : public QProxyStyle {
public:
    TipDelayStyle();
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
};

// The tip wrapped at the window's tip width in the tool tip's font ("\r\n" breaks kept).
[[nodiscard]] QString WrappedTip(const std::string& text);

// A title that stays empty where the platform would put the program's name in place of an
// empty one.
[[nodiscard]] QString EmptyCaption();

}  // namespace tolva::ui
