/*
 * Loads the drive window's icons and bitmaps from Qt resources by numeric id, builds fixed-size
 * thumbnails from picture files, and converts model text for display. A resource or file that
 * cannot be read gives a null picture, which callers treat as absent. Thumbnails are decoded at
 * reduced size, placed by drive::ThumbnailRect and drawn onto a filled background.
 */
#include "ui/drive/drive_images.h"

#include <QImageReader>
#include <QPainter>

#include "ui/drive_model/drive_rules.h"

namespace tolva::ui {

QPixmap DriveIcon(int id, int size) {
    // The size is part of the resource name, so each size needs its own file; a missing one gives
    // a null pixmap.
    return QPixmap(QStringLiteral(":/qarncloud/icons/%1_%2.png").arg(id).arg(size));
}

QImage DriveBitmap(int id) {
    return QImage(QStringLiteral(":/qarncloud/bitmaps/%1.png").arg(id));
}

QPixmap MakeThumbnail(const QString& path, int width, int height, const QColor& background) {
    if (path.isEmpty() || width <= 0 || height <= 0) {
        return {};
    }
    QImageReader reader(path);
    // Applies the file's orientation tag, so photos come out upright.
    reader.setAutoTransform(true);
    // Large pictures are decoded already shrunk: a thumbnail never needs the full size.
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > 4 * width || full.height() > 4 * height)) {
        // Decoded to fit within four times the target, keeping the aspect ratio: 4000 × 3000 into
        // 64 × 64 decodes at 256 × 192.
        reader.setScaledSize(full.scaled(4 * width, 4 * height, Qt::KeepAspectRatio));
    }
    const QImage picture = reader.read();
    if (picture.isNull()) {
        return {};
    }
    // Placement uses the file's full size when known, otherwise the decoded size; with the aspect
    // ratio kept, both give the same shape.
    const double w = full.isValid() ? full.width() : picture.width();
    const double h = full.isValid() ? full.height() : picture.height();
    const drive::Rect place = drive::ThumbnailRect(w, h, width, height);
    QPixmap thumbnail(width, height);
    // The margins around a picture that does not fill the square take the background colour.
    thumbnail.fill(background);
    QPainter painter(&thumbnail);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(place.left, place.top, place.Width(), place.Height()), picture);
    return thumbnail;
}

QString UiText(const std::string& text) {
    // Windows-style line breaks become single newlines for Qt text.
    return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace tolva::ui
