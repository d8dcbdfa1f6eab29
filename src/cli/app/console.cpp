/*
 * Sends a command's output to two streams: data lines and the JSON document go to the output
 * stream, and errors, notes and progress go to the error stream. Progress redraws one line in
 * place, and progressShown_ records whether such a line is on screen, so Error and Note can erase
 * it before printing. Note prints nothing in JSON mode. The free helpers format sizes, durations
 * and sync state names for that output.
 */
#include "app/console.h"

#include <array>
#include <cstdio>
#include <memory>
#include <ostream>

#include <json/writer.h>

#include "workspace/cloud_workspace.h"

namespace tolva::cli {

void Console::Error(std::string_view text) {
    EndProgress();
    err_ << "qarncloud: " << Printable(text) << '\n';
    err_.flush();
}

void Console::Note(std::string_view text) {
    if (json_) {
        return;
    }
    EndProgress();
    err_ << Printable(text) << '\n';
    err_.flush();
}

// Text is passed raw when output is not a terminal, so piped or redirected names keep their exact
// bytes.
void Console::Line(std::string_view text) {
    if (terminal_) {
        out_ << Printable(text) << '\n';
    } else {
        out_ << text << '\n';
    }
}

void Console::Progress(std::string_view line) {
    if (!progress_) {
        return;
    }
    // Erase to the end of the line: a shorter line must not leave the old one's tail.
    err_ << '\r' << Printable(line) << "\x1b[K";
    err_.flush();
    progressShown_ = true;
}

void Console::EndProgress() {
    if (progressShown_) {
        err_ << "\r\x1b[K";
        err_.flush();
        progressShown_ = false;
    }
}

void Console::PrintJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    writer->write(value, &out_);
    out_ << '\n';
    out_.flush();
}

std::string Printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above are kept, so multibyte UTF-8 names pass through unchanged.
        if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    return shown;
}

std::string HumanSize(std::int64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    static constexpr std::array<const char*, 5> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    auto value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The unit stops at PiB, so larger values stay in PiB with a bigger number; for example, 1536
    // gives "1.5 KiB".
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[unit]);
    return text.data();
}

std::string Duration(std::int64_t seconds) {
    // Negative input is clamped, so -5 prints "00:00"; 3723 takes the hour form as "1:02:03", and
    // 125 prints "02:05".
    seconds = seconds < 0 ? 0 : seconds;
    std::array<char, 32> text{};
    if (seconds >= 3600) {
        (void)std::snprintf(
            text.data(), text.size(), "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        (void)std::snprintf(text.data(), text.size(), "%02lld:%02lld",
                            static_cast<long long>(seconds / 60),
                            static_cast<long long>(seconds % 60));
    }
    return text.data();
}

std::string StateName(std::int32_t state) {
    switch (state) {
        case kSyncSynchronized:
            return "synchronized";
        case kSyncUnsynchronized:
            return "unsynchronized";
        case kSyncCloudChanged:
            return "cloud-changed";
        case kSyncLocalChanged:
            return "local-changed";
        case kSyncConflicted:
            return "conflicted";
        default:
            return "unknown";
    }
}

}  // namespace tolva::cli
