#pragma once
// What the main-window tests share: the application object, a temporary program
// folder with its own settings, socket filter and log, a fake peer on a real
// loopback socket, and helpers to read the window.
#include "TestPorts.h"
#include "TestWait.h"
#include "uAppSettings.h"
#include "uConsole.h"
#include "uHub.h"
#include "uLanguage.h"
#include "uLogger.h"
#include "uMain.h"
#include "uMainQueue.h"
#include "uSocketFilter.h"

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kivo::test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "test_main";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        a->setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

// A listening socket on 127.0.0.1 with a port the kernel chose; it holds the
// port until destroyed. The kernel completes connections into its backlog, so a
// console link sees it as a reachable host.
class THeldPort {
public:
    // The port comes from below the ephemeral range: once released, the hub is to listen on
    // it, and a client socket of a test running beside this one must not have taken it.
    THeldPort() {
        for (int attempt = 0; attempt < 50 && FFd < 0; ++attempt) {
            FFd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(FreeListenPort()));
            if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(FFd, 8) == 0) {
                FPort = ntohs(addr.sin_port);
            } else {
                ::close(FFd);
                FFd = -1;
            }
        }
        EXPECT_GE(FFd, 0) << "no port to hold";
    }
    ~THeldPort() {
        if (FFd >= 0)
            ::close(FFd);
    }
    THeldPort(const THeldPort&) = delete;
    THeldPort& operator=(const THeldPort&) = delete;
    int Port() const { return FPort; }
    // Gives the port back: nothing listens on it afterwards.
    int Release() {
        ::close(FFd);
        FFd = -1;
        return FPort;
    }

private:
    int FFd = -1;
    int FPort = 0;
};

// A peer program on a real socket to the hub on 127.0.0.1.
class TFakePeer {
public:
    // AFrom > 1 connects from 127.0.0.AFrom, another host as the hub counts them.
    explicit TFakePeer(int APort, int AFrom = 1) {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (AFrom > 1) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(AFrom - 1));
            ::bind(FFd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(APort));
        FConnected = ::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~TFakePeer() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFakePeer(const TFakePeer&) = delete;
    TFakePeer& operator=(const TFakePeer&) = delete;

    bool Connected() const { return FConnected; }
    void Send(const std::string& ALine) {
        const std::string data = ALine + "\r\n";
        ASSERT_EQ(::send(FFd, data.data(), data.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(data.size()));
    }
    // The next line without its CR LF; "<timeout>" when none came in time.
    std::string ReadLine(int ATimeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        for (;;) {
            const auto lf = FBuffer.find('\n');
            if (lf != std::string::npos) {
                std::string line = FBuffer.substr(0, lf);
                FBuffer.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return "<timeout>";
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = ::recv(FFd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return "<closed>";
            FBuffer.append(chunk, static_cast<size_t>(got));
        }
    }
    // Reads until a line beginning with APrefix arrives and returns it.
    std::string ReadUntil(const std::string& APrefix, int ATimeoutMs = 10000) {
        for (;;) {
            std::string line = ReadLine(ATimeoutMs);
            if (line.rfind(APrefix, 0) == 0 || line == "<timeout>" || line == "<closed>")
                return line;
        }
    }
    // Everything received up to the answer of a PING, which marks "nothing more is coming".
    std::vector<std::string> ReadUntilPong() {
        Send("PING");
        std::vector<std::string> lines;
        for (;;) {
            std::string line = ReadLine();
            if (line == "PONG" || line == "<timeout>" || line == "<closed>")
                return lines;
            lines.push_back(line);
        }
    }

private:
    int FFd = -1;
    bool FConnected = false;
    std::string FBuffer;
};

inline std::string ReadText(const std::filesystem::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A window over a temporary program folder; hub and engine post into a manual
// queue that the helpers drain.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        char pattern[] = "/tmp/kivo_main_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FFolder = pattern;
        ::setenv("KIVO_IO_HOME", FFolder.c_str(), 1);
        std::filesystem::create_directories(FFolder / "com");
        // No serial device of this machine is ever opened by a test.
        ::setenv("KIVO_IO_COM_DIR", (FFolder / "com").c_str(), 1);
        SetLogBaseFolder(FFolder.string());
        AppSettings = std::make_unique<TAppSettings>((FFolder / "KIVO-IO.ini").string());
        SocketFilter = std::make_unique<TSocketFilter>((FFolder / "socketfilter.txt").string());
        CurrentLanguage = 2;
        AppSettings->LanguageCode = "en";
        AppSettings->Logging = false;
        // Consoles, when a test configures one, are only ever looked for on loopback.
        AppSettings->DhdHost = "127.0.0.1";
        AppSettings->AxiaHost = "127.0.0.1";
        AppSettings->DhdPort = FClosedPort;
        AppSettings->AxiaPort = FClosedPort;
        AppSettings->ListenPort = FreePort();
        // The status page only where a test asks for it.
        AppSettings->StatusPort = 0;
    }

    void TearDown() override {
        FWindow.reset();
        SocketFilter.reset();
        AppSettings.reset();
        std::error_code ec;
        std::filesystem::remove_all(FFolder, ec);
    }

    static int FreePort() { return FreeListenPort(); }

    TfrmMain& Open() {
        FWindow = std::make_unique<TfrmMain>(FQueue);
        FWindow->show();
        Pump();
        return *FWindow;
    }

    void Pump() {
        FQueue.Drain();
        QCoreApplication::processEvents();
    }

    bool WaitUntil(const std::function<bool()>& ACond, int ATimeoutMs = 10000) {
        return WaitFor(ACond, ATimeoutMs, [this] { Pump(); });
    }

    // A peer that said HELLO and is known to the hub.
    std::unique_ptr<TFakePeer> Peer(const std::string& ARole, const std::string& AName) {
        auto peer = std::make_unique<TFakePeer>(AppSettings->ListenPort);
        EXPECT_TRUE(peer->Connected());
        peer->Send("HELLO " + ARole + " " + AName);
        EXPECT_EQ(peer->ReadLine(), "WELCOME 1");
        const std::string role = ARole;
        const std::string name = AName;
        EXPECT_TRUE(WaitUntil([&] {
            for (const auto& c : FWindow->Hub()->Clients())
                if (c.Role == role && c.Name == name)
                    return true;
            return false;
        }));
        peer->ReadUntilPong();
        return peer;
    }

    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        for (int i = 0; i < FWindow->LogCount(); ++i)
            lines.push_back(FWindow->LogLine(i));
        return lines;
    }
    bool Logged(const std::string& ALine) const {
        for (const std::string& line : Log())
            if (line == ALine)
                return true;
        return false;
    }
    std::string LogFile() const {
        FlushLog();
        return ReadText(LogFileName());
    }

    template <class T> T* Find(const char* AName) const {
        return FWindow->findChild<T*>(QString::fromLatin1(AName));
    }

    std::filesystem::path FFolder;
    int FClosedPort = FreePort();
    TManualQueue FQueue;
    std::unique_ptr<TfrmMain> FWindow;
};

} // namespace kivo::test
