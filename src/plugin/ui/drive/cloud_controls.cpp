/*
 * Draws the drive window's small custom controls with QPainter. The picture button keeps an "in"
 * and an optional "out" pixmap with one colour keyed out, and picks one by pressed, checked and
 * hover state. The edit box turns Enter into a search request. The header shows a 60x60 user
 * picture in a frame, and the quota control shows a filled bar and text from drive::MakeQuotaBar.
 */
#include "ui/drive/cloud_controls.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <tolva/platform/text.h>

#include "ui/drive/drive_images.h"
#include "ui/drive_model/drive_rules.h"

namespace tolva::ui {

namespace {

// The picture with its transparent colour left out; null when it cannot be made.
QPixmap Masked(const QImage& image, QRgb transparent) {
    QImage masked = image.convertToFormat(QImage::Format_ARGB32);
    if (masked.isNull()) {
        return {};
    }
    // Only the RGB part is compared, so alpha is ignored: with a transparent value of 0xFFFF00FF,
    // any pixel whose RGB is 0xFF00FF matches.
    const QRgb key = transparent & 0xFFFFFFU;
    for (int y = 0; y < masked.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(masked.scanLine(y));
        for (int x = 0; x < masked.width(); ++x) {
            if ((line[x] & 0xFFFFFFU) == key) {
                // A matched pixel becomes fully transparent black.
                line[x] = 0;
            }
        }
    }
    return QPixmap::fromImage(masked);
}

}  // namespace

CloudButtonCtrl::CloudButtonCtrl(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

// An outId of 0 means there is no out picture; the button then always draws the in picture.
int CloudButtonCtrl::SetBitmaps(int inId, QRgb inTransparent, int outId, QRgb outTransparent) {
    return SetBitmaps(DriveBitmap(inId), inTransparent, outId != 0 ? DriveBitmap(outId) : QImage(),
                      outTransparent);
}

// Returns 0 on success, 1 when there is no in picture and 2 when masking fails. On any non-zero
// result both pixmaps are cleared, so the button never keeps half a set and draws only its
// background.
int CloudButtonCtrl::SetBitmaps(const QImage& in, QRgb inTransparent, const QImage& out,
                                QRgb outTransparent) {
    in_ = QPixmap();
    out_ = QPixmap();
    int result = 0;
    if (in.isNull()) {
        result = 1;
    } else {
        in_ = Masked(in, inTransparent);
        if (!out.isNull()) {
            out_ = Masked(out, outTransparent);
        }
        if (in_.isNull() || (!out.isNull() && out_.isNull())) {
            result = 2;
        }
    }
    if (result != 0) {
        in_ = QPixmap();
        out_ = QPixmap();
    }
    update();
    return result;
}

void CloudButtonCtrl::SetHovering(bool hovering) {
    if (hovering_ != hovering) {
        hovering_ = hovering;
        update();
    }
}

void CloudButtonCtrl::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // Hovering counts only while the button is enabled.
    SetHovering(isEnabled());
}

void CloudButtonCtrl::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    SetHovering(false);
}

// Losing the enabled state or window activation clears the hover look, even without a leave event.
void CloudButtonCtrl::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if ((event->type() == QEvent::EnabledChange && !isEnabled()) ||
        (event->type() == QEvent::ActivationChange && !isActiveWindow())) {
        SetHovering(false);
    }
}

