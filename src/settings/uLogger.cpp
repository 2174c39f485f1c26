/*
 * Turns log calls from many threads into lines of a day file written by one thread. Write stamps
 * an entry, Push queues it under FLock, and Run swaps the whole queue out and has WriteBatch write
 * it under FFileLock, so callers do not wait for the disk while the writer runs. For each entry
 * UseDay picks the file, AddEntry applies the cap and PutPending appends what was gathered.
 * FSequence and FWritten number the work so that Flush knows when to return. Once Stop has begun,
 * Push writes entries itself. The free functions at the end share one writer.
 */
#include "uLogger.h"

#include "uFile.h"
#include "uLanguage.h"
#include "uLocale.h"
#include "uProgramFolder.h"

#include <fmt/printf.h>

#include <cerrno>
#include <system_error>

namespace kivo {

namespace {

// What the writer hands to the file in one write at most.
constexpr std::size_t WriteChunkBytes = 256 * 1024;

// A tm counts years from 1900 and months from 0: tm_year 125, tm_mon 0, tm_mday 9 gives
// "2025-01-09.log".
std::string DayName(const std::tm& ATime) {
    return fmt::sprintf("%04d-%02d-%02d.log", ATime.tm_year + 1900, ATime.tm_mon + 1,
                        ATime.tm_mday);
}

std::tm LocalTime(std::time_t AWhen) {
    std::tm tm{};
    LocalTimeOf(AWhen, tm);
    return tm;
}

std::string BuildEntry(const std::tm& ATime, const std::string& ALevel, TLogCategory ACategory,
                       const std::string& AText, const std::string& ADetails) {
    const std::string& sep = UserLocaleSeparators().Time;
    // The program's own lines keep the plain head; a link's line names its tag first.
    const std::string tag = ACategory == TLogCategory::App
                                ? std::string()
                                : "[" + std::string(LogCategoryTag(ACategory)) + "] ";
    std::string entry = fmt::sprintf(
        "[%04d-%02d-%02d %02d%s%02d%s%02d] %s: %s%s\r\n", ATime.tm_year + 1900, ATime.tm_mon + 1,
        ATime.tm_mday, ATime.tm_hour, sep, ATime.tm_min, sep, ATime.tm_sec, ALevel, tag, AText);
    if (ADetails.empty())
        return entry;
    // The details are split at each LF: "a\r\nb" gives the lines "    a" and "    b", and a final
    // LF adds a line of four blanks alone. A CR without an LF after it stays in the text.
    std::string details;
    details.reserve(ADetails.size());
    for (size_t i = 0; i < ADetails.size(); ++i) {
        if (ADetails[i] == '\r' && i + 1 < ADetails.size() && ADetails[i + 1] == '\n')
            continue; // CR LF counts as one LF
        details += ADetails[i];
    }
    size_t start = 0;
    for (;;) {
        size_t lf = details.find('\n', start);
        entry += "    ";
        entry.append(details, start, lf == std::string::npos ? std::string::npos : lf - start);
        entry += "\r\n";
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return entry;
}

std::string LostText(uint64_t ACount) {
    return fmt::sprintf(
        LangText("%d logregels verloren: er kwam meer binnen dan het logbestand kon "
                 "opnemen",
                 "%d lignes de journal perdues : il en est arrivé plus que le "
                 "fichier journal ne pouvait en prendre",
                 "%d log lines lost: more came in than the log file could take",
                 "%d Protokollzeilen verloren: es kam mehr herein, als die "
                 "Protokolldatei aufnehmen konnte"),
        static_cast<unsigned long long>(ACount));
}

std::string UnwrittenText(uint64_t ACount) {
    return fmt::sprintf(
        LangText("%d logregels verloren: het logbestand kon niet geschreven worden",
                 "%d lignes de journal perdues : le fichier journal n'a pas pu être écrit",
                 "%d log lines lost: the log file could not be written",
                 "%d Protokollzeilen verloren: die Protokolldatei konnte nicht geschrieben "
                 "werden"),
        static_cast<unsigned long long>(ACount));
}

// The cap is rounded up to whole MiB, so 1572864 bytes (1.5 MiB) is reported as 2 and a tiny cap
// never as 0.
std::string FullText(uint64_t ACap) {
    return fmt::sprintf(
        LangText("Logbestand vol voor vandaag (%d MiB): tot middernacht worden alleen fouten "
                 "geschreven",
                 "Fichier journal plein pour aujourd'hui (%d Mio) : seules les erreurs sont "
                 "écrites jusqu'à minuit",
                 "Log file full for today (%d MiB): only errors are written until midnight",
                 "Protokolldatei für heute voll (%d MiB): bis Mitternacht werden nur Fehler "
                 "geschrieben"),
        static_cast<unsigned long long>((ACap + 1024 * 1024 - 1) / (1024 * 1024)));
}

// The reason of a failed open or write, in the words of the current language.
std::string ReasonText(const std::string& ADay, int AErr) {
    // FileErrNotRegular is tested first, so generic_category is never asked to name it. An error
    // of 0 means that the failed call left no reason.
    std::string why;
    if (AErr == FileErrNotRegular)
        why = LangText("geen gewoon bestand of map", "pas un fichier ou dossier ordinaire",
                       "not a regular file or folder", "keine normale Datei oder Ordner");
    else if (AErr != 0)
        why = std::error_code(AErr, std::generic_category()).message();
    else
        why = LangText("schrijven mislukt", "échec de l'écriture", "the write failed",
                       "Schreiben fehlgeschlagen");
    return "LOG/" + ADay + ": " + why;
}

} // namespace

// Opens no file and starts no thread; the first Push does the latter. An empty clock makes Now use
// std::time.
TLogWriter::TLogWriter(std::size_t AMaxQueuedBytes, TWallClock AClock)
    : FMaxQueuedBytes(AMaxQueuedBytes), FClock(std::move(AClock)),
      FFile(std::make_unique<TAppendFile>()) {}

TLogWriter::~TLogWriter() {
    Stop();
}

std::time_t TLogWriter::Now() const {
    return FClock ? FClock() : std::time(nullptr);
}

// The change travels through the queue like an entry, so what was queued before it still goes to
// the old folder, while Folder gives the new one at once. The inner block must end before Push,
// which locks FLock again.
void TLogWriter::SetBaseFolder(const std::string& AFolder) noexcept {
    try {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FBase = AFolder;
            FBaseSet = true;
        }
        TEntry change;
        change.FolderChange = true;
        change.Text = PathJoin(AFolder, "LOG");
        Push(std::move(change), 0);
    } catch (...) {
    }
}

std::string TLogWriter::Folder() const {
    std::lock_guard<std::mutex> lock(FLock);
    return PathJoin(FBaseSet ? FBase : ProgramFolder(), "LOG");
}

void TLogWriter::Write(const std::string& ALevel, const std::string& AText,
                       const std::string& ADetails, TLogCategory ACategory) noexcept {
    try {
        TEntry entry;
        // Stamped here and not by the writer: an entry made at 23:59:59 and written after midnight
        // still goes into the file of its own day.
        entry.When = Now();
        entry.Level = ALevel;
        entry.Category = ACategory;
        entry.Text = AText;
        entry.Details = ADetails;
        // An "INFO" with 36 bytes of text and no details costs 4 + 36 + 64 = 104 bytes of the
        // queue.
        const std::size_t cost = ALevel.size() + AText.size() + ADetails.size() + LogEntryOverhead;
        Push(std::move(entry), cost);
    } catch (...) {
        // A log entry is never worth more than the caller: it is lost.
    }
}

void TLogWriter::Push(TEntry AEntry, std::size_t ACost) {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FBaseSet) {
        FBase = ProgramFolder();
        FBaseSet = true;
    }
    std::vector<TEntry> first;
    // Without this leading folder change FFileFolder would still be empty, and UseDay could not
    // open a file.
    if (!FFolderQueued && !AEntry.FolderChange) {
        // The first entry of all: the writer starts in the folder in force.
        TEntry start;
        start.FolderChange = true;
        start.Text = PathJoin(FBase, "LOG");
        first.push_back(std::move(start));
    }
    FFolderQueued = true;
    // FLock is released before FFileLock is taken, because Run takes them in the opposite nesting
    // when it ends. The writer may still be busy with its last batch; FFileLock makes the two take
    // turns. The file is closed again here since no thread is left to do it later.
    if (FStopped || FStopping) {
        // Late entries of the program's last moments: no thread to hand them to.
        lock.unlock();
        first.push_back(std::move(AEntry));
        std::lock_guard<std::mutex> file(FFileLock);
        WriteBatch(first, 0);
        FFile->Close();
        FFileDay.clear();
        return;
    }
    // Must be read before anything is queued. Drops alone count as work too, as Run also wakes for
    // them.
    const bool wasIdle = FQueue.empty() && FDroppedPending == 0;
    for (TEntry& entry : first) {
        FQueue.push_back(std::move(entry));
        ++FSequence;
    }
    // A dropped entry gets a number as well, so Flush also waits for the line that reports it.
    ++FSequence;
    // With a bound of 200 bytes a second entry of 104 is dropped (208 > 200). Folder changes are
    // exempt: losing one would send all later entries to the wrong folder.
    if (!AEntry.FolderChange && FQueuedBytes + ACost > FMaxQueuedBytes) {
        ++FDroppedPending;
        ++FDroppedTotal;
    } else {
        FQueue.push_back(std::move(AEntry));
        FQueuedBytes += ACost;
    }
    // Started under FLock, so Run waits until this call lets go. If the start throws, the entry
    // stays queued and the next Push tries again.
    if (!FThread.joinable())
        FThread = std::thread([this] { Run(); });
    // The writer sleeps only when it found nothing: one wake-up per batch is enough.
    if (wasIdle)
        FWake.notify_one();
}

