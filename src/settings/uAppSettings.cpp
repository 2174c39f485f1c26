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
    if (AErr == FileErrReadOnly)
        return LangText("alleen-lezen", "en lecture seule", "read-only", "schreibgeschützt");
    return std::error_code(AErr, std::generic_category()).message();
}

// One line of the file as it stands: its bytes and its own line end ("\r\n",
// "\n", "\r", or nothing for a last line without one).
struct TRawLine {
    std::string_view Text;
    std::string_view End;
};

std::vector<TRawLine> SplitLines(std::string_view AText) {
    std::vector<TRawLine> lines;
    size_t start = 0;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\r' || AText[i] == '\n') {
            const size_t endLength =
                (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ? 2 : 1;
            lines.push_back({AText.substr(start, i - start), AText.substr(i, endLength)});
            i += endLength - 1;
            start = i + 1;
        }
    }
    if (start < AText.size())
        lines.push_back({AText.substr(start), {}});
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

// The file in memory, line by line as it was read: comments, blank lines,
// unknown keys and stray lines keep their bytes, their place and their line
// ends, and only a key whose value the program changes is rewritten (its
// value alone; the name and the blanks around the "=" stay). A section
// written more than once is one section in the place of its first copy, and
// a key written more than once is one key in the place where it came first,
// with the value it got last: what a hand-added copy at the end says is what
// counts, and Save writes each once.
class TIniDocument {
public:
    void Parse(std::string_view AText) {
        // A file that has no byte yet gets the mark like a new one; otherwise the
        // file keeps what it had.
        FBom = AText.empty() || AText.substr(0, Bom.size()) == Bom;
        if (AText.substr(0, Bom.size()) == Bom)
            AText.remove_prefix(Bom.size());
        // The bytes are kept as they are: a line in another 8-bit code (a hand edit
        // in Latin-1, say) is written back byte for byte, and only the fields the
        // program reads are made UTF-8 (ValueText).
        TSection* current = nullptr;
        for (const TRawLine& raw : SplitLines(AText)) {
            if (FNewLineEnd.empty() && !raw.End.empty())
                FNewLineEnd = raw.End;
            TLine line = TLine::Of(std::string(raw.Text), std::string(raw.End));
            std::string name;
            if (SectionName(raw.Text, name)) {
                current = &SectionFor(name, &line);
                continue;
            }
            // Lines before the first section belong to no section; they stay at the top.
            if (!current)
                FPreamble.push_back(std::move(line));
            else
                current->Add(std::move(line));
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
        TSection& section = SectionFor(ASection, nullptr);
        if (const auto key = section.KeyIndex.find(NameKey(AKey)); key != section.KeyIndex.end()) {
            section.Lines[key->second].SetValue(value);
            return;
        }
        section.Insert(TLine::Of(std::string(AKey) + '=' + value, NewLineEnd()), NewLineEnd());
    }

    std::string Text() const {
        std::string out(FBom ? Bom : std::string_view());
        // Only the file's last line may lack a line end; when a section written
        // twice moved it up, it gets one, so it is not joined to the next line.
        bool unended = false;
        const auto put = [&](const TLine& ALine) {
            if (unended)
                out += NewLineEnd();
            out += ALine.Text;
            out += ALine.End;
            unended = ALine.End.empty();
        };
        for (const TLine& line : FPreamble)
            put(line);
        for (const TSection& section : FSections) {
            put(section.Header);
            for (const TLine& line : section.Lines)
                put(line);
        }
        return out;
    }

private:
    struct TLine {
        std::string Text; // the line's bytes without its end
        std::string End;
        bool IsKey = false;
        bool IsNote = false;                 // blank, or a comment
        std::string Name;                    // the key, trimmed
        std::string Value;                   // the value, trimmed
        size_t ValueBegin = 0, ValueEnd = 0; // where the value stands in Text

        // A line of these bytes, read for what it is.
        static TLine Of(std::string AText, std::string AEnd) {
            TLine line;
            line.Text = std::move(AText);
            line.End = std::move(AEnd);
            line.Parse();
            return line;
        }
        void Parse() {
            const std::string_view text(Text);
            const std::string_view trimmed = TrimView(text);
            IsNote = trimmed.empty() || trimmed.front() == ';';
            const size_t eq = text.find('=');
            IsKey = !IsNote && eq != std::string_view::npos;
            if (!IsKey)
                return;
            Name = std::string(TrimView(text.substr(0, eq)));
            ValueBegin = eq + 1;
            ValueEnd = text.size();
            while (ValueBegin < ValueEnd && static_cast<unsigned char>(text[ValueBegin]) <= 0x20)
                ++ValueBegin;
            while (ValueEnd > ValueBegin && static_cast<unsigned char>(text[ValueEnd - 1]) <= 0x20)
                --ValueEnd;
            Value = std::string(text.substr(ValueBegin, ValueEnd - ValueBegin));
        }
        void SetValue(const std::string& AValue) {
            Text.replace(ValueBegin, ValueEnd - ValueBegin, AValue);
            ValueEnd = ValueBegin + AValue.size();
            Value = AValue;
        }
    };
    struct TSection {
        TLine Header;
        std::vector<TLine> Lines;
        std::unordered_map<std::string, size_t> KeyIndex; // NameKey -> index in Lines

        // A key already there keeps its place and its name and takes the new value;
        // the later copy's line goes.
        void Add(TLine ALine) {
            if (ALine.IsKey) {
                const auto [it, added] = KeyIndex.try_emplace(NameKey(ALine.Name), Lines.size());
                if (!added) {
                    Lines[it->second].SetValue(ALine.Value);
                    return;
                }
            }
            Lines.push_back(std::move(ALine));
        }
        // A new key goes after the last line of the section that says something (a
        // key or a stray line), so the blank lines and comments that end the section,
        // often the heading of the next one, stay before the next section.
        void Insert(TLine ALine, const std::string& ANewLineEnd) {
            size_t at = Lines.size();
            while (at > 0 && Lines[at - 1].IsNote)
                --at;
            TLine& before = at > 0 ? Lines[at - 1] : Header;
            if (before.End.empty())
                before.End = ANewLineEnd;
            for (auto& [name, index] : KeyIndex)
                if (index >= at)
                    ++index;
            KeyIndex.emplace(NameKey(ALine.Name), at);
            Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(ALine));
        }
    };

