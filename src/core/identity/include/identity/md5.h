#pragma once
// MD5 (RFC 1321) and the hexadecimal forms the client sends: signatures, file digests and the
// per-user folder name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolva {

class Md5Digest {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Md5Digest();
    // Digest of the bytes, finalised.
    explicit Md5Digest(std::string_view bytes);
    Md5Digest(const void* data, std::size_t size);

    // Ignored once finalised.
    void Update(const void* data, std::size_t size);
    // A second call does nothing.
    void Finalize();

    [[nodiscard]] bool IsFinalized() const { return finalized_; }
    // 32 lower-case digits; empty before Finalize.
    [[nodiscard]] std::string Hex() const;
    // All zero before Finalize.
    [[nodiscard]] const Bytes& Digest() const { return digest_; }

private:
    std::array<std::uint32_t, 4> state_{};
    std::uint64_t byteCount_ = 0;
    std::array<std::uint8_t, 64> buffer_{};
    Bytes digest_{};
    bool finalized_ = false;
};

// Digest of the text's bytes (UTF-8).
[[nodiscard]] std::string Md5Hex(std::string_view text);
// Digest of the file's content, read in fixed-size blocks. Empty when the file cannot be opened,
// sized or read, or when its length changes while it is read.
[[nodiscard]] std::string Md5HexOfFile(const std::filesystem::path& file);
// The same for a file already open, read from its current offset to its end; `size` is the length
// the caller took from it. Empty when a read fails or the length read is not `size`.
[[nodiscard]] std::string Md5HexOfOpenFile(int fd, std::uint64_t size);

// Lower-case, two digits per byte, high nibble first.
[[nodiscard]] std::string HexEncode(const void* data, std::size_t size);
[[nodiscard]] inline std::string HexEncode(std::string_view bytes) {
    return HexEncode(bytes.data(), bytes.size());
}

}  // namespace tolva
