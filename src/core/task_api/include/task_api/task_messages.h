#pragma once
// How tasks report to the window that queued them: one message per task kind, the task in
// wParam and the event in lParam.
#include <cstdint>

namespace tolva {

class CCloudTask;

inline constexpr std::uint32_t kTaskMsgUpload = 2024;
inline constexpr std::uint32_t kTaskMsgDownload = 2025;
inline constexpr std::uint32_t kTaskMsgThumb = 2026;
inline constexpr std::uint32_t kTaskMsgEnumDir = 2027;
inline constexpr std::uint32_t kTaskMsgQueryPage = 2028;
inline constexpr std::uint32_t kTaskMsgShareDrawing = 2029;

inline constexpr std::intptr_t kTaskStarted = 1;
inline constexpr std::intptr_t kTaskCancelled = 2;
inline constexpr std::intptr_t kTaskSucceeded = 3;
inline constexpr std::intptr_t kTaskProgress = 4;
inline constexpr std::intptr_t kTaskFailed = 5;
inline constexpr std::intptr_t kTaskDataSent = 6;

// After a final event the receiving window owns the task and releases it.
[[nodiscard]] constexpr bool IsFinalTaskEvent(std::intptr_t event) {
    return event == kTaskCancelled || event == kTaskSucceeded || event == kTaskFailed;
}

// Values of GetKind.
inline constexpr std::int32_t kTaskKindNone = -1;
inline constexpr std::int32_t kTaskKindDownload = 0;
inline constexpr std::int32_t kTaskKindUpload = 1;  // also the share task
inline constexpr std::int32_t kTaskKindThumb = 2;
inline constexpr std::int32_t kTaskKindEnumDir = 3;
inline constexpr std::int32_t kTaskKindQueryPage = 4;

[[nodiscard]] inline std::uintptr_t TaskWParam(const CCloudTask* task) {
    return reinterpret_cast<std::uintptr_t>(task);
}
[[nodiscard]] inline CCloudTask* TaskFromWParam(std::uintptr_t wParam) {
    return reinterpret_cast<CCloudTask*>(wParam);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace tolva
