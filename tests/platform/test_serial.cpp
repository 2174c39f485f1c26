/*
 * Tests the serial port class and the COM port lookup against pseudo-terminals instead of real
 * hardware. A test links a name such as COM4 to the slave side of a board's terminal, opens that
 * number through TSerialPort, and lets the board play the device at the other end. Bytes cross
 * between the two sides with some delay, so tests wait for an expected count before they read or
 * compare. The later tests cover how folder entries and device names turn into port numbers and
 * paths.
 */
#include "test_serial_pty.h"
#include "uComPorts.h"
#include "uSerialPort.h"

#include "TestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace kivo;
using kivo::test::TComFolder;
using kivo::test::TPtyBoard;
using kivo::test::WaitFor;

namespace {

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// wait.
uint64_t MsSince(std::chrono::steady_clock::time_point AStart) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - AStart)
                                     .count());
}

} // namespace

TEST(SerialPort, DefaultTimeOuts) {
    TSerialPort port;
    EXPECT_EQ(port.InterByteMs(), 50u);
    EXPECT_EQ(port.ReadTotalMs(), 100u);
    EXPECT_EQ(port.WriteTotalMs(), 100u);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Broken());
    EXPECT_EQ(port.LastError(), 0u);
}

TEST(SerialPort, RawBytesBothWaysThroughComLink) {
    TComFolder folder;
    TPtyBoard board;
    folder.Link("COM4", board.SlavePath());

    TSerialPort port;
    ASSERT_TRUE(port.Open(4, 9600)) << port.LastError();
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.LastError(), 0u);

    // Raw: no echo, no line-end translation, every byte value passes (8-bit text from UTF-8).
    port.Write("PING\r\n\xC3\xA9");
    // Seven bytes, not eight: "PING\r\n" is six, and the two UTF-8 bytes C3 A9 leave the port as
    // the single byte E9.
    ASSERT_TRUE(WaitFor([&] { return board.Received().size() == 7; }));
    EXPECT_EQ(board.Received(), "PING\r\n\xE9");

    // The explicit length 6 is needed because the text holds a zero byte, at which a plain C
    // string would end after three characters.
    std::string sent("A\r\n\0\xFF\x7F", 6);
    board.Send(sent);
    ASSERT_TRUE(WaitFor([&] { return port.BytesWaiting() == 6; }));
    std::string got = port.ReadAvailable(512);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(port.BytesWaiting(), 0);
    EXPECT_FALSE(port.Broken());

    // A read takes no more than its limit and leaves the rest waiting: 4 of the 10 bytes come
    // first, then the other 6.
    board.Send("0123456789");
    ASSERT_TRUE(WaitFor([&] { return port.BytesWaiting() == 10; }));
    EXPECT_EQ(port.ReadAvailable(4), "0123");
    EXPECT_EQ(port.ReadAvailable(512), "456789");
}

