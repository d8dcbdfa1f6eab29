#pragma once
// The one error value of operations that do not talk to a service (those report the service's own
// error record). An operation takes `Error* error` as its last parameter, may be given null, and
// fills it only when it fails.
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolva::platform {

struct Error {
    std::string message;
    int code = 0;  // the errno when the system refused, else 0
};

// Fills `error` (when given) and returns false, so that a failing path reads
// `return Fail(error, "...");`.
bool Fail(Error* error, std::string message, int code = 0);
// "<what> <path>: <system text>" with `code` kept.
bool FailErrno(Error* error, std::string_view what, const std::filesystem::path& path,
               int code = errno);
// Puts "<context>: " before the message of a failure reported by a step below.
void AddContext(Error* error, std::string_view context);

}  // namespace tolva::platform
