#include "package/package_reader.h"

#include <dirent.h>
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
#include <ctime>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>

#include <tolva/platform/file_use.h>
#include <tolva/platform/text.h>

namespace tolva::package {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralRecordSize = 46;
constexpr std::size_t kLocalRecordSize = 30;
constexpr std::size_t kLongestComment = 65535;
constexpr std::size_t kPiece = 65536;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

constexpr int kHostMsDos = 0;
constexpr int kHostUnix = 3;
constexpr int kHostOs2 = 6;
constexpr int kHostMacintosh = 7;
constexpr int kHostNtfs = 10;

constexpr std::uint32_t kAttrReadOnly = 0x01;
constexpr std::uint32_t kAttrDirectory = 0x10;

bool Fail(Failure* failure, int reason, std::string message) {
    if (failure != nullptr) {
        failure->reason = reason;
        failure->message = std::move(message);
    }
    return false;
}

std::uint16_t U16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t U32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly `size` bytes at `offset`; false on a short read.
bool ReadAt(int fd, std::uint64_t offset, std::size_t size, unsigned char* out) {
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
    iconv_t cd = ::iconv_open("UTF-8", kLegacyCodePage);
    if (cd == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
        return bytes;
    }
    std::string out;
    std::vector<char> in(bytes.begin(), bytes.end());
    char* src = in.data();
    std::size_t left = in.size();
    std::array<char, 256> buffer{};
    while (left > 0) {
        char* dst = buffer.data();
        std::size_t room = buffer.size();
        const std::size_t result = ::iconv(cd, &src, &left, &dst, &room);
        out.append(buffer.data(), buffer.size() - room);
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += "\xEF\xBF\xBD";
            ++src;
            --left;
        }
    }
    ::iconv_close(cd);
    return out;
}

int HostOf(const EntryRecord& entry) {
    return entry.versionMadeBy >> 8;
}

bool EndsInSeparator(const std::string& name) {
    return !name.empty() && (name.back() == '\\' || name.back() == '/');
}

bool IsDirectoryEntry(const EntryRecord& entry) {
    const int host = HostOf(entry);
    const std::uint32_t attributes = entry.externalAttributes;
    switch (host) {
        case kHostMsDos:
        case kHostOs2:
        case kHostNtfs:
        case kHostMacintosh:
            return (attributes & kAttrDirectory) != 0 ||
                   (attributes == 0 && EndsInSeparator(entry.name));
        case kHostUnix:
            return S_ISDIR(attributes >> 16) || (attributes == 0 && EndsInSeparator(entry.name));
        default:
            return EndsInSeparator(entry.name);
    }
}

bool IsSymbolicLinkEntry(const EntryRecord& entry) {
    return HostOf(entry) == kHostUnix && S_ISLNK(entry.externalAttributes >> 16);
}

// Permissions of an extracted file: read-only honoured, the owner's execute bit of Unix-made
// entries kept.
mode_t FileMode(const EntryRecord& entry) {
    const std::uint32_t attributes = entry.externalAttributes;
    if (HostOf(entry) == kHostUnix && (attributes >> 16) != 0) {
        const mode_t unix = static_cast<mode_t>(attributes >> 16);
        const bool writable = (unix & S_IWUSR) != 0;
        const bool executable = (unix & S_IXUSR) != 0;
        return (writable ? 0644 : 0444) | (executable ? 0111 : 0);
    }
    return (attributes & kAttrReadOnly) != 0 ? 0444 : 0644;
}

// The entry's MS-DOS date and time as local time; now when it cannot be converted.
std::time_t DosTime(std::uint16_t date, std::uint16_t time) {
    std::tm tm{};
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    tm.tm_isdst = -1;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59) {
        return std::time(nullptr);
    }
    const std::time_t result = std::mktime(&tm);
    return result == static_cast<std::time_t>(-1) ? std::time(nullptr) : result;
}

// The entry of `folder` named `name` but for ASCII case; the smallest such name when there are
// several, empty when there is none.
std::string FindIgnoringCase(const fs::path& folder, const std::string& name) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) {
        return {};
    }
    std::string best;
    while (const dirent* found = ::readdir(dir.get())) {
        const std::string candidate = found->d_name;
        if (candidate != "." && candidate != ".." &&
            platform::EqualsIgnoreAsciiCase(candidate, name) &&
            (best.empty() || candidate < best)) {
            best = candidate;
        }
    }
    return best;
}

// Packages are made for an installation whose names ignore case: "bin/qarncloud.DLL" replaces
// "Bin/QarnCloud.dll" rather than landing beside it. Each part of `relative` takes the name of an
// existing entry that differs from it only in case; below a part that does not exist, nothing
// does.
fs::path MatchCase(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    fs::path matched;
    bool looking = true;
    for (const fs::path& part : relative) {
        fs::path chosen = part;
        struct stat st {};
        if (looking && ::lstat((at / part).c_str(), &st) != 0) {
            const std::string other = FindIgnoringCase(at, part.string());
            looking = !other.empty();
            if (looking) {
                chosen = other;
            }
        }
        at /= chosen;
        matched /= chosen;
    }
    return matched;
}

