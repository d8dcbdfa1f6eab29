#pragma once
// What the stand-in companion library lets its host and tests see: the usage events tracked and
// the user-menu buttons as the module last set them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tolva/hostapi/qarndbobject.h>

namespace tolva::companion {

struct TrackedEvent {
    std::string event;
    std::string value;
    std::string extra;
    std::uint32_t number = 0;
};

struct MenuButton {
    std::string id;
    std::shared_ptr<const qarndb::MenuBitmap> bitmap;
    std::string caption;
    std::string tip;
};

[[nodiscard]] std::vector<TrackedEvent> TrackedEvents();
// Buttons in the order they were first set.
[[nodiscard]] std::vector<MenuButton> MenuButtons();
void Reset();

// Called after every tracked event or button change (on the caller's thread).
using Listener = std::function<void()>;
void SetListener(Listener listener);

// The function the companion puts into g_pUpdateButtonStatusMethod.
void UpdateButtonStatus(const std::string& buttonId,
                        std::shared_ptr<const qarndb::MenuBitmap> bitmap,
                        const std::string& caption, const std::string& tip);

}  // namespace tolva::companion
