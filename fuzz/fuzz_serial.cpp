// Text from the Arduino board: the byte filter, and START lines read off a real
// serial line (a pseudo-terminal) in arbitrary chunks. Noise never makes up a
// player number or grows the pending text without bound, and a clean stream of
// START lines gives exactly its numbers however it is cut.
#include "FuzzCommon.h"
#include "uArduino.h"
#include "uComPorts.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>

using namespace kivo;

namespace {

bool IsBoardChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\n';
}

// A board on the far side of a pseudo-terminal, opened once as COM1. The board
// keeps a slave descriptor of its own, so it can see what the link has not read.
class TBoard {
public:
    TBoard() {
        termios tio{};
        ::cfmakeraw(&tio);
        KIVO_CHECK(::openpty(&FMaster, &FSlave, nullptr, &tio, nullptr) == 0);
        const std::string folder = fuzz::ScratchFolder() + "/com";
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(::ttyname(FSlave), folder + "/COM1");
        ::setenv("KIVO_IO_COM_DIR", folder.c_str(), 1);
        std::string error;
        KIVO_CHECK(FLink.Open(1, {}, error));
    }

    int32_t Unread() const {
        int n = 0;
        KIVO_CHECK(::ioctl(FSlave, FIONREAD, &n) == 0);
        return n;
    }

    // Sends AChunk and waits until all of it has reached the line, then lets the
    // link read it; returns the player numbers the link reported.
    std::vector<int32_t> Feed(const std::string& AChunk) {
        KIVO_CHECK(Unread() == 0);
        for (size_t done = 0; done < AChunk.size();) {
            ssize_t n = ::write(FMaster, AChunk.data() + done, AChunk.size() - done);
            if (n < 0 && errno == EINTR) // libFuzzer's timer signal
                continue;
            KIVO_CHECK(n > 0);
            done += static_cast<size_t>(n);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Unread() < static_cast<int32_t>(AChunk.size())) {
            KIVO_CHECK(std::chrono::steady_clock::now() < deadline);
            pollfd pfd{FSlave, POLLIN, 0};
            ::poll(&pfd, 1, 1);
        }
        std::vector<int32_t> numbers = FLink.ReadInputs();
        KIVO_CHECK(Unread() == 0);
        KIVO_CHECK(FLink.Connected());
        return numbers;
    }

    TArduinoBoard& Link() { return FLink; }

private:
    int FMaster = -1;
    int FSlave = -1;
    TArduinoBoard FLink;
};

// Chunks of at most 512 bytes (one read of the link), none empty.
std::vector<std::string> Cut(const std::string& AText, const std::vector<size_t>& ACuts) {
    std::vector<std::string> chunks;
    size_t start = 0;
    for (size_t cut : ACuts) {
        size_t end = std::min(AText.size(), start + 1 + cut % 512);
        chunks.push_back(AText.substr(start, end - start));
        start = end;
        if (start >= AText.size())
            break;
    }
    while (start < AText.size()) {
        size_t end = std::min(AText.size(), start + 512);
        chunks.push_back(AText.substr(start, end - start));
        start = end;
    }
    return chunks;
}

void CheckPending(TArduinoBoard& ALink) {
    const std::string& pending = ALink.PendingText();
    KIVO_CHECK(pending.size() <= 256);
    for (char c : pending)
        KIVO_CHECK(IsBoardChar(c));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static TBoard board;
    FuzzedDataProvider in(AData, ASize);
    const bool clean = in.ConsumeBool();
    std::vector<size_t> cuts;
    const size_t cutCount = in.ConsumeIntegralInRange<size_t>(0, 12);
    for (size_t i = 0; i < cutCount; ++i)
        cuts.push_back(in.ConsumeIntegral<uint16_t>());
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    // The filter works byte by byte: any cut of the input filters to the same text.
    const std::string filtered = FilterSerialText(bytes);
    for (char c : filtered)
        KIVO_CHECK(IsBoardChar(c));
    std::string pieces;
    for (const auto& chunk : Cut(bytes, cuts))
        pieces += FilterSerialText(chunk);
    KIVO_CHECK(pieces == filtered);

    // COM names typed by a user or found in a folder.
    const int32_t com = ParseComName(bytes);
    KIVO_CHECK(com >= 0);
    if (com > 0) {
        std::string upper = bytes;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        KIVO_CHECK(upper == "COM" + std::to_string(com));
    }

    TArduinoBoard& link = board.Link();
    // A letter that no START begins with ends whatever an earlier input left half-sent.
    for (int32_t n : board.Feed("X"))
        KIVO_CHECK(n >= 1 && n <= 9);
    if (!clean) {
        for (const auto& chunk : Cut(bytes.substr(0, 4096), cuts)) {
            for (int32_t n : board.Feed(chunk))
                KIVO_CHECK(n >= 1 && n <= 9);
            CheckPending(link);
        }
        return 0;
    }

    // A clean stream: one START line per input byte, in the board's spellings,
    // with line ends and blanks that the filter drops.
    static const char* const Forms[] = {"START_%d\r\n", "START%d\n", "start_%d\r\n", " START_%d "};
    std::string stream;
    std::vector<int32_t> sent;
    for (size_t i = 0; i < bytes.size() && sent.size() < 200; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const int32_t number = 1 + b % 9;
        char line[32];
        std::snprintf(line, sizeof line, Forms[(b / 9) % 4], static_cast<int>(number));
        stream += line;
        sent.push_back(number);
    }
    std::vector<int32_t> got;
    for (const auto& chunk : Cut(stream, cuts)) {
        for (int32_t n : board.Feed(chunk))
            got.push_back(n);
        CheckPending(link);
    }
    KIVO_CHECK(got == sent);
    return 0;
}
