#include "uAppSettings.h"

#include "uLanguage.h"
#include "uText.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <fmt/printf.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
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

std::string ErrnoText(int AErr) {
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

// The file in memory: sections in file order, each with its lines in order.
class TIniDocument {
public:
    void Parse(std::string_view AText) {
        if (AText.substr(0, Bom.size()) == Bom)
            AText.remove_prefix(Bom.size());
        const std::string text = SanitizeUtf8(AText);
        for (std::string_view raw : SplitLines(text)) {
            std::string_view line = TrimView(raw);
            if (line.empty() || line.front() == ';')
                continue;
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
                FSections.push_back({std::string(TrimView(line.substr(1, line.size() - 2))), {}});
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
            if (FSections.empty())
                FPreamble.push_back(std::move(entry));
            else
                FSections.back().Lines.push_back(std::move(entry));
        }
    }

    const std::string* Find(std::string_view ASection, std::string_view AKey) const {
        for (const auto& section : FSections) {
            if (!SameName(section.Name, ASection))
                continue;
            for (const auto& line : section.Lines)
                if (line.IsKey && SameName(line.Name, AKey))
                    return &line.Value;
            return nullptr; // the first section of that name is the one that counts
        }
        return nullptr;
    }

    void Set(std::string_view ASection, std::string_view AKey, std::string_view AValue) {
        TSection* target = nullptr;
        for (auto& section : FSections)
            if (SameName(section.Name, ASection)) {
                target = &section;
                break;
            }
        if (!target) {
            FSections.push_back({std::string(ASection), {}});
            target = &FSections.back();
        }
        for (auto& line : target->Lines)
            if (line.IsKey && SameName(line.Name, AKey)) {
                line.Value = OneLineValue(AValue);
                return;
            }
        target->Lines.push_back({true, std::string(AKey), OneLineValue(AValue)});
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
    };
    std::vector<TLine> FPreamble;
    std::vector<TSection> FSections;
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
            AField = *v;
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
};

// Every key of the file, in the order in which it is written.
template <class TVisitor> void VisitKeys(TAppSettings& S, const TVisitor& V) {
    V.Text("Algemeen", "Taal", S.LanguageCode);
    V.Text("Algemeen", "Stijl", S.StyleName);
    V.Bool("Algemeen", "Loggen", S.Logging);
    V.Int("Netwerk", "Poort", S.ListenPort);
    V.Text("Netwerk", "Adres", S.ListenAddress);
    V.Text("Netwerk", "Toegestaan", S.AllowedHosts);
    V.Int("Mengtafel", "Type", S.ConsoleType, 0, 5);
    V.Text("Mengtafel", "DhdAdres", S.DhdHost);
    V.Int("Mengtafel", "DhdPoort", S.DhdPort);
    V.Text("Mengtafel", "AxiaAdres", S.AxiaHost);
    V.Int("Mengtafel", "AxiaPoort", S.AxiaPort);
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

// 0: the file is missing; 1: it exists; -1: cannot tell (then it is treated as
// existing but unreadable, so nothing overwrites it blindly).
int FileState(const std::string& AFileName, int& AErr) {
    struct stat st {};
    if (::stat(AFileName.c_str(), &st) == 0)
        return 1;
    AErr = errno;
    return (AErr == ENOENT || AErr == ENOTDIR) ? 0 : -1;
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
    AContent.clear();
    AError.clear();
    try {
        int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            AError = ReadErrorText(AFileName, errno);
            return false;
        }
        std::string content;
        char buffer[16384];
        for (;;) {
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                int err = errno;
                ::close(fd);
                AError = ReadErrorText(AFileName, err);
                return false;
            }
            if (got == 0)
                break;
            content.append(buffer, static_cast<size_t>(got));
        }
        ::close(fd);
        AContent = std::move(content);
        return true;
    } catch (const std::exception& e) {
        AError = OneLineText(e.what());
        return false;
    }
}

bool WriteFileAtomic(const std::string& AFileName, std::string_view AContent, std::string& AError) {
    AError.clear();
    std::string temp;
    int fd = -1;
    auto fail = [&](int AErr) {
        if (fd >= 0)
            ::close(fd);
        if (!temp.empty())
            ::unlink(temp.c_str());
        AError = WriteErrorText(AFileName, AErr);
        return false;
    };
    try {
        fs::path target(AFileName);
        std::string folder = target.parent_path().string();
        if (folder.empty())
            folder = ".";
        const std::string base = target.filename().string();

        // O_EXCL with a fresh name: never write through somebody else's file.
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temp = (fs::path(folder) /
                    fmt::sprintf(".%s.%d.%u.tmp", base, int(::getpid()), counter.fetch_add(1)))
                       .string();
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) {
                int err = errno;
                temp.clear();
                return fail(err);
            }
        }
        if (fd < 0) {
            temp.clear();
            return fail(EEXIST);
        }
        struct stat st {};
        if (::stat(AFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            (void)::fchmod(fd, st.st_mode & 07777);

        const char* p = AContent.data();
        size_t left = AContent.size();
        while (left > 0) {
            ssize_t put = ::write(fd, p, left);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return fail(errno);
            }
            p += put;
            left -= static_cast<size_t>(put);
        }
        if (::fsync(fd) != 0)
            return fail(errno);
        int closed = ::close(fd);
        fd = -1;
        if (closed != 0)
            return fail(errno);
        if (::rename(temp.c_str(), AFileName.c_str()) != 0)
            return fail(errno);
        temp.clear();
        // Make the rename itself durable; a failure here loses nothing already written.
        int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
        return true;
    } catch (const std::exception& e) {
        if (fd >= 0)
            ::close(fd);
        if (!temp.empty())
            ::unlink(temp.c_str());
        AError = OneLineText(e.what());
        return false;
    }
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
        int err = 0;
        const int state = FileState(FFileName, err);
        if (state == 0) {
            FLoadFailed = false;
            FLoadError.clear();
            return true;
        }
        std::string content;
        std::string error;
        if (state < 0 || !ReadWholeFile(FFileName, content, error)) {
            FLoadFailed = true;
            FLoadError = state < 0 ? ReadErrorText(FFileName, err) : error;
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
        const fs::path folder = fs::path(FFileName).parent_path();
        if (!folder.empty()) {
            std::error_code ec;
            if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec) &&
                !fs::is_directory(folder, ec)) {
                AError = OneLineText(
                    fmt::sprintf(LangText("Kan map \"%s\" niet aanmaken: %s",
                                          "Impossible de créer le dossier \"%s\" : %s",
                                          "Cannot create folder \"%s\": %s",
                                          "Ordner \"%s\" kann nicht angelegt werden: %s"),
                                 folder.string(), ec ? ec.message() : ErrnoText(ENOTDIR)));
                return false;
            }
        }
        // Start from the file as it is now, so what this program does not know survives.
        TIniDocument doc;
        int err = 0;
        const int state = FileState(FFileName, err);
        if (state < 0) {
            AError = ReadErrorText(FFileName, err);
            return false;
        }
        if (state > 0) {
            std::string content;
            if (!ReadWholeFile(FFileName, content, AError))
                return false;
            doc.Parse(content);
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
