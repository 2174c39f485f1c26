// The settings dialog opened from the main window, and what is restarted after it.
#include "uMain.h"

#include "uAppSettings.h"
#include "uHub.h"
#include "uSettingsDlg.h"

namespace kivo {

void TfrmMain::mnuConfigClick() {
    // The tray menu stays usable while the dialog is modal; one dialog at a time.
    static bool open = false;
    if (open || !AppSettings)
        return;
    open = true;
    const int32_t oldPort = AppSettings->ListenPort;
    const bool saved = TfrmSettings::Execute(this, Console());
    open = false;
    if (!saved)
        return;
    TKivoHub* hub = Hub();
    if (AppSettings->ListenPort != oldPort || hub == nullptr || !hub->Active())
        StartHub();
    StartConsole();
}

} // namespace kivo
