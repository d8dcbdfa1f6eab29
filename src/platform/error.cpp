/*
 * Each helper fills an optional Error and does nothing when it is null. The failing ones return
 * false, so a caller can end with return Fail(…).
 */
#include "tolva/platform/error.h"

#include <system_error>
#include <utility>

namespace tolva::platform {

bool Fail(Error* error, std::string message, int code) {
    if (error != nullptr) {
        error->message = std::move(message);
        error->code = code;
    }
    return false;
}

// With no Error the message is not built at all. Otherwise it reads like "cannot read /x/y: No
// such file or directory".
bool FailErrno(Error* error, std::string_view what, const std::filesystem::path& path, int code) {
    if (error == nullptr) {
        return false;
    }
    std::string message(what);
    message += ' ';
    message += path.string();
    message += ": ";
    message += std::generic_category().message(code);
    return Fail(error, std::move(message), code);
}

void AddContext(Error* error, std::string_view context) {
    if (error != nullptr) {
        // The context goes in front, so each enclosing layer's context is prepended ahead of the
        // inner ones.
        error->message.insert(0, std::string(context) + ": ");
    }
}

}  // namespace tolva::platform
