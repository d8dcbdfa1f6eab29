#pragma once
// The client's log: failures, transfers and sign-in steps (never tokens or passwords). Lines go
// to one sink, which the module points at a file in its workspace; with none set they are dropped.
#include <filesystem>
#include <functional>
#include <string_view>

namespace tolva::log {

enum class Level { Debug, Info, Warning, Error };

using Sink = std::function<void(Level level, std::string_view line)>;

// Thread-safe; returns the previous sink.
Sink SetSink(Sink sink);
// Formats "YYYY-MM-DD hh:mm:ss.mmm L text" and hands it to the sink (from any thread).
void Write(Level level, std::string_view text);

inline void Debug(std::string_view text) {
    Write(Level::Debug, text);
}
inline void Info(std::string_view text) {
    Write(Level::Info, text);
}
inline void Warning(std::string_view text) {
    Write(Level::Warning, text);
}
inline void Error(std::string_view text) {
    Write(Level::Error, text);
}

// A sink that appends lines to a file readable by its owner only.
[[nodiscard]] Sink FileSink(const std::filesystem::path& file);

}  // namespace tolva::log
