#include "uAppSettings.h"

#include "uFile.h"
#include "uLanguage.h"
#include "uText.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fmt/printf.h>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace kivo {

std::unique_ptr<TAppSettings> AppSettings;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view Bom = "\xEF\xBB\xBF";

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool SameName(std::string_view A, std::string_view B) {
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (LowerAscii(A[i]) != LowerAscii(B[i]))
            return false;
    return true;
}

// The reason of a failed file operation: the system's text of an errno value,
// or ours for the two cases the file module adds.
std::string ErrnoText(int AErr) {
    if (AErr == FileErrNotRegular)
        return LangText("geen gewoon bestand", "pas un fichier ordinaire", "not a regular file",
                        "keine normale Datei");
    if (AErr == FileErrTooLarge)
        return LangText("groter dan 16 MiB", "plus de 16 Mio", "larger than 16 MiB",
                        "größer als 16 MiB");
    return std::error_code(AErr, std::generic_category()).message();
}

// Splits on CR LF, LF or CR.
std::vector<std::string_view> SplitLines(std::string_view AText) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\r' || AText[i] == '\n') {
            lines.push_back(AText.substr(start, i - start));
            if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < AText.size())
        lines.push_back(AText.substr(start));
    return lines;
}

// A value on one line: a line break in a value would turn its rest into a line
// of its own (a key or section of another meaning) when the file is read back.
std::string OneLineValue(std::string_view AValue) {
    std::string out(AValue);
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

// A value as the program uses it: UTF-8 as it stands when it is valid UTF-8,
// otherwise 8-bit text (Latin-1), so no byte of it is lost.
std::string ValueText(std::string_view AValue) {
    std::string text = SanitizeUtf8(AValue);
    return text == AValue ? text : Latin1ToUtf8(AValue);
}

// A name as the file compares it: ASCII letters in lower case.
std::string NameKey(std::string_view AName) {
    std::string key(AName);
    for (char& c : key)
        c = LowerAscii(c);
    return key;
}

// The file in memory: sections in file order, each with its lines in order. A
// section written more than once is one section in the place of its first
// copy, and a key written more than once is one key in the place where it came
// first, with the value it got last: what a hand-added copy at the end says is
// what counts, and Save writes each once.
class TIniDocument {
public:
    void Parse(std::string_view AText) {
        if (AText.substr(0, Bom.size()) == Bom)
            AText.remove_prefix(Bom.size());
        // The bytes are kept as they are: a line in another 8-bit code (a hand edit
        // in Latin-1, say) is written back byte for byte, and only the fields the
        // program reads are made UTF-8 (ValueText).
        TSection* current = nullptr;
        for (std::string_view raw : SplitLines(AText)) {
            std::string_view line = TrimView(raw);
            if (line.empty() || line.front() == ';')
                continue;
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
                current = &SectionFor(TrimView(line.substr(1, line.size() - 2)));
                continue;
            }
            TLine entry;
            size_t eq = line.find('=');
            if (eq != std::string_view::npos) {
                entry.IsKey = true;
                entry.Name = TrimView(line.substr(0, eq));
                entry.Value = TrimView(line.substr(eq + 1));
            } else {
                entry.Name = line;
            }
            // Lines before the first section belong to no section; they are kept
            // at the top rather than thrown away.
            if (!current)
                FPreamble.push_back(std::move(entry));
            else
                current->Put(std::move(entry));
        }
    }

    const std::string* Find(std::string_view ASection, std::string_view AKey) const {
        const auto section = FSectionIndex.find(NameKey(ASection));
        if (section == FSectionIndex.end())
            return nullptr;
        const TSection& s = FSections[section->second];
        const auto key = s.KeyIndex.find(NameKey(AKey));
        return key == s.KeyIndex.end() ? nullptr : &s.Lines[key->second].Value;
    }

    void Set(std::string_view ASection, std::string_view AKey, std::string_view AValue) {
        std::string value = OneLineValue(AValue);
        // A value the program read and did not change keeps its bytes.
        if (const std::string* old = Find(ASection, AKey); old && ValueText(*old) == value)
            return;
        SectionFor(ASection).Put({true, std::string(AKey), std::move(value)});
    }

    std::string Text() const {
        std::string out(Bom);
        auto writeLines = [&out](const std::vector<TLine>& ALines) {
            for (const auto& line : ALines) {
                out += line.Name;
                if (line.IsKey) {
                    out += '=';
                    out += line.Value;
                }
                out += "\r\n";
            }
            out += "\r\n";
        };
        if (!FPreamble.empty())
            writeLines(FPreamble);
        for (const auto& section : FSections) {
            out += '[';
            out += section.Name;
            out += "]\r\n";
            writeLines(section.Lines);
        }
        return out;
    }

private:
    struct TLine {
        bool IsKey = false;
        std::string Name; // the key, or the whole line when it has no "="
        std::string Value;
    };
    struct TSection {
        std::string Name;
        std::vector<TLine> Lines;
        std::unordered_map<std::string, size_t> KeyIndex; // NameKey -> index in Lines

        // A key already there keeps its place and its name and takes the new value.
        void Put(TLine ALine) {
            if (ALine.IsKey) {
                const auto [it, added] = KeyIndex.try_emplace(NameKey(ALine.Name), Lines.size());
                if (!added) {
                    Lines[it->second].Value = std::move(ALine.Value);
                    return;
                }
            }
            Lines.push_back(std::move(ALine));
        }
    };

    // The section of that name, added at the end when there is none yet.
    TSection& SectionFor(std::string_view AName) {
        const auto [it, added] = FSectionIndex.try_emplace(NameKey(AName), FSections.size());
        if (added)
            FSections.push_back({std::string(AName), {}, {}});
        return FSections[it->second];
    }

    std::vector<TLine> FPreamble;
    std::vector<TSection> FSections;
    std::unordered_map<std::string, size_t> FSectionIndex; // NameKey -> index in FSections
};

