#pragma once
// The log file: one plain-text file per calendar day in the folder LOG.
//
// Callable from any thread, and never waits for the disk: an entry is stamped
// and queued, and a writer thread of its own appends the queued entries in
// order to the file of their day, which it keeps open. The writer never throws
// and never reports: a failed write loses those entries. The queue is bounded;
// entries that do not fit are counted, and one line in the file says how many
// were lost.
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
    void Run();
    void WriteBatch(std::vector<TEntry>& ABatch, uint64_t ADropped);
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

} // namespace kivo
