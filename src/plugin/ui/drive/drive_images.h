#pragma once
// The pictures of the cloud drive window, from the plug-in's resources, and the thumbnail maker.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace tolva::ui {

// An icon of the image lists at 16 or 64 pixels; null when the resource is missing.
[[nodiscard]] QPixmap DriveIcon(int id, int size);
// A bitmap resource as it is (tool buttons keep their magenta ground); null when missing.
[[nodiscard]] QImage DriveBitmap(int id);

// The picture file drawn in proportion into a width × height square filled with `background`;
// null when the file cannot be read as a picture.
[[nodiscard]] QPixmap MakeThumbnail(const QString& path, int width, int height,
                                    const QColor& background);

// Windows "\r\n" line breaks as Qt shows them.
[[nodiscard]] QString UiText(const std::string& text);

}  // namespace tolva::ui