// Creates the folders of `relative` below `root` one by one; none may be a symbolic link.
bool MakeFolders(const fs::path& root, const fs::path& relative, Failure* failure) {
    // The destination itself is the caller's: made when missing, as it is.
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        return Fail(failure, kFileError, "folder not created: " + root.string());
    }
    fs::path at = root;
    for (const fs::path& part : relative) {
        at /= part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                return Fail(failure, kDamaged,
                            "a folder of the entry is a symbolic link: " + at.string());
            }
            if (!S_ISDIR(st.st_mode)) {
                return Fail(failure, kFileError, "not a folder: " + at.string());
            }
            continue;
        }
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
            return Fail(failure, kFileError,
                        "folder not created: " + at.string() + ": " + std::strerror(errno));
        }
    }
    return true;
}

class TempFile {
public:
    explicit TempFile(const fs::path& target) {
        std::string pattern =
            (target.parent_path() / ("." + target.filename().string() + ".tolva-XXXXXX")).string();
        fd_.Reset(::mkostemp(pattern.data(), O_CLOEXEC));
        if (fd_.Valid()) {
            path_ = pattern;
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }
    [[nodiscard]] bool Valid() const { return fd_.Valid(); }
    [[nodiscard]] int Fd() const { return fd_.Get(); }
    // Renames it over the target; from then on it is the target.
    [[nodiscard]] bool Install(const fs::path& target) {
        if (!fd_.Close() || ::rename(path_.c_str(), target.c_str()) != 0) {
            return false;
        }
        path_.clear();
        return true;
    }

private:
    platform::UniqueFd fd_;
    fs::path path_;
};

}  // namespace

bool PackageReader::Open(const fs::path& package, Failure* failure) {
    Close();
    platform::UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return Fail(failure, kFileError,
                    "package not opened: " + package.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Fail(failure, kFileError, "package is not a file: " + package.string());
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
    const std::uint16_t total = U16(record + 10);
    const std::uint32_t directorySize = U32(record + 12);
    const std::uint32_t directoryOffset = U32(record + 16);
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
        const std::size_t next = at + kCentralRecordSize + nameLength + extraLength + commentLength;
        if (next > directory.size()) {
            return Fail(failure, kDamaged, "central record runs past the directory");
        }
        std::string raw(reinterpret_cast<const char*>(p + kCentralRecordSize), nameLength);
        entry.name = (entry.flags & kFlagUtf8) != 0 ? raw : FromLegacy(raw);
        std::replace(entry.name.begin(), entry.name.end(), '/', '\\');
        entries.push_back(std::move(entry));
        at = next;
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::tie(a.disk, a.localOffset) < std::tie(b.disk, b.localOffset);
    });
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].disk == entries[i - 1].disk &&
            entries[i].localOffset == entries[i - 1].localOffset) {
            return Fail(failure, kDamaged, "two entries at the same position");
        }
    }
    fd_ = std::move(fd);
    fileSize_ = size;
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

void PackageReader::Close() {
    fd_.Reset();
    entries_.clear();
    fileSize_ = 0;
}

fs::path PackageReader::TargetPath(const fs::path& folder, const std::string& name) {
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
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        rest.erase(0, 2);
    }
    fs::path relative;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t stop = std::min(rest.find('\\', start), rest.size());
        const std::string part = rest.substr(start, stop - start);
        start = stop + 1;
        if (part.empty() || part == ".") {
            continue;
        }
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