void TLogWriter::Run() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return !FQueue.empty() || FDroppedPending > 0 || FStopping; });
        // Stopping alone does not end the loop: what is still queued is written first.
        if (FQueue.empty() && FDroppedPending == 0 && FStopping)
            break;
        // The swap keeps FLock only briefly. From here the bound covers new entries only, not the
        // batch being written.
        std::vector<TEntry> batch;
        batch.swap(FQueue);
        FQueuedBytes = 0;
        const uint64_t dropped = FDroppedPending;
        FDroppedPending = 0;
        const uint64_t upTo = FSequence;
        lock.unlock();
        try {
            if (OnBatch)
                OnBatch();
            std::lock_guard<std::mutex> file(FFileLock);
            WriteBatch(batch, dropped);
        } catch (...) {
        }
        batch.clear();
        lock.lock();
        // Also reached when the batch threw: FWritten means dealt with, not written, otherwise
        // Flush would wait forever.
        FWritten = upTo;
        FDone.notify_all();
    }
    // FLock is still held here, which is why a late Push must not hold it while waiting for
    // FFileLock.
    std::lock_guard<std::mutex> file(FFileLock);
    FFile->Close();
    FFileDay.clear();
}

// Writer thread, FFileLock held.
void TLogWriter::WriteFailed(uint64_t AEntries, const std::string& AReason) {
    // Every loss is counted, but only the first of a series reaches the handler; a successful
    // PutPending ends the series. The handler runs with FHandlerLock held, so it must not call
    // SetFailureHandler itself.
    FUnwritten += AEntries;
    if (FFailing)
        return;
    FFailing = true;
    std::lock_guard<std::mutex> lock(FHandlerLock);
    if (FOnFailure) {
        try {
            FOnFailure(AReason);
        } catch (...) {
        }
    }
}