bool ParseInt32(std::string_view AText, int32_t& AValue) {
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

constexpr int32_t NoLow = INT32_MIN;
constexpr int32_t NoHigh = INT32_MAX;

// Reading the document into the fields.
struct TReader {
    const TIniDocument& Doc;
    void Text(std::string_view S, std::string_view K, std::string& AField) const {
        if (const std::string* v = Doc.Find(S, K))
            AField = ValueText(*v);
    }
    void Kind(std::string_view S, std::string_view K, std::string& AField) const {
        if (const std::string* v = Doc.Find(S, K))
            AField = TAppSettings::NormalizeAxiaKind(*v);
    }
    void Bool(std::string_view S, std::string_view K, bool& AField) const {
        int32_t n = 0;
        if (const std::string* v = Doc.Find(S, K); v && ParseInt32(*v, n))
            AField = n != 0;
    }
    void Int(std::string_view S, std::string_view K, int32_t& AField, int32_t ALow = NoLow,
             int32_t AHigh = NoHigh) const {
        int32_t n = 0;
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

// Writing the fields into the document.
struct TWriter {
    TIniDocument& Doc;
    void Text(std::string_view S, std::string_view K, std::string& AField) const {
        Doc.Set(S, K, AField);
    }
    void Kind(std::string_view S, std::string_view K, std::string& AField) const {
        Doc.Set(S, K, AField);
    }
    void Bool(std::string_view S, std::string_view K, bool& AField) const {
        Doc.Set(S, K, AField ? "1" : "0");
    }
    void Int(std::string_view S, std::string_view K, int32_t& AField, int32_t = NoLow,
             int32_t = NoHigh) const {
        Doc.Set(S, K, std::to_string(AField));
    }
    void Port(std::string_view S, std::string_view K, int32_t& AField) const {
        Doc.Set(S, K, std::to_string(AField));
    }
    // A key for the few stations that need it: written once it is in the file or
    // differs from its default, so other files keep their layout.
    void Optional(std::string_view S, std::string_view K, int32_t& AField, int32_t, int32_t,
                  int32_t ADefault) const {
        if (AField != ADefault || Doc.Find(S, K) != nullptr)
            Doc.Set(S, K, std::to_string(AField));
    }
};

// Every key of the file, in the order in which it is written.
template <class TVisitor> void VisitKeys(TAppSettings& S, const TVisitor& V) {
    V.Text("Algemeen", "Taal", S.LanguageCode);
    V.Text("Algemeen", "Stijl", S.StyleName);
    V.Bool("Algemeen", "Loggen", S.Logging);
    V.Optional("Algemeen", "LogLimietMB", S.LogLimitMB, 1, 1024 * 1024, 64);
    V.Port("Netwerk", "Poort", S.ListenPort);
    V.Text("Netwerk", "Adres", S.ListenAddress);
    V.Text("Netwerk", "Toegestaan", S.AllowedHosts);
    V.Int("Mengtafel", "Type", S.ConsoleType, 0, 5);
    V.Text("Mengtafel", "DhdAdres", S.DhdHost);
    V.Port("Mengtafel", "DhdPoort", S.DhdPort);
    V.Text("Mengtafel", "AxiaAdres", S.AxiaHost);
    V.Port("Mengtafel", "AxiaPoort", S.AxiaPort);
    V.Int("Mengtafel", "ArduinoPoort", S.ArduinoPort, 0);
    for (int n = 1; n <= TDeckTriggers::Count; ++n) {
        const std::string section = "Speler" + std::to_string(n);
        TDeckTrigger& d = S.Decks[n];
        V.Text(section, "DhdStart", d.DhdStart);
        V.Text(section, "DhdStop", d.DhdStop);
        V.Kind(section, "AxiaSoort", d.AxiaKind);
        V.Int(section, "AxiaKanaal", d.AxiaChannel);
        V.Int(section, "AxiaStartPin", d.AxiaStartPin, 1, 5);
        V.Int(section, "AxiaStopPin", d.AxiaStopPin, 0, 5);
        V.Int(section, "AirenceBediening", d.AirenceControl, 0, 38);
        V.Int(section, "StopActie", d.StopAction, 0, 1);
    }
    V.Text("StraksLive", "DhdCode", S.NextLive.DhdCode);
    V.Kind("StraksLive", "AxiaSoort", S.NextLive.AxiaKind);
    V.Int("StraksLive", "AxiaKanaal", S.NextLive.AxiaChannel);
    V.Int("StraksLive", "AxiaPin", S.NextLive.AxiaPin, 1, 5);
    V.Int("StraksLive", "AirenceBediening", S.NextLive.AirenceControl, 0, 38);
    V.Int("Bewaking", "Poort", S.StatusPort, 0, 65535);
    V.Text("Bewaking", "Adres", S.StatusAddress);
}

std::string ReadErrorText(const std::string& AFileName, int AErr) {
    return OneLineText(fmt::sprintf(
        LangText("Kan bestand \"%s\" niet lezen: %s", "Impossible de lire le fichier \"%s\" : %s",
                 "Cannot read file \"%s\": %s", "Datei \"%s\" kann nicht gelesen werden: %s"),
        AFileName, ErrnoText(AErr)));
}

std::string WriteErrorText(const std::string& AFileName, int AErr) {
    return OneLineText(fmt::sprintf(LangText("Kan bestand \"%s\" niet schrijven: %s",
                                             "Impossible d'écrire le fichier \"%s\" : %s",
                                             "Cannot write file \"%s\": %s",
                                             "Datei \"%s\" kann nicht geschrieben werden: %s"),
                                    AFileName, ErrnoText(AErr)));
}

} // namespace

// ---------------------------------------------------------------------------
// Text file helpers

std::string OneLineText(std::string_view AText) {
    std::string out;
    out.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else if (AText[i] == '\r' || AText[i] == '\n') {
            out += ' ';
        } else {
            out += AText[i];
        }
    }
    return std::string(TrimView(out));
}

bool ReadWholeFile(const std::string& AFileName, std::string& AContent, std::string& AError) {
    AError.clear();
    int err = 0;
    if (ReadRegularFile(AFileName, FileReadCap, AContent, err))
        return true;
    AError = ReadErrorText(AFileName, err);
    return false;
}

bool WriteFileAtomic(const std::string& AFileName, std::string_view AContent, std::string& AError) {
    AError.clear();
    int err = 0;
    if (ReplaceFileAtomic(AFileName, AContent, err))
        return true;
    AError = WriteErrorText(AFileName, err);
    return false;
}

// ---------------------------------------------------------------------------
// TAppSettings

TAppSettings::TAppSettings(std::string AFileName) : FFileName(std::move(AFileName)) {
    for (int n = 1; n <= TDeckTriggers::Count; ++n) {
        Decks[n].AxiaChannel = n;
        Decks[n].AirenceControl = 24 + 3 * n;
    }
}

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
        VisitKeys(*this, TReader{doc});
        FLoadFailed = false;
        FLoadError.clear();
        return true;
    } catch (const std::exception& e) {
        FLoadFailed = true;
        FLoadError = OneLineText(e.what());
        return false;
    }
}

