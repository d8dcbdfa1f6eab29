/*
 * Records what a module reports to the companion into one process-wide Recorder guarded by a
 * mutex: tracked events arrive through ZyTrackEvent, and button changes arrive through
 * UpdateButtonStatus, which g_pUpdateButtonStatusMethod points at. The accessors in recorder.h
 * read the data back as copies. Each writer changes state under the lock, releases it and then
 * calls Notify. Notify copies the listener under the lock and runs it outside, so a listener may
 * call TrackedEvents or MenuButtons without locking the same mutex twice. Reset clears events and
 * buttons but keeps the listener.
 */
#include <algorithm>
#include <mutex>

#include <tolva/companion/recorder.h>

// These three hooks start empty; only the button hook is preset to the recorder.
tolva::qarndb::GetUserNameMethod g_pGetUserNameMethod = nullptr;
tolva::qarndb::GetUserAvatarMethod g_pGetUserAvatarMethod = nullptr;
tolva::qarndb::AutoLoginMethod g_pAutoLoginMethod = nullptr;
tolva::qarndb::UpdateButtonStatusMethod g_pUpdateButtonStatusMethod =
    &tolva::companion::UpdateButtonStatus;

namespace tolva::companion {

namespace {

struct Recorder {
    std::mutex mutex;
    std::vector<TrackedEvent> events;
    std::vector<MenuButton> buttons;
    Listener listener;
};

// Function-local static, so the recorder is built on first use, even when a hook runs before the
// rest of this file's globals are initialised.
Recorder& State() {
    static Recorder recorder;
    return recorder;
}

void Notify() {
    Listener listener;
    {
        std::lock_guard lock(State().mutex);
        listener = State().listener;
    }
    if (listener) {
        listener();
    }
}

}  // namespace

std::vector<TrackedEvent> TrackedEvents() {
    std::lock_guard lock(State().mutex);
    return State().events;
}

std::vector<MenuButton> MenuButtons() {
    std::lock_guard lock(State().mutex);
    return State().buttons;
}

void Reset() {
    std::lock_guard lock(State().mutex);
    State().events.clear();
    State().buttons.clear();
}

void SetListener(Listener listener) {
    std::lock_guard lock(State().mutex);
    State().listener = std::move(listener);
}

// Buttons are keyed by id: a new id is appended, and a known one is replaced in place. For
// example, setting A, B and then A again leaves the order A, B with A's latest caption.
void UpdateButtonStatus(const std::string& buttonId,
                        std::shared_ptr<const qarndb::MenuBitmap> bitmap,
                        const std::string& caption, const std::string& tip) {
    {
        std::lock_guard lock(State().mutex);
        auto& buttons = State().buttons;
        // Kept as a copy of its own: the caller's bitmap may be released by code that is
        // unloaded before the companion (a module's allocation outliving the module).
        std::shared_ptr<const qarndb::MenuBitmap> kept;
        if (bitmap) {
            kept = std::make_shared<const qarndb::MenuBitmap>(*bitmap);
        }
        MenuButton button{buttonId, std::move(kept), caption, tip};
        auto it = std::find_if(buttons.begin(), buttons.end(),
                               [&](const MenuButton& b) { return b.id == buttonId; });
        if (it == buttons.end()) {
            buttons.push_back(std::move(button));
        } else {
            *it = std::move(button);
        }
    }
    Notify();
}

}  // namespace tolva::companion

// Defined at global scope for the module to call. Events are appended in arrival order, and
// duplicates are kept.
void ZyTrackEvent(const std::string& event, const std::string& value, const std::string& extra,
                  std::uint32_t number) {
    {
        std::lock_guard lock(tolva::companion::State().mutex);
        tolva::companion::State().events.push_back({event, value, extra, number});
    }
    tolva::companion::Notify();
}
