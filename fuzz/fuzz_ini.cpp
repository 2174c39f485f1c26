// The settings file: any bytes load without harm (binary data with none of the
// program's keys is refused, and then never saved over); what is saved reads back
// to the same settings, keeps every comment and the file's own byte-order mark,
// saving again gives the same bytes, and values the program sets itself survive a
// save up to the file's own rules (one line, trimmed, UTF-8).
#include "FuzzCommon.h"
#include "uAppSettings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <fstream>
#include <sstream>

using namespace kivo;
using fuzz::ReadFile;
using fuzz::WriteFile;

namespace {

void CheckSame(const TAppSettings& A, const TAppSettings& B) {
    KIVO_CHECK(A.LanguageCode == B.LanguageCode);
    KIVO_CHECK(A.StyleName == B.StyleName);
    KIVO_CHECK(A.Logging == B.Logging);
    KIVO_CHECK(A.ListenPort == B.ListenPort);
    KIVO_CHECK(A.ConsoleType == B.ConsoleType);
    KIVO_CHECK(A.DhdHost == B.DhdHost);
    KIVO_CHECK(A.DhdPort == B.DhdPort);
    KIVO_CHECK(A.AxiaHost == B.AxiaHost);
    KIVO_CHECK(A.AxiaPort == B.AxiaPort);
    KIVO_CHECK(A.ArduinoPort == B.ArduinoPort);
    for (int d = 1; d <= TDeckTriggers::Count; ++d)
        KIVO_CHECK(A.Decks[d] == B.Decks[d]);
    KIVO_CHECK(A.NextLive == B.NextLive);
}

void CheckRanges(const TAppSettings& S) {
    KIVO_CHECK(S.ConsoleType >= 0 && S.ConsoleType <= 5);
    for (int32_t port : {S.ListenPort, S.DhdPort, S.AxiaPort})
        KIVO_CHECK(port >= 1 && port <= 65535);
    // Bytes of another code page in the file reach the program as UTF-8.
    for (const std::string* text : {&S.LanguageCode, &S.StyleName, &S.DhdHost, &S.AxiaHost,
                                    &S.Decks[1].DhdStart, &S.NextLive.DhdCode})
        KIVO_CHECK(fuzz::IsValidUtf8(*text));
    KIVO_CHECK(S.ArduinoPort >= 0);
    for (const TDeckTrigger& d : S.Decks) {
        KIVO_CHECK(d.AxiaKind == "GPI" || d.AxiaKind == "GPO");
        KIVO_CHECK(d.AxiaStartPin >= 1 && d.AxiaStartPin <= 5);
        KIVO_CHECK(d.AxiaStopPin >= 0 && d.AxiaStopPin <= 5);
        KIVO_CHECK(d.AirenceControl >= 0 && d.AirenceControl <= 38);
        KIVO_CHECK(d.StopAction == 0 || d.StopAction == 1);
    }
    KIVO_CHECK(S.NextLive.AxiaKind == "GPI" || S.NextLive.AxiaKind == "GPO");
    KIVO_CHECK(S.NextLive.AxiaPin >= 1 && S.NextLive.AxiaPin <= 5);
    KIVO_CHECK(S.NextLive.AirenceControl >= 0 && S.NextLive.AirenceControl <= 38);
}

// A file as this program writes it from AOriginal: a byte-order mark when that had
// one or no bytes at all, valid UTF-8 unless the original held other bytes (those
// lines keep them), every comment line of the original still there with its line
// end, and CR LF throughout when the original had no line end of another kind.
void CheckWritten(const std::string& AText, const std::string& AOriginal) {
    const std::string bom = "\xEF\xBB\xBF";
    KIVO_CHECK((AText.compare(0, 3, bom) == 0) ==
               (AOriginal.empty() || AOriginal.compare(0, 3, bom) == 0));
    if (fuzz::IsValidUtf8(AOriginal))
        KIVO_CHECK(fuzz::IsValidUtf8(AText));
    size_t start = AOriginal.compare(0, 3, bom) == 0 ? 3 : 0;
    for (size_t i = start; i <= AOriginal.size(); ++i) {
        if (i < AOriginal.size() && AOriginal[i] != '\r' && AOriginal[i] != '\n')
            continue;
        size_t end = i;
        if (i < AOriginal.size())
            end += (AOriginal[i] == '\r' && i + 1 < AOriginal.size() && AOriginal[i + 1] == '\n')
                       ? 2
                       : 1;
        const std::string line = AOriginal.substr(start, end - start);
        size_t b = 0;
        while (b < line.size() && static_cast<unsigned char>(line[b]) <= 0x20)
            ++b;
        if (b < line.size() && line[b] == ';' && end > i)
            KIVO_CHECK(AText.find(line) != std::string::npos);
        if (end == i)
            break; // the last line, without a line end
        start = end;
        i = end - 1;
    }
    bool crlfOnly = true;
    for (size_t i = 0; i < AOriginal.size(); ++i)
        if ((AOriginal[i] == '\r' && (i + 1 >= AOriginal.size() || AOriginal[i + 1] != '\n')) ||
            (AOriginal[i] == '\n' && (i == 0 || AOriginal[i - 1] != '\r')))
            crlfOnly = false;
    if (!crlfOnly)
        return;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\r')
            KIVO_CHECK(i + 1 < AText.size() && AText[i + 1] == '\n');
        if (AText[i] == '\n')
            KIVO_CHECK(i > 0 && AText[i - 1] == '\r');
    }
}

