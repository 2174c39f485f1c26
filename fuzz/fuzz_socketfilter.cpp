// The socket filter file: any bytes load without harm and every message line
// in them is blocked; recorded messages are blocked at once and, when a line of
// the file can hold them, again after the file is read back; saving twice
// gives the same bytes.
#include "FuzzCommon.h"
#include "uAppSettings.h"
#include "uSocketFilter.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <fstream>
#include <set>
#include <sstream>

using namespace kivo;
using fuzz::ReadFile;
using fuzz::WriteFile;

namespace {

std::string Trim(std::string_view AText) {
    size_t b = 0, e = AText.size();
    while (b < e && static_cast<unsigned char>(AText[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(AText[e - 1]) <= 0x20)
        --e;
    return std::string(AText.substr(b, e - b));
}

// The messages a file holds, read from the file format's rules.
std::set<std::string> MessagesOf(std::string_view AFile) {
    if (AFile.substr(0, 3) == "\xEF\xBB\xBF")
        AFile.remove_prefix(3);
    const std::string text = SanitizeUtf8(AFile);
    std::set<std::string> messages;
    std::string line;
    auto take = [&] {
        std::string t = Trim(line);
        if (!t.empty() && t[0] != '#')
            messages.insert(t);
        line.clear();
    };
    for (char c : text) {
        if (c == '\r' || c == '\n')
            take();
        else
            line += c;
    }
    take();
    return messages;
}

// A line of the file can hold the message as it is.
bool FitsOneLine(const std::string& AMessage) {
    return fuzz::IsValidUtf8(AMessage) && AMessage.find_first_of("\r\n") == std::string::npos &&
           AMessage[0] != '#';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    FuzzedDataProvider in(AData, ASize);
    std::vector<std::string> heard;
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, 12);
    for (size_t i = 0; i < count; ++i) {
        std::string message = in.ConsumeRandomLengthString(40);
        // What the console worker hands over is UTF-8 already; now and then it is not.
        heard.push_back(in.ConsumeBool() ? SanitizeUtf8(message) : message);
    }
    const std::string original = in.ConsumeRemainingBytesAsString();
    const std::string path = fuzz::ScratchFolder() + "/socketfilter.txt";
    WriteFile(path, original);

    TSocketFilter filter(path);
    filter.Load();
    const std::set<std::string> loaded = MessagesOf(original);
    KIVO_CHECK(filter.Count() == static_cast<int32_t>(loaded.size()));
    for (const auto& message : loaded) {
        KIVO_CHECK(filter.Blocked(message));
        KIVO_CHECK(filter.Blocked(" \t" + message + "\r\n"));
    }
    KIVO_CHECK(!filter.Blocked(""));
    KIVO_CHECK(!filter.Blocked(" \r\n\t "));

    // Record what was heard; nothing is blocked meanwhile.
    filter.StartRecording();
    std::set<std::string> recorded;
    for (const auto& message : heard) {
        KIVO_CHECK(!filter.Blocked(message));
        // A message with a line break inside passes but is not recorded: the file
        // would give it back as other messages.
        const std::string text = Trim(message);
        if (!text.empty() && text.find_first_of("\r\n") == std::string::npos)
            recorded.insert(text);
    }
    for (const auto& message : loaded)
        KIVO_CHECK(!filter.Blocked(message));
    size_t added = 0;
    for (const auto& message : recorded)
        added += loaded.count(message) == 0 ? 1 : 0;
    KIVO_CHECK(filter.StopRecording() == static_cast<int32_t>(added));
    KIVO_CHECK(filter.SaveError().empty());
    KIVO_CHECK(filter.Count() == static_cast<int32_t>(loaded.size() + added));
    for (const auto& message : recorded)
        KIVO_CHECK(filter.Blocked(message));

    const std::string saved = ReadFile(path);
    KIVO_CHECK(saved.compare(0, 3, "\xEF\xBB\xBF") == 0);
    KIVO_CHECK(saved.size() >= 2 && saved.compare(saved.size() - 2, 2, "\r\n") == 0);

    // Read back: every message a line can hold is there again.
    TSocketFilter again(path);
    again.Load();
    bool allFit = true;
    for (const auto& message : recorded) {
        if (FitsOneLine(message))
            KIVO_CHECK(again.Blocked(message));
        else
            allFit = false;
    }
    for (const auto& message : loaded)
        KIVO_CHECK(again.Blocked(message));
    if (allFit) {
        KIVO_CHECK(again.Count() == filter.Count());
        KIVO_CHECK(MessagesOf(saved).size() == static_cast<size_t>(filter.Count()));
        again.StartRecording();
        KIVO_CHECK(again.StopRecording() == 0);
        KIVO_CHECK(ReadFile(path) == saved);
    }
    return 0;
}
