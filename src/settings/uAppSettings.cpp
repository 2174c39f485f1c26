#include "uAppSettings.h"

namespace kivo {

std::unique_ptr<TAppSettings> AppSettings;

TAppSettings::TAppSettings(std::string AFileName) : FFileName(std::move(AFileName)) {
    for (int n = 1; n <= TDeckTriggers::Count; ++n) {
        Decks[n].AxiaChannel = n;
        Decks[n].AirenceControl = 24 + 3 * n;
    }
}

bool TAppSettings::Load() { return true; }
bool TAppSettings::Save(std::string& AError) {
    AError = "not implemented";
    return false;
}
bool TAppSettings::Save() {
    std::string error;
    return Save(error);
}
std::string TAppSettings::ConsoleTypeName(int32_t) { return "-"; }
std::string TAppSettings::NormalizeAxiaKind(std::string_view) { return "GPO"; }
std::string MakeValidUtf8(std::string_view AText) { return std::string(AText); }
std::string OneLineText(std::string_view AText) { return std::string(AText); }
bool ReadWholeFile(const std::string&, std::string&, std::string&) { return false; }
bool WriteFileAtomic(const std::string&, std::string_view, std::string&) { return false; }

} // namespace kivo
