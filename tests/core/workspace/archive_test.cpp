// The archive byte format against hand-made bytes.
#include "workspace/archive.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "bytes.h"

namespace tolva::workspace {
namespace {

using testing_support::Bytes;

// Prints each byte as two uppercase hex digits and a space, so a failed comparison shows readable
// bytes: "\x0A\xFF" gives "0A FF ". The cast to unsigned char keeps bytes from 0x80 up from going
// negative before the shift and the mask index kDigits.
std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
        out += ' ';
    }
    return out;
}

// One write case: only the first expectedHead.size() bytes of the output are compared, while
// expectedSize checks the whole length, units included.
struct TextCase {
    const char* label;
    std::u16string text;
    std::string expectedHead;  // marker and length ladder, then the first units
    std::size_t expectedSize;
};

TEST(ArchiveText, WideFormAndLengthLadder) {
    // After the FF FE FF marker, the count of UTF-16 units is one byte up to 254. Up to 0xFFFD it
    // is 0xFF and then two little-endian bytes. Beyond that it is FF FF FF and then four bytes. So
    // 300 = 0x012C is FF 2C 01, and 255 units take 3 + 3 + 510 = 516 bytes. A character outside
    // the BMP counts as two units.
    const TextCase cases[] = {
        {"empty", u"", Bytes({0xFF, 0xFE, 0xFF, 0x00}), 4},
        {"ascii", u"ab", Bytes({0xFF, 0xFE, 0xFF, 0x02, 'a', 0, 'b', 0}), 8},
        {"cjk", u"\u4E2D", Bytes({0xFF, 0xFE, 0xFF, 0x01, 0x2D, 0x4E}), 6},
        {"surrogate pair counts two", u"\U0001F600",
         Bytes({0xFF, 0xFE, 0xFF, 0x02, 0x3D, 0xD8, 0x00, 0xDE}), 8},
        {"254 one byte", std::u16string(254, u'x'), Bytes({0xFF, 0xFE, 0xFF, 0xFE, 'x', 0}),
         4 + 508},
        {"255 two bytes", std::u16string(255, u'x'), Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00}),
         6 + 510},
        {"300", std::u16string(300, u'x'), Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0x2C, 0x01, 'x', 0}),
         6 + 600},
        {"0xFFFD last two-byte", std::u16string(0xFFFD, u'y'),
         Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF}), 6 + 2 * 0xFFFD},
        {"0xFFFE four bytes", std::u16string(0xFFFE, u'y'),
         Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}), 10 + 2 * 0xFFFE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ArchiveWriter writer;
        writer.WriteWideText(c.text);
        const std::string& out = writer.Bytes();
        // An ASSERT here ends the whole test, not just this case, so a wrong size never reaches
        // the head comparison or the read-back.
        ASSERT_EQ(out.size(), c.expectedSize);
        EXPECT_EQ(Hex(out.substr(0, c.expectedHead.size())), Hex(c.expectedHead));

        ArchiveReader reader(out);
        std::u16string back;
        ASSERT_TRUE(reader.ReadWideText(back));
        EXPECT_EQ(back, c.text);
        // Nothing left over shows the reader took exactly the ladder and the units the writer
        // produced.
        EXPECT_EQ(reader.Remaining(), 0U);
    }
}

struct ReadCase {
    const char* label;
    std::string bytes;
    bool ok;
    std::string expected;  // UTF-8
};

