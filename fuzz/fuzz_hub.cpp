// A hub connection fed arbitrary bytes, over a real socket to a real hub on
// 127.0.0.1 that holds stored server lines and has a SERVER, a LIVE and a DISPLAY
// peer: framing, UTF-8 repair, parsing and every command of the line protocol.
// The hub must stay up and answer, relay only what its roles may receive, keep
// every line it sends valid UTF-8 and every log text one honest line.
#include "FuzzCommon.h"
#include "uHub.h"
#include "uKivoProtocol.h"
#include "uLanguage.h"
#include "uMainQueue.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace kivo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int DeadlineMs = 5000; // a hub that takes longer than this has hung
constexpr std::size_t MaxLine = 512;

// A peer on a plain socket. Lines it receives must end with CR LF.
class TPeer {
public:
    explicit TPeer(int APort) {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        KIVO_CHECK(FFd >= 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(APort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // One connection per input closes hundreds a second, each leaving its port in
        // TIME_WAIT for a minute: spread them over the loopback sources 127.0.0.2-254.
        static uint32_t next = 0;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + next++ % 253);
        int one = 1;
        ::setsockopt(FFd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        KIVO_CHECK(::bind(FFd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0);
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            // libFuzzer's timer signal can interrupt the connect, which then goes on by itself.
            int error = errno;
            if (error == EINTR) {
                pollfd p{FFd, POLLOUT, 0};
                while (::poll(&p, 1, DeadlineMs) < 0 && errno == EINTR) {
                }
                socklen_t len = sizeof error;
                ::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &error, &len);
            }
            if (error != 0) {
                std::fprintf(stderr, "connect: %s\n", std::strerror(error));
                KIVO_CHECK(!"connect to the hub");
            }
        }
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~TPeer() { ::close(FFd); }
    TPeer(const TPeer&) = delete;
    TPeer& operator=(const TPeer&) = delete;

    // False once the hub has closed the connection.
    bool Send(std::string_view AData) {
        for (std::size_t done = 0; done < AData.size();) {
            ssize_t n = ::send(FFd, AData.data() + done, AData.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void EndWriting() { ::shutdown(FFd, SHUT_WR); }

    // Reads until the hub sent the line AUntil (returned lines stop before it) or,
    // with an empty AUntil, until the hub closed the connection.
    std::vector<std::string> ReadUntil(const std::string& AUntil) {
        std::vector<std::string> lines;
        const auto deadline = Clock::now() + std::chrono::milliseconds(DeadlineMs);
        for (;;) {
            for (std::size_t lf; (lf = FIn.find('\n')) != std::string::npos;) {
                KIVO_CHECK(lf > 0 && FIn[lf - 1] == '\r');
                std::string line = FIn.substr(0, lf - 1);
                FIn.erase(0, lf + 1);
                if (!AUntil.empty() && line == AUntil)
                    return lines;
                lines.push_back(std::move(line));
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            KIVO_CHECK(left.count() > 0); // no answer in time: the hub hangs
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[65536];
            ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                KIVO_CHECK(AUntil.empty()); // only the fuzzed peer may be closed
                KIVO_CHECK(FIn.empty());    // never half a line
                return lines;
            }
            FIn.append(buf, static_cast<std::size_t>(n));
        }
    }

    // PING and its PONG: every line the hub wrote to this peer before is read.
    std::vector<std::string> Sync() {
        KIVO_CHECK(Send("PING\r\n"));
        return ReadUntil("PONG");
    }

private:
    int FFd = -1;
    std::string FIn;
};

struct TRig {
    TManualQueue Queue;
    std::unique_ptr<TKivoHub> Hub;
    int Port = 0;
    std::unique_ptr<TPeer> Server, Live, Display;

    TRig() {
        CurrentLanguage = 2;
        // Idle peers are never dropped here; a short line limit lets small inputs reach it.
        Hub = std::make_unique<TKivoHub>(Queue, THubLimits{.IdleLimitMs = 3600 * 1000,
                                                           .MaxLineLength = MaxLine,
                                                           .ListenAddress = "127.0.0.1"});
        Hub->OnLog = [](TKivoHub*, const std::string& AText, TLogCategory) {
            KIVO_CHECK(fuzz::IsValidUtf8(AText));
            KIVO_CHECK(!fuzz::HasByteBelow(AText, 0x20));
            KIVO_CHECK(AText.find('\x7F') == std::string::npos);
        };
        for (int attempt = 0; attempt < 50 && !Hub->Active(); ++attempt) {
            Port = FreePort();
            std::string error;
            Hub->Start(Port, error);
        }
        KIVO_CHECK(Hub->Active());
        Server = Hello("SERVER");
        Live = Hello("LIVE");
        Display = Hello("DISPLAY");
        Settle();
    }

    static int FreePort() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        KIVO_CHECK(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }

    std::unique_ptr<TPeer> Hello(const std::string& ARole) {
        auto peer = std::make_unique<TPeer>(Port);
        KIVO_CHECK(peer->Send("HELLO " + ARole + " fuzz-" + ARole + "\r\n"));
        auto lines = peer->Sync();
        KIVO_CHECK(!lines.empty() && lines[0] == "WELCOME 1");
        return peer;
    }

    // What the standing peers received since the last time, checked per role.
    void Settle() {
        for (const auto& line : Server->Sync())
            CheckForServer(line);
        for (const auto& line : Live->Sync())
            CheckForWatcher(line);
        for (const auto& line : Display->Sync())
            CheckForWatcher(line);
        Queue.Drain();
    }

    // No control character but TAB in a line the hub writes: nobody reads two from one.
    static void CheckLine(const std::string& ALine) {
        KIVO_CHECK(fuzz::IsValidUtf8(ALine));
        for (char c : ALine)
            KIVO_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\t');
    }

    // KIVO-Server hears only requests from KIVO-Live and KIVO-Display, and who comes.
    static void CheckForServer(const std::string& ALine) {
        static const std::set<std::string> allowed = {"NEXTLIVE ON", "NEXTLIVE OFF", "STARTAD",
                                                      "PEER LIVE ONLINE", "PEER LIVE OFFLINE"};
        CheckLine(ALine);
        KIVO_CHECK(allowed.count(ALine) == 1);
    }

    // KIVO-Live and KIVO-Display hear the server's lines, normalised.
    static void CheckForWatcher(const std::string& ALine) {
        static const std::set<std::string> fixed = {"ONAIR 0",
                                                    "ONAIR 1",
                                                    "ADREADY 0",
                                                    "ADREADY 1",
                                                    "PEER SERVER ONLINE",
                                                    "PEER SERVER OFFLINE"};
        CheckLine(ALine);
        if (fixed.count(ALine))
            return;
        const TKivoMessage msg = ParseMessage(ALine);
        if (msg.Command == "STATE") {
            KIVO_CHECK(ALine.compare(0, 6, "STATE ") == 0);
            return;
        }
        KIVO_CHECK(msg.Command == "ENDHOUR" || msg.Command == "BLOCK");
        const std::string count = msg.Arg(0, "");
        KIVO_CHECK(!count.empty() && std::to_string(msg.ArgInt(0, -1)) == count);
        KIVO_CHECK(msg.Command == "ENDHOUR" || msg.Args.size() <= 2);
    }
};

// The line protocol on its own: what parsing promises, and repair of UTF-8.
void CheckProtocol(const std::string& AText) {
    const std::string valid = SanitizeUtf8(AText);
    KIVO_CHECK(fuzz::IsValidUtf8(valid));
    KIVO_CHECK(SanitizeUtf8(valid) == valid);
    if (fuzz::IsValidUtf8(AText))
        KIVO_CHECK(valid == AText);
    const std::string shown = EscapeControls(valid);
    KIVO_CHECK(fuzz::IsValidUtf8(shown) && !fuzz::HasByteBelow(shown, 0x20));
    // No control of any kind is left to show, and a cut text stays short and whole.
    const std::string cut = ShownText(valid, 200);
    KIVO_CHECK(fuzz::IsValidUtf8(cut));
    std::size_t characters = 0;
    for (std::size_t i = 0; i < cut.size(); ++i)
        characters += (static_cast<unsigned char>(cut[i]) & 0xC0) != 0x80 ? 1 : 0;
    KIVO_CHECK(characters <= 200);
    for (const std::string* text : {&shown, &cut})
        for (std::size_t i = 0; i < text->size(); ++i)
            KIVO_CHECK(ControlCharLength(*text, i) == 0);

    for (const std::string& line : fuzz::SplitAt(valid, '\n')) {
        const TKivoMessage msg = ParseMessage(line);
        KIVO_CHECK(msg.Command.empty() == TrimBlanks(line).empty());
        KIVO_CHECK(UpperAscii(msg.Command) == msg.Command);
        KIVO_CHECK(msg.Command.find(' ') == std::string::npos);
        bool plain = !msg.Command.empty();
        for (const auto& arg : msg.Args) {
            KIVO_CHECK(!arg.empty() && arg.find(' ') == std::string::npos);
            const std::string built = BuildLine("X", {arg});
            for (std::size_t i = 0; i < built.size(); ++i)
                KIVO_CHECK(built[i] == '\t' || ControlCharLength(built, i) == 0);
            plain = plain && TrimBlanks(arg) == arg && built == "X " + arg;
        }
        // Built again from its pieces, a line parses to the same pieces.
        if (plain) {
            const TKivoMessage again = ParseMessage(BuildLine(msg.Command, msg.Args));
            KIVO_CHECK(again.Command == msg.Command && again.Args == msg.Args);
        }
        const int32_t n = msg.ArgInt(0, -7);
        if (n != -7)
            KIVO_CHECK(!msg.Args.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static TRig rig;
    FuzzedDataProvider in(AData, ASize);
    std::vector<std::size_t> cuts;
    const std::size_t cutCount = in.ConsumeIntegralInRange<std::size_t>(0, 6);
    for (std::size_t i = 0; i < cutCount; ++i)
        cuts.push_back(in.ConsumeIntegral<uint16_t>());
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    CheckProtocol(bytes);

    // Every input meets the same stored server lines.
    KIVO_CHECK(rig.Server->Send("STATE auto 1\r\nENDHOUR 5 news\r\nONAIR 0\r\nADREADY 1\r\n"
                                "BLOCK 2 ads\r\n"));
    rig.Settle();
    KIVO_CHECK(rig.Hub->ServerMode() == "AUTO" && rig.Hub->NextLivePending());

    // The input in pieces (each its own write), then the end of the stream: once
    // the hub has closed its side, it has handled every line of it.
    {
        TPeer peer(rig.Port);
        std::size_t start = 0;
        bool open = true;
        for (std::size_t cut : cuts) {
            if (!open || start >= bytes.size())
                break;
            const std::size_t len = std::min(bytes.size() - start, 1 + cut % 1024);
            open = peer.Send(std::string_view(bytes).substr(start, len));
            start += len;
        }
        if (open && start < bytes.size())
            open = peer.Send(std::string_view(bytes).substr(start));
        if (open)
            peer.Send("\n");
        peer.EndWriting();
        static const std::set<std::string> commands = {"WELCOME",  "PEER",   "PONG",    "STATE",
                                                       "ENDHOUR",  "ONAIR",  "ADREADY", "BLOCK",
                                                       "NEXTLIVE", "STARTAD"};
        for (const auto& line : peer.ReadUntil("")) {
            TRig::CheckLine(line);
            KIVO_CHECK(commands.count(ParseMessage(line).Command) == 1);
        }
    }

    // The standing peers are still there and heard only what their roles may.
    rig.Settle();
    KIVO_CHECK(rig.Hub->Active());
    KIVO_CHECK(rig.Hub->Clients().size() == 3);
    KIVO_CHECK(rig.Hub->RoleOnline("SERVER") && rig.Hub->RoleOnline("LIVE") &&
               rig.Hub->RoleOnline("DISPLAY"));
    return 0;
}
