/*
 * Reads a single-part ZIP update package through one descriptor, with pread only, so no shared
 * file position matters. `Load` finds the end record in the file's tail and parses the central
 * directory into `EntryRecord`s, with names converted to UTF-8 and "\" separators, sorted by disk
 * and local offset, and no two at one position. `ReadEntry` re-reads the entry's local header
 * through `LocateEntry` and `DataOffset`, checks that it can be read, and has `StreamEntry` feed
 * 64 KiB pieces to an `EntryInflater`, which inflates them, caps them at the recorded size, sums
 * the CRC-32 and passes them to the sink. `fd_`, `fileSize_`, `directoryOffset_` and `entries_`
 * are set together only by a successful `Load` and cleared by `Close`. `Extract` wraps one entry
 * in a `StagedInstall`, checks that replaced targets are not in use, then commits.
 */
#include "package/package_reader.h"

#include "package/staged_install.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <tuple>

#include <tolva/platform/file_use.h>
#include <tolva/platform/text.h>

namespace tolva::package {

namespace fs = std::filesystem;

namespace {

// ZIP record signatures as `U32` reads them, little-endian from the record's first four bytes.
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
// Fixed parts of the end, central and local records; the variable name, extra field and comment
// follow each of them.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralRecordSize = 46;
constexpr std::size_t kLocalRecordSize = 30;
// The end record's comment length is 16 bits, so the record lies within the last 22 + 65535 bytes.
constexpr std::size_t kLongestComment = 65535;
// One piece size serves both the reads from the package and the inflate output buffer, which
// bounds every call to the sink.
constexpr std::size_t kPiece = 65536;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
// With a data descriptor, the local header's CRC and sizes may be left zero, because the real
// values follow the data.
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

// Host codes, taken from the high byte of versionMadeBy; they decide how `externalAttributes` is
// read.
constexpr int kHostMsDos = 0;
constexpr int kHostUnix = 3;
constexpr int kHostOs2 = 6;
constexpr int kHostMacintosh = 7;
constexpr int kHostNtfs = 10;

// The MS-DOS directory bit in the low byte of the external attributes.
constexpr std::uint32_t kAttrDirectory = 0x10;

// Returns false in every case, so callers can write `return Fail(...)`; a null `failure` only
// drops the details.
bool Fail(Failure* failure, int reason, std::string message) {
    if (failure != nullptr) {
        failure->reason = reason;
        failure->message = std::move(message);
    }
    return false;
}

// Little-endian: bytes 0x50 0x4B give 0x4B50.
std::uint16_t U16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t U32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly `size` bytes at `offset`; false on a short read.
bool ReadAt(int fd, std::uint64_t offset, std::size_t size, unsigned char* out) {
    // pread does not move the descriptor's file position; the loop handles partial reads, retries
    // EINTR, and treats 0 (end of file) as a short read.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// A name in the legacy code page as UTF-8; bytes it cannot decode become U+FFFD.
std::string FromLegacy(const std::string& bytes) {
    // When the conversion is not available, the raw bytes are returned unconverted.
    iconv_t cd = ::iconv_open("UTF-8", kLegacyCodePage);
    if (cd == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
        return bytes;
    }
    std::string out;
    // A mutable copy, because iconv advances a non-const input pointer.
    std::vector<char> in(bytes.begin(), bytes.end());
    char* src = in.data();
    std::size_t left = in.size();
    std::array<char, 256> buffer{};
    while (left > 0) {
        char* dst = buffer.data();
        std::size_t room = buffer.size();
        const std::size_t result = ::iconv(cd, &src, &left, &dst, &room);
        // The converted bytes are kept even when iconv stops; E2BIG only means the 256-byte buffer
        // filled, so the loop runs again.
        out.append(buffer.data(), buffer.size() - room);
        // On an invalid or incomplete sequence, one replacement character stands for one skipped
        // input byte, and conversion resumes after that byte.
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += "\xEF\xBF\xBD";
            ++src;
            --left;
        }
    }
    ::iconv_close(cd);
    return out;
}

// For example, versionMadeBy 0x031E gives host 3 (Unix).
int HostOf(const EntryRecord& entry) {
    return entry.versionMadeBy >> 8;
}

// Whether this reader can read the entry: not encrypted, stored or deflated.
bool CheckReadable(const EntryRecord& entry, Failure* failure) {
    if ((entry.flags & kFlagEncrypted) != 0) {
        return Fail(failure, kEncrypted, "encrypted entry: " + entry.name);
    }
    // Method 0 is stored and 8 is deflated; anything else counts as damage, not as an I/O failure.
    if (entry.method != 0 && entry.method != 8) {
        return Fail(failure, kDamaged, "unsupported method: " + entry.name);
    }
    // Stored data is the content itself, so its two recorded sizes must match.
    if (entry.method == 0 && entry.compressedSize != entry.size) {
        return Fail(failure, kDamaged, "stored entry with two sizes: " + entry.name);
    }
    return true;
}

// Turns an entry's data, piece by piece as read from the package, into its content for the
// sink: inflated when deflated, held to the recorded size and summed for the CRC-32.
class EntryInflater {
public:
    // A stored entry has no deflate stream to end, so `streamEnded_` starts true and `Finish`
    // checks only its size and CRC.
    EntryInflater(const EntryRecord& entry, const PackageReader::Sink& sink)
        : entry_(entry), sink_(sink), deflated_(entry.method == 8), streamEnded_(!deflated_) {}
    ~EntryInflater() {
        if (started_) {
            inflateEnd(&stream_);
        }
    }
    EntryInflater(const EntryInflater&) = delete;
    EntryInflater& operator=(const EntryInflater&) = delete;

