/*
 * Builds and reads the small raster pictures the service hands out. An RGBA Image is encoded as a
 * PNG with one unfiltered IDAT chunk, and PNG bytes or uncompressed 24/32-bit BMP bytes are
 * decoded back into RGBA. MakeThumbnail ties these together: for picture extensions it reads the
 * file, tries DecodePng and then DecodeBmp, shrinks the result with Scale and encodes it again as
 * PNG. Every other kind of file gets a placeholder drawn on a Canvas, which clips each write to
 * its bounds. Both decoders check kMaxPixels before they size any pixel buffer.
 */
#include "png.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include <zlib.h>

#include "text.h"

namespace tolva::cloud {

namespace {

// Width of every placeholder (all of them are kThumbSide by 96) and the longest side that
// MakeThumbnail asks Scale for.
constexpr int kThumbSide = 128;
// Upper bound on width*height for both decoders, checked before buffers of width*height*4 bytes
// are allocated: 64 Mi pixels is 256 MiB of RGBA.
constexpr std::size_t kMaxPixels = std::size_t{64} * 1024 * 1024;

// Appends v big-endian, as PNG lengths, sizes and CRCs need: 13 is written as bytes 00 00 00 0D.
void PutU32(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 24U) & 0xFFU);
    out += static_cast<char>((v >> 16U) & 0xFFU);
    out += static_cast<char>((v >> 8U) & 0xFFU);
    out += static_cast<char>(v & 0xFFU);
}

// Big-endian read of four bytes at `at`; the caller must ensure at+3 lies inside b, which
// DecodePng does by keeping 12 bytes ahead in the chunk loop and 13 bytes in IHDR.
std::uint32_t GetU32(std::string_view b, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24U) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16U) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8U) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// Little-endian read as BMP headers store values; the loop starts at the highest byte, so bytes 36
// 00 00 00 give 0x36 = 54. No bounds check: DecodeBmp reads only fields ending by byte 34, after
// requiring 54 bytes.
std::uint32_t GetLe(std::string_view b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8U) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// One PNG chunk: the length of the data alone, then type and data, then a CRC-32 over type plus
// data but not the length, which is why type and data are first joined in body.
void Chunk(std::string& out, const char* type, std::string_view data) {
    PutU32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body.append(data);
    out += body;
    PutU32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                 static_cast<uInt>(body.size()))));
}

// PNG Paeth predictor: returns whichever of left (a), up (b) or upper-left (c) is nearest to
// a+b-c, with ties going to a and then b. For a=10, b=20, c=15: p=15, pa=5, pb=5, pc=0, so c is
// returned.
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return a;
    }
    return pb <= pc ? b : c;
}

// Inflates a zlib stream in one call into a buffer of exactly `expected` bytes. Z_BUF_ERROR is
// tolerated as well as Z_STREAM_END, so the deciding test is that exactly expected bytes came out;
// anything short fails.
std::optional<std::string> Inflate(std::string_view data, std::size_t expected) {
    // Sized up front because inflate writes straight into the string's storage.
    std::string out(expected, '\0');
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return std::nullopt;
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const auto produced = out.size() - zs.avail_out;
    inflateEnd(&zs);
    if ((rc != Z_STREAM_END && rc != Z_BUF_ERROR) || produced != expected) {
        return std::nullopt;
    }
    return out;
}

