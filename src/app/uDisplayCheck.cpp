/*
 * Answers whether there is a desktop to open windows on and words the two messages for when there
 * is none. Both checks only pass the question on to the desktop helpers, one with values the
 * caller supplies, the other for the running process. The texts carry no prefix or line end; the
 * program entry adds those when printing.
 */
#include "uDisplayCheck.h"

#include "uDesktop.h"
#include "uLanguage.h"

#include <fmt/printf.h>

namespace kivo {

bool DisplayAvailable(const char* AQpaPlatform, const char* ADisplay, const char* AWaylandDisplay) {
    return DisplayNamed(AQpaPlatform, ADisplay, AWaylandDisplay);
}

bool DisplayAvailable() {
    return DesktopAvailable();
}

std::string NoDisplayText() {
    return LangText("KIVO-IO heeft een grafisch bureaublad nodig (DISPLAY of WAYLAND_DISPLAY is "
                    "niet gezet); zonder scherm: start het met QT_QPA_PLATFORM=offscreen",
                    "KIVO-IO a besoin d'un bureau graphique (DISPLAY ou WAYLAND_DISPLAY n'est pas "
                    "défini) ; sans écran : lancez-le avec QT_QPA_PLATFORM=offscreen",
                    "KIVO-IO needs a graphical desktop (neither DISPLAY nor WAYLAND_DISPLAY is "
                    "set); to run without a screen, start it with QT_QPA_PLATFORM=offscreen",
                    "KIVO-IO braucht einen grafischen Desktop (DISPLAY oder WAYLAND_DISPLAY ist "
                    "nicht gesetzt); ohne Bildschirm mit QT_QPA_PLATFORM=offscreen starten");
}

// Each translation needs its %s, which takes ADisplay: ":0" gives: cannot open the display ":0".
// The value is an argument and not part of the format, so a percent sign in it is printed as it
// stands. The start guard passes the first non-empty one of WAYLAND_DISPLAY, DISPLAY and
// QT_QPA_PLATFORM, so it can also be a platform name.
std::string DisplayFailedText(const std::string& ADisplay) {
    return fmt::sprintf(
        LangText("KIVO-IO kan het scherm \"%s\" niet openen (daar antwoordt geen grafisch "
                 "bureaublad); zonder scherm: start het met QT_QPA_PLATFORM=offscreen",
                 "KIVO-IO ne peut pas ouvrir l'écran \"%s\" (aucun bureau graphique n'y répond) ; "
                 "sans écran : lancez-le avec QT_QPA_PLATFORM=offscreen",
                 "KIVO-IO cannot open the display \"%s\" (no graphical desktop answers there); "
                 "to run without a screen, start it with QT_QPA_PLATFORM=offscreen",
                 "KIVO-IO kann den Bildschirm \"%s\" nicht öffnen (dort antwortet kein grafischer "
                 "Desktop); ohne Bildschirm mit QT_QPA_PLATFORM=offscreen starten"),
        ADisplay);
}

} // namespace kivo
