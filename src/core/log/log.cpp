/*
 * Formats timestamped log lines and passes each one to a single replaceable sink under one mutex.
 * FileSink builds a sink that appends to a file.
 */
#include "log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace tolva::log {

namespace {

std::mutex& SinkMutex() {
    // Function-local statics are built on first use, before any Write needs them.
    static std::mutex mutex;
    return mutex;
}

Sink& CurrentSink() {
    static Sink sink;
    return sink;
}

char LevelLetter(Level level) {
    switch (level) {
        case Level::Debug:
            return 'D';
        case Level::Info:
            return 'I';
        case Level::Warning:
            return 'W';
        case Level::Error:
            return 'E';
    }
    return '?';
}

}  // namespace

Sink SetSink(Sink sink) {
    const std::lock_guard lock(SinkMutex());
    std::swap(CurrentSink(), sink);
    // After the swap, sink holds the previous one, which is handed back to the caller.
    return sink;
}

void Write(Level level, std::string_view text) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    // The re-entrant form, so concurrent writers do not share a static tm.
    localtime_r(&seconds, &local);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line(stamp, length);
    char tail[8];
    (void)std::snprintf(tail, sizeof tail, ".%03d ", static_cast<int>(millis));
    line += tail;
    line += LevelLetter(level);
    line += ' ';
    line += text;

    // The line is built before locking, but the sink runs under the lock, so it must not call
    // Write or SetSink.
    const std::lock_guard lock(SinkMutex());
    if (CurrentSink()) {
        CurrentSink()(level, line);
    }
}

Sink FileSink(const std::filesystem::path& file) {
    struct Fd {
        explicit Fd(int handle) : fd(handle) {}
        Fd(const Fd&) = delete;
        Fd& operator=(const Fd&) = delete;
        ~Fd() {
            if (fd >= 0) {
                close(fd);
            }
        }
        int fd;
    };
    auto out =
        std::make_shared<Fd>(open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    return [out](Level, std::string_view line) {
        if (out->fd < 0) {
            return;
        }
        std::string text(line);
        text += '\n';
        // One write per line keeps lines whole when several processes append.
        (void)!write(out->fd, text.data(), text.size());
    };
}

}  // namespace tolva::log