// Drawing surface over an Image. The constructor sizes rgba to w*h*4 and floods it with fill, and
// every later write goes through Pixel.
struct Canvas {
    Image image;
    Canvas(int w, int h, std::array<std::uint8_t, 4> fill) {
        image.width = w;
        image.height = h;
        image.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        Rect(0, 0, w, h, fill);
    }
    // Out-of-range coordinates are dropped, so shapes may run past the edge. Bytes for (x,y) start
    // at (y*width+x)*4: x=3, y=2 on a 128-wide canvas gives (256+3)*4 = 1036.
    void Pixel(int x, int y, std::array<std::uint8_t, 4> c) {
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
            return;
        }
        const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                         static_cast<std::size_t>(x)) *
                        4;
        std::copy(c.begin(), c.end(), image.rgba.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Fills w by h pixels from (x,y); a zero or negative size draws nothing.
    void Rect(int x, int y, int w, int h, std::array<std::uint8_t, 4> c) {
        for (int j = y; j < y + h; ++j) {
            for (int i = x; i < x + w; ++i) {
                Pixel(i, j, c);
            }
        }
    }
    // One-pixel outline: top and bottom rows, then left and right columns, with each corner
    // painted twice.
    void Frame(int x, int y, int w, int h, std::array<std::uint8_t, 4> c) {
        Rect(x, y, w, 1, c);
        Rect(x, y + h - 1, w, 1, c);
        Rect(x, y, 1, h, c);
        Rect(x + w - 1, y, 1, h, c);
    }
    // Upper-case letters and digits from a 3x5 font, `scale` pixels per dot.
    void Text(int x, int y, std::string_view text, int scale, std::array<std::uint8_t, 4> c) {
        // Each character advances 4*scale pixels, three dot columns plus a blank one; characters
        // without a glyph still advance but draw nothing.
        for (const char ch : text) {
            const auto glyph = Glyph(ch);
            for (int row = 0; row < 5; ++row) {
                for (int col = 0; col < 3; ++col) {
                    // Bit (4-row)*3+(2-col) selects the dot: row 0, column 0 is bit 14, the
                    // highest of the 15, and row 4, column 2 is bit 0.
                    if ((glyph >> static_cast<unsigned>((4 - row) * 3 + (2 - col))) & 1U) {
                        Rect(x + col * scale, y + row * scale, scale, scale, c);
                    }
                }
            }
            x += 4 * scale;
        }
    }
    // Indices 0-9 are digits and 10-35 letters; lower case is folded to upper case first, and any
    // other character yields 0, an empty glyph.
    static unsigned Glyph(char ch) {
        // Rows of three dots, top row first, 15 bits per glyph.
        static constexpr std::array<unsigned, 36> kGlyphs = {
            0b111101101101111, 0b010110010010111, 0b111001111100111, 0b111001111001111,
            0b101101111001001, 0b111100111001111, 0b111100111101111, 0b111001001001001,
            0b111101111101111, 0b111101111001111,  // 0-9
            0b010101111101101, 0b110101110101110, 0b011100100100011, 0b110101101101110,
            0b111100110100111, 0b111100110100100, 0b011100101101011, 0b101101111101101,
            0b111010010010111, 0b001001001101010, 0b101101110101101, 0b100100100100111,
            0b101111111101101, 0b110101101101101, 0b010101101101010, 0b110101110100100,
            0b010101101110011, 0b110101110101101, 0b011100010001110, 0b111010010010010,
            0b101101101101111, 0b101101101101010, 0b101101111111101, 0b101101010101101,
            0b101101010010010, 0b111001010100111,  // A-Z
        };
        if (ch >= '0' && ch <= '9') {
            return kGlyphs[static_cast<std::size_t>(ch - '0')];
        }
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
        if (ch >= 'A' && ch <= 'Z') {
            return kGlyphs[10 + static_cast<std::size_t>(ch - 'A')];
        }
        return 0;
    }
};

// 128x96 white card with a light grid every 8 pixels, an outlined plan, and up to six extension
// characters at scale 3; each takes 12 pixels, so six fit in the 72 pixels from x=12.
std::string DrawingPlaceholder(const std::string& ext) {
    Canvas c(kThumbSide, 96, {255, 255, 255, 255});
    for (int x = 0; x < kThumbSide; x += 8) {
        c.Rect(x, 0, 1, 96, {220, 232, 248, 255});
    }
    for (int y = 0; y < 96; y += 8) {
        c.Rect(0, y, kThumbSide, 1, {220, 232, 248, 255});
    }
    const std::array<std::uint8_t, 4> ink = {30, 70, 160, 255};
    c.Frame(12, 10, 104, 60, ink);
    c.Rect(60, 10, 2, 36, ink);
    c.Rect(12, 44, 30, 2, ink);
    c.Rect(80, 46, 36, 2, ink);
    c.Frame(0, 0, kThumbSide, 96, {120, 140, 170, 255});
    c.Text(12, 76, ext.substr(0, 6), 3, ink);
    return EncodePng(c.image);
}

// Picture placeholder. Row i of the triangle starts at x=30+i on y=64-i and is 80-2i wide, so 40
// rows shrink from 80 to 2 pixels above the band that starts at y=64.
std::string PicturePlaceholder() {
    Canvas c(kThumbSide, 96, {170, 210, 240, 255});
    c.Rect(0, 64, kThumbSide, 32, {90, 160, 90, 255});
    for (int i = 0; i < 40; ++i) {
        c.Rect(30 + i, 64 - i, 80 - 2 * i, 1, {110, 110, 120, 255});
    }
    c.Rect(96, 12, 16, 16, {250, 210, 60, 255});
    c.Frame(0, 0, kThumbSide, 96, {120, 140, 170, 255});
    return EncodePng(c.image);
}