    [[nodiscard]] bool Start(Failure* failure) {
        if (!deflated_) {
            return true;
        }
        // Negative window bits select raw deflate with no zlib header, which is how ZIP stores
        // deflated data.
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
            return Fail(failure, kFileError, "inflate not started");
        }
        started_ = true;
        // The output buffer is allocated only for deflated entries.
        out_.resize(kPiece);
        return true;
    }

    // `data` is not const because zlib's next_in takes a non-const pointer.
    [[nodiscard]] bool Feed(unsigned char* data, std::size_t size, Failure* failure) {
        if (!deflated_) {
            if (const int stop = Deliver(data, size); stop != 0) {
                return Fail(failure, stop, "entry not written: " + entry_.name);
            }
            return true;
        }
        return Inflate(data, size, failure);
    }

    // The whole entry went through: its size and CRC-32 must be the recorded ones.
    [[nodiscard]] bool Finish(Failure* failure) const {
        // A deflated entry must have reached Z_STREAM_END, and the output must be exactly the
        // recorded size; any excess was already refused by `Deliver`.
        if (!streamEnded_ || produced_ != entry_.size) {
            return Fail(failure, kDamaged, "entry shorter than recorded: " + entry_.name);
        }
        if (crc_ != entry_.crc) {
            return Fail(failure, kBadChecksum, "CRC-32 differs: " + entry_.name);
        }
        return true;
    }

private:
    // Whatever follows the end of the deflate stream is ignored: the recorded sizes decide.
    bool Inflate(unsigned char* data, std::size_t size, Failure* failure) {
        stream_.next_in = data;
        stream_.avail_in = static_cast<uInt>(size);
        // Runs until the piece is consumed or the stream ends; input left after the end is
        // dropped.
        while (stream_.avail_in > 0 && !streamEnded_) {
            stream_.next_out = out_.data();
            stream_.avail_out = static_cast<uInt>(out_.size());
            const int status = inflate(&stream_, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) {
                return Fail(failure, kDamaged, "damaged deflate data: " + entry_.name);
            }
            const std::size_t made = out_.size() - stream_.avail_out;
            if (made > 0) {
                if (const int stop = Deliver(out_.data(), made); stop != 0) {
                    return Fail(failure, stop,
                                stop == kDamaged ? "entry longer than recorded: " + entry_.name
                                                 : "entry not written: " + entry_.name);
                }
            }
            streamEnded_ = status == Z_STREAM_END;
            // inflate returned Z_OK with input and output room both left and produced nothing, so
            // another pass would repeat the same call without end.
            if (made == 0 && status == Z_OK && stream_.avail_in > 0 && stream_.avail_out > 0) {
                return Fail(failure, kDamaged, "deflate data makes no progress: " + entry_.name);
            }
        }
        return true;
    }

