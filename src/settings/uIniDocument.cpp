#include "uIniDocument.h"

#include "uText.h"

namespace kivo {

namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// A name as the file compares it: ASCII letters in lower case.
std::string NameKey(std::string_view AName) {
    std::string key(AName);
    for (char& c : key)
        c = LowerAscii(c);
    return key;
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

} // namespace

bool SameName(std::string_view A, std::string_view B) {
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (LowerAscii(A[i]) != LowerAscii(B[i]))
            return false;
    return true;
}

std::string ValueText(std::string_view AValue) {
    std::string text = SanitizeUtf8(AValue);
    return text == AValue ? text : Latin1ToUtf8(AValue);
}

void TIniDocument::Parse(std::string_view AText) {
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

const std::string* TIniDocument::Find(std::string_view ASection, std::string_view AKey) const {
    const auto section = FSectionIndex.find(NameKey(ASection));
    if (section == FSectionIndex.end())
        return nullptr;
    const TSection& s = FSections[section->second];
    const auto key = s.KeyIndex.find(NameKey(AKey));
    return key == s.KeyIndex.end() ? nullptr : &s.Lines[key->second].Value;
}

void TIniDocument::Set(std::string_view ASection, std::string_view AKey, std::string_view AValue) {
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

std::string TIniDocument::Text() const {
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

void TIniDocument::TLine::Parse() {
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

// A key already there keeps its place and its name and takes the new value;
// the later copy's line goes.
void TIniDocument::TSection::Add(TLine ALine) {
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
void TIniDocument::TSection::Insert(TLine ALine, const std::string& ANewLineEnd) {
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

bool TIniDocument::SectionName(std::string_view ALine, std::string& AName) {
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

TIniDocument::TLine* TIniDocument::LastLine() {
    if (!FSections.empty()) {
        TSection& last = FSections.back();
        return last.Lines.empty() ? &last.Header : &last.Lines.back();
    }
    return FPreamble.empty() ? nullptr : &FPreamble.back();
}

TIniDocument::TSection& TIniDocument::SectionFor(std::string_view AName, TLine* AHeader) {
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

} // namespace kivo
