#pragma once
// The log file: one plain-text file per calendar day in the folder LOG.
//
// Callable from any thread, and never waits for the disk: an entry is stamped
// and queued, and a writer thread of its own appends the queued entries in
// order to the file of their day, which it keeps open. The writer never throws.
// The queue is bounded; entries that do not fit are counted, and one line in the
// file says how many were lost. A write that fails (a full disk, a LOG that is no
// folder, a folder without write access) loses its entries: they are counted
// too, the first failure of a series is told to OnFailure, and once the file
// takes entries again one line in it says how many it missed. A write goes in
// whole or not at all: the file never holds half a line.
//
// The file of a day has a cap (DefaultLogDailyCapBytes unless set): past it only
// ERROR entries are written, after one line that says the file is full for today,
// and those only up to LogErrorReserveBytes more; every entry left out is counted.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uLogCategory.h"

namespace kivo {

// What one queued entry costs besides its texts, in bytes of the queue bound.
inline constexpr std::size_t LogEntryOverhead = 64;
// The bound of the queue of the program's log writer.
inline constexpr std::size_t DefaultLogQueueBytes = 4u * 1024u * 1024u;
// How large the file of one day may grow before only errors go in.
inline constexpr uint64_t DefaultLogDailyCapBytes = 64ull * 1024u * 1024u;
// What errors may still add to a full file of the day; beyond it nothing goes in.
inline constexpr uint64_t LogErrorReserveBytes = 1024u * 1024u;

// What a group of outside sources together (every peer of the hub, the console
// link) may put into the log per second: lines and bytes. A second starts with the
// first line after the last one ended. Lines over the budget are held back:
// neither shown nor written, only counted, and the caller writes one line per
// second that says how many. The first line of a second always fits, however
// long, so no line is kept out for its length alone. Used by one thread.
class TLogBudget {
public:
    TLogBudget(uint32_t ALinesPerSecond, std::size_t ABytesPerSecond)
        : FMaxLines(ALinesPerSecond), FMaxBytes(ABytesPerSecond) {}
    // True when a line of ABytes fits the second that ANowMs falls in.
    bool Take(uint64_t ANowMs, std::size_t ABytes);
    // The lines held in a second that is over, once; 0 while it still runs.
    uint64_t TakeHeld(uint64_t ANowMs);
    // Milliseconds until TakeHeld reports what is held now; 0 when nothing is.
    uint64_t MsUntilReport(uint64_t ANowMs) const;
    uint64_t HeldTotal() const { return FHeldTotal; }
    uint32_t LinesPerSecond() const { return FMaxLines; }

private:
    const uint32_t FMaxLines;
    const std::size_t FMaxBytes;
    bool FStarted = false;
    uint64_t FSecondStart = 0;
    uint32_t FLines = 0;
    std::size_t FBytes = 0;
    uint64_t FHeld = 0; // not reported yet
    uint64_t FHeldTotal = 0;
};

class TAppendFile;

// One log writer: its queue, its thread and its open file. The program has one
// (the free functions below); tests make their own with a small queue and clock.
class TLogWriter {
public:
    using TWallClock = std::function<std::time_t()>;
    explicit TLogWriter(std::size_t AMaxQueuedBytes = DefaultLogQueueBytes,
                        TWallClock AClock = TWallClock());
    ~TLogWriter(); // Stop()
    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

    // The folder that holds LOG; entries queued after this go there. Until it is
    // set, the program folder (ProgramFolder()) is used.
    void SetBaseFolder(const std::string& AFolder) noexcept;
    std::string Folder() const; // <base folder>/LOG

    void Write(const std::string& ALevel, const std::string& AText, const std::string& ADetails,
               TLogCategory ACategory = TLogCategory::App) noexcept;
    // Returns once everything queued before the call is in the file.
    void Flush() noexcept;
    // Writes what is queued, closes the file and ends the thread. Entries after
    // this are written by the caller itself, one open-append-close each.
    void Stop() noexcept;
    // Entries lost because the queue was full, held back by a budget (CountDropped)
    // or left out of a full file of the day.
    uint64_t Dropped() const;
    // Counts lines that a caller kept out of the log (a budget over its limit).
    void CountDropped(uint64_t ACount) noexcept;
    // The cap of the file of one day in bytes; 0 takes none.
    void SetDailyCap(uint64_t ABytes) noexcept;
    // Entries lost because the file could not be written, which no line in the
    // file reports yet (it is written once the file takes entries again).
    uint64_t Unwritten() const;

    // Called on the writer thread with a one-line reason when writing starts to
    // fail, once per series of failures (a write that works ends the series).
    // It must not wait; setting it waits until a call in progress has returned,
    // so whatever the old handler used may go once this returns.
    using TFailureHandler = std::function<void(const std::string& AReason)>;
    void SetFailureHandler(TFailureHandler AHandler);

