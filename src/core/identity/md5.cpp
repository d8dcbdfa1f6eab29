/*
 * Computes MD5 digests of memory and files, and renders bytes as lower-case hex. Md5Digest buffers
 * input until a 64-byte block is full and feeds whole blocks to ProcessBlocks. On Finalize it
 * appends the padding and the bit length, stores the digest and wipes its working state, so later
 * updates are ignored. The file functions stream a descriptor through one Md5Digest in blocks of
 * up to a mebibyte. They give an empty string whenever the length read differs from the expected
 * size.
 */
#include "identity/md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include <tolva/platform/fd.h>

namespace tolva {

namespace {

using Word = std::uint32_t;

// F and G are bitwise selects written with one operation fewer: F takes y where x is set and z
// elsewhere, and G takes x where z is set and y elsewhere.
constexpr Word F(Word x, Word y, Word z) {
    return z ^ (x & (y ^ z));
}
constexpr Word G(Word x, Word y, Word z) {
    return y ^ (z & (x ^ y));
}
constexpr Word H(Word x, Word y, Word z) {
    return x ^ y ^ z;
}
constexpr Word I(Word x, Word y, Word z) {
    return y ^ (x | ~z);
}

template <Word (*Fn)(Word, Word, Word), int Shift>
inline void Step(Word& a, Word b, Word c, Word d, Word x, Word t) {
    // One round step: it mixes three words through Fn, adds the message word and the constant,
    // rotates left by Shift and adds b.
    a = b + std::rotl(a + Fn(b, c, d) + x + t, Shift);
}

inline Word LoadLittleEndian(const std::uint8_t* p) {
    return static_cast<Word>(p[0]) | (static_cast<Word>(p[1]) << 8) |
           (static_cast<Word>(p[2]) << 16) | (static_cast<Word>(p[3]) << 24);
}

// Runs the compression function over whole 64-byte blocks, straight from the caller's bytes.
void ProcessBlocks(std::array<Word, 4>& state, const std::uint8_t* p, std::size_t blocks) {
    Word a = state[0];
    Word b = state[1];
    Word c = state[2];
    Word d = state[3];
    // Each pass consumes 64 bytes as sixteen little-endian words.
    for (; blocks != 0; --blocks, p += 64) {
        Word x[16];
        // On little-endian hosts the bytes already have the word layout, so one memcpy replaces
        // sixteen loads without misaligned reads.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(x, p, sizeof x);
        } else {
            for (std::size_t i = 0; i < 16; ++i) {
                x[i] = LoadLittleEndian(p + 4 * i);
            }
        }
        // Saved so they can be added back after the 64 steps, which makes each block's result
        // depend on the state before it.
        const Word aa = a;
        const Word bb = b;
        const Word cc = c;
        const Word dd = d;

        Step<F, 7>(a, b, c, d, x[0], 0xd76aa478);
        Step<F, 12>(d, a, b, c, x[1], 0xe8c7b756);
        Step<F, 17>(c, d, a, b, x[2], 0x242070db);
        Step<F, 22>(b, c, d, a, x[3], 0xc1bdceee);
        Step<F, 7>(a, b, c, d, x[4], 0xf57c0faf);
        Step<F, 12>(d, a, b, c, x[5], 0x4787c62a);
        Step<F, 17>(c, d, a, b, x[6], 0xa8304613);
        Step<F, 22>(b, c, d, a, x[7], 0xfd469501);
        Step<F, 7>(a, b, c, d, x[8], 0x698098d8);
        Step<F, 12>(d, a, b, c, x[9], 0x8b44f7af);
        Step<F, 17>(c, d, a, b, x[10], 0xffff5bb1);
        Step<F, 22>(b, c, d, a, x[11], 0x895cd7be);
        Step<F, 7>(a, b, c, d, x[12], 0x6b901122);
        Step<F, 12>(d, a, b, c, x[13], 0xfd987193);
        Step<F, 17>(c, d, a, b, x[14], 0xa679438e);
        Step<F, 22>(b, c, d, a, x[15], 0x49b40821);

        Step<G, 5>(a, b, c, d, x[1], 0xf61e2562);
        Step<G, 9>(d, a, b, c, x[6], 0xc040b340);
        Step<G, 14>(c, d, a, b, x[11], 0x265e5a51);
        Step<G, 20>(b, c, d, a, x[0], 0xe9b6c7aa);
        Step<G, 5>(a, b, c, d, x[5], 0xd62f105d);
        Step<G, 9>(d, a, b, c, x[10], 0x02441453);
        Step<G, 14>(c, d, a, b, x[15], 0xd8a1e681);
        Step<G, 20>(b, c, d, a, x[4], 0xe7d3fbc8);
        Step<G, 5>(a, b, c, d, x[9], 0x21e1cde6);
        Step<G, 9>(d, a, b, c, x[14], 0xc33707d6);
        Step<G, 14>(c, d, a, b, x[3], 0xf4d50d87);
        Step<G, 20>(b, c, d, a, x[8], 0x455a14ed);
        Step<G, 5>(a, b, c, d, x[13], 0xa9e3e905);
        Step<G, 9>(d, a, b, c, x[2], 0xfcefa3f8);
        Step<G, 14>(c, d, a, b, x[7], 0x676f02d9);
        Step<G, 20>(b, c, d, a, x[12], 0x8d2a4c8a);

        Step<H, 4>(a, b, c, d, x[5], 0xfffa3942);
        Step<H, 11>(d, a, b, c, x[8], 0x8771f681);
        Step<H, 16>(c, d, a, b, x[11], 0x6d9d6122);
        Step<H, 23>(b, c, d, a, x[14], 0xfde5380c);
        Step<H, 4>(a, b, c, d, x[1], 0xa4beea44);
        Step<H, 11>(d, a, b, c, x[4], 0x4bdecfa9);
        Step<H, 16>(c, d, a, b, x[7], 0xf6bb4b60);
        Step<H, 23>(b, c, d, a, x[10], 0xbebfbc70);
        Step<H, 4>(a, b, c, d, x[13], 0x289b7ec6);
        Step<H, 11>(d, a, b, c, x[0], 0xeaa127fa);
        Step<H, 16>(c, d, a, b, x[3], 0xd4ef3085);
        Step<H, 23>(b, c, d, a, x[6], 0x04881d05);
        Step<H, 4>(a, b, c, d, x[9], 0xd9d4d039);
        Step<H, 11>(d, a, b, c, x[12], 0xe6db99e5);
        Step<H, 16>(c, d, a, b, x[15], 0x1fa27cf8);
        Step<H, 23>(b, c, d, a, x[2], 0xc4ac5665);

        Step<I, 6>(a, b, c, d, x[0], 0xf4292244);
        Step<I, 10>(d, a, b, c, x[7], 0x432aff97);
        Step<I, 15>(c, d, a, b, x[14], 0xab9423a7);
        Step<I, 21>(b, c, d, a, x[5], 0xfc93a039);
        Step<I, 6>(a, b, c, d, x[12], 0x655b59c3);
        Step<I, 10>(d, a, b, c, x[3], 0x8f0ccc92);
        Step<I, 15>(c, d, a, b, x[10], 0xffeff47d);
        Step<I, 21>(b, c, d, a, x[1], 0x85845dd1);
        Step<I, 6>(a, b, c, d, x[8], 0x6fa87e4f);
        Step<I, 10>(d, a, b, c, x[15], 0xfe2ce6e0);
        Step<I, 15>(c, d, a, b, x[6], 0xa3014314);
        Step<I, 21>(b, c, d, a, x[13], 0x4e0811a1);
        Step<I, 6>(a, b, c, d, x[4], 0xf7537e82);
        Step<I, 10>(d, a, b, c, x[11], 0xbd3af235);
        Step<I, 15>(c, d, a, b, x[2], 0x2ad7d2bb);
        Step<I, 21>(b, c, d, a, x[9], 0xeb86d391);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state = {a, b, c, d};
}

// Starting words of every digest; they are set by the default constructor, which the other
// constructors delegate to.
constexpr std::array<Word, 4> kInitialState = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

}  // namespace

Md5Digest::Md5Digest() : state_(kInitialState) {}

Md5Digest::Md5Digest(std::string_view bytes) : Md5Digest(bytes.data(), bytes.size()) {}

Md5Digest::Md5Digest(const void* data, std::size_t size) : Md5Digest() {
    Update(data, size);
    Finalize();
}

void Md5Digest::Update(const void* data, std::size_t size) {
    if (finalized_ || size == 0) {
        return;
    }
    const auto* in = static_cast<const std::uint8_t*>(data);
    // The buffer holds byteCount_ % 64 unprocessed bytes, so this is how many are waiting.
    const std::size_t used = byteCount_ % 64;
    byteCount_ += size;
    if (used != 0) {
        // The partial block is topped up first: with 60 bytes waiting and 10 arriving, 4 complete
        // the block and 6 go on.
        const std::size_t take = std::min(64 - used, size);
        std::memcpy(buffer_.data() + used, in, take);
        in += take;
        size -= take;
        if (used + take < 64) {
            return;
        }
        ProcessBlocks(state_, buffer_.data(), 1);
    }
    // Whole blocks go straight from the caller's memory without passing through the buffer.
    const std::size_t blocks = size / 64;
    if (blocks != 0) {
        ProcessBlocks(state_, in, blocks);
        in += blocks * 64;
        size -= blocks * 64;
    }
    if (size != 0) {
        // The remainder, under 64 bytes, waits for the next call or for Finalize.
        std::memcpy(buffer_.data(), in, size);
    }
}

void Md5Digest::Finalize() {
    if (finalized_) {
        return;
    }
    // Taken before the padding is fed, so the length counts only caller data; it keeps the low 64
    // bits of the bit count.
    const std::uint64_t bits = byteCount_ * 8;
    const std::size_t used = byteCount_ % 64;
    std::array<std::uint8_t, 72> tail{};
    tail[0] = 0x80;
    // Pads to 56 bytes modulo 64, which leaves room for the 8-byte length: used 0 gives 56 + 8,
    // used 55 gives 1 + 8, and used 56 gives 64 + 8 = 72, which fills two blocks and the whole
    // tail.
    const std::size_t padding = used < 56 ? 56 - used : 120 - used;
    for (int i = 0; i < 8; ++i) {
        tail[padding + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    // Runs while finalized_ is still false, so Update accepts the tail.
    Update(tail.data(), padding + 8);
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            digest_[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
        }
    }
    // Only the digest survives, and finalized_ makes later Update and Finalize calls return at
    // once.
    state_ = {};
    buffer_ = {};
    byteCount_ = 0;
    finalized_ = true;
}

std::string Md5Digest::Hex() const {
    return finalized_ ? HexEncode(digest_.data(), digest_.size()) : std::string();
}

std::string Md5Hex(std::string_view text) {
    return Md5Digest(text).Hex();
}

std::string Md5HexOfOpenFile(int fd, std::uint64_t size) {
    // Large enough to keep reads of big files cheap; a small file takes a block of its own size.
    constexpr std::uint64_t kBlockSize = std::uint64_t{1} << 20;
    if (size > kBlockSize) {
        // Applied only to files larger than one block; the hint's result is ignored, and length 0
        // covers the whole file.
        static_cast<void>(::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL));
    }
    // A 100-byte file reads through a 100-byte block, and an empty file still gets a one-byte
    // block.
    const auto blockSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kBlockSize));
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(blockSize);
    Md5Digest digest;
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, block.get(), blockSize);
        if (got < 0) {
            // A read interrupted by a signal is retried, and any other failure gives an empty
            // result.
            if (errno == EINTR) {
                continue;
            }
            return {};
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::uint64_t>(got);
        if (total > size) {
            return {};  // grew while being read
        }
        digest.Update(block.get(), static_cast<std::size_t>(got));
    }
    // A file that shrank ends short of size and fails here, just as one that grew failed inside
    // the loop.
    if (total != size) {
        return {};
    }
    digest.Finalize();
    return digest.Hex();
}

std::string Md5HexOfFile(const std::filesystem::path& file) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it does nothing to a regular file.
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        return {};
    }
    struct stat info {};
    // Only regular files are hashed, and st_size becomes the length the reads must match.
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    return Md5HexOfOpenFile(fd.Get(), static_cast<std::uint64_t>(info.st_size));
}

std::string HexEncode(const void* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string hex(size * 2, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first, so byte 0xa7 gives "a7"; zero bytes give an empty string.
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return hex;
}

}  // namespace tolva
