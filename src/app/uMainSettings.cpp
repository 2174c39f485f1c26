// The main window's side of the settings file: the logging settings applied at start,
// the file saved after a change and as the window closes, and a file that could not
// be read or saved said in the event log.
#include "uMainPrivate.h"

#include "uAppSettings.h"
#include "uLanguage.h"
#include "uLogger.h"

#include <QCheckBox>

#include <fmt/printf.h>

#include <cstdio>

namespace kivo {

void TfrmMain::ApplyLogSettings() {
    chkUseLog->setChecked(AppSettings ? AppSettings->Logging : false);
    // What the log file of one day may grow to: then only errors go in.
    SetLogDailyCap(static_cast<uint64_t>(AppSettings ? AppSettings->LogLimitMB : 64) * 1024u *
                   1024u);
}

void TfrmMain::WatchSettingsFile() {
    if (!AppSettings)
        return;
    if (AppSettings->LoadFailed())
        AddErrorLog(LangText("FOUT: ", "ERREUR : ", "ERROR: ", "FEHLER: ") +
                        AppSettings->LoadFailureText(),
                    true, // the start already put it in the log file
                    TLogCategory::Settings);
    AppSettings->OnSaveRefused = [this](const std::string& AReason) {
        AddErrorLog(fmt::sprintf(LangText("FOUT: instellingen niet bewaard: %s",
                                          "ERREUR : paramètres non enregistrés : %s",
                                          "ERROR: settings not saved: %s",
                                          "FEHLER: Einstellungen nicht gespeichert: %s"),
                                 AReason),
                    false, TLogCategory::Settings);
    };
}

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
                     error),
        false, TLogCategory::Settings);
    return false;
}

void TfrmMain::SaveSettingsOnClose() {
    if (!AppSettings)
        return;
    AppSettings->OnSaveRefused = nullptr; // the event log goes with the window
    AppSettings->Logging = chkUseLog->isChecked();
    std::string error;
    // The event log goes with the window, and the log file may be what fails:
    // a failure is said on standard error as well.
    if (!AppSettings->Save(error)) {
        LogError("Settings save", error);
        std::fprintf(
            stderr, "KIVO-IO: %s\n",
            fmt::sprintf(LangText("instellingen niet bewaard: %s",
                                  "paramètres non enregistrés : %s", "settings not saved: %s",
                                  "Einstellungen nicht gespeichert: %s"),
                         error)
                .c_str());
    }
}

} // namespace kivo
