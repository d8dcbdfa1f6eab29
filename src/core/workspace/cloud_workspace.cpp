#include "workspace/cloud_workspace.h"

#include <ctime>

#include "workspace/layout.h"

namespace tolva {

CloudWorkspace::CloudWorkspace() : clock_([] { return static_cast<std::int64_t>(std::time(nullptr)); }) {}
CloudWorkspace::~CloudWorkspace() = default;
void CloudWorkspace::SetClock(Clock clock) {
    clock_ = std::move(clock);
}
std::int64_t CloudWorkspace::Now() const {
    return clock_();
}
bool CloudWorkspace::OpenRoot() {
    const auto root = workspace::WorkspaceRoot(workspace::DocumentsFolder());
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
        std::filesystem::create_directories(root, ec);
    }
    std::lock_guard guard(lock_);
    root_ = root;
    return true;
}
std::filesystem::path CloudWorkspace::RootFolder() const {
    std::lock_guard guard(lock_);
    return root_;
}
std::filesystem::path CloudWorkspace::UserFolder() const {
    std::lock_guard guard(lock_);
    return userFolder_;
}
bool CloudWorkspace::OpenUserWorkspace(std::int32_t /*userId*/) {
    return true;
}
void CloudWorkspace::ClearWorkspace() {}
bool CloudWorkspace::GetImageFolder(std::filesystem::path& /*folder*/) const {
    return false;
}
bool CloudWorkspace::MakeConflictFolder(std::filesystem::path& /*folder*/) const {
    return false;
}
std::int32_t CloudWorkspace::ComputeState(const CloudFileInfo& /*cloud*/) {
    return kSyncUnsynchronized;
}
bool CloudWorkspace::UpdateSyncState(CloudFileInfo* record) {
    return record != nullptr;
}
bool CloudWorkspace::ResolveLocalPath(CloudFileInfo& /*record*/) {
    return false;
}
bool CloudWorkspace::ForgetLocalCopy(std::int32_t /*fileId*/) {
    return false;
}
bool CloudWorkspace::RenameLocalCopy(std::int32_t, const std::string&, CloudFileInfo*) {
    return false;
}
void CloudWorkspace::ListConflictCopies(CloudItemList& /*out*/) {}
std::string CloudWorkspace::MakeConflictName(const std::string& /*fileName*/) {
    return {};
}
bool CloudWorkspace::ForgetConflictCopy(const std::filesystem::path& /*path*/) {
    return false;
}
std::optional<CloudFileInfo> CloudWorkspace::FindLocalCopy(std::int32_t /*fileId*/) {
    return std::nullopt;
}
std::size_t CloudWorkspace::LocalCopyCount() {
    return 0;
}
std::size_t CloudWorkspace::ConflictCount() {
    return 0;
}
bool CloudWorkspace::DeleteLocalCopy(const std::filesystem::path&, const std::filesystem::path&) {
    return false;
}
void CloudWorkspace::ScanLocalCopies() {}
void CloudWorkspace::ScanConflictCopies() {}

}  // namespace tolva
