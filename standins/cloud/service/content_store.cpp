/*
 * Stores file contents on disk under dataDir/content, each at a path named by its SHA-256, with
 * temporary uploads in dataDir/tmp and thumbnails in dataDir/thumbs. NewWriter opens a uniquely
 * named temporary file. Writer::Write appends bytes and feeds the digest, Finish flushes and
 * closes the file and fixes MD5 and SHA-256, and Commit renames the file to PathOf(sha256). The
 * order Write, Finish, Commit is needed, because Commit reads the SHA-256 that only Finish sets.
 * Put runs that chain for bytes held in memory.
 */
#include "content_store.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <unistd.h>

namespace tolva::cloud {

namespace fs = std::filesystem;

ContentStore::ContentStore(const fs::path& dataDir)
    : root_(dataDir / "content"), tmp_(dataDir / "tmp"), thumbs_(dataDir / "thumbs") {}

bool ContentStore::Init(std::string* error) {
    std::error_code ec;
    // The three directories are created in turn, and the first failure stops Init with the failing
    // path in the error.
    for (const auto* dir : {&root_, &tmp_, &thumbs_}) {
        fs::create_directories(*dir, ec);
        if (ec) {
            if (error != nullptr) {
                *error = "cannot create " + dir->string() + ": " + ec.message();
            }
            return false;
        }
    }
    // Temporary files of an earlier run were never committed.
    for (const auto& entry : fs::directory_iterator(tmp_, ec)) {
        fs::remove(entry.path(), ec);
    }
    return true;
}

ContentStore::Writer::Writer(FilePtr file, fs::path path)
    : file_(std::move(file)), path_(std::move(path)) {}

ContentStore::Writer::~Writer() {
    // The file is closed before the temporary file is removed.
    file_.reset();
    if (!committed_) {
        std::error_code ec;
        fs::remove(path_, ec);
    }
}

bool ContentStore::Writer::Write(const char* data, std::size_t size) {
    if (!file_) {
        return false;
    }
    digest_.Update(data, size);
    return std::fwrite(data, 1, size, file_.get()) == size;
}

bool ContentStore::Writer::Finish() {
    if (!file_) {
        return false;
    }
    const bool flushed = std::fflush(file_.get()) == 0;
    // With file_ reset, any later Write or Finish returns false.
    file_.reset();
    digest_.Finish(md5_, sha256_);
    return flushed;
}

std::unique_ptr<ContentStore::Writer> ContentStore::NewWriter(std::string* error) {
    static std::atomic<unsigned> counter{0};
    // The process id, a process-wide counter and random hex together keep names apart between
    // concurrent writers here and other processes sharing the data directory.
    const auto path = tmp_ / ("upload-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter.fetch_add(1)) + "-" + RandomHex(4));
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        if (error != nullptr) {
            *error = std::string("cannot create a temporary file: ") + std::strerror(errno);
        }
        return nullptr;
    }
    return std::make_unique<Writer>(std::move(file), path);
}

fs::path ContentStore::PathOf(const std::string& sha256) const {
    // The first two characters make a subdirectory: a SHA-256 beginning "ab12" is stored at
    // content/ab/ab12….
    return root_ / sha256.substr(0, 2) / sha256;
}

bool ContentStore::Commit(Writer& writer, std::string* error) const {
    const auto target = PathOf(writer.Sha256());
    std::error_code ec;
    if (fs::exists(target, ec)) {
        return true;  // the destructor removes the duplicate
    }
    fs::create_directories(target.parent_path(), ec);
    fs::rename(writer.path_, target, ec);
    if (ec) {
        if (error != nullptr) {
            *error = "cannot store the content: " + ec.message();
        }
        return false;
    }
    // committed_ is set only after the rename succeeds, so a failed Commit still leaves the
    // temporary file to the destructor.
    writer.committed_ = true;
    return true;
}

bool ContentStore::Put(std::string_view bytes, std::string& md5, std::string& sha256,
                       std::string* error) {
    auto writer = NewWriter(error);
    if (!writer || !writer->Write(bytes.data(), bytes.size()) || !writer->Finish()) {
        return false;
    }
    md5 = writer->Md5();
    sha256 = writer->Sha256();
    return Commit(*writer, error);
}

void ContentStore::Remove(const std::string& sha256) {
    std::error_code ec;
    fs::remove(PathOf(sha256), ec);
    for (const auto& entry : fs::directory_iterator(thumbs_, ec)) {
        // Removes every thumbnail whose file name starts with the SHA-256, along with the content
        // itself.
        if (entry.path().filename().string().rfind(sha256, 0) == 0) {
            fs::remove(entry.path(), ec);
        }
    }
}

}  // namespace tolva::cloud
