/*
 * Builds ZIP archives in memory for tests, one local header and body per entry followed by a
 * central directory and an end record, with zlib supplying raw deflate data and CRC-32 values.
 * ZipEntry and ZipOptions let a test bend single fields: method, flags, a forged CRC, a trailing
 * data descriptor, a reordered directory or a directory record pointing at the wrong entry.
 * MakeZip writes every number little-endian through Put16 and Put32. ToGbk turns UTF-8 text into
 * GBK bytes so an entry name can be stored in that encoding.
 */
#pragma once
// Update packages for tests, made byte by byte (the classic ZIP records), with zlib for the
// deflated entries.
#include <iconv.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolva::package::testing {

struct ZipEntry {
    // The defaults give a deflated entry (method 8) with no flags, made on Unix, whose external
    // attributes carry a Unix mode in their high 16 bits.
    ZipEntry(std::string storedName, std::string content, std::uint16_t compression = 8,
             std::uint16_t generalFlags = 0, std::uint16_t versionMadeBy = 0x0314,
             std::uint32_t externalAttributes = 0100644U << 16)
        : name(std::move(storedName)),
          data(std::move(content)),
          method(compression),
          flags(generalFlags),
          madeBy(versionMadeBy),
          attributes(externalAttributes) {}

    // Written exactly as given, so a test can store GBK or other non-UTF-8 bytes, for example from
    // ToGbk.
    std::string name;  // the stored bytes
    std::string data;
    // 8 makes MakeZip deflate the data; any other value stores the data bytes unchanged.
    std::uint16_t method;
    std::uint16_t flags;
    std::uint16_t madeBy;  // 0x03xx: Unix
    std::uint32_t attributes;
    // When set, MakeZip adds flag bit 0x0008, zeroes the CRC and sizes in the local header and
    // writes them after the body in a data descriptor.
    bool descriptor = false;
    // Used in both the local header and the central record, so a reader can be tested against a
    // CRC that does not match the content.
    std::optional<std::uint32_t> crc;  // recorded instead of the real one
};

// Only the low 16 bits of v are written, low byte first.
inline void Put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// The low half goes first, which gives the four bytes in little-endian order.
inline void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A negative window size makes zlib leave out its own header and checksum, leaving the bare
// deflate stream a ZIP entry holds.
inline std::string RawDeflate(const std::string& data) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The buffer is at least deflateBound plus some slack, so the single Z_FINISH call below can
    // finish the whole stream in one go.
    std::string out(deflateBound(&s, data.size()) + 16, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes deflate actually produced.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

struct ZipOptions {
    std::string comment;
    bool reverseDirectory = false;
    // Only the second entry is affected: its central record takes the first entry's offset, so two
    // directory records share one local header.
    bool secondAtFirstOffset = false;  // the second central record points at the first entry
};

// 2026-03-04 05:06:08 in MS-DOS form.
constexpr std::uint16_t kDosDate = ((2026 - 1980) << 9) | (3 << 5) | 4;
// DOS time packs hours into the top five bits, minutes into the next six and seconds, halved, into
// the low five.
constexpr std::uint16_t kDosTime = (5 << 11) | (6 << 5) | 4;

// For each entry the local header, name, body and any descriptor are appended, and the matching
// central record is kept aside until the end. Example: a deflated "a.txt" begins at offset 0, so
// the next entry begins at 30 + 5 + the deflated size.
inline std::string MakeZip(const std::vector<ZipEntry>& entries, const ZipOptions& options = {}) {
    std::string out;
    std::vector<std::string> central;
    std::vector<std::uint32_t> offsets;
    for (const ZipEntry& e : entries) {
        // The CRC is always taken over the uncompressed data, whichever method is used.
        const std::string body = e.method == 8 ? RawDeflate(e.data) : e.data;
        const auto real = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        const std::uint32_t crc = e.crc.value_or(real);
        const std::uint16_t flags = e.flags | (e.descriptor ? 0x0008 : 0);
        // The offset is recorded before the local header is written, so it points at that header's
        // signature.
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        // Local file header signature, then version 20 needed to extract.
        Put32(out, 0x04034B50);
        Put16(out, 20);
        Put16(out, flags);
        Put16(out, e.method);
        Put16(out, kDosTime);
        Put16(out, kDosDate);
        Put32(out, e.descriptor ? 0 : crc);
        Put32(out, e.descriptor ? 0 : static_cast<std::uint32_t>(body.size()));
        Put32(out, e.descriptor ? 0 : static_cast<std::uint32_t>(e.data.size()));
        Put16(out, static_cast<std::uint32_t>(e.name.size()));
        Put16(out, 0);
        out += e.name;
        out += body;
        if (e.descriptor) {
            Put32(out, 0x08074B50);
            Put32(out, crc);
            Put32(out, static_cast<std::uint32_t>(body.size()));
            Put32(out, static_cast<std::uint32_t>(e.data.size()));
        }
        // The central record always carries the CRC and both sizes, even when the local header
        // leaves them as zero for a descriptor.
        std::string c;
        Put32(c, 0x02014B50);
        Put16(c, e.madeBy);
        Put16(c, 20);
        Put16(c, flags);
        Put16(c, e.method);
        Put16(c, kDosTime);
        Put16(c, kDosDate);
        Put32(c, crc);
        Put32(c, static_cast<std::uint32_t>(body.size()));
        Put32(c, static_cast<std::uint32_t>(e.data.size()));
        Put16(c, static_cast<std::uint32_t>(e.name.size()));
        Put16(c, 0);
        Put16(c, 0);
        Put16(c, 0);
        Put16(c, 0);
        Put32(c, e.attributes);
        // While the second entry is handled, offsets holds exactly two values, so only that record
        // can be redirected.
        Put32(c, options.secondAtFirstOffset && offsets.size() == 2 ? offsets[0] : offsets.back());
        c += e.name;
        central.push_back(c);
    }
    // Only the directory order changes; the local entries stay in their written order and keep
    // their offsets.
    if (options.reverseDirectory) {
        std::reverse(central.begin(), central.end());
    }
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    std::string directory;
    for (const auto& c : central) {
        directory += c;
    }
    out += directory;
    // End of central directory record: two zero disk numbers, the entry count twice, the directory
    // size and its offset, then the comment.
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, static_cast<std::uint32_t>(options.comment.size()));
    out += options.comment;
    return out;
}

inline std::string ToGbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::string in = utf8;
    // The output buffer starts at twice the input length; after conversion it is cut down to the
    // bytes iconv wrote, read from the room it left.
    std::string out(utf8.size() * 2, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t left = in.size();
    std::size_t room = out.size();
    // A failed conversion records a test failure but still returns whatever was converted before
    // it.
    EXPECT_NE(iconv(cd, &src, &left, &dst, &room), static_cast<std::size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

}  // namespace tolva::package::testing
