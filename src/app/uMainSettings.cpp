// The main window's side of the settings file: saving it, and saying so when that fails.
#include "uMainPrivate.h"

#include "uAppSettings.h"
#include "uLanguage.h"

#include <fmt/printf.h>

namespace kivo {

bool TfrmMain::SaveSettings() {
    if (!AppSettings)
        return false;
    std::string error;
    if (AppSettings->Save(error))
        return true;
    if (AppSettings->SaveRefused())
        return false; // OnSaveRefused has said it, once
    AddErrorLog(
        fmt::sprintf(LangText("FOUT: instellingen kunnen niet bewaard worden: %s",
                              "ERREUR : les paramètres ne peuvent pas être enregistrés : %s",
                              "ERROR: settings cannot be saved: %s",
                              "FEHLER: Einstellungen können nicht gespeichert werden: %s"),
                     error));
    return false;
}

} // namespace kivo