    // The reason to stop, or 0.
    int Deliver(const unsigned char* data, std::size_t size) {
        // Counting before the CRC and the sink keeps overflow from the sink: with size 100, 90
        // already produced and a 20-byte piece, 110 > 100 stops with kDamaged, and none of those
        // 20 bytes are delivered.
        produced_ += size;
        if (produced_ > entry_.size) {
            return kDamaged;
        }
        crc_ = crc32(crc_, data, static_cast<uInt>(size));
        return sink_(data, size) ? 0 : kFileError;
    }

    // References: the inflater must not outlive the record and sink it was built from.
    const EntryRecord& entry_;
    const PackageReader::Sink& sink_;
    const bool deflated_;
    bool streamEnded_;
    bool started_ = false;
    z_stream stream_{};
    std::vector<unsigned char> out_;
    std::uint64_t produced_ = 0;
    // The CRC-32 initial value, as zlib defines it.
    uLong crc_ = crc32(0L, Z_NULL, 0);
};

// Reads the entry's data from the package in pieces into `inflater`.
bool StreamEntry(int fd, const EntryRecord& entry, std::uint64_t dataOffset,
                 EntryInflater& inflater, Failure* failure) {
    // Reads compressedSize bytes from the data offset; 150000 bytes arrive as 65536, 65536 and
    // 18928.
    std::vector<unsigned char> in(kPiece);
    std::uint64_t readOffset = dataOffset;
    std::uint64_t remaining = entry.compressedSize;
    while (remaining > 0) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kPiece));
        if (!ReadAt(fd, readOffset, piece, in.data())) {
            return Fail(failure, kDamaged, "short read of the entry: " + entry.name);
        }
        readOffset += piece;
        remaining -= piece;
        // The inflater has already filled `failure` with its own reason.
        if (!inflater.Feed(in.data(), piece, failure)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool EntryRecord::IsDirectory() const {
    // A trailing separator marks a folder whatever the host attributes say.
    if (!name.empty() && (name.back() == '\\' || name.back() == '/')) {
        return true;
    }
    switch (HostOf(*this)) {
        case kHostMsDos:
        case kHostOs2:
        case kHostNtfs:
        case kHostMacintosh:
            return (externalAttributes & kAttrDirectory) != 0;
        case kHostUnix:
            // Unix hosts keep st_mode in the high 16 bits: 0x41ED0000 gives 040755, a directory.
            return S_ISDIR(externalAttributes >> 16);
        default:
            return false;
    }
}

bool EntryRecord::IsSymbolicLink() const {
    return HostOf(*this) == kHostUnix && S_ISLNK(externalAttributes >> 16);
}

std::uint32_t EntryRecord::UnixMode() const {
    // The low 12 mode bits, covering permissions and the setuid, setgid and sticky bits:
    // 0x81A40000 gives 0644.
    return HostOf(*this) == kHostUnix ? (externalAttributes >> 16) & 07777 : 0;
}

bool PackageReader::Open(const fs::path& package, Failure* failure) {
    platform::UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        // A failed open also drops any package opened earlier.
        Close();
        return Fail(failure, kFileError,
                    "package not opened: " + package.string() + ": " + std::strerror(errno));
    }
    return Load(std::move(fd), package.string(), failure);
}