// Page icon: a white 48x80 sheet with six grey lines at y=24 to 64, step 8, and up to four
// extension characters at scale 2.
std::string OtherPlaceholder(const std::string& ext) {
    Canvas c(kThumbSide, 96, {240, 240, 240, 255});
    c.Rect(40, 8, 48, 80, {255, 255, 255, 255});
    c.Frame(40, 8, 48, 80, {150, 150, 150, 255});
    for (int y = 24; y < 72; y += 8) {
        c.Rect(46, y, 36, 2, {190, 190, 190, 255});
    }
    c.Text(44, 76, ext.substr(0, 4), 2, {90, 90, 90, 255});
    return EncodePng(c.image);
}

}  // namespace

// Each row gets filter byte 0, so the scanlines are the raw RGBA bytes; a 2x2 image gives two rows
// of 1+8 bytes, 18 in all, compressed at zlib level 6 into one IDAT. image.rgba must hold
// width*height*4 bytes.
std::string EncodePng(const Image& image) {
    std::string raw;
    const auto stride = static_cast<std::size_t>(image.width) * 4;
    raw.reserve((stride + 1) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        raw += '\0';  // filter: none
        raw.append(
            reinterpret_cast<const char*>(image.rgba.data()) + static_cast<std::size_t>(y) * stride,
            stride);
    }
    // compressBound is the worst-case output size; compress2 lowers size to the bytes it actually
    // wrote, and packed is trimmed to that.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6);
    packed.resize(size);

    // The fixed eight-byte PNG signature that DecodePng also checks.
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutU32(header, static_cast<std::uint32_t>(image.width));
    PutU32(header, static_cast<std::uint32_t>(image.height));
    header += '\x08';  // bit depth
    header += '\x06';  // RGBA
    // Compression, filter and interlace methods, all 0.
    header.append(3, '\0');
    Chunk(out, "IHDR", header);
    Chunk(out, "IDAT", packed);
    // IEND carries no data, so its chunk is 12 bytes.
    Chunk(out, "IEND", {});
    return out;
}

