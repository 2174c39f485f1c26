/*
 * Fills the settings from an ini file. Load reads and parses the file, lets NotSettingsReason
 * refuse binary data, and only then has VisitKeys walk the program's keys with a TReader. The same
 * walk with a TKeyCounter merely counts which keys are present, so both visitors must offer the
 * same methods. A failed load is kept in FLoadFailed and FLoadError, from which LoadFailureText
 * makes the message.
 */
#include "uAppSettings.h"

#include "uAppSettingsFile.h"
#include "uFile.h"
#include "uIniDocument.h"
#include "uLanguage.h"
#include "uText.h"

#include <charconv>
#include <fmt/printf.h>
#include <system_error>

namespace kivo {

std::unique_ptr<TAppSettings> AppSettings;

namespace {

// Accepts a decimal number only if it fills the whole text: "12" and "+12" pass, "12 ms" and
// "3000000000" (beyond 32 bits) do not. AValue is untouched on refusal.
bool ParseInt32(std::string_view AText, int32_t& AValue) {
    // from_chars does not accept a leading plus, so one is taken off here.
    if (!AText.empty() && AText.front() == '+')
        AText.remove_prefix(1);
    if (AText.empty() || AText.front() == '+')
        return false;
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
    if (ec != std::errc() || ptr != AText.data() + AText.size())
        return false;
    AValue = value;
    return true;
}

int32_t Clamp(int32_t AValue, int32_t ALow, int32_t AHigh) {
    return AValue < ALow ? ALow : (AValue > AHigh ? AHigh : AValue);
}

// Reading the document into the fields.
struct TReader {
    // A key that is absent, or whose number cannot be read, leaves its field as it was, so the
    // default stands.
    const TIniDocument& Doc;
    void Text(std::string_view S, std::string_view K, std::string& AField) const {
        if (const std::string* v = Doc.Find(S, K))
            AField = ValueText(*v);
    }
    void Kind(std::string_view S, std::string_view K, std::string& AField) const {
        // Any text other than GPI becomes GPO here, so a misspelt value does replace the field,
        // unlike a bad number.
        if (const std::string* v = Doc.Find(S, K))
            AField = TAppSettings::NormalizeAxiaKind(*v);
    }
    void Bool(std::string_view S, std::string_view K, bool& AField) const {
        int32_t n = 0;
        // Any number but 0 is true; a word such as "yes" is no number and changes nothing.
        if (const std::string* v = Doc.Find(S, K); v && ParseInt32(*v, n))
            AField = n != 0;
    }
    void Int(std::string_view S, std::string_view K, int32_t& AField, int32_t ALow = NoLow,
             int32_t AHigh = NoHigh) const {
        int32_t n = 0;
        // A number out of range moves to the nearest limit: with limits 0 and 100, 250 becomes
        // 100.
        if (const std::string* v = Doc.Find(S, K); v && ParseInt32(*v, n))
            AField = Clamp(n, ALow, AHigh);
    }
    void Optional(std::string_view S, std::string_view K, int32_t& AField, int32_t ALow,
                  int32_t AHigh, int32_t) const {
        Int(S, K, AField, ALow, AHigh);
    }
    // A TCP port: a number outside 1..65535 is refused, as a port of its low 16 bits
    // would be another port than the one the file names.
    void Port(std::string_view S, std::string_view K, int32_t& AField) const {
        int32_t n = 0;
        if (const std::string* v = Doc.Find(S, K); v && ParseInt32(*v, n) && n >= 1 && n <= 65535)
            AField = n;
    }
};

// Counting the keys of the program that the document holds.
struct TKeyCounter {
    const TIniDocument& Doc;
    // A reference, because the counter is passed as a temporary with const methods: the total has
    // to live with the caller.
    int& Found;
    // Presence is enough: a key with an unusable value still counts, and the fields are not
    // touched.
    void Count(std::string_view S, std::string_view K) const {
        if (Doc.Find(S, K))
            ++Found;
    }
    void Text(std::string_view S, std::string_view K, std::string&) const { Count(S, K); }
    void Kind(std::string_view S, std::string_view K, std::string&) const { Count(S, K); }
    void Bool(std::string_view S, std::string_view K, bool&) const { Count(S, K); }
    void Int(std::string_view S, std::string_view K, int32_t&, int32_t = NoLow,
             int32_t = NoHigh) const {
        Count(S, K);
    }
    void Port(std::string_view S, std::string_view K, int32_t&) const { Count(S, K); }
    void Optional(std::string_view S, std::string_view K, int32_t&, int32_t, int32_t,
                  int32_t) const {
        Count(S, K);
    }
};

// Why the bytes of a file are no text, or empty when they may be one. A text in
// any 8-bit code passes; what gives binary data away is a NUL byte (UTF-16 text
// has one in every ASCII character) or a crowd of other control bytes.
std::string NotTextReason(std::string_view AContent) {
    if (AContent.starts_with("\xFF\xFE") || AContent.starts_with("\xFE\xFF"))
        return LangText("opgeslagen als UTF-16, niet als UTF-8",
                        "enregistré en UTF-16, pas en UTF-8", "saved as UTF-16, not as UTF-8",
                        "als UTF-16 gespeichert, nicht als UTF-8");
    const std::string binary =
        LangText("geen tekst maar binaire gegevens", "pas du texte mais des données binaires",
                 "binary data, not text", "keine Textdatei, sondern Binärdaten");
    size_t controls = 0;
    for (const char c : AContent) {
        // Where char is signed, an accented letter would be negative and so pass for a control
        // byte below 0x20.
        const auto b = static_cast<unsigned char>(c);
        if (b == 0)
            return binary;
        if (b < 0x20 && b != '\t' && b != '\r' && b != '\n' && b != '\f')
            ++controls;
    }
    // Both limits must be met, so a few stray control bytes do not condemn a short file. In 1600
    // bytes, 100 of them still pass (100 * 16 is not more than 1600) and 101 do not.
    return controls >= 16 && controls * 16 > AContent.size() ? binary : std::string();
}

} // namespace

// Empty means the file may be loaded. Content that looks like text passes at once, even without a
// known key; content that looks binary is still accepted when the parsed document holds at least
// one key of the program.
std::string NotSettingsReason(std::string_view AContent, const TIniDocument& ADoc,
                              TAppSettings& ASettings) {
    std::string reason = NotTextReason(AContent);
    if (reason.empty())
        return reason;
    int found = 0;
    VisitKeys(ASettings, TKeyCounter{ADoc, found});
    return found > 0 ? std::string() : reason;
}

// ---------------------------------------------------------------------------
// TAppSettings

TAppSettings::TAppSettings(std::string AFileName) : FFileName(std::move(AFileName)) {
    // Decks are numbered from 1. Deck 1 gets Axia channel 1 and Airence control 27, deck 2 gets 2
    // and 30.
    for (int n = 1; n <= TDeckTriggers::Count; ++n) {
        Decks[n].AxiaChannel = n;
        Decks[n].AirenceControl = 24 + 3 * n;
    }
}

// True also when there is no file: the fields then keep their values. Each way out sets both
// FLoadFailed and FLoadError, so nothing of an earlier load lingers.
bool TAppSettings::Load() {
    try {
        std::string content;
        int err = 0;
        if (!ReadRegularFile(FFileName, FileReadCap, content, err)) {
            if (IsMissingFileError(err)) {
                FLoadFailed = false;
                FLoadError.clear();
                return true;
            }
            FLoadFailed = true;
            FLoadError = ReadErrorText(FFileName, err);
            return false;
        }
        TIniDocument doc;
        doc.Parse(content);
        // Judged before any field is filled, so a refused file changes no setting.
        if (const std::string junk = NotSettingsReason(content, doc, *this); !junk.empty()) {
            FLoadFailed = true;
            FLoadError = ReadErrorText(FFileName, junk);
            return false;
        }
        VisitKeys(*this, TReader{doc});
        FLoadFailed = false;
        FLoadError.clear();
        return true;
    } catch (const std::exception& e) {
        // Running out of memory, for example, ends as a failed load with a message, not as an
        // exception in the caller.
        FLoadFailed = true;
        FLoadError = OneLineText(e.what());
        return false;
    }
}

std::string TAppSettings::LoadFailureText() const {
    if (!FLoadFailed)
        return {};
    // Each translation needs exactly one %s. The error text goes in as an argument, so a percent
    // sign in a file name is not taken for a format.
    return OneLineText(fmt::sprintf(
        LangText("%s; KIVO-IO werkt met de standaardinstellingen en bewaart ze niet",
                 "%s ; KIVO-IO fonctionne avec les réglages par défaut et ne les enregistre pas",
                 "%s; KIVO-IO runs with the default settings and does not save them",
                 "%s; KIVO-IO läuft mit den Standardeinstellungen und speichert sie nicht"),
        FLoadError));
}

std::string TAppSettings::ConsoleTypeName(int32_t AIndex) {
    switch (AIndex) {
    case ConsoleTypeDhd52SX:
        return "DHD 52SX";
    case ConsoleTypeDhd52DX2:
        return "DHD 52DX2";
    case ConsoleTypeAxiaIQ:
        return "Axia IQ";
    case ConsoleTypeArduino:
        return "Arduino AutoFind";
    case ConsoleTypeAirence:
        return "D&R Airence MK II";
    default:
        return "-";
    }
}

std::string TAppSettings::NormalizeAxiaKind(std::string_view AText) {
    // Spaces around the text are ignored, and an empty or unknown text counts as GPO, so the
    // result is one of two values.
    return SameName(TrimView(AText), "GPI") ? "GPI" : "GPO";
}

} // namespace kivo
