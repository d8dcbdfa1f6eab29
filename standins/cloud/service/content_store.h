#pragma once
// File contents on disk, stored once per content (by SHA-256) so identical uploads share
// storage. Uploads stream into a temporary file that is committed when complete.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "crypto.h"

namespace tolva::cloud {

struct FileClose {
    void operator()(std::FILE* file) const { (void)std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

class ContentStore {
public:
    explicit ContentStore(const std::filesystem::path& dataDir);
    bool Init(std::string* error);

    // One incoming content: written to a temporary file while its digests are computed.
    // The temporary file is removed unless the content was committed.
    class Writer {
    public:
        Writer(FilePtr file, std::filesystem::path path);
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        bool Write(const char* data, std::size_t size);
        bool Finish();  // closes the file and fixes the digests
        [[nodiscard]] std::uint64_t Size() const { return digest_.Size(); }
        [[nodiscard]] const std::string& Md5() const { return md5_; }
        [[nodiscard]] const std::string& Sha256() const { return sha256_; }

    private:
        friend class ContentStore;
        FilePtr file_;
        std::filesystem::path path_;
        ContentDigest digest_;
        std::string md5_;
        std::string sha256_;
        bool committed_ = false;
    };

    std::unique_ptr<Writer> NewWriter(std::string* error);
    // Moves a finished content into storage (dropping it when the same bytes are stored).
    bool Commit(Writer& writer, std::string* error) const;
    // Stores bytes held in memory (demo data).
    bool Put(std::string_view bytes, std::string& md5, std::string& sha256, std::string* error);
    [[nodiscard]] std::filesystem::path PathOf(const std::string& sha256) const;
    void Remove(const std::string& sha256);
    [[nodiscard]] const std::filesystem::path& ThumbDir() const { return thumbs_; }

private:
    std::filesystem::path root_;
    std::filesystem::path tmp_;
    std::filesystem::path thumbs_;
};

}  // namespace tolva::cloud
