/*
 * Checks the picture chosen for the user menu. A loadable avatar is scaled to 22×22. An unloadable
 * avatar falls back to the product picture: a resource bundle, scaled the same way, or a plain
 * picture file, kept at its natural size. With neither, the result is null. The helpers write
 * solid-colour images and decode the returned bitmap's encoded bytes back into a QImage for
 * inspection.
 */
#include <fstream>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "frame/user_menu.h"
#include "temp_dir.h"

namespace tolva::frame {
namespace {

namespace fs = std::filesystem;

fs::path WriteImage(const fs::path& file, int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 40));
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), format));
    return file;
}

// A null bitmap, or bytes Qt cannot read, give a null QImage, which the tests assert against.
QImage Decode(const std::shared_ptr<const qarndb::MenuBitmap>& bitmap) {
    QImage image;
    if (bitmap) {
        image.loadFromData(bitmap->encoded.data(), static_cast<int>(bitmap->encoded.size()));
    }
    return image;
}

TEST(UserMenuPicture, AvatarIsScaledToMenuSize) {
    testing_support::TempDir dir;
    const auto avatar = WriteImage(dir.Path() / "user.jpg", 96, 64, "JPG");
    const QImage picture = Decode(UserMenuPicture(avatar.string(), std::nullopt));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(22, 22));
}

TEST(UserMenuPicture, ProductPictureWhenTheAvatarDoesNotLoad) {
    testing_support::TempDir dir;
    const auto broken = dir.Write("user.jpg", "not a picture");
    // The bundle built for the stand-in product, and a plain picture file under the same name.
    const QImage bundled = Decode(UserMenuPicture(broken.string(), fs::path(PRODUCT_RESOURCES)));
    ASSERT_FALSE(bundled.isNull());
    EXPECT_EQ(bundled.size(), QSize(22, 22));
    EXPECT_EQ(bundled.pixelColor(10, 6), QColor(0x2e, 0x7d, 0xd1));

    const auto plain = WriteImage(dir.Path() / "Qarn.dll", 30, 20, "PNG");
    EXPECT_EQ(Decode(UserMenuPicture("", plain)).size(), QSize(30, 20)) << "natural size";
}

TEST(UserMenuPicture, NoneWithoutAvatarOrProductPicture) {
    testing_support::TempDir dir;
    // A missing avatar with no product path gives nullptr. So does an empty avatar with a product
    // file that is neither a bundle nor a picture.
    EXPECT_EQ(UserMenuPicture((dir.Path() / "missing.jpg").string(), std::nullopt), nullptr);
    EXPECT_EQ(UserMenuPicture("", dir.Write("Qarn.dll", "neither bundle nor picture")), nullptr);
}

}  // namespace
}  // namespace tolva::frame
