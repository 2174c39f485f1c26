#pragma once
// The settings file as it was written, kept in memory line by line, and the name
// and value rules of its INI dialect that reading and saving share.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kivo {

// Names match without regard to ASCII letter case.
bool SameName(std::string_view A, std::string_view B);
// A value as the program uses it: UTF-8 as it stands when it is valid UTF-8,
// otherwise 8-bit text (Latin-1), so no byte of it is lost.
std::string ValueText(std::string_view AValue);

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
    // Reads the file's bytes into an empty document.
    void Parse(std::string_view AText);
    // The trimmed value of that key as the file has it, or null when it has none.
    const std::string* Find(std::string_view ASection, std::string_view AKey) const;
    // Gives the key that value (made one line): a key the file has is changed in its
    // place, a new one goes to the end of its section, a new section to the end.
    void Set(std::string_view ASection, std::string_view AKey, std::string_view AValue);
    // The whole file as it is to be written.
    std::string Text() const;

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
        void Parse();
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

        void Add(TLine ALine);
        void Insert(TLine ALine, const std::string& ANewLineEnd);
    };

    static bool SectionName(std::string_view ALine, std::string& AName);

    const std::string& NewLineEnd() const {
        static const std::string crlf = "\r\n";
        return FNewLineEnd.empty() ? crlf : FNewLineEnd;
    }
    TLine* LastLine();
    TSection& SectionFor(std::string_view AName, TLine* AHeader);

    bool FBom = true;        // a new file is written with a byte-order mark
    std::string FNewLineEnd; // the line end of the file's first line; CR LF when none
    std::vector<TLine> FPreamble;
    std::vector<TSection> FSections;
    std::unordered_map<std::string, size_t> FSectionIndex; // NameKey -> index in FSections
};

} // namespace kivo