bool TAppSettings::Save(std::string& AError) {
    AError.clear();
    try {
        if (FLoadFailed) {
            AError = OneLineText(fmt::sprintf(
                LangText(
                    "Het instellingenbestand \"%s\" kon niet gelezen worden en wordt niet "
                    "overschreven: %s",
                    "Le fichier de réglages \"%s\" n'a pas pu être lu et n'est pas écrasé : %s",
                    "The settings file \"%s\" could not be read and is not overwritten: %s",
                    "Die Einstellungsdatei \"%s\" konnte nicht gelesen werden und wird nicht "
                    "überschrieben: %s"),
                FFileName, FLoadError));
            return false;
        }
        const std::string folder = fs::path(FFileName).parent_path().string();
        if (int err = 0; !folder.empty() && !CreateFolder(folder, err)) {
            AError =
                OneLineText(fmt::sprintf(LangText("Kan map \"%s\" niet aanmaken: %s",
                                                  "Impossible de créer le dossier \"%s\" : %s",
                                                  "Cannot create folder \"%s\": %s",
                                                  "Ordner \"%s\" kann nicht angelegt werden: %s"),
                                         folder, ErrnoText(err)));
            return false;
        }
        // Start from the file as it is now, so what this program does not know survives.
        TIniDocument doc;
        std::string content;
        if (int err = 0; ReadRegularFile(FFileName, FileReadCap, content, err))
            doc.Parse(content);
        else if (!IsMissingFileError(err)) {
            AError = ReadErrorText(FFileName, err);
            return false;
        }
        VisitKeys(*this, TWriter{doc});
        return WriteFileAtomic(FFileName, doc.Text(), AError);
    } catch (const std::exception& e) {
        AError = OneLineText(e.what());
        return false;
    }
}

bool TAppSettings::Save() {
    std::string error;
    return Save(error);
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
    return SameName(TrimView(AText), "GPI") ? "GPI" : "GPO";
}

} // namespace kivo
