#pragma once
// The sequential archive byte format of the state files: little-endian integers, one-byte flags and
// texts with a length ladder counted in UTF-16 code units. No header, no magic number.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolva::workspace {

// Appends fields to a byte string. Texts are always written in the wide form.
class ArchiveWriter {
public:
    void WriteInt32(std::int32_t value);
    void WriteInt64(std::int64_t value);
    void WriteFlag(bool value);
    // UTF-8 in, UTF-16 code units on disk.
    void WriteText(std::string_view utf8);
    void WriteWideText(std::u16string_view units);

    [[nodiscard]] const std::string& Bytes() const { return bytes_; }

private:
    void WriteLength(std::uint64_t length);
    std::string bytes_;
};

// Reads fields from bytes it does not own. A read that would pass the end fails, leaves its
// output untouched and makes every later read fail too: a cut-short file never yields a field.
class ArchiveReader {
public:
    explicit ArchiveReader(std::string_view bytes) : bytes_(bytes) {}
    // The reader keeps a view: a temporary string would end before it.
    explicit ArchiveReader(std::string&&) = delete;

    [[nodiscard]] bool ReadInt32(std::int32_t& value);
    [[nodiscard]] bool ReadInt64(std::int64_t& value);
    [[nodiscard]] bool ReadFlag(bool& value);
    // Wide and narrow forms; narrow bytes are taken in the ANSI code page, which is UTF-8 here.
    [[nodiscard]] bool ReadText(std::string& utf8);
    [[nodiscard]] bool ReadWideText(std::u16string& units);

    [[nodiscard]] std::size_t Remaining() const { return failed_ ? 0 : bytes_.size() - pos_; }
    [[nodiscard]] bool Failed() const { return failed_; }

private:
    [[nodiscard]] bool Take(std::size_t count, std::string_view& out);
    [[nodiscard]] bool ReadUnsigned(std::size_t width, std::uint64_t& value);
    [[nodiscard]] bool ReadLength(std::uint64_t& length, bool& wide);

    std::string_view bytes_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace tolva::workspace
