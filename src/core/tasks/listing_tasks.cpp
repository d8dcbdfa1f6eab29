/*
 * Both tasks do nothing when run and their hooks are empty: OnStart always returns true, GetKind
 * returns each kind's constant, and EnumDirTask::GetError copies its stored error and returns 0.
 */
#include "tasks/listing_tasks.h"

namespace tolva {

bool EnumDirTask::OnStart() {
    return true;
}
void EnumDirTask::OnCancel() {}
void EnumDirTask::OnSuccess() {}
void EnumDirTask::OnFail() {}
void EnumDirTask::Run() {}
std::int32_t EnumDirTask::GetError(ServiceError& out) {
    out = error;
    return 0;
}
std::int32_t EnumDirTask::GetKind() {
    return kTaskKindEnumDir;
}

bool QueryPageTask::OnStart() {
    return true;
}
void QueryPageTask::OnSuccess() {}
void QueryPageTask::OnFail() {}
void QueryPageTask::Run() {}
std::int32_t QueryPageTask::GetKind() {
    return kTaskKindQueryPage;
}

}  // namespace tolva