void TLogWriter::SetFailureHandler(TFailureHandler AHandler) {
    std::lock_guard<std::mutex> lock(FHandlerLock);
    FOnFailure = std::move(AHandler);
}

uint64_t TLogWriter::Unwritten() const {
    return FUnwritten.load();
}

// Writer thread, FFileLock held: hands what is pending to the file in one write.
void TLogWriter::PutPending(TBatch& ABatch) {
    if (ABatch.Pending.empty())
        return;
    if (FFile->IsOpen()) {
        // After a failure the first lines that get through say what was missed.
        // A write that failed may have left part of a line: the next starts afresh.
        // A failed write takes back what part of it got in.
        const uint64_t missed = FUnwritten.load();
        // The report goes in the same Append as the entries, so both succeed or fail together.
        // With 3 missed and 5 pending, a failure makes the count 8, and the next success reports 8
        // and brings it back to 0.
        std::string head;
        if (missed > 0)
            head =
                BuildEntry(LocalTime(Now()), "ERROR", TLogCategory::App, UnwrittenText(missed), "");
        // Cleared so that a failure that sets no errno is not explained by an older error.
        errno = 0;
        if (FFile->Append(head + ABatch.Pending)) {
            FUnwritten -= missed;
            FFailing = false;
            FDayBytes += head.size() + ABatch.Pending.size();
        } else {
            WriteFailed(ABatch.PendingEntries, ReasonText(FFileDay, errno));
        }
    }
    ABatch.Pending.clear();
    ABatch.PendingEntries = 0;
}