    // Runs on the writer thread before each batch is written (tests hold the
    // writer back with it). Set before the first entry.
    std::function<void()> OnBatch;

private:
    struct TEntry {
        bool FolderChange = false;
        std::time_t When = 0;
        std::string Level;
        TLogCategory Category = TLogCategory::App;
        std::string Text; // the folder for a folder change
        std::string Details;
    };
    // What one WriteBatch has gathered for the file and learned of it.
    struct TBatch {
        std::string Pending; // entries not handed to the file yet
        uint64_t PendingEntries = 0;
        int OpenError = 0;    // why the file of the day did not open
        bool Checked = false; // the open file was found in place during this batch
    };
    void Run();
    void WriteBatch(std::vector<TEntry>& AEntries, uint64_t ADropped);
    void PutPending(TBatch& ABatch);
    void UseDay(TBatch& ABatch, const std::tm& ATime);
    void AddEntry(TBatch& ABatch, const std::string& AEntry, bool AError = true);
    // False (and counted) when the entry no longer fits the file of the day.
    bool FitsToday(const TBatch& ABatch, std::size_t ABytes, bool AError);
    void Push(TEntry AEntry, std::size_t ACost);
    std::time_t Now() const;

    const std::size_t FMaxQueuedBytes;
    const TWallClock FClock;

    mutable std::mutex FLock; // the log lock: queue, counters, base folder, thread
    std::condition_variable FWake;
    std::condition_variable FDone;
    std::vector<TEntry> FQueue;
    std::size_t FQueuedBytes = 0;
    uint64_t FDroppedPending = 0; // not yet reported in the file
    uint64_t FDroppedTotal = 0;
    uint64_t FSequence = 0; // entries and drops handed in
    uint64_t FWritten = 0;  // of those, how many the writer has dealt with
    std::string FBase;
    bool FBaseSet = false;
    bool FFolderQueued = false; // the writer has been told its folder
    bool FStopping = false;
    bool FStopped = false;
    std::thread FThread;

    // Used by the writer thread, or after Stop by the caller under FFileLock.
    std::mutex FFileLock;
    std::unique_ptr<TAppendFile> FFile;
    std::string FFileFolder; // LOG folder of the entries being written
    std::string FFileDay;    // name of the open file
    // Entries lost to failed writes and not yet reported in the file (changed
    // under FFileLock, read anywhere).
    std::atomic<uint64_t> FUnwritten{0};
    uint64_t FDayBytes = 0;  // size of the open file of the day
    bool FFullNoted = false; // the open file says it is full for today
    std::atomic<uint64_t> FDailyCap{DefaultLogDailyCapBytes};
    std::atomic<uint64_t> FOtherDropped{0}; // counted by callers, or kept out by the cap
    bool FFailing = false;                  // in a series of failed writes (reported once)
    void WriteFailed(uint64_t AEntries, const std::string& AReason);

    std::mutex FHandlerLock; // held while the failure handler runs
    TFailureHandler FOnFailure;
};

// Sets the folder that holds LOG (normally the program folder). Start-up code
// calls it once before the first entry; tests point it at a temporary folder.
// Until it is called, the program folder (ProgramFolder()) is used.
void SetLogBaseFolder(const std::string& AFolder);

// <base folder>/LOG
std::string LogFolder();
// <LogFolder>/yyyy-mm-dd.log for today's local date.
std::string LogFileName();

// Queues "[yyyy-mm-dd hh:nn:ss] LEVEL: text" and, when ADetails is not empty,
// one line of four blanks plus the piece for every line of the details. The
// stamp is the time of the call. A category other than App puts its tag before
// the text: "[...] INFO: [hub.peer] text".
void WriteLogEntry(const std::string& ALevel, const std::string& AText,
                   const std::string& ADetails = std::string(),
                   TLogCategory ACategory = TLogCategory::App) noexcept;
void LogInfo(const std::string& AText, const std::string& ADetails = std::string()) noexcept;
void LogError(const std::string& AText, const std::string& ADetails = std::string()) noexcept;
void LogInfo(TLogCategory ACategory, const std::string& AText) noexcept;
void LogError(TLogCategory ACategory, const std::string& AText) noexcept;

// Waits until every entry written before the call is in the file.
void FlushLog() noexcept;
// Program exit: writes what is queued and ends the writer thread.
void StopLogWriter() noexcept;
// Entries the program's log lost since the start: its queue was full, a budget
// held them back, or the file of the day was full.
uint64_t LogLinesDropped() noexcept;
// Lines a budget of the program kept out of its log (see TLogBudget).
void CountLogLinesDropped(uint64_t ACount) noexcept;
// The cap of the program's log file of one day in bytes (0: none).
void SetLogDailyCap(uint64_t ABytes) noexcept;
// Entries of the program's log that could not be written and that no line in the
// file reports (see TLogWriter::Unwritten).
uint64_t LogLinesUnwritten() noexcept;
// The program's log writer tells AHandler when writing starts to fail (see
// TLogWriter::SetFailureHandler); an empty handler ends that.
void SetLogFailureHandler(TLogWriter::TFailureHandler AHandler);

} // namespace kivo