TEST(SerialPort, OpenSetsTheLineTo9600EightNoneOneRawWithoutFlowControl) {
    TComFolder folder;
    TPtyBoard board;
    folder.Link("COM3", board.SlavePath());
    // Start from everything wrong: a cooked 7E2 line at 38400 with both flow controls.
    termios before{};
    // Line settings belong to the terminal, not to one handle. What is set here through the
    // board's handle is what Open finds, and the same handle later shows what Open made of it.
    ASSERT_EQ(::tcgetattr(board.SlaveHandle(), &before), 0);
    // CSIZE is a mask of several bits, so it has to be cleared before CS7 is put in; OR alone
    // could leave a mix of two character sizes.
    before.c_cflag = (before.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | PARODD |
                     CSTOPB | CRTSCTS | HUPCL;
    before.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
    before.c_iflag |=
        IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | PARMRK | IGNBRK | BRKINT;
    before.c_oflag |= OPOST | ONLCR;
    before.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    before.c_cc[VMIN] = 1;
    before.c_cc[VTIME] = 5;
    ASSERT_EQ(::cfsetispeed(&before, B38400), 0);
    ASSERT_EQ(::cfsetospeed(&before, B38400), 0);
    ASSERT_EQ(::tcsetattr(board.SlaveHandle(), TCSANOW, &before), 0);

    TSerialPort port;
    ASSERT_TRUE(port.Open(3, 9600)) << port.LastError();
    termios tio{};
    ASSERT_EQ(::tcgetattr(board.SlaveHandle(), &tio), 0);
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
    // The character size is a value within a mask, not a single on/off bit, so it is compared here
    // and not in the table below.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // One expected flag: the settings word it lives in, its bit, and whether it must be on after
    // Open. Only CLOCAL and CREAD must be on; the others listed must be off.
    struct TFlag {
        const char* Name;
        tcflag_t Field, Bit;
        bool Set;
    } flags[] = {
        {"PARENB", tio.c_cflag, PARENB, false},   {"CSTOPB", tio.c_cflag, CSTOPB, false},
        {"CRTSCTS", tio.c_cflag, CRTSCTS, false}, {"HUPCL", tio.c_cflag, HUPCL, false},
        {"CLOCAL", tio.c_cflag, CLOCAL, true},    {"CREAD", tio.c_cflag, CREAD, true},
        {"IXON", tio.c_iflag, IXON, false},       {"IXOFF", tio.c_iflag, IXOFF, false},
        {"IXANY", tio.c_iflag, IXANY, false},     {"ICRNL", tio.c_iflag, ICRNL, false},
        {"INLCR", tio.c_iflag, INLCR, false},     {"IGNCR", tio.c_iflag, IGNCR, false},
        {"INPCK", tio.c_iflag, INPCK, false},     {"ISTRIP", tio.c_iflag, ISTRIP, false},
        {"PARMRK", tio.c_iflag, PARMRK, false},   {"BRKINT", tio.c_iflag, BRKINT, false},
        {"IGNBRK", tio.c_iflag, IGNBRK, false},   {"OPOST", tio.c_oflag, OPOST, false},
        {"ICANON", tio.c_lflag, ICANON, false},   {"ECHO", tio.c_lflag, ECHO, false},
        {"ISIG", tio.c_lflag, ISIG, false},       {"IEXTEN", tio.c_lflag, IEXTEN, false},
    };
    for (const TFlag& f : flags)
        EXPECT_EQ((f.Field & f.Bit) != 0, f.Set) << f.Name;
    // Reads are bounded by poll, never by the driver.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

TEST(SerialPort, OpenDiscardsWhatWasWaiting) {
    TComFolder folder;
    TPtyBoard board;
    folder.Link("COM1", board.SlavePath());
    {
        TSerialPort first;
        ASSERT_TRUE(first.Open(1, 9600));
        board.Send("stale");
        // The bytes must have reached the terminal before the first port closes. Otherwise they
        // could arrive after the second Open and look like fresh input.
        ASSERT_TRUE(WaitFor([&] { return first.BytesWaiting() == 5; }));
    } // closed with the bytes unread

    TSerialPort port;
    ASSERT_TRUE(port.Open(1, 9600));
    EXPECT_EQ(port.BytesWaiting(), 0);
    EXPECT_EQ(port.ReadAvailable(512), "");
    board.Send("fresh");
    ASSERT_TRUE(WaitFor([&] { return port.BytesWaiting() == 5; }));
    EXPECT_EQ(port.ReadAvailable(512), "fresh");
}

// Opening is exclusive even within one process: the second object is refused while the first holds
// the line, and succeeds with its error back at 0 once the first has closed.
TEST(SerialPort, SecondOpenerGetsInUseUntilTheFirstCloses) {
    TComFolder folder;
    TPtyBoard board;
    folder.Link("COM7", board.SlavePath());

    TSerialPort first, second;
    ASSERT_TRUE(first.Open(7, 9600));
    EXPECT_FALSE(second.Open(7, 9600));
    EXPECT_EQ(second.LastError(), TSerialPort::ErrorInUse);
    EXPECT_FALSE(second.IsOpen());
    // The failed attempt leaves the holder working.
    board.Send("x");
    ASSERT_TRUE(WaitFor([&] { return first.BytesWaiting() == 1; }));

    first.Close();
    EXPECT_TRUE(second.Open(7, 9600));
    EXPECT_EQ(second.LastError(), 0u);
}

TEST(SerialPort, OpenFailuresGiveTheirCodes) {
    TComFolder folder;
    folder.Link("COM2", folder.Entry("gone"));
    std::filesystem::create_directory(folder.Entry("COM3"));
    std::ofstream(folder.Entry("COM5")) << "not a terminal";
    // A terminal that fails every open with an I/O error (a pseudo-terminal not unlocked
    // yet; a USB adapter on its way out does the same). Its errno 5 must not read as "in use".
    const int locked = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The terminal is granted below but deliberately not unlocked, which makes opening its slave
    // side fail. The master handle stays open until all cases have run, so that the name keeps
    // existing.
    ASSERT_GE(locked, 0);
    char lockedName[128];
    ASSERT_EQ(::grantpt(locked), 0);
    ASSERT_EQ(::ptsname_r(locked, lockedName, sizeof lockedName), 0);
    folder.Link("COM6", lockedName);

    // Pairs a port number with the LastError value its failed Open must leave. For COM5 that value
    // is 0, so the return value of Open, not LastError, tells whether it succeeded.
    struct TCase {
        int32_t Number;
        uint32_t Error;
    } cases[] = {
        {9, TSerialPort::ErrorNotFound},    // no entry at all
        {2, TSerialPort::ErrorNotFound},    // a link to nothing: the device is unplugged
        {3, static_cast<uint32_t>(EISDIR)}, // other OS errors keep their errno
        {5, 0u},                            // opens, but is no serial line
        {6, TSerialPort::ErrorNotFound},    // EIO: the line is not usable, nobody holds it
        {0, TSerialPort::ErrorNotFound},
    };
    // A new port for each case, so that no error code carries over from the one before.
    for (const auto& c : cases) {
        TSerialPort port;
        EXPECT_FALSE(port.Open(c.Number, 9600)) << c.Number;
        EXPECT_EQ(port.LastError(), c.Error) << c.Number;
        EXPECT_FALSE(port.IsOpen()) << c.Number;
    }
    ::close(locked);
}

TEST(SerialPort, ReadReturnsEmptyAfterItsBoundWhenNothingArrives) {
    TComFolder folder;
    TPtyBoard board;
    folder.Link("COM1", board.SlavePath());
    // The arguments are the inter-byte, total read and total write time-outs in milliseconds, so
    // this read is bounded by 60.
    TSerialPort port(50, 60, 100);
    ASSERT_TRUE(port.Open(1, 9600));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.ReadAvailable(512), "");
    uint64_t took = MsSince(start);
    // The lower limit sits 5 ms under the bound to allow for rounding, and the upper one is wide
    // because a busy machine may delay the wake-up.
    EXPECT_GE(took, 55u); // the read waits its bound
    EXPECT_LT(took, 10000u);
    std::printf("empty read returned after %llu ms (bound 60 ms)\n",
                static_cast<unsigned long long>(took));
    EXPECT_FALSE(port.Broken());
}

TEST(SerialPort, WriteToABoardThatNeverReadsIsBounded) {
    TComFolder folder;
    TPtyBoard::TOptions options;
    // The board does not take in what is sent, so the terminal's buffer fills up and writes have
    // to run into their time-out.
    options.Listen = false;
    TPtyBoard board(options);
    folder.Link("COM1", board.SlavePath());
    TSerialPort port(50, 100, 40);
    ASSERT_TRUE(port.Open(1, 9600));
    // Four blocks of 64 KiB make 256 KiB in all, so the buffer is full long before the last write.
    std::string block(64 * 1024, 'x');
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        port.Write(block); // far more than a terminal buffers
    const uint64_t took = MsSince(start);
    EXPECT_LT(took, 10000u); // bounded, not hanging: four writes of at most 40 ms each
    std::printf("four blocked writes returned after %llu ms\n",
                static_cast<unsigned long long>(took));
    EXPECT_FALSE(port.Broken()); // a time-out drops the rest; it is no failure
}

TEST(SerialPort, UnpluggedBoardMarksThePortBrokenUntilClosed) {
    // Each of the three calls must notice the lost device by itself, so each gets its own board
    // and port.
    struct TCase {
        const char* Name;
        std::function<void(TSerialPort&)> Use;
    } cases[] = {
        {"BytesWaiting", [](TSerialPort& APort) { APort.BytesWaiting(); }},
        {"ReadAvailable", [](TSerialPort& APort) { APort.ReadAvailable(512); }},
        {"Write", [](TSerialPort& APort) { APort.Write("PING\r\n"); }},
    };
    for (const auto& c : cases) {
        TComFolder folder;
        TPtyBoard board;
        folder.Link("COM1", board.SlavePath());
        TSerialPort port;
        ASSERT_TRUE(port.Open(1, 9600)) << c.Name;
        board.Unplug();
        // The call is repeated because the hang-up need not be visible at once, and a write may
        // still succeed before it is.
        EXPECT_TRUE(WaitFor([&] {
            c.Use(port);
            return port.Broken();
        })) << c.Name;
        EXPECT_TRUE(port.IsOpen()) << c.Name; // broken stays open until closed
        EXPECT_EQ(port.BytesWaiting(), 0) << c.Name;
        EXPECT_EQ(port.ReadAvailable(512), "") << c.Name;
        // Close clears the broken state as well as the handle, so the failure of the Open that
        // follows comes from the missing terminal and not from a leftover flag.
        port.Close();
        EXPECT_FALSE(port.Broken()) << c.Name;
        EXPECT_FALSE(port.IsOpen()) << c.Name;
        // The terminal is gone, and so is its port.
        EXPECT_FALSE(port.Open(1, 9600)) << c.Name;
        EXPECT_EQ(port.LastError(), TSerialPort::ErrorNotFound) << c.Name;
    }
}

// A port that was never opened accepts every call: reads give nothing, a write is dropped without
// marking the port broken, and Close has no effect.
TEST(SerialPort, ClosedPortDoesNothing) {
    TSerialPort port;
    EXPECT_EQ(port.BytesWaiting(), 0);
    EXPECT_EQ(port.ReadAvailable(512), "");
    port.Write("PING\r\n");
    port.Close();
    EXPECT_FALSE(port.Broken());
}

TEST(ComPorts, FolderEntriesGiveTheNumbers) {
    TComFolder folder;
    TPtyBoard board;
    // Only COM12, COM1 and com3 are valid here. Case does not matter, but a zero, a leading zero,
    // a sign, a space or trailing letters disqualify a name.
    for (const char* name : {"COM12", "COM1", "com3", "COM0", "COM", "COMx", "COM01", "COM-4",
                             "COM 5", "LPT2", "COM3x", "ttyS0"})
        folder.Link(name, board.SlavePath());
    // A well-formed name whose link leads nowhere is left out of the list, and its path is empty.
    folder.Link("COM7", folder.Entry("unplugged"));

    // The numbers come out in ascending order, although COM12 was linked first.
    EXPECT_EQ(ComPortNumbers(), (std::vector<int32_t>{1, 3, 12}));
    // The path keeps the entry's own spelling, "com3", rather than one rebuilt from the number.
    EXPECT_EQ(ComPortPath(3), folder.Entry("com3"));
    EXPECT_EQ(ComPortPath(12), folder.Entry("COM12"));
    EXPECT_EQ(ComPortPath(7), "");
    EXPECT_EQ(ComPortPath(2), "");
    EXPECT_EQ(ComPortPath(0), "");
}

TEST(ComPorts, NamedFolderThatIsMissingMeansNoPorts) {
    ::setenv("KIVO_IO_COM_DIR", "/nonexistent/kivo-com", 1);
    // A folder that is named but missing gives an empty list; the lookup does not fall back to the
    // system's own devices.
    EXPECT_TRUE(ComPortNumbers().empty());
    EXPECT_EQ(ComPortPath(1), "");
}

// Zero stands for "not a port name", which is why COM0 cannot be told from a malformed one. The
// whole text must match: "COM1 " and "XCOM1" fail, and so does the too large COM99999.
TEST(ComPorts, ParseComName) {
    struct TCase {
        const char* Name;
        int32_t Number;
    } cases[] = {{"COM1", 1},  {"com12", 12}, {"Com16", 16}, {"COM0", 0},  {"COM", 0},
                 {"COM01", 0}, {"COM+1", 0},  {"COM1 ", 0},  {"XCOM1", 0}, {"COM99999", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseComName(c.Name), c.Number) << c.Name;
}

TEST(ComPorts, DeviceRuleNumbersFromOneWithoutOpeningAnything) {
    ::unsetenv("KIVO_IO_COM_DIR");
    // With the variable unset, the ports come from the machine itself. The list may be empty, in
    // which case the loop checks nothing and the test passes.
    auto ports = EnumerateComPorts();
    for (size_t i = 0; i < ports.size(); ++i) {
        // Numbers follow the position in the list without gaps: the first entry is 1, the second
        // 2.
        EXPECT_EQ(ports[i].Number, static_cast<int32_t>(i + 1));
        // Searching backwards from position 0 can only match at the start, so this checks that the
        // path begins with /dev/tty.
        EXPECT_EQ(ports[i].Path.rfind("/dev/tty", 0), 0u) << ports[i].Path;
    }
    ::setenv("KIVO_IO_COM_DIR", "/nonexistent/kivo-com", 1);
}
