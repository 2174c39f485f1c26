// The settings dialog opened from the main window, and what is restarted after it.
#include "uMain.h"

#include "uAppSettings.h"
#include "uHub.h"
#include "uSettingsDlg.h"

namespace kivo {

void TfrmMain::mnuConfigClick() {
    // One dialog at a time.
    static bool open = false;
    if (open || !AppSettings)
        return;
    open = true;
    // What each save changed takes effect at once, while the dialog stays open.
    int32_t port = AppSettings->ListenPort;
    std::string address = AppSettings->ListenAddress;
    std::string allowed = AppSettings->AllowedHosts;
    int32_t statusPort = AppSettings->StatusPort;
    std::string statusAddress = AppSettings->StatusAddress;
    const auto onSaved = [&] {
        TKivoHub* hub = Hub();
        if (AppSettings->ListenPort != port || AppSettings->ListenAddress != address ||
            AppSettings->AllowedHosts != allowed || hub == nullptr || !hub->Active())
            StartHub();
        if ((AppSettings->StatusPort != statusPort ||
             AppSettings->StatusAddress != statusAddress) &&
            OnStatusSettingsChanged)
            OnStatusSettingsChanged();
        port = AppSettings->ListenPort;
        address = AppSettings->ListenAddress;
        allowed = AppSettings->AllowedHosts;
        statusPort = AppSettings->StatusPort;
        statusAddress = AppSettings->StatusAddress;
    };
    const bool saved = TfrmSettings::Execute(this, Console(), onSaved);
    open = false;
    if (!saved)
        return;
    StartConsole();
}

} // namespace kivo
