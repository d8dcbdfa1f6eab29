#pragma once
// Pictures the service makes: PNG encoding and decoding (8-bit, not interlaced), BMP reading,
// scaled thumbnails, placeholders for drawings and other files, avatars, demo pictures.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::cloud {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4
};

std::string EncodePng(const Image& image);
std::optional<Image> DecodePng(std::string_view bytes);
std::optional<Image> DecodeBmp(std::string_view bytes);
std::string EncodeBmp(const Image& image);  // 24-bit, bottom-up
// Fits the image into a box of `maxSide`, keeping its proportions (area average).
Image Scale(const Image& image, int maxSide);

// The thumbnail of a stored file: a scaled copy of a picture that can be read, otherwise a
// placeholder of the file's kind (drawing, picture, other).
std::string MakeThumbnail(const std::filesystem::path& file, const std::string& lowerExt);
std::string MakeAvatar(int userId, std::string_view login);
// A demo picture: a gradient with a few shapes, different for each seed value.
Image MakeDemoPicture(int width, int height, int seed);

}  // namespace tolva::cloud