    // "[Name]", also with a comment after it ("[Netwerk] ; studio 2").
    static bool SectionName(std::string_view ALine, std::string& AName) {
        const std::string_view line = TrimView(ALine);
        if (line.size() < 2 || line.front() != '[')
            return false;
        const size_t close = line.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string_view rest = TrimView(line.substr(close + 1));
        if (rest.empty() || rest.front() == ';') {
            AName = std::string(TrimView(line.substr(1, close - 1)));
            return true;
        }
        // A name with a "]" of its own, as "[a]b]".
        if (line.back() != ']')
            return false;
        AName = std::string(TrimView(line.substr(1, line.size() - 2)));
        return true;
    }

    const std::string& NewLineEnd() const {
        static const std::string crlf = "\r\n";
        return FNewLineEnd.empty() ? crlf : FNewLineEnd;
    }

    // The last line of the document, or null when it has none.
    TLine* LastLine() {
        if (!FSections.empty()) {
            TSection& last = FSections.back();
            return last.Lines.empty() ? &last.Header : &last.Lines.back();
        }
        return FPreamble.empty() ? nullptr : &FPreamble.back();
    }

    // The section of that name; a new one is added at the end of the file, after
    // a blank line, with its header AHeader (as read) or "[Name]" and one blank
    // line of its own after its keys.
    TSection& SectionFor(std::string_view AName, TLine* AHeader) {
        const auto [it, added] = FSectionIndex.try_emplace(NameKey(AName), FSections.size());
        if (!added)
            return FSections[it->second];
        TSection section;
        if (AHeader) {
            section.Header = std::move(*AHeader);
        } else {
            if (TLine* last = LastLine()) {
                if (last->End.empty())
                    last->End = NewLineEnd();
                if (!TrimView(last->Text).empty())
                    (FSections.empty() ? FPreamble : FSections.back().Lines)
                        .push_back(TLine::Of(std::string(), NewLineEnd()));
            }
            section.Header.Text = "[" + std::string(AName) + "]";
            section.Header.End = NewLineEnd();
            section.Lines.push_back(TLine::Of(std::string(), NewLineEnd()));
        }
        // A header is no note, whatever its comment: nothing is inserted above it.
        section.Header.IsNote = section.Header.IsKey = false;
        FSections.push_back(std::move(section));
        return FSections.back();
    }

    bool FBom = true;        // a new file is written with a byte-order mark
    std::string FNewLineEnd; // the line end of the file's first line; CR LF when none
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

// Counting the keys of the program that the document holds.
struct TKeyCounter {
    const TIniDocument& Doc;
    int& Found;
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
        const auto b = static_cast<unsigned char>(c);
        if (b == 0)
            return binary;
        if (b < 0x20 && b != '\t' && b != '\r' && b != '\n' && b != '\f')
            ++controls;
    }
    return controls >= 16 && controls * 16 > AContent.size() ? binary : std::string();
}

