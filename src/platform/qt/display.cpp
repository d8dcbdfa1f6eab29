/*
 * Decides from environment variables alone whether a display is named, and can switch Qt to its
 * offscreen platform.
 */
#include "tolva/platform/display.h"

#include <cstdlib>

namespace tolva::platform {

namespace {

bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool HasDisplay() {
    return Named("DISPLAY") || Named("WAYLAND_DISPLAY");
}

void DrawOffscreen() {
    // Any value set, even an empty one, counts as the user's own choice and is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        (void)setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

}  // namespace tolva::platform
