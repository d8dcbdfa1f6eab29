/*
 * Serializes values into a byte string and reads them back: integers little-endian at fixed
 * widths, flags as one byte, and text as UTF-16 units behind a length ladder. Writers append to
 * bytes_. A reader consumes bytes_ from pos_, and once any read fails it keeps failed_ set so
 * every later read fails too. Text is always written wide, while the reader also accepts a narrow
 * length, whose bytes it takes as UTF-8.
 */
#include "workspace/archive.h"

#include <utility>

#include <tolva/platform/text.h>

namespace tolva::workspace {

namespace {

// Emits the low `width` bytes of `value`, lowest first; higher bytes are dropped, so 0x1234 at
// width 1 gives 34.
void AppendLittleEndian(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
    }
}

}  // namespace

void ArchiveWriter::WriteInt32(std::int32_t value) {
    AppendLittleEndian(bytes_, static_cast<std::uint32_t>(value), 4);
}

void ArchiveWriter::WriteInt64(std::int64_t value) {
    AppendLittleEndian(bytes_, static_cast<std::uint64_t>(value), 8);
}

void ArchiveWriter::WriteFlag(bool value) {
    bytes_.push_back(value ? '\x01' : '\x00');
}

void ArchiveWriter::WriteText(std::string_view utf8) {
    WriteWideText(platform::Utf8ToUtf16(utf8));
}

// For "ab" the bytes are FF FE FF 02 61 00 62 00: escape, marker, one-byte length, then each unit
// low byte first.
void ArchiveWriter::WriteWideText(std::u16string_view units) {
    // Wide marker: the escape byte, then the 16-bit value 0xFFFE.
    AppendLittleEndian(bytes_, 0xFF, 1);
    AppendLittleEndian(bytes_, 0xFFFE, 2);
    WriteLength(units.size());
    for (const char16_t unit : units) {
        AppendLittleEndian(bytes_, unit, 2);
    }
}

// A length takes the first width whose escape value it stays below: 300 becomes FF 2C 01. 65534
// cannot use two bytes, where 0xFFFE would read as the wide marker, so it becomes FF FF FF FE FF
// 00 00.
void ArchiveWriter::WriteLength(std::uint64_t length) {
    if (length < 0xFF) {
        AppendLittleEndian(bytes_, length, 1);
        return;
    }
    AppendLittleEndian(bytes_, 0xFF, 1);
    if (length < 0xFFFE) {
        AppendLittleEndian(bytes_, length, 2);
        return;
    }
    AppendLittleEndian(bytes_, 0xFFFF, 2);
    if (length < 0xFFFFFFFFULL) {
        AppendLittleEndian(bytes_, length, 4);
        return;
    }
    AppendLittleEndian(bytes_, 0xFFFFFFFFULL, 4);
    AppendLittleEndian(bytes_, length, 8);
}

// Comparing count with what remains, rather than pos_ + count with the size, cannot overflow for a
// huge count.
bool ArchiveReader::Take(std::size_t count, std::string_view& out) {
    if (failed_ || count > bytes_.size() - pos_) {
        failed_ = true;
        return false;
    }
    out = bytes_.substr(pos_, count);
    pos_ += count;
    return true;
}

bool ArchiveReader::ReadUnsigned(std::size_t width, std::uint64_t& value) {
    std::string_view raw;
    if (!Take(width, raw)) {
        return false;
    }
    std::uint64_t result = 0;
    // Each byte goes through unsigned char so a byte such as 0x80 is not sign-extended before the
    // shift.
    for (std::size_t i = 0; i < width; ++i) {
        result |= static_cast<std::uint64_t>(static_cast<unsigned char>(raw[i])) << (8 * i);
    }
    value = result;
    return true;
}

bool ArchiveReader::ReadInt32(std::int32_t& value) {
    std::uint64_t raw = 0;
    if (!ReadUnsigned(4, raw)) {
        return false;
    }
    // Through uint32_t so the bits are taken as two's complement: FF FF FF FF reads as -1.
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    return true;
}

bool ArchiveReader::ReadInt64(std::int64_t& value) {
    std::uint64_t raw = 0;
    if (!ReadUnsigned(8, raw)) {
        return false;
    }
    value = static_cast<std::int64_t>(raw);
    return true;
}

bool ArchiveReader::ReadFlag(bool& value) {
    std::uint64_t raw = 0;
    if (!ReadUnsigned(1, raw)) {
        return false;
    }
    value = raw != 0;
    return true;
}

bool ArchiveReader::ReadLength(std::uint64_t& length, bool& wide) {
    wide = false;
    std::uint64_t value = 0;
    if (!ReadUnsigned(1, value)) {
        return false;
    }
    if (value < 0xFF) {
        length = value;
        return true;
    }
    if (!ReadUnsigned(2, value)) {
        return false;
    }
    if (value == 0xFFFE) {
        // The wide marker; the ladder starts again and a second marker is just a length.
        wide = true;
        if (!ReadUnsigned(1, value)) {
            return false;
        }
        if (value < 0xFF) {
            length = value;
            return true;
        }
        if (!ReadUnsigned(2, value)) {
            return false;
        }
    }
    // After the two-byte step anything below 0xFFFF is the length; 0xFFFF escapes to four bytes,
    // and 0xFFFFFFFF there escapes to eight.
    if (value < 0xFFFF) {
        length = value;
        return true;
    }
    if (!ReadUnsigned(4, value)) {
        return false;
    }
    if (value < 0xFFFFFFFFULL) {
        length = value;
        return true;
    }
    return ReadUnsigned(8, length);
}

bool ArchiveReader::ReadWideText(std::u16string& units) {
    std::uint64_t length = 0;
    bool wide = false;
    if (!ReadLength(length, wide)) {
        return false;
    }
    const std::size_t unitSize = wide ? 2 : 1;
    // Checked before any allocation: a hostile length never exceeds what the file holds.
    if (length > Remaining() / unitSize) {
        failed_ = true;
        return false;
    }
    std::string_view raw;
    if (!Take(static_cast<std::size_t>(length) * unitSize, raw)) {
        return false;
    }
    // A narrow length counts bytes, decoded as UTF-8, so the units produced may be fewer than
    // `length`.
    if (!wide) {
        units = platform::Utf8ToUtf16(raw);
        return true;
    }
    // Each unit is two bytes, low byte first, as WriteWideText writes them.
    std::u16string result(static_cast<std::size_t>(length), u'\0');
    for (std::size_t i = 0; i < result.size(); ++i) {
        const auto low = static_cast<unsigned char>(raw[2 * i]);
        const auto high = static_cast<unsigned char>(raw[2 * i + 1]);
        result[i] = static_cast<char16_t>(low | (high << 8));
    }
    units = std::move(result);
    return true;
}

bool ArchiveReader::ReadText(std::string& utf8) {
    std::u16string units;
    if (!ReadWideText(units)) {
        return false;
    }
    utf8 = platform::Utf16ToUtf8(units);
    return true;
}

}  // namespace tolva::workspace
