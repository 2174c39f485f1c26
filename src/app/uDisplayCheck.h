#pragma once
// Whether Qt will find a screen to open windows on, asked before the
// application object exists (Qt itself aborts without one).
#include <string>

namespace kivo {

// True when a platform is named (QT_QPA_PLATFORM) or an X11 or Wayland display
// is set; null and empty values count as unset.
bool DisplayAvailable(const char* AQpaPlatform, const char* ADisplay, const char* AWaylandDisplay);
// The same for this process (always true on Windows).
bool DisplayAvailable();
// The one line for standard error when there is no display, in the current language.
std::string NoDisplayText();
// The one line when a display is named but Qt cannot open it (an X server that is
// gone, say); ADisplay is what DISPLAY or WAYLAND_DISPLAY holds.
std::string DisplayFailedText(const std::string& ADisplay);

} // namespace kivo
