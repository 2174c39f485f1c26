/*
 * Exercises the Arduino serial link, first on its own and then through the console worker that
 * uses it. Pseudo-terminal boards are linked as COMn entries in a test folder, so an open, a PING,
 * an answer or an unplugging takes the real path through the port code. The link tests call Open
 * and ReadInputs on the test's own thread. The engine tests let a worker do this and must drain a
 * queue to see what it reports. Both fixtures collect results in vectors, which are often compared
 * whole, so an extra line or start fails a test as surely as a missing one.
 */
#include "../platform/test_serial_pty.h"
#include "uAppSettings.h"
#include "uArduino.h"
#include "uConsole.h"
#include "uLanguage.h"

#include "TestSimProcess.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fmt/printf.h>
#include <grp.h>
#include <map>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace kivo;
using kivo::test::TComFolder;
using kivo::test::TPtyBoard;
using kivo::test::TSimProcess;
using kivo::test::WaitFor;

namespace {

// Holds what a link test needs around it: the folder of COM entries, the boards plugged into it
// and the collected log. Links are locals of the test bodies, so they are gone before the folder
// and the boards are.
class ArduinoTest : public ::testing::Test {
protected:
    // The language is a global that some tests change, so each test starts again from 2, whose
    // texts are the English ones expected below.
    void SetUp() override { CurrentLanguage = 2; }

    // Collects what the link logs (AutoFind runs on the test's own thread here).
    void Attach(TArduinoBoard& ALink) {
        // The callback keeps a pointer to the fixture and appends without a lock, which fits a
        // link that logs on the thread calling Open.
        ALink.OnLog = [this](const std::string& AText) { FLog.push_back(AText); };
    }

    // Plugs a board in under COM<ANumber>. The new terminal is made before the assignment destroys
    // the old board, and only then is the entry pointed at the new one. A reference returned
    // earlier for the same number dangles after this call; those for other numbers stay valid.
    TPtyBoard& Board(int32_t ANumber, TPtyBoard::TOptions AOptions = {}) {
        auto& board = FBoards[ANumber];
        board = std::make_unique<TPtyBoard>(AOptions);
        std::error_code ec; // a board plugged in again replaces its old link
        std::filesystem::remove(FFolder.Entry("COM" + std::to_string(ANumber)), ec);
        FFolder.Link("COM" + std::to_string(ANumber), board->SlavePath());
        return *board;
    }

    // The board goes away together with its COM entry, the way an unplugged adapter's device
    // does. A link left behind would point at a terminal number that any other process on
    // this machine may get next, and the searches that follow would open that one.
    void Unplug(int32_t ANumber) {
        // The entry goes first, so no search can find a name whose terminal is already dead. The
        // board object stays in FBoards, so references to it and its PING count remain usable; a
        // number that was never plugged in makes at() throw.
        std::error_code ec;
        std::filesystem::remove(FFolder.Entry("COM" + std::to_string(ANumber)), ec);
        FBoards.at(ANumber)->Unplug();
    }

    // Options for a board that replies to PING. APongAfter is the PING that gets the first reply:
    // with 2 the first one stays unanswered, so a link finds the board only if it repeats its
    // PING.
    static TPtyBoard::TOptions Answering(int APongAfter = 1) {
        TPtyBoard::TOptions options;
        options.AnswerPing = true;
        options.PongAfter = APongAfter;
        return options;
    }

    // Reads until ACount numbers came or a deadline passed.
    static std::vector<int32_t> ReadNumbers(TArduinoBoard& ALink, size_t ACount) {
        // One read may bring only part of the numbers, so they add up over the polls. After the
        // deadline the short list is returned and the caller's comparison fails. A read that
        // brings more than ACount is returned whole, so surplus numbers show up as well.
        std::vector<int32_t> all;
        WaitFor([&] {
            for (int32_t v : ALink.ReadInputs())
                all.push_back(v);
            return all.size() >= ACount;
        });
        return all;
    }

    // Declared before FBoards and therefore destroyed after it: the folder outlasts the terminals
    // its entries point at.
    TComFolder FFolder;
    // Keyed by COM number. A board stays here after Unplug until the same number is plugged in
    // again or the fixture ends.
    std::map<int32_t, std::unique_ptr<TPtyBoard>> FBoards;
    std::vector<std::string> FLog;
};

} // namespace

// The timings matter beyond this test, since other tests build a link without arguments and rely
// on them. A link that was never opened has port number 0 and reads as empty instead of failing.
TEST_F(ArduinoTest, Defaults) {
    TArduinoBoard link;
    EXPECT_EQ(link.AnswerMs(), 3500u);
    EXPECT_EQ(link.PingIntervalMs(), 400u);
    EXPECT_EQ(link.ScanPauseMs(), 20u);
    EXPECT_TRUE(link.Verbose());
    EXPECT_EQ(link.PortNumber(), 0);
    EXPECT_FALSE(link.Connected());
    EXPECT_TRUE(link.ReadInputs().empty());
}