// Walks the chunks after the signature. It keeps the IHDR fields, PLTE, tRNS and the concatenated
// IDAT data, skips other chunks unread, checks no CRC, and stops at IEND or when fewer than 12
// bytes remain. The inflated scanlines are then unfiltered row by row and expanded to RGBA.
std::optional<Image> DecodePng(std::string_view b) {
    if (b.size() < 8 || b.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        return std::nullopt;
    }
    std::size_t at = 8;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colorType = -1;
    std::string idat;
    std::string palette;
    std::string alphas;
    while (at + 12 <= b.size()) {
        const auto length = GetU32(b, at);
        const auto type = b.substr(at + 4, 4);
        // Written as a comparison with the bytes left after the 12 framing bytes; the loop
        // condition guarantees at+12 <= size, so the subtraction cannot wrap.
        if (length > b.size() - at - 12) {
            return std::nullopt;
        }
        const auto data = b.substr(at + 8, length);
        // An IHDR shorter than 13 bytes is not read; if no valid one comes, colorType stays -1 and
        // the channel table rejects the image.
        if (type == "IHDR" && length >= 13) {
            width = GetU32(data, 0);
            height = GetU32(data, 4);
            const int depth = static_cast<unsigned char>(data[8]);
            colorType = static_cast<unsigned char>(data[9]);
            if (depth != 8 || data[12] != 0) {
                return std::nullopt;  // only 8-bit, not interlaced
            }
        } else if (type == "PLTE") {
            palette = std::string(data);
        } else if (type == "tRNS") {
            alphas = std::string(data);
        } else if (type == "IDAT") {
            idat.append(data);
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    // Bytes per pixel for each 8-bit colour type: grey 1, RGB 3, palette index 1, grey+alpha 2,
    // RGBA 4. Any other type maps to 0 and is refused.
    const int channels = colorType == 0   ? 1
                         : colorType == 2 ? 3
                         : colorType == 3 ? 1
                         : colorType == 4 ? 2
                         : colorType == 6 ? 4
                                          : 0;
    // The product is taken in size_t, so two 32-bit dimensions cannot wrap before the comparison.
    if (channels == 0 || width == 0 || height == 0 ||
        static_cast<std::size_t>(width) * height > kMaxPixels) {
        return std::nullopt;
    }
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    // Each scanline is one filter byte plus stride bytes: 100x10 RGB has stride 300 and expects
    // 3010 bytes.
    auto raw = Inflate(idat, (stride + 1) * height);
    if (!raw) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> pixels(stride * height);
    // The previous unfiltered row, all zeros for the first row as PNG filtering defines.
    std::vector<std::uint8_t> prior(stride, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const std::uint8_t*>(raw->data()) + y * (stride + 1);
        const int filter = line[0];
        auto* out = pixels.data() + y * stride;
        for (std::size_t x = 0; x < stride; ++x) {
            // a, up and c are the left, upper and upper-left bytes of the same channel, taken from
            // output that is already unfiltered; neighbours left of the first pixel count as 0.
            const int a = x >= static_cast<std::size_t>(channels)
                              ? out[x - static_cast<std::size_t>(channels)]
                              : 0;
            const int up = prior[x];
            const int c = x >= static_cast<std::size_t>(channels)
                              ? prior[x - static_cast<std::size_t>(channels)]
                              : 0;
            int v = line[1 + x];
            switch (filter) {
                case 0:
                    break;
                case 1:
                    v += a;
                    break;
                case 2:
                    v += up;
                    break;
                case 3:
                    // Average filter: the integer mean of left and up, summed in int so the sum
                    // cannot overflow a byte.
                    v += (a + up) / 2;
                    break;
                case 4:
                    v += Paeth(a, up, c);
                    break;
                default:
                    // Any filter type above 4 makes the whole image invalid.
                    return std::nullopt;
            }
            // The addition is taken modulo 256, as the filters require.
            out[x] = static_cast<std::uint8_t>(v & 0xFF);
        }
        std::copy(out, out + stride, prior.begin());
    }
    Image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        const auto* p = pixels.data() + i * static_cast<std::size_t>(channels);
        auto* q = image.rgba.data() + i * 4;
        switch (colorType) {
            case 0:
                q[0] = q[1] = q[2] = p[0];
                q[3] = 255;
                break;
            case 2:
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
                q[3] = 255;
                break;
            case 3: {
                const std::size_t index = p[0];
                // An index past the palette rejects the image: a 16-entry PLTE has 48 bytes, and
                // index 16 would need byte 50.
                if (index * 3 + 2 >= palette.size()) {
                    return std::nullopt;
                }
                q[0] = static_cast<std::uint8_t>(palette[index * 3]);
                q[1] = static_cast<std::uint8_t>(palette[index * 3 + 1]);
                q[2] = static_cast<std::uint8_t>(palette[index * 3 + 2]);
                // tRNS may give alphas for only the first entries; the rest stay opaque.
                q[3] = index < alphas.size() ? static_cast<std::uint8_t>(alphas[index]) : 255;
                break;
            }
            case 4:
                q[0] = q[1] = q[2] = p[0];
                q[3] = p[1];
                break;
            default:
                // Colour type 6: RGBA bytes are copied as they are.
                std::copy(p, p + 4, q);
        }
    }
    return image;
}

// Reads only uncompressed 24- or 32-bit BMPs. The pixel offset, width, height, bit count and
// compression are taken at fixed header offsets 10, 18, 22, 28 and 30. A positive height means the
// rows are stored bottom-up and a negative one top-down. Alpha is always 255, so the fourth byte
// of 32-bit pixels is ignored.
std::optional<Image> DecodeBmp(std::string_view b) {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
        return std::nullopt;
    }
    const auto offset = GetLe(b, 10, 4);
    const auto width = static_cast<std::int32_t>(GetLe(b, 18, 4));
    const auto rawHeight = static_cast<std::int32_t>(GetLe(b, 22, 4));
    const auto bits = GetLe(b, 28, 2);
    const auto compression = GetLe(b, 30, 4);
    if (width <= 0 || rawHeight == 0 || (bits != 24 && bits != 32) || compression != 0) {
        return std::nullopt;
    }
    const bool bottomUp = rawHeight > 0;
    // Widened to 64 bits before negating, so the most negative 32-bit height cannot overflow.
    const std::int64_t height = bottomUp ? rawHeight : -static_cast<std::int64_t>(rawHeight);
    if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > kMaxPixels) {
        return std::nullopt;
    }
    const std::size_t bytesPerPixel = bits / 8;
    // Rows are padded to a multiple of 4 bytes: width 5 at 24 bits is 15 bytes, padded to 16.
    const std::size_t stride =
        (static_cast<std::size_t>(width) * bytesPerPixel + 3) & ~std::size_t{3};
    // The whole pixel array must lie inside the input before any row is read.
    if (offset + stride * static_cast<std::size_t>(height) > b.size()) {
        return std::nullopt;
    }
    Image image;
    image.width = width;
    image.height = static_cast<int>(height);
    image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::int64_t y = 0; y < height; ++y) {
        // Bottom-up files store the last image row first, so output row y reads file row
        // height-1-y.
        const auto row = static_cast<std::size_t>(bottomUp ? height - 1 - y : y);
        const auto* line = reinterpret_cast<const std::uint8_t*>(b.data()) + offset + row * stride;
        for (std::int32_t x = 0; x < width; ++x) {
            const auto* p = line + static_cast<std::size_t>(x) * bytesPerPixel;
            auto* q =
                image.rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                     static_cast<std::size_t>(x)) *
                                        4;
            // BMP pixels are stored blue, green, red.
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = 255;
        }
    }
    return image;
}