bool PackageReader::Open(int fd, Failure* failure) {
    // A duplicate lets the caller keep and close its own descriptor; because reads go through
    // pread, the shared file position is never used.
    platform::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.Valid()) {
        Close();
        return Fail(failure, kFileError,
                    std::string("package not opened: ") + std::strerror(errno));
    }
    return Load(std::move(own), "the package", failure);
}

bool PackageReader::Load(platform::UniqueFd fd, const std::string& what, Failure* failure) {
    // Close first: the members are assigned only at the end, so a failed load leaves the reader
    // empty, not holding the previous package.
    Close();
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Fail(failure, kFileError, "package is not a file: " + what);
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // The end record: the occurrence of its signature nearest the end of the last 65557 bytes.
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kLongestComment));
    std::vector<unsigned char> tail(tailSize);
    if (!ReadAt(fd.Get(), size - tailSize, tailSize, tail.data())) {
        return Fail(failure, kDamaged, "short read of the package's end");
    }
    std::size_t end = tailSize;
    // Scans backwards from the last position where a whole 22-byte record fits: with a 65557-byte
    // tail, position 65535 is tested first. A tail shorter than 22 bytes is not scanned.
    for (std::size_t at = tailSize >= kEndRecordSize ? tailSize - kEndRecordSize + 1 : 0;
         at-- > 0;) {
        if (U32(&tail[at]) == kEndSignature) {
            end = at;
            break;
        }
    }
    if (end == tailSize) {
        return Fail(failure, kNoEndRecord, "no end-of-central-directory record");
    }
    const unsigned char* record = &tail[end];
    // Total entry count, directory size and directory offset; 16- and 32-bit fields only.
    const std::uint16_t total = U16(record + 10);
    const std::uint32_t directorySize = U32(record + 12);
    const std::uint32_t directoryOffset = U32(record + 16);
    // Summed in 64 bits so that a large offset and size cannot wrap past the check.
    if (static_cast<std::uint64_t>(directoryOffset) + directorySize > size) {
        return Fail(failure, kDamaged, "central directory beyond the end of the package");
    }
    std::vector<unsigned char> directory(directorySize);
    if (!ReadAt(fd.Get(), directoryOffset, directorySize, directory.data())) {
        return Fail(failure, kDamaged, "short read of the central directory");
    }

    std::vector<EntryRecord> entries;
    entries.reserve(total);
    std::size_t at = 0;
    for (std::uint16_t i = 0; i < total; ++i) {
        // Each of the `total` records must fit in the directory and start with its signature.
        if (at + kCentralRecordSize > directory.size() ||
            U32(&directory[at]) != kCentralSignature) {
            return Fail(failure, kDamaged, "central record without its signature");
        }
        const unsigned char* p = &directory[at];
        EntryRecord entry;
        entry.versionMadeBy = U16(p + 4);
        entry.flags = U16(p + 8);
        entry.method = U16(p + 10);
        entry.dosTime = U16(p + 12);
        entry.dosDate = U16(p + 14);
        entry.crc = U32(p + 16);
        entry.compressedSize = U32(p + 20);
        entry.size = U32(p + 24);
        const std::size_t nameLength = U16(p + 28);
        const std::size_t extraLength = U16(p + 30);
        const std::size_t commentLength = U16(p + 32);
        entry.disk = U16(p + 34);
        entry.externalAttributes = U32(p + 38);
        entry.localOffset = U32(p + 42);
        // `next` is summed from 16-bit lengths in size_t, and the check below keeps name, extra
        // field and comment inside the directory.
        const std::size_t next = at + kCentralRecordSize + nameLength + extraLength + commentLength;
        if (next > directory.size()) {
            return Fail(failure, kDamaged, "central record runs past the directory");
        }
        std::string raw(reinterpret_cast<const char*>(p + kCentralRecordSize), nameLength);
        // Names flagged UTF-8 are kept as they are; any other name is decoded from the legacy code
        // page.
        entry.name = (entry.flags & kFlagUtf8) != 0 ? raw : FromLegacy(raw);
        std::replace(entry.name.begin(), entry.name.end(), '/', '\\');
        entries.push_back(std::move(entry));
        at = next;
    }
    // File order, which `CheckLayout` depends on; after the sort any duplicate position sits next
    // to its twin, so one adjacent pass finds it.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::tie(a.disk, a.localOffset) < std::tie(b.disk, b.localOffset);
    });
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].disk == entries[i - 1].disk &&
            entries[i].localOffset == entries[i - 1].localOffset) {
            return Fail(failure, kDamaged, "two entries at the same position");
        }
    }
    // All state is committed together, only once every check has passed.
    fd_ = std::move(fd);
    fileSize_ = size;
    directoryOffset_ = directoryOffset;
    entries_ = std::move(entries);
    return true;
}

