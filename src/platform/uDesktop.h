#pragma once
// Whether there is a desktop to open windows on, asked before the window
// toolkit starts (Qt aborts on its own without a screen).

namespace kivo {

// True when a platform is named (QT_QPA_PLATFORM) or an X11 or Wayland display is
// set; null and empty values count as unset.
bool DisplayNamed(const char* AQpaPlatform, const char* ADisplay, const char* AWaylandDisplay);

// For this process: the environment's display on Linux; always true on Windows,
// where every logon has its desktop.
bool DesktopAvailable();

} // namespace kivo