// Writes a 54-byte header (14-byte file header plus 40-byte info header), then 24-bit pixels
// bottom-up with alpha dropped and each row zero-padded to a 4-byte multiple.
std::string EncodeBmp(const Image& image) {
    const std::size_t stride = (static_cast<std::size_t>(image.width) * 3 + 3) & ~std::size_t{3};
    const std::size_t dataSize = stride * static_cast<std::size_t>(image.height);
    std::string out;
    auto le = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>((v >> static_cast<unsigned>(8 * i)) & 0xFFU);
        }
    };
    out += "BM";
    // File size, which is the header plus the padded pixel data.
    le(static_cast<std::uint32_t>(54 + dataSize), 4);
    le(0, 4);
    // Pixel data starts right after the 54 header bytes; 40 is the info header's size.
    le(54, 4);
    le(40, 4);
    le(static_cast<std::uint32_t>(image.width), 4);
    le(static_cast<std::uint32_t>(image.height), 4);
    // One plane, 24 bits per pixel, no compression, then the pixel data size.
    le(1, 2);
    le(24, 2);
    le(0, 4);
    le(static_cast<std::uint32_t>(dataSize), 4);
    le(2835, 4);
    le(2835, 4);
    le(0, 4);
    le(0, 4);
    for (int y = image.height - 1; y >= 0; --y) {
        std::string line;
        for (int x = 0; x < image.width; ++x) {
            const auto* p = image.rgba.data() +
                            (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                             static_cast<std::size_t>(x)) *
                                4;
            line += static_cast<char>(p[2]);
            line += static_cast<char>(p[1]);
            line += static_cast<char>(p[0]);
        }
        // Zero padding: width 5 gives 15 pixel bytes, resized to a stride of 16.
        line.resize(stride, '\0');
        out += line;
    }
    return out;
}

// Shrinks but never enlarges, because factor is at most 1. Each output pixel averages the source
// box [x0,x1) by [y0,y1), and every box is at least one pixel, so count is never zero. Going from
// 640x480 to maxSide 128 gives factor 0.2 and 128x96, each pixel averaging a 5x5 block. The image
// must have at least one pixel.
Image Scale(const Image& image, int maxSide) {
    const double factor =
        std::min(1.0, static_cast<double>(maxSide) / std::max(image.width, image.height));
    Image out;
    // Truncated, with a floor of 1: a 1000x3 picture at 128 becomes 128x1.
    out.width = std::max(1, static_cast<int>(image.width * factor));
    out.height = std::max(1, static_cast<int>(image.height * factor));
    out.rgba.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    for (int y = 0; y < out.height; ++y) {
        const int y0 = y * image.height / out.height;
        const int y1 = std::max(y0 + 1, (y + 1) * image.height / out.height);
        for (int x = 0; x < out.width; ++x) {
            const int x0 = x * image.width / out.width;
            const int x1 = std::max(x0 + 1, (x + 1) * image.width / out.width);
            std::array<std::uint64_t, 4> sum{};
            for (int sy = y0; sy < y1; ++sy) {
                for (int sx = x0; sx < x1; ++sx) {
                    const auto* p = image.rgba.data() + (static_cast<std::size_t>(sy) *
                                                             static_cast<std::size_t>(image.width) +
                                                         static_cast<std::size_t>(sx)) *
                                                            4;
                    for (std::size_t k = 0; k < 4; ++k) {
                        sum[k] += p[k];
                    }
                }
            }
            const auto count =
                static_cast<std::uint64_t>(y1 - y0) * static_cast<std::uint64_t>(x1 - x0);
            auto* q = out.rgba.data() +
                      (static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) +
                       static_cast<std::size_t>(x)) *
                          4;
            for (std::size_t k = 0; k < 4; ++k) {
                q[k] = static_cast<std::uint8_t>(sum[k] / count);
            }
        }
    }
    return out;
}