// Why the file's bytes are no settings file, or empty when they are one. Binary
// data with none of the program's keys in it is no settings file; a file that
// was damaged in part (a block of NUL bytes after a power cut, say) still has
// the station's settings in its other lines, and those count.
std::string NotSettingsReason(std::string_view AContent, const TIniDocument& ADoc,
                              TAppSettings& ASettings) {
    std::string reason = NotTextReason(AContent);
    if (reason.empty())
        return reason;
    int found = 0;
    VisitKeys(ASettings, TKeyCounter{ADoc, found});
    return found > 0 ? std::string() : reason;
}

std::string ReadErrorText(const std::string& AFileName, const std::string& AReason) {
    return OneLineText(fmt::sprintf(
        LangText("Kan bestand \"%s\" niet lezen: %s", "Impossible de lire le fichier \"%s\" : %s",
                 "Cannot read file \"%s\": %s", "Datei \"%s\" kann nicht gelesen werden: %s"),
        AFileName, AReason));
}

std::string ReadErrorText(const std::string& AFileName, int AErr) {
    return ReadErrorText(AFileName, ErrnoText(AErr));
}

// AKept names the file that holds the contents when a replace on Windows failed
// halfway and could not put the old file back (uFile.h); empty otherwise.
std::string WriteErrorText(const std::string& AFileName, int AErr, const std::string& AKept) {
    std::string text = fmt::sprintf(LangText("Kan bestand \"%s\" niet schrijven: %s",
                                             "Impossible d'écrire le fichier \"%s\" : %s",
                                             "Cannot write file \"%s\": %s",
                                             "Datei \"%s\" kann nicht geschrieben werden: %s"),
                                    AFileName, ErrnoText(AErr));
    if (!AKept.empty())
        text += fmt::sprintf(LangText("; de inhoud staat nu in \"%s\"",
                                      " ; le contenu se trouve maintenant dans \"%s\"",
                                      "; its contents are kept in \"%s\"",
                                      "; der Inhalt liegt jetzt in \"%s\""),
                             AKept);
    return OneLineText(text);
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
    std::string kept;
    if (ReplaceFileAtomic(AFileName, AContent, err, kept))
        return true;
    AError = WriteErrorText(AFileName, err, kept);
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
        FLoadFailed = true;
        FLoadError = OneLineText(e.what());
        return false;
    }
}

std::string TAppSettings::LoadFailureText() const {
    if (!FLoadFailed)
        return {};
    return OneLineText(fmt::sprintf(
        LangText("%s; KIVO-IO werkt met de standaardinstellingen en bewaart ze niet",
                 "%s ; KIVO-IO fonctionne avec les réglages par défaut et ne les enregistre pas",
                 "%s; KIVO-IO runs with the default settings and does not save them",
                 "%s; KIVO-IO läuft mit den Standardeinstellungen und speichert sie nicht"),
        FLoadError));
}

bool TAppSettings::Refuse(bool TRefusalsTold::*AFlag, const std::string& AReason,
                          std::string& AError) {
    AError = AReason;
    FSaveRefused = true;
    if (!((*FTold).*AFlag)) {
        (*FTold).*AFlag = true;
        if (OnSaveRefused)
            OnSaveRefused(AReason);
    }
    return false;
}

bool TAppSettings::Save(std::string& AError) {
    AError.clear();
    FSaveRefused = false;
    try {
        const std::string name = fs::path(FFileName).filename().string();
        if (FLoadFailed)
            return Refuse(&TRefusalsTold::Unread,
                          fmt::sprintf(LangText("%s kon bij de start niet gelezen worden",
                                                "%s n'a pas pu être lu au démarrage",
                                                "%s could not be read at start",
                                                "%s konnte beim Start nicht gelesen werden"),
                                       name),
                          AError);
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
        bool exists = false;
        if (int err = 0; ReadRegularFile(FFileName, FileReadCap, content, err)) {
            doc.Parse(content);
            if (const std::string junk = NotSettingsReason(content, doc, *this); !junk.empty()) {
                AError = ReadErrorText(FFileName, junk);
                return false;
            }
            exists = true;
        } else if (!IsMissingFileError(err)) {
            AError = ReadErrorText(FFileName, err);
            return false;
        }
        VisitKeys(*this, TWriter{doc});
        const std::string text = doc.Text();
        // Nothing to change: the file stays untouched (a read-only one as well).
        if (exists && text == content)
            return true;
        int err = 0;
        std::string kept;
        if (ReplaceFileAtomic(FFileName, text, err, kept))
            return true;
        if (err == FileErrReadOnly)
            return Refuse(&TRefusalsTold::ReadOnly,
                          fmt::sprintf(LangText("%s is alleen-lezen", "%s est en lecture seule",
                                                "%s is read-only", "%s ist schreibgeschützt"),
                                       name),
                          AError);
        AError = WriteErrorText(FFileName, err, kept);
        return false;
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
