/*
 * Keeps a set of console messages to ignore, reads and writes it as a text file, and tells callers
 * what to drop. FIgnored is the master set; RebuildHexMessages derives FHexMessages from it, a
 * sorted list of the entries that are hex text. While a recording runs, Blocked and HexMessages
 * collect into FRecorded and let everything through; StopRecording then merges that into FIgnored,
 * rebuilds the list and rewrites the file. One mutex covers this state, and the list goes out as a
 * shared pointer to const, so a caller can go on searching it after the lock is released.
 */
#include "uSocketFilter.h"

#include "uLanguage.h"

#include "uAppSettings.h"

#include "uLocale.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace kivo {

std::unique_ptr<TSocketFilter> SocketFilter;

namespace {

// Strips spaces and control characters alike. The cast matters where char is signed: bytes of 0x80
// and up in UTF-8 text would be negative there and be stripped too. The result points into AText,
// so it lives no longer than that text.
std::string_view Trim(std::string_view AText) {
    size_t first = 0;
    size_t last = AText.size();
    while (first < last && static_cast<unsigned char>(AText[first]) <= 0x20)
        ++first;
    while (last > first && static_cast<unsigned char>(AText[last - 1]) <= 0x20)
        --last;
    return AText.substr(first, last - first);
}

// The header says what the file is in the language of the moment it was saved;
// reading skips it in any language.
std::vector<std::string> CommentLines() {
    // Every line here must begin with #, as Load takes any other non-empty line for a message to
    // ignore.
    return {LangText("# KIVO-IO - berichten van de mengtafel die genegeerd worden.",
                     "# KIVO-IO - messages de la console qui sont ignorés.",
                     "# KIVO-IO - messages of the mixing console that are ignored.",
                     "# KIVO-IO - Meldungen des Mischpults, die ignoriert werden."),
            LangText("# Opgenomen met de knop Socket opname. Met de hand aanpassen mag;",
                     "# Enregistrés avec le bouton Enregistrement socket. Modifiable à la main ;",
                     "# Recorded with the Socket recording button. Editing by hand is fine;",
                     "# Aufgenommen mit der Schaltfläche Socket-Aufnahme. Von Hand ändern geht;"),
            LangText("# regels die met # beginnen tellen niet mee.",
                     "# les lignes qui commencent par # ne comptent pas.",
                     "# lines that begin with # do not count.",
                     "# Zeilen, die mit # beginnen, zählen nicht.")};
}

// Whole bytes in upper case only, the form BytesToHex gives: "0A1F" passes, "0A1" and "0a1f" do
// not and stay ordinary text messages.
bool IsHexMessage(std::string_view AText) {
    if (AText.empty() || AText.size() % 2 != 0)
        return false;
    for (char c : AText)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

} // namespace

// The search relies on Sorted being in plain byte order, the order RebuildHexMessages sorts in.
// Comparing as views avoids building a string for each lookup.
bool THexMessages::Contains(std::string_view AHex) const {
    return std::binary_search(Sorted.begin(), Sorted.end(), AHex,
                              [](std::string_view A, std::string_view B) { return A < B; });
}

bool THexMessages::HasLongerStartingWith(std::string_view AHex) const {
    // Every message that starts with AHex sorts at or right after AHex itself.
    auto it = std::lower_bound(Sorted.begin(), Sorted.end(), AHex,
                               [](std::string_view A, std::string_view B) { return A < B; });
    // One step is enough, as Sorted has no duplicates. With "0A", "0A1F" and "0B" in the list,
    // asking for "0A" steps on to "0A1F" and gives true; asking for "0A1F" steps on to "0B" and
    // gives false.
    if (it != Sorted.end() && *it == AHex)
        ++it;
    return it != Sorted.end() && std::string_view(*it).substr(0, AHex.size()) == AHex;
}

std::string BuildSocketFilterText(const std::unordered_set<std::string>& AMessages,
                                  const char* ALocale) {
    const TCollator collation(ALocale ? ALocale : "");
    std::vector<std::pair<std::wstring, const std::string*>> sorted;
    sorted.reserve(AMessages.size());
    // The sanitized text serves for the sort key only; the pointer leads to the original bytes,
    // which are what gets written. The pointers hold because AMessages does not change during the
    // call.
    for (const auto& message : AMessages)
        sorted.emplace_back(collation.SortKey(SanitizeUtf8(message)), &message);
    // Equal keys (texts that differ in letter case only) fall back to the bytes,
    // so the same set always gives the same file.
    std::sort(sorted.begin(), sorted.end(), [](const auto& A, const auto& B) {
        if (A.first != B.first)
            return A.first < B.first;
        return *A.second < *B.second;
    });
    std::string text = "\xEF\xBB\xBF";
    for (const std::string& line : CommentLines()) {
        text += line;
        text += "\r\n";
    }
    for (const auto& entry : sorted) {
        text += *entry.second;
        text += "\r\n";
    }
    return text;
}

TSocketFilter::TSocketFilter(std::string AFileName) : FFileName(std::move(AFileName)) {}

void TSocketFilter::Load() {
    std::lock_guard<std::mutex> lock(FLock);
    FIgnored.clear();
    try {
        std::string content;
        std::string error;
        if (!ReadWholeFile(FFileName, content, error))
            return;
        std::string_view text = content;
        // Left in place, the byte order mark would hide the # of the first header line, and that
        // line would be loaded as a message.
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        const std::string valid = SanitizeUtf8(text);
        size_t start = 0;
        // Start may equal the size: after a final line break one last empty line is read, finds no
        // further break and ends the loop. An empty file takes the same path.
        while (start <= valid.size()) {
            size_t end = valid.find_first_of("\r\n", start);
            // Trimmed the same way as in Blocked, so blanks around a message in an edited file do
            // not stop it from matching.
            std::string_view line = Trim(std::string_view(valid).substr(
                start, end == std::string::npos ? std::string::npos : end - start));
            if (!line.empty() && line.front() != '#')
                FIgnored.emplace(line);
            if (end == std::string::npos)
                break;
            start = end + 1; // CR LF gives an empty line in between, which is skipped
        }
    } catch (...) {
        // An unreadable filter is an empty filter.
        FIgnored.clear();
    }
    RebuildHexMessages();
}

void TSocketFilter::RebuildHexMessages() {
    try {
        // A new object is filled and then swapped in, never the current one changed: a caller may
        // still be reading the list it got earlier, without the lock.
        auto messages = std::make_shared<THexMessages>();
        for (const auto& message : FIgnored)
            if (IsHexMessage(message))
                messages->Sorted.push_back(message);
        std::sort(messages->Sorted.begin(), messages->Sorted.end());
        for (const auto& message : messages->Sorted)
            messages->Lengths.push_back(message.size());
        // Sorting first brings equal lengths together, as unique only drops neighbours. Lengths 4,
        // 8, 4 become 8, 4, 4 and then 8, 4, with MaxLength 8. They count hex characters, two for
        // each byte.
        std::sort(messages->Lengths.begin(), messages->Lengths.end(), std::greater<>());
        messages->Lengths.erase(std::unique(messages->Lengths.begin(), messages->Lengths.end()),
                                messages->Lengths.end());
        messages->MaxLength = messages->Lengths.empty() ? 0 : messages->Lengths.front();
        FHexMessages = std::move(messages);
    } catch (...) {
        FHexMessages.reset(); // out of memory: nothing is ignored in the stream
    }
}

std::shared_ptr<const THexMessages> TSocketFilter::HexMessages(std::string_view ABlockHex) {
    const std::string_view text = Trim(ABlockHex);
    std::lock_guard<std::mutex> lock(FLock);
    try {
        if (FRecording) {
            if (!text.empty())
                FRecorded.emplace(text);
            return nullptr;
        }
        // There is no list before the first rebuild or after a failed one. An empty one is made
        // and kept, so that null still means a recording or a lack of memory.
        if (!FHexMessages)
            FHexMessages = std::make_shared<THexMessages>();
        return FHexMessages;
    } catch (...) {
        return nullptr;
    }
}

bool TSocketFilter::Blocked(std::string_view AText) {
    const std::string_view text = Trim(AText);
    if (text.empty())
        return false;
    std::lock_guard<std::mutex> lock(FLock);
    try {
        if (FRecording) {
            // The file holds one message per line: a message with a line break inside
            // would come back from it as other messages, so it is never recorded.
            if (text.find_first_of("\r\n") == std::string_view::npos)
                FRecorded.emplace(text);
            return false;
        }
        // The set is searched by std::string, so a copy of the view is needed; that allocation is
        // what can throw here.
        return FIgnored.find(std::string(text)) != FIgnored.end();
    } catch (...) {
        return false; // out of memory: let the message through
    }
}

// FIgnored stays as it is, so a recording adds to the earlier messages. Those pass as well while
// it runs and may be collected again.
void TSocketFilter::StartRecording() {
    std::lock_guard<std::mutex> lock(FLock);
    FRecorded.clear();
    FRecording = true;
}

int32_t TSocketFilter::StopRecording() {
    std::lock_guard<std::mutex> lock(FLock);
    FRecording = false;
    int32_t added = 0;
    // Only a real insertion counts: recorded A and B with B and C already ignored gives 1. Without
    // a recording before it FRecorded is empty and the result is 0.
    for (const auto& message : FRecorded)
        if (FIgnored.insert(message).second)
            ++added;
    FRecorded.clear();
    // Both helpers expect FLock to be held and must not take it themselves, as std::mutex is not
    // recursive. Rebuilding comes first, so the new messages count in the stream even when the
    // write fails.
    RebuildHexMessages();
    SaveFilterFile();
    return added;
}

bool TSocketFilter::Recording() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FRecording;
}

int32_t TSocketFilter::Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int32_t>(FIgnored.size());
}

// Returns a copy made under the lock; a reference could be read while a later save changes the
// text.
std::string TSocketFilter::SaveError() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FSaveError;
}

void TSocketFilter::SaveFilterFile() {
    // Cleared first, so that after a successful write no error of an earlier one remains.
    FSaveError.clear();
    try {
        std::string error;
        if (!WriteFileAtomic(FFileName, BuildSocketFilterText(FIgnored), error))
            FSaveError = OneLineText(error);
    } catch (const std::exception& e) {
        FSaveError = OneLineText(e.what());
    }
}

} // namespace kivo