// Always returns PNG bytes. Drawing extensions and non-picture extensions get their placeholders
// without the file being read. For picture extensions, files up to 256 MiB are tried as PNG and
// then as BMP, whatever the extension says, and a decoded image is scaled to fit kThumbSide.
// Anything unreadable or undecodable falls back to the picture placeholder.
std::string MakeThumbnail(const std::filesystem::path& file, const std::string& lowerExt) {
    const bool picture = lowerExt == "png" || lowerExt == "bmp" || lowerExt == "jpg" ||
                         lowerExt == "jpeg" || lowerExt == "gif";
    if (lowerExt == "dwg" || lowerExt == "dxf") {
        return DrawingPlaceholder(lowerExt);
    }
    if (!picture) {
        return OtherPlaceholder(lowerExt);
    }
    std::error_code ec;
    // On error file_size sets ec and returns (uintmax_t)-1; either way the file is not read.
    if (std::filesystem::file_size(file, ec) <= std::uintmax_t{256} * 1024 * 1024 && !ec) {
        const std::string bytes = ReadFileBytes(file);
        auto image = DecodePng(bytes);
        if (!image) {
            image = DecodeBmp(bytes);
        }
        if (image) {
            return EncodePng(Scale(*image, kThumbSide));
        }
    }
    return PicturePlaceholder();  // JPEG, GIF and unusual PNGs are not decoded here
}

std::string MakeAvatar(int userId, std::string_view login) {
    // The product of the id and an odd constant spreads nearby ids apart, and three of its bytes
    // each set one channel in the range 80..199.
    const auto hue = static_cast<std::uint32_t>(userId) * 2654435761U;
    const std::array<std::uint8_t, 4> back = {static_cast<std::uint8_t>(80 + (hue >> 24U) % 120),
                                              static_cast<std::uint8_t>(80 + (hue >> 16U) % 120),
                                              static_cast<std::uint8_t>(80 + (hue >> 8U) % 120),
                                              255};
    Canvas c(96, 96, {255, 255, 255, 0});
    for (int y = 0; y < 96; ++y) {
        for (int x = 0; x < 96; ++x) {
            if ((x - 48) * (x - 48) + (y - 48) * (y - 48) <= 46 * 46) {
                c.Pixel(x, y, back);
            }
        }
    }
    // An empty login gives '?'. That character, and any first byte other than a letter or digit,
    // draws no dots because Glyph returns 0 for it. At scale 8 the glyph is 24x40 pixels, so
    // placing it at (36,28) centres it on the disc.
    const char letter = login.empty() ? '?' : login.front();
    c.Text(36, 28, std::string_view(&letter, 1), 8, {255, 255, 255, 255});
    return EncodePng(c.image);
}

// Red follows x and is shifted by seed*40, green follows y, and blue is fixed per seed: seed 1
// gives (70+128)%256 = 198. A white panel with a dark frame then covers the middle half of the
// width and the middle third of the height. width and height must be positive.
Image MakeDemoPicture(int width, int height, int seed) {
    Canvas c(width, height, {0, 0, 0, 255});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            c.Pixel(x, y,
                    {static_cast<std::uint8_t>((x * 255 / width + seed * 40) % 256),
                     static_cast<std::uint8_t>(y * 255 / height),
                     static_cast<std::uint8_t>((seed * 70 + 128) % 256), 255});
        }
    }
    c.Rect(width / 4, height / 3, width / 2, height / 3, {250, 250, 250, 255});
    c.Frame(width / 4, height / 3, width / 2, height / 3, {40, 40, 40, 255});
    return c.image;
}

}  // namespace tolva::cloud
