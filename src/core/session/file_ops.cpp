// The short, blocking service calls on the cloud drive's folders and files.
#include <map>
#include <string>
#include <string_view>

#include "session/cloud_mgr.h"
#include "session/listing_tasks.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"

namespace tolva {

namespace {

// One form post, one attempt; without an answer the caller's error says why.
bool Post(const std::string& address, const FormBuilder& form, std::string& answer,
          ServiceError* error) {
    // A new transfer for each call, with one attempt and no retry.
    const CCloudTransfer transfer;
    if (transfer.PostForm(address, form.Text(), answer)) {
        return true;
    }
    // Any transport failure is reported as a communication failure, whatever its cause.
    SetFormatError(error, kCommunicationFailure);
    return false;
}

// The envelope alone decides; its code and message reach the caller even on success.
bool CheckOutcome(const std::string& answer, ServiceError* error) {
    // Only the envelope's code decides: 0 is success. The return of CheckAnswer is ignored, and
    // the caller's error receives the code and message even when they show success.
    ServiceError outcome;
    static_cast<void>(CheckAnswer(answer, &outcome));
    if (error != nullptr) {
        *error = outcome;
    }
    return outcome.code == 0;
}

}  // namespace

bool CCloudMgr::QueryQuota(QuotaInfo& quota, QueryPageTask** task, bool async) {
    // Cleared first so that *task is null on every failure path.
    if (task != nullptr) {
        *task = nullptr;
    }
    // Asking for the task without a place to put it would lose it.
    if (!IsSignedIn() || (async && task == nullptr)) {
        return false;
    }
    // A task that cannot be made ends the call with false before any request is prepared.
    auto query = MakeTask<QueryPageTask>(this);
    if (!query) {
        return false;
    }
    query->address = GetApiServerUrl() + "/folder/capacity.do";
    // The body carries the user id and token read at this moment, not when the task later runs.
    query->body = FormBuilder().Add("uid", user_.userId).Add("userToken", user_.userToken).Text();
    // In async mode nothing is sent. The caller takes ownership of the task and must run it, so
    // true means only that the task was handed over.
    if (async) {
        *task = query.Detach();
        return true;
    }
    // The quota is written only when the request succeeded and its answer could be read.
    query->Run();
    return query->succeeded && ReadQuota(query->answer, quota);
}

bool CCloudMgr::CreateFolder(CloudFileInfo& folder, ServiceError* error) {
    if (!IsSignedIn()) {
        return false;
    }
    // The folder's own parentId, name and descp are sent, and ReadFolderInfo then fills the same
    // record from the answer.
    const auto form = FormBuilder()
                          .Add("uid", user_.userId)
                          .Add("userToken", user_.userToken)
                          .Add("parentId", folder.parentId)
                          .Add("name", folder.name)
                          .Add("descp", folder.descp);
    std::string answer;
    if (!Post(GetApiServerUrl() + "/folder/new.do", form, answer, error) ||
        !ReadFolderInfo(answer, folder, error)) {
        return false;
    }
    // Set after reading, so the record is marked as a folder whatever the answer held.
    folder.isFolder = true;
    return true;
}

bool CCloudMgr::DeleteFolder(std::int32_t folderId, std::int32_t deleteValue, ServiceError* error) {
    if (!IsSignedIn()) {
        return false;
    }
    // Only the user id goes with the folder id; no token field is added.
    const auto form =
        FormBuilder().Add("uid", user_.userId).Add("folderId", folderId).Add("delete", deleteValue);
    std::string answer;
    return Post(GetApiServerUrl() + "/folder/delete.do", form, answer, error) &&
           CheckOutcome(answer, error);
}

bool CCloudMgr::DeleteFile(std::int32_t fileId, std::int32_t deleteValue, ServiceError* error) {
    if (!IsSignedIn()) {
        return false;
    }
    const auto form =
        FormBuilder().Add("uid", user_.userId).Add("fileId", fileId).Add("delete", deleteValue);
    std::string answer;
    if (!Post(GetApiServerUrl() + "/file/delete.do", form, answer, error) ||
        !CheckOutcome(answer, error)) {
        return false;
    }
    // A copy that cannot go now (open elsewhere) is marked and removed by the next scan.
    static_cast<void>(workspace_.ForgetLocalCopy(fileId));
    return true;
}

bool CCloudMgr::ListFiles(std::int32_t folderId, CloudItemList& items, ServiceError* error) {
    if (!IsSignedIn()) {
        return false;
    }
    // One page only: folders beyond 10000 files show their first 10000.
    const auto form = FormBuilder()
                          .Add("uid", user_.userId)
                          .Add("userToken", user_.userToken)
                          .Add("folderId", folderId)
                          .Add("page", 1)
                          .Add("pageSize", 10000);
    std::string answer;
    if (!Post(GetApiServerUrl() + "/file/list.do", form, answer, error) ||
        !ReadFileList(answer, items, error)) {
        return false;
    }
    // Files are resolved to local paths, and folders and null entries are skipped. A failed
    // resolution does not fail the listing.
    for (const auto& item : items) {
        if (item && !item->isFolder) {
            static_cast<void>(ResolveLocalPath(*item));
        }
    }
    return true;
}

bool CCloudMgr::ListSubFolders(std::int32_t parentId, CloudItemList& items, ServiceError* error) {
    if (!IsSignedIn()) {
        return false;
    }
    // "sub" is sent as the text "false", and the folder records returned are not matched to local
    // copies.
    const auto form = FormBuilder()
                          .Add("uid", user_.userId)
                          .Add("userToken", user_.userToken)
                          .Add("parentId", parentId)
                          .Add("sub", "false");
    std::string answer;
    return Post(GetApiServerUrl() + "/folder/list.do", form, answer, error) &&
           ReadFolderList(answer, items, error);
}

bool CCloudMgr::RenameFile(CloudFileInfo& file, const char* newName, const char* newDescp,
                           ServiceError* error) {
    // Folders and a null name are refused before anything is sent. This call does not check
    // whether anybody is signed in, and a null description is sent as empty text.
    if (file.isFolder || newName == nullptr) {
        return false;
    }
    const std::map<std::string, std::string> fields{
        {"uid", std::to_string(user_.userId)},
        {"utoken", user_.userToken},
        {"fileId", std::to_string(file.id)},
        {"name", newName},
        {"descp", newDescp != nullptr ? newDescp : ""},
        {"filedata", ""},
    };
    CCloudTransfer transfer;
    std::string answer;
    // The final argument 1 is passed through unchanged. A failed post or unreadable answer is
    // reported as a communication failure, because the read gets no error slot.
    if (!transfer.PostMultipart(GetApiServerUrl() + "/file/edit.do", fields, answer, 1) ||
        !ReadFileInfo(answer, file, nullptr)) {
        SetFormatError(error, kCommunicationFailure);
        return false;
    }
    // The cloud name counts even when the local copy cannot follow (it is open elsewhere).
    static_cast<void>(workspace_.RenameLocalCopy(file.id, newName, &file));
    // Assigned after the answer has been read, so the requested name replaces whatever name the
    // answer held.
    file.name = newName;
    return true;
}

bool CCloudMgr::MoveItem(bool isFolder, std::int32_t itemId, std::int32_t targetFolderId,
                         ServiceError* error) {
    // Built even when nobody is signed in. The id's key follows isFolder: for example, isFolder
    // true and itemId 7 sends folderId=7 to the folder move address.
    const auto form = FormBuilder()
                          .Add("uid", user_.userId)
                          .Add(isFolder ? "folderId" : "fileId", itemId)
                          .Add("movetoId", targetFolderId);
    const char* path = isFolder ? "/folder/move.do" : "/file/move.do";
    std::string answer;
    return Post(GetApiServerUrl() + path, form, answer, error) && CheckOutcome(answer, error);
}

bool CCloudMgr::GetFolderInfo(std::int32_t folderId, CloudFileInfo& folder, ServiceError* error) {
    if (!IsSignedIn()) {
        return false;
    }
    // Without paging fields the file listing address answers the folder's own record.
    const auto form = FormBuilder()
                          .Add("uid", user_.userId)
                          .Add("userToken", user_.userToken)
                          .Add("folderId", folderId);
    std::string answer;
    if (!Post(GetApiServerUrl() + "/file/list.do", form, answer, error) ||
        !ReadFolderInfo(answer, folder, error)) {
        return false;
    }
    folder.isFolder = true;
    return true;
}

// No sign-in check: the current user fields are sent as they stand, and the token goes under
// "utoken".
bool CCloudMgr::GetFileInfo(CloudFileInfo& file, ServiceError* error) {
    const auto form = FormBuilder()
                          .Add("uid", user_.userId)
                          .Add("utoken", user_.userToken)
                          .Add("fileId", file.id);
    std::string answer;
    if (!Post(GetApiServerUrl() + "/file/getinfo.do", form, answer, error)) {
        return false;
    }
    // Read into a copy so that a half-read answer never reaches the caller's record, while keys
    // the answer lacks keep the caller's values.
    CloudFileInfo scratch = file;
    // When reading fails, the caller's record is left exactly as it was.
    if (!ReadFileInfo(answer, scratch, error)) {
        return false;
    }
    file = std::move(scratch);
    return true;
}

bool CCloudMgr::EnumerateFolder(std::int32_t folderId, CloudItemList& items, EnumDirTask** task,
                                ServiceError* error) {
    if (task != nullptr) {
        *task = nullptr;
    }
    // The user and customer credentials are copied into the task now, so a task that has been
    // handed over does not read the session later.
    auto listing = MakeTask<EnumDirTask>(this);
    if (!listing) {
        return false;
    }
    listing->folderId = folderId;
    listing->userId = user_.userId;
    listing->userToken = user_.userToken;
    listing->userName = user_.name;
    listing->uuid = user_.uuid;
    listing->customerId = customer_.id;
    listing->customerToken = customer_.token;
    // Passing a task pointer is what selects async mode. The caller then owns and runs the task,
    // and items and error stay untouched.
    if (task != nullptr) {
        *task = listing.Detach();
        return true;
    }
    listing->Run();
    // The task's error is copied out only when the caller gave a slot for it.
    if (error != nullptr) {
        static_cast<void>(listing->GetError(*error));
    }
    // Children are appended to the caller's items without clearing them first; null children are
    // appended too. Only non-folder entries get a local path and sync state.
    for (auto& child : listing->children) {
        if (child && !child->isFolder) {
            static_cast<void>(ResolveLocalPath(*child));
            static_cast<void>(UpdateSyncState(child.get()));
        }
        items.push_back(std::move(child));
    }
    // Drops the moved-from pointers left in the task.
    listing->children.clear();
    // Items can have grown even when this returns false.
    return listing->succeeded;
}

}  // namespace tolva