std::string PackageReader::EntryName(int index) const {
    const EntryRecord* entry = Entry(index);
    return entry != nullptr ? entry->name : std::string();
}

const EntryRecord* PackageReader::Entry(int index) const {
    if (index < 0 || index >= EntryCount()) {
        return nullptr;
    }
    return &entries_[static_cast<std::size_t>(index)];
}

std::uint64_t PackageReader::TotalSize() const {
    std::uint64_t total = 0;
    for (const EntryRecord& entry : entries_) {
        total += entry.size;
    }
    return total;
}

void PackageReader::Close() {
    fd_.Reset();
    entries_.clear();
    fileSize_ = 0;
    directoryOffset_ = 0;
}

bool PackageReader::DataOffset(EntryRecord& entry, std::uint64_t& offset, Failure* failure) const {
    // Local header fields: flags at 6, method at 8, CRC at 14, sizes at 18 and 22, name and extra
    // lengths at 26 and 28.
    std::array<unsigned char, kLocalRecordSize> local{};
    if (!ReadAt(fd_.Get(), entry.localOffset, local.size(), local.data()) ||
        U32(local.data()) != kLocalSignature) {
        return Fail(failure, kDamaged, "local header without its signature: " + entry.name);
    }
    const std::uint16_t localFlags = U16(&local[6]);
    if (U16(&local[8]) != entry.method) {
        return Fail(failure, kDamaged, "local header disagrees on the method: " + entry.name);
    }
    // The local header's low four flag bits, encryption and the descriptor among them, win over
    // the central record's, so `CheckReadable` sees the local encryption bit.
    if ((localFlags & 0x0F) != (entry.flags & 0x0F)) {
        entry.flags = localFlags;
    }
    // Under a data descriptor the local CRC and sizes may be zero, so they are not compared.
    if ((localFlags & kFlagDescriptor) == 0 &&
        (U32(&local[14]) != entry.crc || U32(&local[18]) != entry.compressedSize ||
         U32(&local[22]) != entry.size)) {
        return Fail(failure, kDamaged, "local header disagrees on the sizes: " + entry.name);
    }
    // The local name and extra lengths may differ from the central ones; only the local ones place
    // the data.
    offset =
        std::uint64_t{entry.localOffset} + kLocalRecordSize + U16(&local[26]) + U16(&local[28]);
    if (offset + entry.compressedSize > fileSize_) {
        return Fail(failure, kDamaged, "entry data beyond the end of the package: " + entry.name);
    }
    return true;
}

