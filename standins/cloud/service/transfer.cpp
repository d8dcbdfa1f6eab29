// Contents: the streamed upload, the download with ranges, and thumbnails.
#include "transfer.h"

#include <fstream>
#include <memory>
#include <vector>

#include <httplib.h>

#include "png.h"

namespace tolva::cloud {

namespace fs = std::filesystem;

namespace {

// Caps the buffer one content-provider call allocates at 64 KiB, so memory per download stays
// bounded whatever the file or range length. Returning fewer bytes than asked makes cpp-httplib
// call the provider again from the advanced offset.
constexpr std::size_t kBlock = std::size_t{64} * 1024;

// Resolves the "fileId" parameter to stored content, or writes the error reply itself and returns
// nullopt, so callers only need to return. An id whose owner account cannot be found is still
// served; only an owner found on another server is refused.
std::optional<Content> ContentOf(Exchange& ex) {
    const auto id = ParseInt(ex.Param("fileId"));
    std::optional<Content> content;
    // The range check comes before the narrowing cast: "0", "-3" and "3000000000" all reach "no
    // such file" without a store lookup.
    if (id && *id > 0 && *id <= INT32_MAX) {
        content = ex.ctx.store.ContentById(static_cast<int>(*id));
    }
    if (!content) {
        ReplyCode(ex, codes::kNoSuchItem, "no such file");
        return std::nullopt;
    }
    if (const auto owner = ex.ctx.store.AccountById(content->ownerUid);
        owner && owner->server != ex.server) {
        ReplyCode(ex, codes::kWrongServer, "the file lives on server " + owner->server);
        return std::nullopt;
    }
    return content;
}

// Stores an uploaded file as new content, or as a replacement of an existing one, and answers with
// its metadata. uid and fileId come from the query string (see the route), and fileId 0 means a
// new file.
void Upload(Exchange& ex) {
    if (!RequireCustomer(ex)) {
        return;
    }
    const auto uid = IntParam(ex, "uid");
    // fileId is only parsed when uid parsed, so the single check below covers both parameters.
    const auto fileId = uid ? IntParam(ex, "fileId") : std::nullopt;
    if (!fileId) {
        return;
    }
    if (!ex.upload) {
        ReplyCode(ex, codes::kBadRequest, "no file part");
        return;
    }
    // A uid outside the int32 range skips the account lookup and therefore the server check.
    if (const auto account = *uid >= 0 && *uid <= INT32_MAX
                                 ? ex.ctx.store.AccountById(static_cast<int>(*uid))
                                 : std::nullopt;
        account && account->server != ex.server) {
        ReplyCode(ex, codes::kWrongServer, "the account lives on server " + account->server);
        return;
    }
    // The only commit is tx.Commit near the end. Every early return and the throw between here and
    // there leave without calling it.
    Store::Transaction tx(ex.ctx.store);
    int replaces = 0;
    // A nonzero fileId must name content owned by this uid. Its id becomes `replaces`, and a
    // mismatch is answered exactly like a missing file.
    if (*fileId != 0) {
        const auto old = *fileId > 0 && *fileId <= INT32_MAX
                             ? ex.ctx.store.ContentById(static_cast<int>(*fileId))
                             : std::nullopt;
        if (!old || old->ownerUid != *uid) {
            ReplyCode(ex, codes::kNoSuchItem, "no such file");
            return;
        }
        replaces = old->id;
    }
    std::string error;
    // The bytes are committed to content storage before the database row that points at them is
    // added.
    if (!ex.ctx.contents.Commit(*ex.upload, &error)) {
        throw std::runtime_error(error);
    }
    Content content;
    content.sha256 = ex.upload->Sha256();
    content.md5 = ex.upload->Md5();
    content.size = static_cast<std::int64_t>(ex.upload->Size());
    content.ownerUid = static_cast<int>(*uid);
    // Prefers the "name" form field; an absent or empty field falls back to the multipart
    // filename.
    content.fileName = ex.BodyField("name", ex.uploadFilename);
    if (content.fileName.empty()) {
        content.fileName = ex.uploadFilename;
    }
    content.replaces = replaces;
    content.created = NowSeconds();
    content.id = ex.ctx.store.AddContent(content);
    tx.Commit();
    Json::Value rs(Json::objectValue);
    rs["fileId"] = content.id;
    rs["fileSize"] = Json::Int64(content.size);
    rs["fileName"] = content.fileName;
    rs["versionalias"] = "v" + std::to_string(content.id);
    rs["thumbkey"] = content.sha256.substr(0, 16);
    // Reports only "1" or "2": any replacement says "2" however many versions came before.
    // thumbkey is the first 16 hex characters of the SHA-256.
    rs["fileVersion"] = replaces == 0 ? "1" : "2";
    rs["fileType"] = Extension(content.fileName);
    rs["fileMD5"] = content.md5;
    rs["descp"] = "";
    ReplyOk(ex, rs);
}

void Download(Exchange& ex) {
    if (!RequireCustomer(ex)) {
        return;
    }
    if (const auto content = ContentOf(ex)) {
        ServeContent(ex, *content, content->fileName);
    }
}

// Thumbnails are cached per content hash and lowercase extension, e.g. sha256 "ab…" with
// "Photo.JPG" gives "ab…-jpg.png" in ThumbDir. An empty read means no cache file yet, and the
// thumbnail is then generated from the stored bytes.
void Thumbnail(Exchange& ex) {
    if (!RequireCustomer(ex)) {
        return;
    }
    const auto content = ContentOf(ex);
    if (!content) {
        return;
    }
    const auto ext = ToLower(Extension(content->fileName));
    const auto cached = ex.ctx.contents.ThumbDir() / (content->sha256 + "-" + ext + ".png");
    std::string png = ReadFileBytes(cached);
    if (png.empty()) {
        png = MakeThumbnail(ex.ctx.contents.PathOf(content->sha256), ext);
        // Writing to a random-suffixed temporary name and then renaming keeps concurrent readers
        // from seeing a half-written cache file. A failed write or rename is ignored, and the
        // freshly made PNG is still served.
        const auto tmp = cached.string() + "." + RandomHex(4);
        if (std::ofstream out{tmp, std::ios::binary}) {
            out.write(png.data(), static_cast<std::streamsize>(png.size()));
        }
        std::error_code ec;
        fs::rename(tmp, cached, ec);
    }
    ReplyPng(ex, png);
}

}  // namespace

// Answers with a file's bytes through a streaming provider, so the file is never loaded whole. A
// file whose size or open fails gets the "code" error document with status forced to 404.
void ServeFile(Exchange& ex, const fs::path& file, const std::string& contentType) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (ec || !*stream) {
        ReplyCode(ex, codes::kNoSuchItem, "no such file");
        ex.res.status = 404;
        return;
    }
    // cpp-httplib cuts a single range out of the provider's bytes; the status is ours to set.
    if (size == 0) {
        // An empty file gets an empty 200 body directly instead of a provider of length zero.
        ex.res.status = 200;
        ex.res.set_content("", contentType);
        return;
    }
    // 206 whenever the request carried ranges; the library slices the requested range out of the
    // full-length provider.
    ex.res.status = ex.req.ranges.empty() ? 200 : 206;
    ex.res.set_content_provider(
        static_cast<std::size_t>(size), contentType,
        [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Each call reads at most kBlock bytes at the asked offset, e.g. a 200000-byte request
            // reads 65536. The explicit seek makes every call independent of the previous read
            // position. Reading nothing, such as past a shrunken end, returns false and aborts the
            // response.
            std::vector<char> block(std::min(length, kBlock));
            stream->seekg(static_cast<std::streamoff>(offset));
            stream->read(block.data(), static_cast<std::streamsize>(block.size()));
            const auto got = stream->gcount();
            if (got <= 0) {
                return false;
            }
            return sink.write(block.data(), static_cast<std::size_t>(got));
        });
}

// Checks the stored bytes first so a missing blob gets its own message rather than ServeFile's
// generic one. filename* uses the RFC 5987 UTF-8 form with percent-encoding so non-ASCII names
// reach the client.
void ServeContent(Exchange& ex, const Content& content, const std::string& downloadName) {
    const auto path = ex.ctx.contents.PathOf(content.sha256);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        ReplyCode(ex, codes::kNoSuchItem, "the content is missing");
        return;
    }
    ex.res.set_header("Content-Disposition",
                      "attachment; filename*=UTF-8''" + PercentEncode(downloadName));
    ServeFile(ex, path, "application/octet-stream");
}

void AddTransferRoutes(Router& router) {
    // Upload reads a streamed multipart body, and its parameters come from the query string rather
    // than the body.
    router.Add("POST", "cloud", "/upload.do", Upload, BodyMode::kUpload, ParamsIn::kQuery);
    router.Add("GET", "cloud", "/download.do", Download);
    router.Add("GET", "cloud", "/getthumb.do", Thumbnail);
}

}  // namespace tolva::cloud
