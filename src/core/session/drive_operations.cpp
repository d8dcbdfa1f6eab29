// The short, blocking service calls on the cloud drive's folders and files.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "session/drive_operations.h"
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

bool DriveOperations::QueryQuota(QuotaInfo& quota, QueryPageTask** task, bool async) {
    // Cleared first so that *task is null on every failure path.
    if (task != nullptr) {
        *task = nullptr;
    }
    const auto form = SignedInForm();
    // Asking for the task without a place to put it would lose it.
    if (!form || (async && task == nullptr)) {
        return false;
    }
    // A task that cannot be made ends the call with false before any request is prepared.
    auto query = MakeTask<QueryPageTask>(&state_);
    if (!query) {
        return false;
    }
    query->address = Address("/folder/capacity.do");
    query->body = form->Text();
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

bool DriveOperations::CreateFolder(CloudFileInfo& folder, ServiceError* error) {
    auto form = SignedInForm();
    if (!form) {
        return false;
    }
    // The folder's own parentId, name and descp are sent, and ReadFolderInfo then fills the same
    // record from the answer.
    form->Add("parentId", folder.parentId).Add("name", folder.name).Add("descp", folder.descp);
    std::string answer;
    if (!Post(Address("/folder/new.do"), *form, answer, error) ||
        !ReadFolderInfo(answer, folder, error)) {
        return false;
    }
    // Set after reading, so the record is marked as a folder whatever the answer held.
    folder.isFolder = true;
    return true;
}

bool DriveOperations::DeleteFolder(std::int32_t folderId, std::int32_t deleteValue,
                                   ServiceError* error) {
    // Uses an empty token name, unlike the default form used by the listing calls.
    auto form = SignedInForm("");
    if (!form) {
        return false;
    }
    form->Add("folderId", folderId).Add("delete", deleteValue);
    std::string answer;
    return Post(Address("/folder/delete.do"), *form, answer, error) && CheckOutcome(answer, error);
}

bool DriveOperations::DeleteFile(std::int32_t fileId, std::int32_t deleteValue,
                                 ServiceError* error) {
    auto form = SignedInForm("");
    if (!form) {
        return false;
    }
    form->Add("fileId", fileId).Add("delete", deleteValue);
    std::string answer;
    if (!Post(Address("/file/delete.do"), *form, answer, error) || !CheckOutcome(answer, error)) {
        return false;
    }
    // A copy that cannot go now (open elsewhere) is marked and removed by the next scan.
    static_cast<void>(workspace_.ForgetLocalCopy(fileId));
    return true;
}

bool DriveOperations::ListFiles(std::int32_t folderId, CloudItemList& items, ServiceError* error) {
    auto form = SignedInForm();
    if (!form) {
        return false;
    }
    // Files are resolved to local paths, and folders and null entries are skipped. A failed
    // resolution does not fail the listing.
    AddFileListFields(*form, folderId);
    std::string answer;
    if (!Post(Address(kFileListPath), *form, answer, error) ||
        !ReadFileList(answer, items, error)) {
        return false;
    }
    for (const auto& item : items) {
        if (item && !item->isFolder) {
            static_cast<void>(workspace_.ResolveLocalPath(*item));
        }
    }
    return true;
}

bool DriveOperations::ListSubFolders(std::int32_t parentId, CloudItemList& items,
                                     ServiceError* error) {
    auto form = SignedInForm();
    if (!form) {
        return false;
    }
    // The folder records are not matched to local copies.
    AddFolderListFields(*form, parentId);
    std::string answer;
    return Post(Address(kFolderListPath), *form, answer, error) &&
           ReadFolderList(answer, items, error);
}

bool DriveOperations::RenameFile(CloudFileInfo& file, const char* newName, const char* newDescp,
                                 ServiceError* error) {
    // Folders and a null name are refused before anything is sent. This call does not check
    // whether anybody is signed in.
    if (file.isFolder || newName == nullptr) {
        return false;
    }
    const std::map<std::string, std::string> fields{
        {"uid", std::to_string(state_.user.userId)},
        {"utoken", state_.user.userToken},
        {"fileId", std::to_string(file.id)},
        {"name", newName},
        {"descp", newDescp != nullptr ? newDescp : ""},
        {"filedata", ""},
    };
    CCloudTransfer transfer;
    std::string answer;
    // The final argument 1 is passed through unchanged. A failed post or unreadable answer is
    // reported as a communication failure, because the read gets no error slot.
    if (!transfer.PostMultipart(Address("/file/edit.do"), fields, answer, 1) ||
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

bool DriveOperations::MoveItem(bool isFolder, std::int32_t itemId, std::int32_t targetFolderId,
                               ServiceError* error) {
    // Sent whether or not anybody is signed in.
    auto form = state_.UserForm("");
    // The id's key follows isFolder. For example, isFolder false and itemId 42 sends fileId=42
    // with movetoId, to the file move address.
    form.Add(isFolder ? "folderId" : "fileId", itemId).Add("movetoId", targetFolderId);
    const char* path = isFolder ? "/folder/move.do" : "/file/move.do";
    std::string answer;
    return Post(Address(path), form, answer, error) && CheckOutcome(answer, error);
}

bool DriveOperations::GetFolderInfo(std::int32_t folderId, CloudFileInfo& folder,
                                    ServiceError* error) {
    auto form = SignedInForm();
    if (!form) {
        return false;
    }
    // Without paging fields the file listing address answers the folder's own record.
    form->Add("folderId", folderId);
    std::string answer;
    if (!Post(Address(kFileListPath), *form, answer, error) ||
        !ReadFolderInfo(answer, folder, error)) {
        return false;
    }
    folder.isFolder = true;
    return true;
}

bool DriveOperations::GetFileInfo(CloudFileInfo& file, ServiceError* error) {
    // Sent whether or not anybody is signed in.
    auto form = state_.UserForm("utoken");
    form.Add("fileId", file.id);
    std::string answer;
    if (!Post(Address("/file/getinfo.do"), form, answer, error)) {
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

bool DriveOperations::EnumerateFolder(std::int32_t folderId, CloudItemList& items,
                                      EnumDirTask** task, ServiceError* error) {
    if (task != nullptr) {
        *task = nullptr;
    }
    // The credentials, customer data and API address are copied into the task now, so a task that
    // has been handed over does not read the session later.
    auto listing = MakeTask<EnumDirTask>(&state_);
    if (!listing) {
        return false;
    }
    listing->folderId = folderId;
    listing->userId = state_.user.userId;
    listing->userToken = state_.user.userToken;
    listing->userName = state_.user.name;
    listing->uuid = state_.user.uuid;
    listing->customerId = state_.customer.id;
    listing->customerToken = state_.customer.token;
    listing->apiServer = state_.endpoints.api_server;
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
            static_cast<void>(workspace_.ResolveLocalPath(*child));
            static_cast<void>(workspace_.UpdateSyncState(child.get()));
        }
        items.push_back(std::move(child));
    }
    // Drops the moved-from pointers left in the task.
    listing->children.clear();
    // Items can have grown even when this returns false.
    return listing->succeeded;
}

DriveOperations::DriveOperations(SessionState& state, CloudWorkspace& workspace)
    : state_(state), workspace_(workspace) {}

// Returns nullopt when nobody is signed in; every operation built on it rejects signed-out callers
// this way.
std::optional<FormBuilder> DriveOperations::SignedInForm(std::string_view tokenName) const {
    if (!state_.IsSignedIn()) {
        return std::nullopt;
    }
    return state_.UserForm(tokenName);
}

// A plain join with no separator added, so each path starts with '/'. For example, an api_server
// ending in "/x" gives "/x/file/delete.do".
std::string DriveOperations::Address(std::string_view path) const {
    return state_.endpoints.api_server + std::string(path);
}

}  // namespace tolva