// The file of the day, opened anew when the day changed or somebody removed or
// replaced the open one (checked once per batch).
void TLogWriter::UseDay(TBatch& ABatch, const std::tm& ATime) {
    const std::string day = DayName(ATime);
    if (day == FFileDay && FFile->IsOpen() && (ABatch.Checked || FFile->StillInPlace())) {
        ABatch.Checked = true;
        return;
    }
    // Pending lines belong to the file still open, such as those of 23:59:59 before an entry of
    // 00:00:00, so they go in before the switch.
    PutPending(ABatch);
    ABatch.Checked = true;
    FFileDay = day;
    int err = 0;
    if (FFileFolder.empty() || !CreateFolder(FFileFolder, err) ||
        !FFile->Open(FFileFolder, day, err)) {
        FFile->Close(); // this day's entries are lost until the next batch tries again
        ABatch.OpenError = err;
        return;
    }
    // A file of today from an earlier run counts against today's cap.
    FDayBytes = 0;
    FFile->Size(FDayBytes);
    FFullNoted = false;
}

// Past the cap of the day only errors go in, after one line that says so, and
// those only up to the reserve.
bool TLogWriter::FitsToday(const TBatch& ABatch, std::size_t ABytes, bool AError) {
    // Pending lines count as if already in the file. With the default cap of 64 MiB, errors may
    // fill it up to 65 MiB.
    const uint64_t cap = FDailyCap.load();
    const uint64_t size = FDayBytes + ABatch.Pending.size();
    if (cap == 0 || size + ABytes <= cap)
        return true;
    if (AError && size + ABytes <= cap + LogErrorReserveBytes)
        return true;
    ++FOtherDropped;
    return false;
}

// An entry that finds no open file is lost, and counted.
void TLogWriter::AddEntry(TBatch& ABatch, const std::string& AEntry, bool AError) {
    if (!FFile->IsOpen()) {
        WriteFailed(1, ReasonText(FFileDay, ABatch.OpenError));
        return;
    }
    const uint64_t cap = FDailyCap.load();
    // The note comes before the entry that would pass the cap and, as an error, may use the
    // reserve. The flag is set first, so it is tried once per opened file.
    if (cap != 0 && FDayBytes + ABatch.Pending.size() + AEntry.size() > cap && !FFullNoted) {
        FFullNoted = true;
        const std::string full =
            BuildEntry(LocalTime(Now()), "ERROR", TLogCategory::App, FullText(cap), "");
        if (FitsToday(ABatch, full.size(), true)) {
            ABatch.Pending += full;
            ++ABatch.PendingEntries;
        }
    }
    if (!FitsToday(ABatch, AEntry.size(), AError))
        return;
    ABatch.Pending += AEntry;
    ++ABatch.PendingEntries;
}

void TLogWriter::WriteBatch(std::vector<TEntry>& AEntries, uint64_t ADropped) {
    TBatch batch;
    for (TEntry& entry : AEntries) {
        if (entry.FolderChange) {
            // What is pending belongs to the old folder. Clearing FFileDay then makes UseDay open
            // a file in the new one.
            PutPending(batch);
            FFile->Close();
            FFileDay.clear();
            FFileFolder = entry.Text;
            continue;
        }
        // The stamp and the file of the day come from one reading of the clock.
        const std::tm when = LocalTime(entry.When);
        UseDay(batch, when);
        AddEntry(batch, BuildEntry(when, entry.Level, entry.Category, entry.Text, entry.Details),
                 entry.Level == "ERROR");
        if (batch.Pending.size() >= WriteChunkBytes)
            PutPending(batch);
    }
    // Drops carry no time of their own, so their line takes the present time and follows the
    // batch.
    if (ADropped > 0) {
        const std::tm now = LocalTime(Now());
        UseDay(batch, now);
        AddEntry(batch,
                 BuildEntry(now, "ERROR", TLogCategory::App, LostText(ADropped), std::string()));
    }
    PutPending(batch);
}

