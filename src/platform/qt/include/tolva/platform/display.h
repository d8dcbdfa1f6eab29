#pragma once
// Whether a program with windows has a screen to draw them on, for the programs that also run
// unattended (the host, the launcher).

namespace tolva::platform {

// True when an X11 or Wayland display is named in the environment.
[[nodiscard]] bool HasDisplay();

// Before the QApplication exists: windows are drawn offscreen, unless the user chose a Qt
// platform of their own (QT_QPA_PLATFORM).
void DrawOffscreen();

}  // namespace tolva::platform