// The filter upper-cases ASCII letters, keeps digits and the underscore, turns CR and LF each into
// an LF, and drops the rest. A CRLF therefore yields two LFs. The case with a NUL gives its length
// explicitly, because a plain literal would end at the NUL and never test that it is dropped.
TEST_F(ArduinoTest, FilterSerialTextKeepsLettersDigitsAndUnderscore) {
    struct TCase {
        std::string In, Out;
    } cases[] = {
        {"START_1\r\nSTART_2\r\n", "START_1\n\nSTART_2\n\n"}, // line ends kept as LF
        {"\rx\n", "\nX\n"},
        {"pong", "PONG"},
        {"a-b c.d\t9_\x01", "ABCD9_"},
        {"\xE9\xC9\xFF\xB5z", "Z"}, // 8-bit letters are not ASCII letters
        {std::string("P\0O", 3), "PO"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FilterSerialText(c.In), c.Out) << c.In;
}

// Error 2 reads as not present, 5 as in use, 1 and 13 as no permission with advice; other codes
// show just their number, even 0. The open time is added from 500 ms on, with one decimal: 499
// adds nothing, 500 gives 0.5 s and 12345 gives 12.3 s. It follows the complete text, after the
// advice too.
TEST_F(ArduinoTest, PortLineTextsAndOpenTimeSuffix) {
    struct TCase {
        int32_t Number;
        bool Ok;
        uint32_t Error;
        uint64_t Elapsed;
        const char* Text;
    } cases[] = {
        {3, true, 0, 0, "COM3 is open, PING sent"},
        {3, true, 0, 1234, "COM3 is open, PING sent (1.2 s)"},
        {3, true, 0, 499, "COM3 is open, PING sent"},
        {3, true, 0, 500, "COM3 is open, PING sent (0.5 s)"},
        {1, false, 2, 0, "COM1 not present"},
        {16, false, 2, 2500, "COM16 not present (2.5 s)"},
        {5, false, 5, 0, "COM5 is in use by another program"},
        {4, false, 22, 0, "COM4 cannot be opened (error 22)"},
        {4, false, 13, 0,
         "COM4 cannot be opened (error 13): no permission; on Linux the user must be a member of "
         "the group that owns the device (dialout on Debian)"},
        {4, false, 1, 1234,
         "COM4 cannot be opened (error 1): no permission; on Linux the user must be a member of "
         "the group that owns the device (dialout on Debian) (1.2 s)"},
        {4, false, 0, 12345, "COM4 cannot be opened (error 0) (12.3 s)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoFindPortText(c.Number, c.Ok, c.Error, c.Elapsed), c.Text);
    // The text is chosen by the language in force at the moment of the call; the time suffix is
    // the same in German.
    CurrentLanguage = 3;
    EXPECT_EQ(AutoFindPortText(2, true, 0, 1234), "COM2 ist offen, PING gesendet (1.2 s)");
}

// One scan meets every outcome: silent ports, a port in use, a dangling entry, missing entries and
// one board that answers at its second PING.
TEST_F(ArduinoTest, AutoFindTakesTheBoardThatAnswersAndClosesTheRest) {
    Board(2); // a device that says nothing
    auto& board = Board(3, Answering(2));
    Board(9);
    TPtyBoard& held = Board(5);
    (void)held;
    TSerialPort other;
    ASSERT_TRUE(other.Open(5, 9600)); // another program holds COM5
    // An entry whose target does not exist. The scan has to report COM6 as not present, just like
    // a number without an entry.
    FFolder.Link("COM6", FFolder.Entry("unplugged"));

    TArduinoBoard link;
    Attach(link);
    // Filled beforehand to show that a successful Open clears the text instead of leaving an old
    // one behind.
    std::string error = "old";
    ASSERT_TRUE(link.Open(0, {}, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(link.PortNumber(), 3);
    EXPECT_TRUE(link.Connected());
    EXPECT_GE(board.Pings(), 2);

    // The expected log is one opening line, sixteen port lines in number order and the answer
    // line, 18 in all. Comparing it whole also demands that the lines keep port order and that no
    // open took the 500 ms that would add a time.
    std::vector<std::string> expected{"AutoFind: scanning COM1 through COM16 with PING"};
    for (int n = 1; n <= 16; ++n) {
        if (n == 2 || n == 3 || n == 9)
            expected.push_back("AutoFind: COM" + std::to_string(n) + " is open, PING sent");
        else if (n == 5)
            expected.push_back("AutoFind: COM5 is in use by another program");
        else
            expected.push_back("AutoFind: COM" + std::to_string(n) + " not present");
    }
    expected.push_back("AutoFind: COM3 answers PONG - this is the Arduino");
    EXPECT_EQ(FLog, expected);

    // The losers are closed again, the winner is still held.
    for (int n : {2, 9}) {
        // Opening is exclusive, so a second open succeeds only if the search has released the
        // port. The probe lives for one round and frees the port again.
        TSerialPort probe;
        EXPECT_TRUE(probe.Open(n, 9600)) << n;
    }
    // This probe is used twice: refused while the link holds COM3, then accepted after Close,
    // which shows that Close really releases the port.
    TSerialPort probe;
    EXPECT_FALSE(probe.Open(3, 9600));
    EXPECT_EQ(probe.LastError(), TSerialPort::ErrorInUse);

    // The board that answered is the one the link now reads.
    board.Send("START_2\r\n");
    EXPECT_EQ(ReadNumbers(link, 1), (std::vector<int32_t>{2}));

    link.Close();
    EXPECT_EQ(link.PortNumber(), 0);
    EXPECT_FALSE(link.Connected());
    EXPECT_TRUE(probe.Open(3, 9600));
}

// The answer may come in lower case or in two pieces 150 ms apart, so the link has to gather and
// normalise text over several reads before it looks for PONG. A pause of -1 sends the answer
// unsplit.
TEST_F(ArduinoTest, AutoFindAcceptsLowerCaseAndSplitAnswers) {
    struct TCase {
        const char* Name;
        bool Lower;
        int SplitPauseMs;
    } cases[] = {{"lower case", true, -1}, {"split PO NG", false, 150}, {"both", true, 150}};
    for (const auto& c : cases) {
        // Each case has its own folder holding just COM11. The link is declared last and so closes
        // before its board and folder disappear.
        TComFolder folder;
        TPtyBoard::TOptions options = Answering();
        options.LowerCase = c.Lower;
        options.SplitPauseMs = c.SplitPauseMs;
        TPtyBoard board(options);
        folder.Link("COM11", board.SlavePath());
        TArduinoBoard link;
        std::string error;
        EXPECT_TRUE(link.Open(0, {}, error)) << c.Name << ": " << error;
        EXPECT_EQ(link.PortNumber(), 11) << c.Name;
    }
}

// What follows PONG in the same read belongs to the input and has to survive the change from
// searching to reading. Open must hand the rest to the later ReadInputs calls instead of clearing
// its buffer.
TEST_F(ArduinoTest, StartInTheSameWriteAsPongIsNotLost) {
    struct TCase {
        const char* Name;
        int SplitPauseMs;
        std::string Tail;
        std::vector<int32_t> Starts;
    } cases[] = {
        {"one start", -1, "START_2\r\n", {2}},
        {"two starts", -1, "START_1\r\nSTART_3\r\n", {1, 3}},
        {"after a split PONG", 100, "START_2\r\n", {2}},
        {"half a start, the rest later", -1, "STAR", {2}},
    };
    for (const auto& c : cases) {
        TComFolder folder;
        TPtyBoard::TOptions options = Answering();
        options.SplitPauseMs = c.SplitPauseMs;
        options.PongTail = c.Tail;
        TPtyBoard board(options);
        folder.Link("COM6", board.SlavePath());
        TArduinoBoard link;
        std::string error;
        ASSERT_TRUE(link.Open(0, {}, error)) << c.Name << ": " << error;
        // The tail STAR was left over from the search. Only if the link kept it does T_2 complete
        // it to START_2 and give the number 2.
        if (c.Tail == "STAR")
            board.Send("T_2\r\n");
        EXPECT_EQ(ReadNumbers(link, c.Starts.size()), c.Starts) << c.Name;
        // The line end after the last digit must not stay behind as pending text either.
        EXPECT_EQ(link.PendingText(), "") << c.Name;
    }
}

// A port the user may not open, as a real open refuses it. Root may open anything, so as
// root the opens run in a child that has given up root for the nobody user.
TEST_F(ArduinoTest, PortWithoutPermissionNamesTheCauseAndTheFix) {
    TPtyBoard& board = Board(4);
    // Mode 0600 leaves the device to its owner, which shuts out the nobody user of the child.
    ASSERT_EQ(::chmod(board.SlavePath().c_str(), 0600), 0);
    // Others get read and search rights on the folder, so the child can follow the COM4 entry and
    // the refusal comes from the device itself.
    std::filesystem::permissions(FFolder.Path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
    const bool root = ::geteuid() == 0;
    if (!root) {
        // Without root the test's user owns the terminal and 0600 would still let it in; mode 0
        // refuses the owner too.
        ASSERT_EQ(::chmod(board.SlavePath().c_str(), 0), 0);
    }
    // What the opens give, one line each: the port's error, the fixed port's text in the
    // four languages, AutoFind's line for that error.
    auto run = [&]() -> std::string {
        std::string out;
        TSerialPort port;
        // The port keeps the error of this failed open; the AutoFind line at the end is built from
        // it.
        out += (port.Open(4, 9600) ? "opened" : std::to_string(port.LastError())) + "\n";
        for (uint8_t lang = 0; lang < 4; ++lang) {
            CurrentLanguage = lang;
            TArduinoBoard link;
            std::string error;
            link.Open(4, {}, error);
            out += error + "\n";
        }
        CurrentLanguage = 2;
        // AutoFind's line for the port from the error of that open (AutoFind itself starts
        // threads, which a child of a threaded process under a sanitizer may not).
        out += "AutoFind: " + AutoFindPortText(4, false, port.LastError(), 0) + "\n";
        return out;
    };
    std::string got;
    if (!root) {
        got = run();
    } else {
        // The pipe carries the child's text to the parent, as the child's copy of the variables is
        // invisible here.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // The order matters: groups and group id are changed while the process is still root,
            // since after setuid it may no longer do so. Exit code 3 means that giving up root
            // failed, 4 that the text could not be written in full. Leaving through _exit skips
            // the destructors, so the child does not clean up the folder and boards that the
            // parent still uses.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const std::string out = run();
            ::_exit(::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size())
                        ? 0
                        : 4);
        }
        ::close(fds[1]);
        char buf[4096];
        // Reads until the end of the pipe, which comes only once every write end is closed; that
        // is why the parent closed its own before this. Reading before waitpid also keeps a child
        // with much output from blocking on a full pipe while the parent waits for it.
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // First the raw error, then the fixed port's text in the order Dutch, French, English, German,
    // and last the AutoFind line in English. The advice has to be present in each of them.
    EXPECT_EQ(
        got, "13\n"
             "COM4 kan niet geopend worden (fout 13): geen toegang; op Linux moet de gebruiker lid "
             "zijn van de groep die eigenaar is van het apparaat (dialout op Debian)\n"
             "COM4 ne peut pas être ouvert (erreur 13) : accès refusé ; sous Linux, l'utilisateur "
             "doit être membre du groupe propriétaire du périphérique (dialout sous Debian)\n"
             "COM4 cannot be opened (error 13): no permission; on Linux the user must be a member "
             "of the group that owns the device (dialout on Debian)\n"
             "COM4 kann nicht geöffnet werden (Fehler 13): kein Zugriff; unter Linux muss der "
             "Benutzer Mitglied der Gruppe sein, der das Gerät gehört (dialout unter Debian)\n"
             "AutoFind: COM4 cannot be opened (error 13): no permission; on Linux the user must be "
             "a member of the group that owns the device (dialout on Debian)\n");
}

TEST_F(ArduinoTest, AutoFindWithoutAnswerSaysNoPongAndLogsIt) {
    Board(1);
    Board(4);
    // A short search: 300 ms for an answer with a PING every 100 ms. That leaves room for about
    // three PINGs, of which the test demands two.
    TArduinoBoard link(300, 100, 5);
    Attach(link);
    std::string error;
    EXPECT_FALSE(link.Open(0, {}, error));
    EXPECT_EQ(error, "no PONG received on COM1 through COM16");
    // Stops the test here if nothing was logged, because back() on an empty vector is undefined.
    ASSERT_FALSE(FLog.empty());
    EXPECT_EQ(FLog.back(), "AutoFind: no PONG received on COM1 through COM16");
    EXPECT_GE(FBoards[1]->Pings(), 2); // PING repeated while waiting
    EXPECT_EQ(link.PortNumber(), 0);
    EXPECT_FALSE(link.Connected());
    TSerialPort probe;
    EXPECT_TRUE(probe.Open(1, 9600));
}

// With nothing to open, the error differs from the one for ports that stayed silent, and it goes
// to the caller only. The log holds the opening line at index 0 and COM1 to COM16 at 1 to 16,
// which makes 17.
TEST_F(ArduinoTest, AutoFindWithoutAnyPortSaysNoPortUnlogged) {
    TArduinoBoard link;
    Attach(link);
    std::string error;
    EXPECT_FALSE(link.Open(0, {}, error));
    EXPECT_EQ(error, "no COM port available");
    ASSERT_EQ(FLog.size(), 17u); // text 1 and one line per port, no error line
    EXPECT_EQ(FLog[16], "AutoFind: COM16 not present");

    FLog.clear();
    // With Verbose off the scan lines disappear as well, while Open still returns false.
    link.SetVerbose(false);
    EXPECT_FALSE(link.Open(0, {}, error));
    EXPECT_TRUE(FLog.empty());
}

TEST_F(ArduinoTest, CancelEndsTheWaitForAnAnswer) {
    auto& board = Board(8);
    TArduinoBoard link(60000); // without the cancel the search would wait a minute
    std::string error;
    auto start = std::chrono::steady_clock::now();
    // The cancel function turns true only after the board has received a PING, so the search is
    // ended during its wait for an answer and not before it began.
    EXPECT_FALSE(link.Open(
        0, [&] { return board.Pings() >= 1; }, error));
    const auto took = std::chrono::steady_clock::now() - start;
    // Half of the 60 seconds the wait would last: wide enough for a slow machine, yet out of reach
    // for a search that ignores the cancel.
    EXPECT_LT(took, std::chrono::seconds(30));
    std::printf("AutoFind cancelled after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_EQ(link.PortNumber(), 0);
    TSerialPort probe;
    EXPECT_TRUE(probe.Open(8, 9600));
}

// A fixed port opens without waiting for PONG: COM4 never answers and still connects. COM8 has no
// entry and gives the general text, without the error number or the "not present" that AutoFind
// would log. The same link is used throughout, so a failed Open must leave it fit for the next
// one.
TEST_F(ArduinoTest, FixedPortOpensOrExplainsWhy) {
    Board(4);
    Board(7);
    TSerialPort other;
    ASSERT_TRUE(other.Open(7, 9600));

    TArduinoBoard link;
    Attach(link);
    std::string error;
    EXPECT_FALSE(link.Open(7, {}, error));
    EXPECT_EQ(error, "COM7 is in use by another program");
    EXPECT_FALSE(link.Open(8, {}, error));
    EXPECT_EQ(error, "COM8 cannot be opened");
    EXPECT_TRUE(link.Open(4, {}, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(link.PortNumber(), 4);
    EXPECT_TRUE(link.Connected());
    EXPECT_TRUE(FLog.empty()); // a fixed port logs nothing itself
}

// The parser works on filtered text and takes START, an optional underscore and one digit from 1
// to 9. What may still grow into a start stays pending for the next read.
TEST_F(ArduinoTest, ReadInputsParsesStartLinesAcrossReads) {
    auto& board = Board(1);
    TArduinoBoard link;
    std::string error;
    ASSERT_TRUE(link.Open(1, {}, error));

    board.Send("START_1\r\nSTART_3\r\n");
    EXPECT_EQ(ReadNumbers(link, 2), (std::vector<int32_t>{1, 3}));

    // Each step: what the board sends, what that read reports, what stays pending.
    struct TStep {
        // The steps share one link, so each starts with what the previous one left pending and
        // their order matters. START_12 gives 1 and leaves 2; START then makes that 2START, and _9
        // completes it to 9. START_0 gives nothing. A line end discards an unfinished start, so
        // the 3 that comes after START_ and CRLF counts for nothing.
        const char* Send;
        std::vector<int32_t> Got;
        const char* Pending;
    } steps[] = {
        {"STAR", {}, "STAR"},
        {"T_2", {2}, ""},
        {"START_", {}, "START_"},
        {"5", {5}, ""},
        {"START_4\n", {4}, ""},
        {"start_2 START2", {2, 2}, ""},
        {"START_0START_X", {}, ""},
        {"START_12", {1}, "2"},
        {"START", {}, "2START"},
        {"_9", {9}, ""},
        // A CR or LF ends a line: a START without its digit before it is noise.
        {"START_\r\n", {}, ""},
        {"3", {}, "3"},
        {"START\n", {}, ""},
        {"_3\r\n", {}, ""},
        {"STAR\r\nT_1", {}, "T_1"},
        {"\nSTART_", {}, "START_"},
        {"2\r\n", {2}, ""},
    };
    // There is one ReadInputs per step and no retry: the steps count on the bytes being readable
    // as soon as Send returns.
    for (const auto& s : steps) {
        board.Send(s.Send);
        EXPECT_EQ(link.ReadInputs(), s.Got) << s.Send;
        EXPECT_EQ(link.PendingText(), s.Pending) << s.Send;
    }

    // The 300 # signs are filtered out and the 300 letters become X, of which only the last 32
    // stay pending. This limit keeps a board that sends endless noise from growing the buffer.
    board.Send(std::string(300, '#') + std::string(300, 'x'));
    WaitFor([&] {
        link.ReadInputs();
        return link.PendingText().size() == 32;
    });
    EXPECT_EQ(link.PendingText(), std::string(32, 'X'));
}

// The link notices the loss while reading, so Connected turns false only through repeated
// ReadInputs calls. Here the terminal goes and its COM entry stays.
TEST_F(ArduinoTest, UnpluggedBoardDisconnectsTheLink) {
    auto& board = Board(2);
    TArduinoBoard link;
    std::string error;
    ASSERT_TRUE(link.Open(2, {}, error));
    board.Unplug();
    EXPECT_TRUE(WaitFor([&] {
        link.ReadInputs();
        return !link.Connected();
    }));
    EXPECT_EQ(link.PortNumber(), 2); // the port stays until the link is closed
    link.Close();
    EXPECT_FALSE(link.Connected());
}

// Only names of the form COM with a number from 1 up count. COM0 and PORT3 point at a working
// terminal, so it is the name alone that rules them out. The list is ascending although 12 was
// plugged in first.
TEST_F(ArduinoTest, ListComPortsFollowsTheFolder) {
    Board(12);
    Board(1);
    FFolder.Link("COM0", FBoards[1]->SlavePath());
    FFolder.Link("PORT3", FBoards[1]->SlavePath());
    EXPECT_EQ(ListComPorts(), (std::vector<int32_t>{1, 12}));
}

TEST_F(ArduinoTest, SimulatorIsFoundAndSendsStarts) {
    // The simulator runs as a separate process and answers the second PING in lower case and in
    // two pieces, so the link has to repeat its PING and join the halves.
    TSimProcess sim({"arduino", "--dir", FFolder.Path(), "--com", "3", "--pong-after", "2",
                     "--lower", "--split=30"});
    // Waits until the simulator reports its entry; a search started earlier could scan a folder
    // without COM3.
    ASSERT_FALSE(sim.WaitLine("link " + FFolder.Entry("COM3")).empty());

    TArduinoBoard link;
    std::string error;
    ASSERT_TRUE(link.Open(0, {}, error)) << error;
    EXPECT_EQ(link.PortNumber(), 3);
    // The second half of the split lower-case answer, as the simulator prints what it sends.
    EXPECT_FALSE(sim.WaitLine("> ng").empty());

    // A bare digit and a full START line both have to arrive as a start, in the order typed.
    sim.Type("2");
    sim.Type("START_1");
    EXPECT_EQ(ReadNumbers(link, 2), (std::vector<int32_t>{2, 1}));

    // The link it made goes away with it.
    sim.Type("quit");
    EXPECT_EQ(sim.Wait(), 0);
    std::error_code ec;
    // is_symlink looks at the entry itself. A check that follows the link would report a dangling
    // leftover as absent and miss it.
    EXPECT_FALSE(std::filesystem::is_symlink(FFolder.Entry("COM3"), ec));
}

// ---- the console worker on an Arduino board ------------------------------------------------

namespace {

// One start as the engine reported it. The defaulted comparison lets tests compare whole lists of
// them.
struct TTrigger {
    TConsoleAction Action;
    int32_t Deck;
    std::string Source;
    bool operator==(const TTrigger&) const = default;
};

// Lets the test library print readable values when such a comparison fails.
std::ostream& operator<<(std::ostream& AOut, const TTrigger& ATrigger) {
    return AOut << ATrigger.Action << "/" << ATrigger.Deck << "/" << ATrigger.Source;
}

// Counts how often a file is opened: the worker's attempts on a port it cannot have leave
// no other trace.
class TOpenCounter {
public:
    explicit TOpenCounter(const std::string& APath) {
        // Non-blocking, so that Count returns at once when no more events are waiting.
        FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (FFd < 0 || ::inotify_add_watch(FFd, APath.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("inotify failed");
    }
    ~TOpenCounter() { ::close(FFd); }
    // Gives the total since construction: each call reads the waiting events, adds their opens to
    // FCount and leaves the queue empty.
    int Count() {
        // The buffer is read as inotify_event records and therefore needs their alignment.
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(FFd, buf, sizeof buf)) > 0;)
            for (ssize_t off = 0; off < n;) {
                // Records vary in length: a fixed header followed by len bytes of name. Stepping
                // by anything else would land in the middle of a record.
                auto* ev = reinterpret_cast<inotify_event*>(buf + off);
                // Adds 1 for an open and 0 for other events, which the kernel can deliver even
                // though they were not asked for.
                FCount += (ev->mask & IN_OPEN) != 0;
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        return FCount;
    }

private:
    int FFd = -1;
    int FCount = 0;
};

// Adds a console engine set to the Arduino type. Its callbacks fill the vectors below, and a test
// sees the results by waiting with Until.
class ArduinoEngineTest : public ArduinoTest {
protected:
    void SetUp() override {
        ArduinoTest::SetUp();
        FSettings.ConsoleType = ConsoleTypeArduino;
    }
    // The callbacks point into this fixture, and the vectors declared after FEngine would be
    // destroyed before it. Ending the engine here, while everything still exists, keeps a late
    // callback from touching a dead vector.
    void TearDown() override { FEngine.reset(); }

    // Port 0 searches with AutoFind, another number is a fixed port. The callbacks are set before
    // Start, so the first lines and state changes of the worker are not missed.
    void StartEngine(int32_t AArduinoPort, TConsoleTimings ATimings) {
        FSettings.ArduinoPort = AArduinoPort;
        FEngine = std::make_unique<TConsoleEngine>(FQueue, TickCount64, ATimings);
        FEngine->OnLog = [this](TConsoleEngine*, const std::string& AText, TLogCategory, bool) {
            FLog.push_back(AText);
        };
        FEngine->OnTrigger = [this](TConsoleEngine*, TConsoleAction AAction, int32_t ADeck,
                                    const std::string& ASource) {
            FTriggers.push_back({AAction, ADeck, ASource});
        };
        FEngine->OnConnectedChange = [this](TConsoleEngine* ASender) {
            FConnectedChanges.push_back(ASender->Connected());
        };
        FEngine->OnHealth = [this](TConsoleEngine*, const TConsoleLinkStatus& AHealth) {
            FHealth.push_back(AHealth);
        };
        FEngine->Start(FSettings);
    }
    // Waits for ACond while running what the worker posted to the "main thread".
    bool Until(const std::function<bool()>& ACond, int ATimeoutMs = 5000) {
        // The queue is drained between the checks. Without that, a condition on FLog, FTriggers or
        // FHealth would wait for entries that nobody delivers.
        return WaitFor(ACond, ATimeoutMs, [this] { FQueue.Drain(); });
    }
    bool Logged(const std::string& AText) const {
        return std::find(FLog.begin(), FLog.end(), AText) != FLog.end();
    }
    // AFrom is an index into FLog, at most its size; a test uses it to count only what came after
    // a certain line.
    size_t CountLogged(const std::string& AText, size_t AFrom = 0) const {
        return static_cast<size_t>(
            std::count(FLog.begin() + static_cast<long>(AFrom), FLog.end(), AText));
    }

    static TConsoleTimings Quick() {
        TConsoleTimings timings;
        timings.ReconnectWaitMs = 30;
        timings.ArduinoAnswerMs = 300;
        timings.ArduinoPingMs = 100000; // one PING per search: pings count the searches
        return timings;
    }

    // Declared before FEngine so that it outlives the engine that holds on to it.
    TManualQueue FQueue;
    TAppSettings FSettings{"/nonexistent/KIVO-IO.ini"};
    std::unique_ptr<TConsoleEngine> FEngine;
    std::vector<TTrigger> FTriggers;
    std::vector<bool> FConnectedChanges;
    std::vector<TConsoleLinkStatus> FHealth;
};

} // namespace

// With a keep-alive every 10 seconds and a limit of 30, about three PINGs can go unanswered before
// the silence counts as a loss.
TEST_F(ArduinoEngineTest, ArduinoTimingDefaults) {
    TConsoleTimings timings;
    EXPECT_EQ(timings.ArduinoAnswerMs, 3500u);
    EXPECT_EQ(timings.ArduinoPingMs, 400u);
    EXPECT_EQ(timings.ArduinoPollMs, 25u);
    EXPECT_EQ(timings.ArduinoKeepAliveMs, 10000u);
    EXPECT_EQ(timings.ArduinoSilentMs, 30000u);
}

TEST_F(ArduinoEngineTest, BoardThatStopsAnsweringIsLostAndFoundAgain) {
    // Both ways of connecting must behave alike. The collected health and connection changes are
    // cleared first, because the check at the end compares the complete history of one round.
    for (const int32_t port : {0, 3}) {
        SCOPED_TRACE(port == 0 ? "AutoFind" : "fixed COM3");
        FHealth.clear();
        FConnectedChanges.clear();
        auto& board = Board(3, Answering());
        TConsoleTimings timings = Quick();
        // A PING every 100 ms against a limit of 600 ms, which is also the 0.6 s in the text
        // expected below.
        timings.ArduinoKeepAliveMs = 100;
        timings.ArduinoSilentMs = 600;
        StartEngine(port, timings);
        ASSERT_TRUE(Until([&] { return FEngine->Connected(); }));
        // The keep-alive: PING on the open port, answered.
        const int pings = board.Pings();
        // Counted from the moment of connecting, so the PING that belongs to the search cannot
        // satisfy the check.
        ASSERT_TRUE(Until([&] { return board.Pings() >= pings + 3; }));
        EXPECT_TRUE(FEngine->Connected());

        board.SetMuted(true);
        ASSERT_TRUE(Until([&] { return !FEngine->Connected(); }));
        ASSERT_FALSE(FHealth.empty());
        EXPECT_FALSE(FHealth.back().Up());
        EXPECT_EQ(FHealth.back().Text, "no answer to PING for 0.6 s");
        // Opened again meanwhile (the fixed port) or searched again, but not shown
        // connected while it does not answer.
        const int after = board.Pings();
        // Three more PINGs show that the worker keeps trying while the board is muted, so the
        // following check covers real attempts and not an idle worker.
        ASSERT_TRUE(Until([&] { return board.Pings() >= after + 3; }));
        EXPECT_FALSE(FEngine->Connected());

        board.SetMuted(false);
        ASSERT_TRUE(Until([&] { return FEngine->Connected(); }));
        EXPECT_EQ(FConnectedChanges, (std::vector<bool>{true, false, true}));
        // The engine ends before the board is unplugged, so it cannot report this loss into the
        // next round.
        FEngine.reset();
        Unplug(3);
    }
}

// The silence limit drops a board that has answered before. One that never did stays connected,
// with a remark in its health, as its inputs may work all the same.
TEST_F(ArduinoEngineTest, OldBoardWithoutPongStaysConnectedWithARemark) {
    auto& board = Board(4);
    TConsoleTimings timings = Quick();
    timings.ArduinoKeepAliveMs = 100;
    timings.ArduinoSilentMs = 300;
    StartEngine(4, timings);
    ASSERT_TRUE(Until([&] { return FEngine->Connected(); }));
    ASSERT_TRUE(Until(
        [&] { return !FHealth.empty() && FHealth.back().Text == "connected, no answer to PING"; }));
    // Well past the silence limit: never dropped for it.
    const int pings = board.Pings();
    // Eight PINGs at 100 ms take about 800 ms, well beyond the limit of 300.
    ASSERT_TRUE(Until([&] { return board.Pings() >= pings + 8; }));
    EXPECT_TRUE(FEngine->Connected());
    EXPECT_EQ(FConnectedChanges, (std::vector<bool>{true}));
    board.Send("START_2\r\n");
    ASSERT_TRUE(Until([&] { return !FTriggers.empty(); }));
}

TEST_F(ArduinoEngineTest, FoundBoardStartsPlayersOneToThree) {
    auto& board = Board(3, Answering());
    StartEngine(0, Quick());
    ASSERT_TRUE(Until([&] { return FEngine->Connected(); }));
    ASSERT_TRUE(Until([&] { return Logged("Connected to Arduino AutoFind (COM3)"); }));
    EXPECT_EQ(FLog.front(), "AutoFind: scanning COM1 through COM16 with PING");
    EXPECT_TRUE(Logged("AutoFind: COM3 answers PONG - this is the Arduino"));

    board.Send("START_1\r\nSTART_3\r\n");
    board.Send("START_4\r\nSTART_0\r\nstart_2\r\n");
    // start_2 is sent after START_4 and START_0, so once the third trigger is there those two have
    // been handled. Had either of them started a player, the comparison below would fail: the
    // engine passes on only 1 to 3.
    ASSERT_TRUE(Until([&] { return FTriggers.size() >= 3; }));
    EXPECT_GT(FEngine->LastHeardMs(), 0);
    std::vector<TTrigger> expected{{caDeckStart, 1, "Arduino AutoFind input 1"},
                                   {caDeckStart, 3, "Arduino AutoFind input 3"},
                                   {caDeckStart, 2, "Arduino AutoFind input 2"}};
    EXPECT_EQ(FTriggers, expected);

    FEngine->Stop();
    EXPECT_FALSE(FEngine->Connected());
    EXPECT_EQ(FConnectedChanges, (std::vector<bool>{true, false}));
    TSerialPort probe; // the worker let go of the port
    EXPECT_TRUE(probe.Open(3, 9600));
}

// The start arrives while the worker is still searching, and it must be reported once the
// connection stands.
TEST_F(ArduinoEngineTest, StartAnsweredWithThePongStartsThePlayer) {
    TPtyBoard::TOptions options = Answering();
    options.PongTail = "START_2\r\n";
    Board(3, options);
    StartEngine(0, Quick());
    ASSERT_TRUE(Until([&] { return !FTriggers.empty(); }));
    EXPECT_EQ(FTriggers, (std::vector<TTrigger>{{caDeckStart, 2, "Arduino AutoFind input 2"}}));
    EXPECT_TRUE(Logged("Connected to Arduino AutoFind (COM3)"));
}

TEST_F(ArduinoEngineTest, FixedPortInUseIsReportedOncePerSeries) {
    auto& board = Board(7);
    auto holder = std::make_unique<TSerialPort>();
    ASSERT_TRUE(holder->Open(7, 9600));
    // Created after the holder opened the port, so the count covers only the attempts of the
    // worker.
    TOpenCounter opens(board.SlavePath());

    StartEngine(7, Quick());
    const std::string inUse =
        "No connection with Arduino on fixed port COM7: COM7 is in use by another program";
    // At least four attempts have to be seen, otherwise a single log line would prove nothing
    // about repeats.
    ASSERT_TRUE(Until([&] { return opens.Count() >= 4 && Logged(inUse); }));
    // Delivers what is still queued, so that a repeated line would show in the comparison.
    FQueue.Drain();
    EXPECT_EQ(FLog, (std::vector<std::string>{inUse})); // no AutoFind lines for a fixed port
    EXPECT_FALSE(FEngine->Connected());

    holder.reset(); // the other program lets go
    ASSERT_TRUE(Until([&] { return FEngine->Connected(); }));
    EXPECT_TRUE(Logged("Connected to Arduino on fixed port COM7"));

    // A new series after a connection is reported again.
    Unplug(7);
    // Unplugging also removes the entry, so the new series fails for another reason than the
    // first. That tells its report apart from the old one, whose count stays at 1.
    ASSERT_TRUE(
        Until([&] { return CountLogged("Connection with Arduino on fixed port COM7 lost") == 1; }));
    ASSERT_TRUE(Until([&] {
        return Logged("No connection with Arduino on fixed port COM7: COM7 cannot be opened");
    }));
    EXPECT_EQ(CountLogged(inUse), 1u);
}

TEST_F(ArduinoEngineTest, UnpluggedBoardIsSearchedAgainFirstSearchInDetail) {
    auto& silent = Board(5);
    Board(3, Answering());
    StartEngine(0, Quick());
    ASSERT_TRUE(Until([&] { return FEngine->Connected(); }));
    ASSERT_TRUE(Until([&] { return Logged("Connected to Arduino AutoFind (COM3)"); }));
    // The search ends with COM3's answer: the silent board got its one PING, or none
    // when COM3 answered before its port was open (a slow machine).
    EXPECT_LE(silent.Pings(), 1);

    Unplug(3);
    ASSERT_TRUE(Until([&] { return !FEngine->Connected(); }));
    ASSERT_TRUE(Until([&] { return Logged("Connection with Arduino AutoFind lost"); }));
    // The index of the loss line; counting from there leaves the lines of the first, successful
    // search out.
    size_t lostAt = static_cast<size_t>(
        std::find(FLog.begin(), FLog.end(), "Connection with Arduino AutoFind lost") -
        FLog.begin());
    // Every search pings the silent board once; wait for three of them.
    const int pingsAtLoss = silent.Pings();
    // With Quick timings a search sends one PING per port, so three more PINGs stand for three
    // searches. Their lines may still appear only once each.
    ASSERT_TRUE(Until([&] { return silent.Pings() >= pingsAtLoss + 3; }));
    FQueue.Drain();
    EXPECT_EQ(CountLogged("AutoFind: scanning COM1 through COM16 with PING", lostAt), 1u);
    EXPECT_EQ(CountLogged("AutoFind: COM3 not present", lostAt), 1u);
    EXPECT_EQ(CountLogged("AutoFind: no PONG received on COM1 through COM16", lostAt), 1u);
    EXPECT_EQ(CountLogged("No connection with Arduino AutoFind: no PONG received on COM1 "
                          "through COM16",
                          lostAt),
              1u);

    // The board comes back.
    Board(3, Answering());
    // Plugging in COM3 again replaces only that board, so the reference to the silent one on COM5
    // stays valid.
    ASSERT_TRUE(Until([&] { return FEngine->Connected(); }));
    EXPECT_EQ(FConnectedChanges, (std::vector<bool>{true, false, true}));
}

TEST_F(ArduinoEngineTest, StopEndsAWaitingSearchAtOnce) {
    auto& silent = Board(2);
    TConsoleTimings timings;
    timings.ArduinoAnswerMs = 60000; // without the stop the search would wait a minute
    StartEngine(0, timings);
    // The PING proves that the search has opened the port and is waiting for an answer, which is
    // the moment Stop has to interrupt.
    ASSERT_TRUE(Until([&] { return silent.Pings() >= 1; }));
    auto start = std::chrono::steady_clock::now();
    FEngine->Stop();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(30));
    std::printf("Stop during AutoFind took %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_FALSE(FEngine->Running());
    TSerialPort probe;
    // The port must be free as soon as Stop has returned, without any further wait.
    EXPECT_TRUE(probe.Open(2, 9600));
}

TEST_F(ArduinoEngineTest, TextsInEveryLanguage) {
    // nl, fr, en, de for the texts 1 to 12 of the link, 13, the port the user may not
    // open, and 14 to 16, a fixed port and its board that never answered; " (%.1f s)"
    // stays as it is.
    const std::vector<std::array<const char*, 4>> texts = {
        {"COM%d tot en met COM%d aftasten met %s", "balayage de COM%d à COM%d avec %s",
         "scanning COM%d through COM%d with %s", "COM%d bis COM%d mit %s abtasten"},
        {"COM%d staat open, %s verstuurd", "COM%d est ouvert, %s envoyé", "COM%d is open, %s sent",
         "COM%d ist offen, %s gesendet"},
        {"COM%d niet aanwezig", "COM%d absent", "COM%d not present", "COM%d nicht vorhanden"},
        {"COM%d is in gebruik door een ander programma", "COM%d est utilisé par un autre programme",
         "COM%d is in use by another program", "COM%d wird von einem anderen Programm benutzt"},
        {"COM%d kan niet geopend worden (fout %d)", "COM%d ne peut pas être ouvert (erreur %d)",
         "COM%d cannot be opened (error %d)", "COM%d kann nicht geöffnet werden (Fehler %d)"},
        {"geen enkele COM-poort beschikbaar", "aucun port COM disponible", "no COM port available",
         "keine COM-Schnittstelle verfügbar"},
        {"COM%d antwoordt %s - dit is de Arduino", "COM%d répond %s - c'est l'Arduino",
         "COM%d answers %s - this is the Arduino", "COM%d antwortet %s - das ist der Arduino"},
        {"geen %s ontvangen op COM%d tot en met COM%d", "aucun %s reçu de COM%d à COM%d",
         "no %s received on COM%d through COM%d", "kein %s auf COM%d bis COM%d empfangen"},
        {"COM%d is in gebruik door een ander programma", "COM%d est utilisé par un autre programme",
         "COM%d is in use by another program", "COM%d wird von einem anderen Programm benutzt"},
        {"COM%d kan niet geopend worden", "COM%d ne peut pas être ouvert", "COM%d cannot be opened",
         "COM%d kann nicht geöffnet werden"},
        {"Verbonden met %s (COM%d)", "Connecté à %s (COM%d)", "Connected to %s (COM%d)",
         "Verbunden mit %s (COM%d)"},
        {"ingang", "entrée", "input", "Eingang"},
        {"COM%d kan niet geopend worden (fout %d): geen toegang; op Linux moet de gebruiker lid "
         "zijn van de groep die eigenaar is van het apparaat (dialout op Debian)",
         "COM%d ne peut pas être ouvert (erreur %d) : accès refusé ; sous Linux, l'utilisateur "
         "doit être membre du groupe propriétaire du périphérique (dialout sous Debian)",
         "COM%d cannot be opened (error %d): no permission; on Linux the user must be a member of "
         "the group that owns the device (dialout on Debian)",
         "COM%d kann nicht geöffnet werden (Fehler %d): kein Zugriff; unter Linux muss der "
         "Benutzer Mitglied der Gruppe sein, der das Gerät gehört (dialout unter Debian)"},
        {"Arduino op vaste poort COM%d", "Arduino sur le port fixe COM%d",
         "Arduino on fixed port COM%d", "Arduino an fester Schnittstelle COM%d"},
        {"Verbonden met %s", "Connecté à %s", "Connected to %s", "Verbunden mit %s"},
        {"verbonden, geen antwoord op PING", "connecté, pas de réponse à PING",
         "connected, no answer to PING", "verbunden, keine Antwort auf PING"},
    };
    const std::string type = "Arduino AutoFind";
    for (uint8_t lang = 0; lang < 4; ++lang) {
        CurrentLanguage = lang;
        // The texts are numbered from 1 and the vector counts from 0.
        auto text = [&](int ANumber) { return std::string(texts[ANumber - 1][lang]); };
        SCOPED_TRACE("language " + std::to_string(lang));

        EXPECT_EQ(AutoFindPortText(3, true, 0, 1234),
                  fmt::sprintf(text(2), 3, "PING") + " (1.2 s)");
        EXPECT_EQ(AutoFindPortText(1, false, 2, 0), fmt::sprintf(text(3), 1));
        EXPECT_EQ(AutoFindPortText(5, false, 5, 0), fmt::sprintf(text(4), 5));
        EXPECT_EQ(AutoFindPortText(4, false, 22, 0), fmt::sprintf(text(5), 4, 22));
        EXPECT_EQ(AutoFindPortText(4, false, 13, 0), fmt::sprintf(text(13), 4, 13));

        Board(3, Answering());
        Board(7);
        // Holds COM7 for the whole round, engine part included, and lets go at its end, before the
        // next round plugs in a new board there.
        TSerialPort holder;
        ASSERT_TRUE(holder.Open(7, 9600));
        FLog.clear();
        {
            TArduinoBoard link;
            Attach(link);
            std::string error;
            ASSERT_TRUE(link.Open(0, {}, error)) << error;
            // The opening line, sixteen ports and the answer. Index 0 is the opening line, so
            // FLog[3] is COM3 and FLog[7] is COM7.
            ASSERT_EQ(FLog.size(), 18u);
            EXPECT_EQ(FLog.front(), "AutoFind: " + fmt::sprintf(text(1), 1, 16, "PING"));
            // rfind from position 0 tests for a prefix, which leaves room for the open time that a
            // slow machine adds.
            EXPECT_EQ(FLog[3].rfind("AutoFind: " + fmt::sprintf(text(2), 3, "PING"), 0), 0u);
            EXPECT_EQ(FLog[7].rfind("AutoFind: " + fmt::sprintf(text(4), 7), 0), 0u);
            EXPECT_EQ(FLog.back(), "AutoFind: " + fmt::sprintf(text(7), 3, "PONG"));
            link.Close();
            EXPECT_FALSE(link.Open(7, {}, error));
            EXPECT_EQ(error, fmt::sprintf(text(9), 7));
            EXPECT_FALSE(link.Open(8, {}, error));
            EXPECT_EQ(error, fmt::sprintf(text(10), 8));
        }
        {
            Board(3); // silent now
            TArduinoBoard link(200, 100, 5);
            std::string error;
            EXPECT_FALSE(link.Open(0, {}, error));
            EXPECT_EQ(error, fmt::sprintf(text(8), "PONG", 1, 16));
            // Up to here COM3 opened but stayed silent, hence the "no PONG" text. Without its
            // entry only the held COM7 is left, and the error changes to no port available.
            std::filesystem::remove(FFolder.Entry("COM3"));
            EXPECT_FALSE(link.Open(0, {}, error)); // COM7 is held: nothing opens
            EXPECT_EQ(error, text(6));
        }

        // Found by AutoFind, and on a fixed port (a board that never answers PING),
        // each named as what it is.
        struct TCase {
            // A case pairs a port and its board with the line expected on connecting and with the
            // name that starts the source of a trigger. On a fixed port these names differ: the
            // line says fixed port COM3, the trigger Arduino COM3.
            int32_t Port;
            TPtyBoard::TOptions Options;
            std::string Connected;
            std::string Board;
        };
        const TCase cases[] = {
            {0, Answering(), fmt::sprintf(text(11), type, 3), type},
            {3, {}, fmt::sprintf(text(15), fmt::sprintf(text(14), 3)), "Arduino COM3"},
        };
        for (const TCase& c : cases) {
            // Also puts back the COM3 entry that was removed above.
            auto& board = Board(3, c.Options);
            FLog.clear();
            FTriggers.clear();
            FHealth.clear();
            StartEngine(c.Port, Quick());
            ASSERT_TRUE(Until([&] { return Logged(c.Connected); })) << c.Connected;
            board.Send("START_2\r\n");
            ASSERT_TRUE(Until([&] { return !FTriggers.empty(); }));
            EXPECT_EQ(FTriggers[0], (TTrigger{caDeckStart, 2, c.Board + " " + text(12) + " 2"}));
            // Only the board on the fixed port gets the remark; the one found by AutoFind was
            // found because it answered.
            if (c.Port != 0) {
                ASSERT_TRUE(
                    Until([&] { return !FHealth.empty() && FHealth.back().Text == text(16); }));
            }
            // The engine stops before its board is replaced and the language changes, so nothing
            // of it reaches the next case.
            FEngine.reset();
        }
    }
    CurrentLanguage = 2;
}