bool PackageReader::Extract(int index, const fs::path& folder, Failure* failure, InUse inUse) {
    const EntryRecord* found = Entry(index);
    if (found == nullptr || !fd_.Valid()) {
        return Fail(failure, kFileError, "no such entry");
    }
    EntryRecord entry = *found;
    const fs::path named = TargetPath(folder, entry.name);
    if (named.empty()) {
        return Fail(failure, kDamaged, "entry name leaves the destination: " + entry.name);
    }
    const fs::path relative = MatchCase(folder, named.lexically_relative(folder));
    const fs::path target = folder / relative;
    if (IsDirectoryEntry(entry)) {
        return MakeFolders(folder, relative, failure);
    }
    // Never made: a link could point anywhere.
    if (IsSymbolicLinkEntry(entry)) {
        return true;
    }

    std::array<unsigned char, kLocalRecordSize> local{};
    if (!ReadAt(fd_.Get(), entry.localOffset, local.size(), local.data()) ||
        U32(local.data()) != kLocalSignature) {
        return Fail(failure, kDamaged, "local header without its signature: " + entry.name);
    }
    const std::uint16_t localFlags = U16(&local[6]);
    if (U16(&local[8]) != entry.method) {
        return Fail(failure, kDamaged, "local header disagrees on the method: " + entry.name);
    }
    if ((localFlags & 0x0F) != (entry.flags & 0x0F)) {
        entry.flags = localFlags;
    }
    if ((localFlags & kFlagDescriptor) == 0 &&
        (U32(&local[14]) != entry.crc || U32(&local[18]) != entry.compressedSize ||
         U32(&local[22]) != entry.size)) {
        return Fail(failure, kDamaged, "local header disagrees on the sizes: " + entry.name);
    }
    if ((entry.flags & kFlagEncrypted) != 0) {
        return Fail(failure, kEncrypted, "encrypted entry: " + entry.name);
    }
    if (entry.method != 0 && entry.method != 8) {
        return Fail(failure, kDamaged, "unsupported method: " + entry.name);
    }
    if (entry.method == 0 && entry.compressedSize != entry.size) {
        return Fail(failure, kDamaged, "stored entry with two sizes: " + entry.name);
    }
    const std::uint64_t dataOffset =
        std::uint64_t{entry.localOffset} + kLocalRecordSize + U16(&local[26]) + U16(&local[28]);
    if (dataOffset + entry.compressedSize > fileSize_) {
        return Fail(failure, kDamaged, "entry data beyond the end of the package: " + entry.name);
    }

    if (!MakeFolders(folder, relative.parent_path(), failure)) {
        return false;
    }
    struct stat st {};
    // Only an old file needs its replacement on disk before the rename; new files are made
    // durable together by whoever deletes the package (one sync instead of one per file).
    const bool replacing = ::lstat(target.c_str(), &st) == 0;
    if (inUse == InUse::Refuse && replacing && S_ISREG(st.st_mode) &&
        platform::IsOpenElsewhere(target)) {
        return Fail(failure, kTargetInUse, "in use: " + target.string());
    }
    TempFile temp(target);
    if (!temp.Valid()) {
        return Fail(failure, kFileError,
                    "file not created next to " + target.string() + ": " + std::strerror(errno));
    }

    z_stream stream{};
    const bool deflated = entry.method == 8;
    if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return Fail(failure, kFileError, "inflate not started");
    }
    struct InflateEnd {
        z_stream* stream;
        bool active;
        ~InflateEnd() {
            if (active) {
                inflateEnd(stream);
            }
        }
    } inflateEnd{&stream, deflated};

    std::vector<unsigned char> in(kPiece);
    std::vector<unsigned char> out(kPiece);
    std::uint64_t readOffset = dataOffset;
    std::uint64_t remaining = entry.compressedSize;
    std::uint64_t produced = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    bool streamEnded = !deflated;
    const auto write = [&](const unsigned char* data, std::size_t size) {
        produced += size;
        if (produced > entry.size) {
            return false;
        }
        crc = crc32(crc, data, static_cast<uInt>(size));
        return platform::WriteAll(temp.Fd(),
                                  std::string_view(reinterpret_cast<const char*>(data), size));
    };
    while (remaining > 0) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kPiece));
        if (!ReadAt(fd_.Get(), readOffset, piece, in.data())) {
            return Fail(failure, kDamaged, "short read of the entry: " + entry.name);
        }
        readOffset += piece;
        remaining -= piece;
        if (!deflated) {
            if (!write(in.data(), piece)) {
                return Fail(failure, kFileError, "not written: " + target.string());
            }
            continue;
        }
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(piece);
        while (stream.avail_in > 0 && !streamEnded) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) {
                return Fail(failure, kDamaged, "damaged deflate data: " + entry.name);
            }
            const std::size_t made = out.size() - stream.avail_out;
            if (made > 0 && !write(out.data(), made)) {
                return Fail(failure, produced > entry.size ? kDamaged : kFileError,
                            "entry longer than recorded or not written: " + entry.name);
            }
            streamEnded = status == Z_STREAM_END;
            if (made == 0 && status == Z_OK && stream.avail_in > 0 && stream.avail_out > 0) {
                return Fail(failure, kDamaged, "deflate data makes no progress: " + entry.name);
            }
        }
    }
    // A short entry would be a half-written file: it is damage, and the target stays as it was.
    if (!streamEnded || produced != entry.size) {
        return Fail(failure, kDamaged, "entry shorter than recorded: " + entry.name);
    }
    if (crc != entry.crc) {
        return Fail(failure, kBadChecksum, "CRC-32 differs: " + entry.name);
    }
    const std::time_t modified = DosTime(entry.dosDate, entry.dosTime);
    const timespec times[2] = {{0, UTIME_NOW}, {modified, 0}};
    if (!replacing) {
        // Starts writing it out now, while the next entries are inflated, so the sync before
        // the package goes finds little left to do.
        (void)::sync_file_range(temp.Fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (::fchmod(temp.Fd(), FileMode(entry)) != 0 || ::futimens(temp.Fd(), times) != 0 ||
        (replacing && ::fsync(temp.Fd()) != 0)) {
        return Fail(failure, kFileError, "not finished: " + target.string());
    }
    if (!temp.Install(target)) {
        return Fail(failure, kFileError,
                    "not put in place: " + target.string() + ": " + std::strerror(errno));
    }
    return true;
}

}  // namespace tolva::package