TEST(ArchiveText, ReadsWideAndNarrowFormsAndRefusesShortOrHostileLengths) {
    const std::string narrow300 = Bytes({0xFF, 0x2C, 0x01}) + std::string(300, 'n');
    // Without the FF FE FF marker, the ladder counts bytes that are taken as UTF-8. Each all-ones
    // step widens the length: 0xFF then 2 bytes, FF FF FF then 4, seven FF bytes then 8. So the
    // 64-bit case reads length 1 and then 'q' 0. The hostile cases claim far more than the bytes
    // present and must fail. A lone surrogate unit reads back as U+FFFD.
    const ReadCase cases[] = {
        {"narrow", Bytes({0x03, 'a', 'b', 'c'}), true, "abc"},
        {"narrow empty", Bytes({0x00}), true, ""},
        {"narrow two-byte ladder", narrow300, true, std::string(300, 'n')},
        {"narrow utf-8", Bytes({0x03, 0xE4, 0xB8, 0xAD}), true, "\xE4\xB8\xAD"},
        {"wide with 32-bit ladder",
         Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 'z', 0}), true, "z"},
        {"narrow with 32-bit ladder", Bytes({0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 'o', 'k'}),
         true, "ok"},
        {"wide with 64-bit ladder",
         Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                0x01, 0,    0,    0,    0,    0,    0,    0,    'q',  0}),
         true, "q"},
        {"lone surrogate", Bytes({0xFF, 0xFE, 0xFF, 0x01, 0x00, 0xD8}), true, "\xEF\xBF\xBD"},
        {"nothing", "", false, ""},
        {"marker cut", Bytes({0xFF, 0xFE}), false, ""},
        {"marker without length", Bytes({0xFF, 0xFE, 0xFF}), false, ""},
        {"wide length past end", Bytes({0xFF, 0xFE, 0xFF, 0x02, 'a', 0, 'b'}), false, ""},
        {"narrow length past end", Bytes({0x04, 'a', 'b', 'c'}), false, ""},
        {"hostile 64-bit length", Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a',  0}),
         false, ""},
        {"hostile 32-bit length", Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 'a'}), false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ArchiveReader reader(c.bytes);
        // Seeded so a failed read can be seen to leave the output as it was.
        std::string text = "untouched";
        EXPECT_EQ(reader.ReadText(text), c.ok);
        EXPECT_EQ(text, c.ok ? c.expected : "untouched");
        if (!c.ok) {
            // Once failed, nothing more is read.
            std::int32_t value = 5;
            EXPECT_FALSE(reader.ReadInt32(value));
            // The value staying 5 shows a failed reader writes nothing into this output either.
            EXPECT_EQ(value, 5);
        }
    }
}

TEST(ArchiveText, Utf8RoundTrip) {
    // Each text is followed by an int, so a read that took too many or too few bytes shows up in
    // the tail. 70000 characters go past the two-byte step of the ladder.
    const std::string cases[] = {
        "",
        "plan.dwg",
        "\xE5\x9B\xBE\xE7\xBA\xB8 \xE4\xB8\xAD\xE6\x96\x87.dwg",  // 图纸 中文
        "\xF0\x9F\x98\x80 emoji",
        std::string(70000, 'w'),
    };
    for (const auto& text : cases) {
        ArchiveWriter writer;
        writer.WriteText(text);
        writer.WriteInt32(42);
        ArchiveReader reader(writer.Bytes());
        std::string back;
        std::int32_t tail = 0;
        ASSERT_TRUE(reader.ReadText(back));
        ASSERT_TRUE(reader.ReadInt32(tail));
        EXPECT_EQ(back, text);
        EXPECT_EQ(tail, 42);
    }
}

TEST(ArchiveNumbers, LittleEndianAndFlags) {
    ArchiveWriter writer;
    writer.WriteInt32(-2);
    writer.WriteInt32(0x01020304);
    writer.WriteInt64(-5307215);
    writer.WriteFlag(true);
    writer.WriteFlag(false);
    // -2 is FE FF FF FF in two's complement, and 0x01020304 is stored lowest byte first. -5307215
    // = -0x50FB4F is 0xFFFFFFFFFFAF04B1, stored as B1 04 AF and then five FF bytes. True and false
    // take one byte each.
    EXPECT_EQ(Hex(writer.Bytes()),
              Hex(Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xB1, 0x04, 0xAF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00})));

    // Any non-zero flag byte is true.
    const std::string flags = Bytes({0x02, 0x00, 0xFF});
    ArchiveReader reader(flags);
    bool a = false;
    bool b = true;
    bool c = false;
    ASSERT_TRUE(reader.ReadFlag(a) && reader.ReadFlag(b) && reader.ReadFlag(c));
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    EXPECT_TRUE(c);
    // Three bytes held three flags, so a fourth read runs off the end and fails.
    EXPECT_FALSE(reader.ReadFlag(a));
}

}  // namespace
}  // namespace tolva::workspace