// What a text field set by the program reads back as.
std::string AsReadBack(std::string AValue) {
    for (char& c : AValue)
        if (c == '\r' || c == '\n')
            c = ' ';
    std::string valid = SanitizeUtf8(AValue);
    size_t b = 0, e = valid.size();
    while (b < e && static_cast<unsigned char>(valid[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(valid[e - 1]) <= 0x20)
        --e;
    return valid.substr(b, e - b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    FuzzedDataProvider in(AData, ASize);
    const bool setFields = in.ConsumeBool();
    std::string texts[6];
    int32_t numbers[4];
    if (setFields) {
        // Texts in the program are UTF-8 (the window converts what the user types).
        for (auto& t : texts)
            t = SanitizeUtf8(in.ConsumeRandomLengthString(32));
        for (auto& n : numbers)
            n = in.ConsumeIntegral<int32_t>();
    }
    const std::string original = in.ConsumeRemainingBytesAsString();

    // SanitizeUtf8 on its own: valid output, nothing changed in valid input.
    const std::string repaired = SanitizeUtf8(original);
    KIVO_CHECK(fuzz::IsValidUtf8(repaired));
    KIVO_CHECK(SanitizeUtf8(repaired) == repaired);
    if (fuzz::IsValidUtf8(original))
        KIVO_CHECK(repaired == original);
    const std::string oneLine = OneLineText(original);
    KIVO_CHECK(oneLine.find_first_of("\r\n") == std::string::npos);

    const std::string path = fuzz::ScratchFolder() + "/KIVO-IO.ini";
    WriteFile(path, original);

    TAppSettings first(path);
    if (!first.Load()) {
        // Only bytes that are no settings file are refused, and never saved over.
        KIVO_CHECK(!first.LoadError().empty());
        std::string error;
        KIVO_CHECK(!first.Save(error));
        KIVO_CHECK(ReadFile(path) == original);
        return 0;
    }
    CheckRanges(first);
    if (setFields) {
        first.LanguageCode = texts[0];
        first.StyleName = texts[1];
        first.DhdHost = texts[2];
        first.Decks[1].DhdStart = texts[3];
        first.Decks[3].DhdStop = texts[4];
        first.NextLive.DhdCode = texts[5];
        // Ports as the settings dialog keeps them: 1 to 65535.
        first.ListenPort = 1 + static_cast<int32_t>(static_cast<uint32_t>(numbers[0]) % 65535u);
        first.DhdPort = 1 + static_cast<int32_t>(static_cast<uint32_t>(numbers[1]) % 65535u);
        first.Decks[2].AxiaChannel = numbers[2];
        first.NextLive.AxiaChannel = numbers[3];
    }
    std::string error;
    KIVO_CHECK(first.Save(error));
    KIVO_CHECK(error.empty());
    const std::string saved = ReadFile(path);
    CheckWritten(saved, original);

    TAppSettings second(path);
    KIVO_CHECK(second.Load());
    if (setFields) {
        KIVO_CHECK(second.LanguageCode == AsReadBack(texts[0]));
        KIVO_CHECK(second.StyleName == AsReadBack(texts[1]));
        KIVO_CHECK(second.DhdHost == AsReadBack(texts[2]));
        KIVO_CHECK(second.Decks[1].DhdStart == AsReadBack(texts[3]));
        KIVO_CHECK(second.Decks[3].DhdStop == AsReadBack(texts[4]));
        KIVO_CHECK(second.NextLive.DhdCode == AsReadBack(texts[5]));
        // Read back as the program reads them, then the two copies must agree.
        first.LanguageCode = second.LanguageCode;
        first.StyleName = second.StyleName;
        first.DhdHost = second.DhdHost;
        first.Decks[1].DhdStart = second.Decks[1].DhdStart;
        first.Decks[3].DhdStop = second.Decks[3].DhdStop;
        first.NextLive.DhdCode = second.NextLive.DhdCode;
    }
    CheckSame(first, second);

    // Saving what was read gives the same bytes again (values set by the program
    // may still lose their outer blanks on the first round).
    KIVO_CHECK(second.Save(error));
    const std::string resaved = ReadFile(path);
    if (!setFields)
        KIVO_CHECK(resaved == saved);

    // Loading over values already set gives the same as loading into defaults.
    TAppSettings third(path);
    third.ConsoleType = 3;
    third.DhdHost = "elsewhere";
    third.Decks[2].StopAction = 1;
    KIVO_CHECK(third.Load());
    CheckSame(second, third);
    KIVO_CHECK(third.Save(error));
    KIVO_CHECK(ReadFile(path) == resaved);
    return 0;
}