// With FSequence at 12, a batch that ended at 10 is not enough; the wait goes on until FWritten
// reaches 12. Without a thread nothing would raise FWritten, hence the other two conditions. Never
// call this on the writer thread (OnBatch, the failure handler): it would wait for itself.
void TLogWriter::Flush() noexcept {
    std::unique_lock<std::mutex> lock(FLock);
    const uint64_t target = FSequence;
    FDone.wait(lock, [&] { return FWritten >= target || FStopped || !FThread.joinable(); });
}

void TLogWriter::Stop() noexcept {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FStopped)
            return;
        FStopping = true;
        // Taken out of FThread so that the join happens without FLock, which Run needs to finish.
        // The writer thread must not call Stop, as it cannot join itself.
        thread.swap(FThread);
        FWake.notify_one();
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> lock(FLock);
    FStopped = true;
    FDone.notify_all();
}

uint64_t TLogWriter::Dropped() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FDroppedTotal + FOtherDropped.load();
}

// Raises the total only: no line in the file reports these, so the caller has to.
void TLogWriter::CountDropped(uint64_t ACount) noexcept {
    FOtherDropped += ACount;
}

void TLogWriter::SetDailyCap(uint64_t ABytes) noexcept {
    FDailyCap = ABytes;
}

namespace {

// The program's writer. Its destructor at exit only matters where nothing
// called StopLogWriter (tests, tools).
TLogWriter& ProcessLogWriter() {
    // Made on the first call, and only once even when several threads arrive together.
    static TLogWriter writer;
    return writer;
}

} // namespace

void SetLogBaseFolder(const std::string& AFolder) {
    ProcessLogWriter().SetBaseFolder(AFolder);
}

std::string LogFolder() {
    return ProcessLogWriter().Folder();
}

// Only builds the name, from the system time and not the writer's clock; the file need not exist.
std::string LogFileName() {
    return PathJoin(LogFolder(), DayName(LocalTime(std::time(nullptr))));
}

void WriteLogEntry(const std::string& ALevel, const std::string& AText, const std::string& ADetails,
                   TLogCategory ACategory) noexcept {
    ProcessLogWriter().Write(ALevel, AText, ADetails, ACategory);
}

void LogInfo(const std::string& AText, const std::string& ADetails) noexcept {
    WriteLogEntry("INFO", AText, ADetails);
}

// The exact text "ERROR" matters: WriteBatch compares the level with it to decide who may use the
// reserve of a full file.
void LogError(const std::string& AText, const std::string& ADetails) noexcept {
    WriteLogEntry("ERROR", AText, ADetails);
}

void LogInfo(TLogCategory ACategory, const std::string& AText) noexcept {
    WriteLogEntry("INFO", AText, std::string(), ACategory);
}

void LogError(TLogCategory ACategory, const std::string& AText) noexcept {
    WriteLogEntry("ERROR", AText, std::string(), ACategory);
}

void FlushLog() noexcept {
    ProcessLogWriter().Flush();
}

void StopLogWriter() noexcept {
    ProcessLogWriter().Stop();
}

uint64_t LogLinesDropped() noexcept {
    return ProcessLogWriter().Dropped();
}

void CountLogLinesDropped(uint64_t ACount) noexcept {
    ProcessLogWriter().CountDropped(ACount);
}

void SetLogDailyCap(uint64_t ABytes) noexcept {
    ProcessLogWriter().SetDailyCap(ABytes);
}

// Falls again once a line in the file has reported the loss, whereas LogLinesDropped only grows.
uint64_t LogLinesUnwritten() noexcept {
    return ProcessLogWriter().Unwritten();
}

void SetLogFailureHandler(TLogWriter::TFailureHandler AHandler) {
    ProcessLogWriter().SetFailureHandler(std::move(AHandler));
}

} // namespace kivo
