// Folders and file records of the storage service, the quota, and share links.
#include <deque>

#include "crypto.h"
#include "exchange.h"

namespace tolva::cloud {

namespace {

// Upper bound for pageSize in FileList. With page at most INT32_MAX, the offset (page - 1) * size
// stays below about 2.2e14, so it cannot overflow int64.
constexpr int kMaxPageSize = 100000;

// Lengths are counted in bytes, not characters, so 255 is a byte limit. Besides empty, ".", ".."
// and invalid UTF-8, any control byte is refused: "a\tb" fails on the tab (0x09).
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == ".." || !IsValidUtf8(name)) {
        return false;
    }
    // Separators are allowed: clients must make service names safe for their disks.
    for (const char c : name) {
        // The cast keeps bytes of 0x80 and above, which multibyte UTF-8 needs, from reading as
        // negative and being refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// The folder `id` of the user (0 is the root), or the refusal answered.
std::optional<Folder> FolderOf(Exchange& ex, const Account& user, std::int64_t id) {
    // The root is not looked up in the store but built here, with parentId -1 and the account's
    // creation time as its modified time.
    if (id == 0) {
        Folder root;
        root.id = 0;
        root.userId = user.id;
        root.parentId = -1;
        root.modified = user.created;
        return root;
    }
    std::optional<Folder> folder;
    // Ids outside 1..INT32_MAX never reach the store, so the int cast cannot wrap; 4294967297
    // would otherwise become 1.
    if (id > 0 && id <= INT32_MAX) {
        folder = ex.ctx.store.FolderById(user.id, static_cast<int>(id));
    }
    // The refusal is already answered here, so every caller only has to return when the optional
    // is empty.
    if (!folder) {
        ReplyCode(ex, codes::kNoSuchItem, "no such folder");
    }
    return folder;
}

// Unlike FolderOf there is no id 0 case, so asking for file 0 answers kNoSuchItem.
std::optional<FileRecord> FileOf(Exchange& ex, const Account& user, std::int64_t id) {
    std::optional<FileRecord> file;
    if (id > 0 && id <= INT32_MAX) {
        file = ex.ctx.store.FileById(user.id, static_cast<int>(id));
    }
    if (!file) {
        ReplyCode(ex, codes::kNoSuchItem, "no such file");
    }
    return file;
}

// The name's form is checked before the store lookup, so a malformed name answers kBadName even if
// it is also taken. exceptFolder and exceptFile keep an item from clashing with itself when it is
// renamed or moved; callers pass -1 when creating.
bool CheckName(Exchange& ex, const Account& user, int parentId, const std::string& name,
               int exceptFolder, int exceptFile) {
    if (!ValidName(name)) {
        ReplyCode(ex, codes::kBadName, "invalid name");
        return false;
    }
    if (ex.ctx.store.NameTaken(user.id, parentId, name, exceptFolder, exceptFile)) {
        ReplyCode(ex, codes::kNameTaken, "the name is taken in this folder");
        return false;
    }
    return true;
}

// Each hash the store hands back from releasing `refid` is also removed from ex.ctx.contents.
void ReleaseContent(Exchange& ex, int refid) {
    for (const auto& sha : ex.ctx.store.ReleaseContent(refid)) {
        ex.ctx.contents.Remove(sha);
    }
}

// Used bytes come from the store; the total is the account's quota.
void Capacity(Exchange& ex) {
    const auto user = RequireUser(ex, "uid", "userToken");
    if (!user) {
        return;
    }
    Json::Value rs(Json::objectValue);
    rs["used"] = Json::Int64(ex.ctx.store.UsedBytes(user->id));
    rs["total"] = Json::Int64(user->quota);
    ReplyOk(ex, rs);
}

void FolderNew(Exchange& ex) {
    const auto user = RequireUser(ex, "uid", "userToken");
    if (!user) {
        return;
    }
    const auto parentId = IntParam(ex, "parentId");
    if (!parentId) {
        return;
    }
    // Lookup, name check and creation share one transaction, and every early return leaves it
    // uncommitted.
    Store::Transaction tx(ex.ctx.store);
    const auto parent = FolderOf(ex, *user, *parentId);
    const auto name = ex.Param("name");
    // The short-circuit skips CheckName when FolderOf has already answered, so only one refusal is
    // sent.
    if (!parent || !CheckName(ex, *user, parent->id, name, -1, -1)) {
        return;
    }
    Folder folder;
    folder.userId = user->id;
    folder.parentId = parent->id;
    folder.name = name;
    folder.descp = ex.Param("descp");
    folder.modified = NowSeconds();
    folder.id = ex.ctx.store.CreateFolder(folder);
    tx.Commit();
    ReplyOk(ex, FolderJson(folder));
}

void FolderDelete(Exchange& ex) {
    const auto user = RequireUser(ex, "uid", "");
    // Each step runs only when the one before it succeeded, so one test of the last optional
    // covers all of them.
    const auto id = user ? IntParam(ex, "folderId") : std::nullopt;
    if (!id) {
        return;
    }
    Store::Transaction tx(ex.ctx.store);
    // Checked before FolderOf, because FolderOf would happily build a root folder for id 0.
    if (*id == 0) {
        ReplyCode(ex, codes::kBadMove, "the root folder cannot be deleted");
        return;
    }
    const auto folder = FolderOf(ex, *user, *id);
    if (!folder) {
        return;
    }
    // No recursive delete: a folder with any child is refused.
    if (ex.ctx.store.FolderHasChildren(folder->id)) {
        ReplyCode(ex, codes::kFolderNotEmpty, "the folder is not empty");
        return;
    }
    ex.ctx.store.DeleteFolder(folder->id);
    tx.Commit();
    ReplyCode(ex, 0, "success");
}

void FolderList(Exchange& ex) {
    const auto user = RequireUser(ex, "uid", "userToken");
    const auto parentId = user ? IntParam(ex, "parentId") : std::nullopt;
    if (!parentId) {
        return;
    }
    const auto parent = FolderOf(ex, *user, *parentId);
    if (!parent) {
        return;
    }
    // With sub=true the folders are walked breadth first. If the parent holds A and B, and A holds
    // C, the list is A, B, C; otherwise it is only A and B.
    const bool deep = ex.Param("sub") == "true";
    Json::Value list(Json::arrayValue);
    std::deque<int> pending{parent->id};
    while (!pending.empty()) {
        const int current = pending.front();
        pending.pop_front();
        for (const auto& folder : ex.ctx.store.Folders(user->id, current)) {
            list.append(FolderJson(folder));
            if (deep) {
                pending.push_back(folder.id);
            }
        }
    }
    Json::Value rs(Json::objectValue);
    rs["count"] = list.size();
    rs["subFolders"] = list;
    ReplyOk(ex, rs);
}

void FolderMove(Exchange& ex) {
    const auto user = RequireUser(ex, "uid", "");
    const auto id = user ? IntParam(ex, "folderId") : std::nullopt;
    const auto target = id ? IntParam(ex, "movetoId") : std::nullopt;
    if (!target) {
        return;
    }
    Store::Transaction tx(ex.ctx.store);
    // For id 0 the folder stays empty and kBadMove is answered. `into` is then empty as well, and
    // the function returns.
    auto folder = *id == 0 ? std::nullopt : FolderOf(ex, *user, *id);
    if (*id == 0) {
        ReplyCode(ex, codes::kBadMove, "the root folder cannot be moved");
    }
    // The target is only looked up when the folder was found, so at most one refusal is answered.
    const auto into = folder ? FolderOf(ex, *user, *target) : std::nullopt;
    if (!into) {
        return;
    }
    // The target may be neither the folder itself nor inside it.
    for (int walk = into->id; walk != 0;) {
        if (walk == folder->id) {
            ReplyCode(ex, codes::kBadMove, "a folder cannot move into itself");
            return;
        }
        const auto up = ex.ctx.store.FolderById(user->id, walk);
        walk = up ? up->parentId : 0;
    }
    // Excluding the folder itself lets it move back into its own parent without a name clash.
    if (!CheckName(ex, *user, into->id, folder->name, folder->id, -1)) {
        return;
    }
    ex.ctx.store.MoveFolder(folder->id, into->id);
    tx.Commit();
    // Only the local copy is updated after the commit, so the reply shows the new parent.
    folder->parentId = into->id;
    ReplyOk(ex, FolderJson(*folder));
}

void FileList(Exchange& ex) {
    const auto user = RequireUser(ex, "uid", "userToken");
    const auto folderId = user ? IntParam(ex, "folderId") : std::nullopt;
    if (!folderId) {
        return;
    }
    const auto folder = FolderOf(ex, *user, *folderId);
    if (!folder) {
        return;
    }
    // Without either paging field the call is the one-folder query and answers the folder itself,
    // not its files.
    if (!ex.Has("page") && !ex.Has("pageSize")) {
        ReplyOk(ex, FolderJson(*folder));  // the one-folder query
        return;
    }
    // A missing page means 1 and a missing pageSize means 20. A present but unparsable value fails
    // the check below.
    const auto page = ex.Has("page") ? ParseInt(ex.Param("page")) : std::optional<std::int64_t>(1);
    const auto size =
        ex.Has("pageSize") ? ParseInt(ex.Param("pageSize")) : std::optional<std::int64_t>(20);
    if (!page || !size || *page < 1 || *size < 1 || *size > kMaxPageSize || *page > INT32_MAX) {
        ReplyCode(ex, codes::kBadRequest, "invalid page or pageSize");
        return;
    }
    // For example, page 3 with pageSize 50 gives offset 100.
    const auto offset = (*page - 1) * *size;
    Json::Value files(Json::arrayValue);
    // An offset beyond int range yields an empty page, but the total is still reported.
    if (offset <= INT32_MAX) {
        for (const auto& file : ex.ctx.store.Files(user->id, folder->id, static_cast<int>(offset),
                                                   static_cast<int>(*size))) {
            files.append(FileJson(file));
        }
    }
    Json::Value rs(Json::objectValue);
    rs["count"] = files.size();  // entries of this page, which the client reads
    rs["total"] = ex.ctx.store.CountFiles(user->id, folder->id);
    rs["page"] = Json::Int64(*page);
    rs["pageSize"] = Json::Int64(*size);
    rs["files"] = files;
    ReplyOk(ex, rs);
}

void FileInfo(Exchange& ex) {
    const auto user = RequireUser(ex, "uid", "utoken");
    const auto id = user ? IntParam(ex, "fileId") : std::nullopt;
    if (!id) {
        return;
    }
    if (const auto file = FileOf(ex, *user, *id)) {
        ReplyOk(ex, FileJson(*file));
    }
}

void FileEdit(Exchange& ex) {
    const auto user = RequireUser(ex, "uid", "utoken");
    const auto id = user ? IntParam(ex, "fileId") : std::nullopt;
    if (!id) {
        return;
    }
    Store::Transaction tx(ex.ctx.store);
    auto file = FileOf(ex, *user, *id);
    if (!file) {
        return;
    }
    const auto name = ex.Param("name");
    // An empty name or an unchanged one skips the rename and its check.
    if (!name.empty() && name != file->name) {
        if (!CheckName(ex, *user, file->parentId, name, -1, file->id)) {
            return;
        }
        file->name = name;
    }
    if (ex.Has("descp")) {
        file->descp = ex.Param("descp");
    }
    // -1 means no content is to be released.
    int released = -1;
    if (ex.Param("checkref") == "true") {
        // The content uploaded for this file since it was last recorded.
        const auto replacement = ex.ctx.store.Replacement(file->refid);
        // Only a replacement owned by this user is taken. Otherwise checkref changes nothing, and
        // the other fields are still saved.
        if (replacement && replacement->ownerUid == user->id) {
            // Usage is counted as if the swap were done. With 900 used, a 100-byte file and a
            // 300-byte replacement, usage would be 1100, which a quota of 1000 refuses.
            const auto used = ex.ctx.store.UsedBytes(user->id) - file->size + replacement->size;
            if (used > user->quota) {
                ReplyCode(ex, codes::kQuotaExceeded, "storage quota exceeded");
                return;
            }
            released = file->refid;
            file->refid = replacement->id;
            file->size = replacement->size;
            file->md5 = replacement->md5;
            // The counter rises once for each content swap.
            file->mcounter += 1;
            file->modified = NowSeconds();
        }
    }
    ex.ctx.store.UpdateFile(*file);
    // The old content is released only after the record points at the new one, inside the same
    // transaction.
    if (released >= 0) {
        ReleaseContent(ex, released);
    }
    tx.Commit();
    ReplyOk(ex, FileJson(*file));
}

void FileMove(Exchange& ex) {
    const auto user = RequireUser(ex, "uid", "");
    const auto id = user ? IntParam(ex, "fileId") : std::nullopt;
    const auto target = id ? IntParam(ex, "movetoId") : std::nullopt;
    if (!target) {
        return;
    }
    Store::Transaction tx(ex.ctx.store);
    auto file = FileOf(ex, *user, *id);
    const auto into = file ? FolderOf(ex, *user, *target) : std::nullopt;
    // A file keeps its name when moved. Excluding the file itself lets a move into its current
    // folder pass the name check.
    if (!into || !CheckName(ex, *user, into->id, file->name, -1, file->id)) {
        return;
    }
    file->parentId = into->id;
    ex.ctx.store.UpdateFile(*file);
    tx.Commit();
    ReplyOk(ex, FileJson(*file));
}

void FileDelete(Exchange& ex) {
    const auto user = RequireUser(ex, "uid", "");
    const auto id = user ? IntParam(ex, "fileId") : std::nullopt;
    if (!id) {
        return;
    }
    Store::Transaction tx(ex.ctx.store);
    const auto file = FileOf(ex, *user, *id);
    if (!file) {
        return;
    }
    ex.ctx.store.DeleteFile(file->id);
    // The content is released after the record is deleted, in the same transaction.
    ReleaseContent(ex, file->refid);
    tx.Commit();
    ReplyCode(ex, 0, "success");
}

// A quota check made before an upload. When fileId names a file to be replaced, its size counts as
// freed. With 800 used, a 200-byte file replaced and fileSize 300, usage would be 900, which a
// quota of 1000 allows.
void DetectUpload(Exchange& ex) {
    const auto user = RequireUser(ex, "uid", "utoken");
    const auto size = user ? IntParam(ex, "fileSize") : std::nullopt;
    if (!size) {
        return;
    }
    if (*size < 0) {
        ReplyCode(ex, codes::kBadRequest, "invalid fileSize");
        return;
    }
    // Stays 0 for an upload of a new file.
    std::int64_t replaced = 0;
    if (ex.Has("fileId")) {
        const auto id = IntParam(ex, "fileId");
        const auto file = id ? FileOf(ex, *user, *id) : std::nullopt;
        if (!file) {
            return;
        }
        replaced = file->size;
    }
    const auto used = ex.ctx.store.UsedBytes(user->id);
    if (used - replaced + *size > user->quota) {
        ReplyCode(ex, codes::kQuotaExceeded, "storage quota exceeded");
        return;
    }
    Json::Value rs(Json::objectValue);
    rs["used"] = Json::Int64(used);
    rs["total"] = Json::Int64(user->quota);
    ReplyOk(ex, rs);
}

void FileNew(Exchange& ex) {
    const auto user = RequireUser(ex, "uid", "utoken");
    const auto refid = user ? IntParam(ex, "refid") : std::nullopt;
    const auto parentId = refid ? IntParam(ex, "parentId") : std::nullopt;
    if (!parentId) {
        return;
    }
    Store::Transaction tx(ex.ctx.store);
    std::optional<Content> content;
    // Same range rule as FolderOf. Content of another user answers the same kNoSuchItem as missing
    // content.
    if (*refid > 0 && *refid <= INT32_MAX) {
        content = ex.ctx.store.ContentById(static_cast<int>(*refid));
    }
    if (!content || content->ownerUid != user->id) {
        ReplyCode(ex, codes::kNoSuchItem, "no such content");
        return;
    }
    const auto parent = FolderOf(ex, *user, *parentId);
    // The name comes from the body field, then the upload's file name, then the name stored with
    // the content.
    auto name = ex.BodyField("name");
    if (name.empty()) {
        name = ex.uploadFilename.empty() ? content->fileName : ex.uploadFilename;
    }
    if (!parent || !CheckName(ex, *user, parent->id, name, -1, -1)) {
        return;
    }
    // The full content size is added, because a new record frees nothing.
    if (ex.ctx.store.UsedBytes(user->id) + content->size > user->quota) {
        ReplyCode(ex, codes::kQuotaExceeded, "storage quota exceeded");
        return;
    }
    FileRecord file;
    file.userId = user->id;
    file.parentId = parent->id;
    file.name = name;
    file.descp = ex.Param("descp");
    file.refid = content->id;
    file.size = content->size;
    file.md5 = content->md5;
    // A new record starts its content counter at 1, and FileEdit raises it with each swap.
    file.mcounter = 1;
    file.modified = NowSeconds();
    file.id = ex.ctx.store.CreateFile(file);
    tx.Commit();
    ReplyOk(ex, FileJson(file));
}

// No account is required: any existing content id can be shared.
void EasyShare(Exchange& ex) {
    const auto refid = IntParam(ex, "refid");
    if (!refid) {
        return;
    }
    std::optional<Content> content;
    if (*refid > 0 && *refid <= INT32_MAX) {
        content = ex.ctx.store.ContentById(static_cast<int>(*refid));
    }
    if (!content) {
        ReplyCode(ex, codes::kNoSuchItem, "no such content");
        return;
    }
    const auto md5 = ex.Param("fileMD5");
    // The given hash is compared in lower case, and an empty fileMD5 skips the comparison.
    if (!md5.empty() && ToLower(md5) != content->md5) {
        ReplyCode(ex, codes::kBadRequest, "fileMD5 does not match the content");
        return;
    }
    Share share;
    share.key = RandomHex(8);
    share.refid = content->id;
    share.name = ex.Param("name", content->fileName);
    share.descp = ex.Param("descp");
    share.created = NowSeconds();
    // The link is due 7 days, or 604800 seconds, after creation, which matches the "7" sent as
    // validity.
    share.due = share.created + std::int64_t{7} * 86400;
    ex.ctx.store.AddShare(share);
    Json::Value rs(Json::objectValue);
    rs["url"] = ex.ctx.baseUrl + "/s/" + share.key;
    rs["validity"] = "7";
    rs["duetime"] = FormatLocalTime(share.due);
    ReplyOk(ex, rs);
}

}  // namespace

void AddStorageRoutes(Router& router) {
    // The storage paths answer under both service addresses a server lists for storage.
    for (const char* service : {"api", "cloud"}) {
        router.Add("POST", service, "/folder/capacity.do", Capacity);
        router.Add("POST", service, "/folder/new.do", FolderNew);
        router.Add("POST", service, "/folder/delete.do", FolderDelete);
        router.Add("POST", service, "/folder/list.do", FolderList);
        router.Add("POST", service, "/folder/move.do", FolderMove);
        router.Add("POST", service, "/file/list.do", FileList);
        router.Add("POST", service, "/file/getinfo.do", FileInfo);
        // The rename posts its fields; the record after an upload puts them in the address.
        router.Add("POST", service, "/file/edit.do", FileEdit, BodyMode::kForm,
                   ParamsIn::kQueryOrBody);
        router.Add("POST", service, "/file/move.do", FileMove);
        router.Add("POST", service, "/file/delete.do", FileDelete);
        router.Add("POST", service, "/file/detectUpload.do", DetectUpload);
        // The upload record takes its parameters from the query string only.
        router.Add("POST", service, "/file/new.do", FileNew, BodyMode::kForm, ParamsIn::kQuery);
        router.Add("POST", service, "/share/easyShare", EasyShare, BodyMode::kForm,
                   ParamsIn::kQuery);
    }
}

}  // namespace tolva::cloud