void CloudButtonCtrl::paintEvent(QPaintEvent* /*event*/) {
    // Counts paints; nothing in this control reads the count.
    ++repaints_;
    QPainter painter(this);
    const QRect area = rect();
    const bool pressed = isDown() || (isCheckable() && isChecked());
    painter.fillRect(area, palette().color(QPalette::Button));

    // The thin edge of a flat button: sunken while pressed, raised while hovered.
    if (drawBorder_ && (pressed || hovering_)) {
        const QColor light = palette().color(QPalette::Light);
        const QColor shadow = palette().color(QPalette::Dark);
        const QColor topLeft = pressed ? shadow : light;
        const QColor bottomRight = pressed ? light : shadow;
        painter.setPen(topLeft);
        painter.drawLine(area.topLeft(), area.topRight());
        painter.drawLine(area.topLeft(), area.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(area.bottomLeft(), area.bottomRight());
        painter.drawLine(area.topRight(), area.bottomRight());
    }

    if (in_.isNull()) {
        return;
    }
    // A checkable button shows the in picture only while it is pressed or checked; a plain button
    // also shows it on hover.
    const bool useIn = isCheckable() ? pressed : (pressed || hovering_);
    const QPixmap& picture = useIn || out_.isNull() ? in_ : out_;
    QPoint at((width() - picture.width()) / 2, (height() - picture.height()) / 2);
    // A plain pressed button draws its picture one pixel down and right, to look pushed in.
    if (pressed && !isCheckable()) {
        at += QPoint(1, 1);
    }
    if (!isEnabled() && showDisabledImage_) {
        QStyleOption option;
        option.initFrom(this);
        painter.drawPixmap(at, style()->generatedIconPixmap(QIcon::Disabled, picture, &option));
    } else {
        painter.drawPixmap(at, picture);
    }
}

CloudEditCtrl::CloudEditCtrl(QWidget* parent) : QLineEdit(parent) {}

// Return and Enter are always consumed, so the base QLineEdit never sees them. SearchRequested
// fires only when the text is not blank after trimming ASCII spaces, so "  " gives no signal.
void CloudEditCtrl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const std::string typed = text().toStdString();
        if (!platform::TrimAsciiSpace(typed).empty()) {
            emit SearchRequested();
        }
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

CloudHeaderCtrl::CloudHeaderCtrl(QWidget* parent) : QWidget(parent) {
    setFixedSize(60, 60);
}

void CloudHeaderCtrl::SetFrameColour(const QColor& colour) {
    frame_ = colour;
    update();
}

// With no path or a failed thumbnail, the control falls back to drive bitmap 30010. It returns
// false only when that fallback is null too.
bool CloudHeaderCtrl::SetPicture(const QString& path) {
    picture_ = QPixmap();
    if (!path.isEmpty()) {
        picture_ = MakeThumbnail(path, 60, 60, palette().color(QPalette::Window));
    }
    if (picture_.isNull()) {
        picture_ = QPixmap::fromImage(DriveBitmap(30010));
    }
    update();
    return !picture_.isNull();
}

void CloudHeaderCtrl::paintEvent(QPaintEvent* /*event*/) {
    if (picture_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_, 0, 0, 60, 60);
    painter.setPen(frame_);
    // The 59x59 outline covers pixels 0 to 59, so the one-pixel frame fits exactly inside the
    // fixed 60x60 control.
    painter.drawRect(0, 0, 59, 59);
}

CloudQuotaCtrl::CloudQuotaCtrl(QWidget* parent) : QWidget(parent) {
    // Empty bar and text until a quota answer arrives: "0 B / 0 B" would pass for one.
    setFixedSize(100, 22);
}

// MakeQuotaBar works out both the bar length and the text shown over it.
void CloudQuotaCtrl::SetQuota(std::int64_t used, std::int64_t total) {
    const drive::QuotaBar bar = drive::MakeQuotaBar(used, total);
    length_ = bar.length;
    text_ = QString::fromStdString(bar.text);
    update();
}

void CloudQuotaCtrl::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xFF, 0xFF, 0xFF));
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // QRect from two points includes both corners, so the bar spans x 2 to length_+1, which is
    // length_ pixels wide: a length of 50 fills x 2 to 51, inside the one-pixel border.
    painter.fillRect(QRect(QPoint(2, 2), QPoint(static_cast<int>(length_) + 1, 19)),
                     QColor(0xC0, 0xC0, 0xC0));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace tolva::ui