bool PackageReader::CheckLayout(Failure* failure) const {
    // Entries are in file order: each one's header and data must end before the next begins.
    std::uint64_t free = 0;
    std::uint16_t disk = 0;
    for (const EntryRecord& record : entries_) {
        // Such folders are skipped, so they take no part in the overlap check.
        if (record.IsDirectory() && record.compressedSize == 0) {
            // Folders have no data, and some writers record them without a local header.
            continue;
        }
        // Only disk 0 is accepted.
        if (record.disk != disk) {
            return Fail(failure, kDamaged,
                        "entry on another part of a split archive: " + record.name);
        }
        // A copy, because `DataOffset` may change its flags.
        EntryRecord entry = record;
        std::uint64_t offset = 0;
        if (!DataOffset(entry, offset, failure)) {
            return false;
        }
        const std::uint64_t end = offset + entry.compressedSize;
        // A local header must start at or after the end of the previous entry's data, and data
        // must end before the central directory begins.
        if (entry.localOffset < free || end > directoryOffset_) {
            return Fail(failure, kDamaged, "entry data overlaps another's: " + entry.name);
        }
        free = end;
    }
    return true;
}

bool PackageReader::ReadEntry(int index, const Sink& sink, Failure* failure) const {
    EntryRecord entry;
    std::uint64_t dataOffset = 0;
    if (!LocateEntry(index, entry, dataOffset, failure) || !CheckReadable(entry, failure)) {
        return false;
    }
    // The inflater holds references to `entry` and `sink`; both outlive it here.
    EntryInflater inflater(entry, sink);
    // Short-circuit order: nothing is read before inflate has started, and `Finish` runs only
    // after the full stream was fed.
    return inflater.Start(failure) &&
           StreamEntry(fd_.Get(), entry, dataOffset, inflater, failure) && inflater.Finish(failure);
}

bool PackageReader::LocateEntry(int index, EntryRecord& entry, std::uint64_t& dataOffset,
                                Failure* failure) const {
    const EntryRecord* found = Entry(index);
    // The descriptor is invalid after `Close` or a failed load.
    if (found == nullptr || !fd_.Valid()) {
        return Fail(failure, kFileError, "no such entry");
    }
    entry = *found;
    return DataOffset(entry, dataOffset, failure);
}

bool PackageReader::Extract(int index, const fs::path& folder, Failure* failure,
                            InUse inUse) const {
    // If this returns before `Commit`, the install removes its temporaries when it goes.
    StagedInstall install(folder);
    if (!install.Stage(*this, index, failure)) {
        return false;
    }
    for (const auto& staged : install.Files()) {
        // The in-use check runs after staging and before the commit, and only for targets that
        // already exist.
        if (inUse == InUse::Refuse && staged.replacing &&
            platform::IsOpenElsewhere(staged.target)) {
            return Fail(failure, kTargetInUse, "in use: " + staged.target);
        }
    }
    return install.Commit(failure);
}

fs::path PackageReader::TargetPath(const fs::path& folder, const std::string& name) {
    if (name.find('\0') != std::string::npos) {
        return {};
    }
    std::string rest = name;
    std::replace(rest.begin(), rest.end(), '/', '\\');
    for (const char* prefix : {"\\\\?\\unc\\", "\\\\?\\"}) {
        const std::string_view p(prefix);
        if (rest.size() >= p.size() &&
            platform::EqualsIgnoreAsciiCase(std::string_view(rest).substr(0, p.size()), p)) {
            rest.erase(0, p.size());
            break;
        }
    }
    // "C:\tools\a.dll" becomes "\tools\a.dll", and then tools/a.dll below the folder.
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        rest.erase(0, 2);
    }
    fs::path relative;
    std::size_t start = 0;
    // `<=` lets the part after the last separator be read, since find returning npos is clamped to
    // the size.
    while (start <= rest.size()) {
        const std::size_t stop = std::min(rest.find('\\', start), rest.size());
        const std::string part = rest.substr(start, stop - start);
        start = stop + 1;
        // Empty parts from leading or doubled separators, and "." parts, add nothing.
        if (part.empty() || part == ".") {
            continue;
        }
        // Any ".." refuses the whole name, even "a\..\b".
        if (part == "..") {
            return {};
        }
        relative /= part;
    }
    if (relative.empty()) {
        return {};
    }
    return folder / relative;
}

}  // namespace tolva::package
