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
// takes entries again one line in it says how many it missed.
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

namespace kivo {

// What one queued entry costs besides its texts, in bytes of the queue bound.
inline constexpr std::size_t LogEntryOverhead = 64;
// The bound of the queue of the program's log writer.
inline constexpr std::size_t DefaultLogQueueBytes = 4u * 1024u * 1024u;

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

    void Write(const std::string& ALevel, const std::string& AText,
               const std::string& ADetails) noexcept;
    // Returns once everything queued before the call is in the file.
    void Flush() noexcept;
    // Writes what is queued, closes the file and ends the thread. Entries after
    // this are written by the caller itself, one open-append-close each.
    void Stop() noexcept;
    // Entries lost because the queue was full.
    uint64_t Dropped() const;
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
    void AddEntry(TBatch& ABatch, const std::string& AEntry);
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
    bool FFailing = false; // in a series of failed writes (reported once)
    bool FCutLine = false; // the last write failed, perhaps in the middle of a line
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
// stamp is the time of the call.
void WriteLogEntry(const std::string& ALevel, const std::string& AText,
                   const std::string& ADetails = std::string()) noexcept;
void LogInfo(const std::string& AText, const std::string& ADetails = std::string()) noexcept;
void LogError(const std::string& AText, const std::string& ADetails = std::string()) noexcept;

// Waits until every entry written before the call is in the file.
void FlushLog() noexcept;
// Program exit: writes what is queued and ends the writer thread.
void StopLogWriter() noexcept;
// Entries the program's log lost because its queue was full, since the start.
uint64_t LogLinesDropped() noexcept;
// Entries of the program's log that could not be written and that no line in the
// file reports (see TLogWriter::Unwritten).
uint64_t LogLinesUnwritten() noexcept;
// The program's log writer tells AHandler when writing starts to fail (see
// TLogWriter::SetFailureHandler); an empty handler ends that.
void SetLogFailureHandler(TLogWriter::TFailureHandler AHandler);

} // namespace kivo
