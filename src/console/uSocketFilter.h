#pragma once
// Console messages that mean nothing (background noise of a DHD core or an LWRP
// host) and are ignored, with their file "socketfilter.txt".
//
// The console worker asks Blocked() for every message; the main thread records
// and loads. One lock guards everything, and it is held while the file is
// written, so the worker waits in Blocked() for that short moment.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kivo {

// The name of the filter file inside the program folder.
inline constexpr const char* SocketFilterFileName = "socketfilter.txt";

// The ignored messages that are hex text, the form a DHD core's bytes take: they are
// looked for in the byte stream itself, so how TCP cut the bytes does not matter.
struct THexMessages {
    std::vector<std::string> Sorted;  // ascending, no duplicates
    std::vector<std::size_t> Lengths; // every length that occurs, longest first
    std::size_t MaxLength = 0;

    bool Contains(std::string_view AHex) const;
    // Whether some message is longer than AHex and starts with it.
    bool HasLongerStartingWith(std::string_view AHex) const;
};

class TSocketFilter {
public:
    // Empty, not recording; the file is not read.
    explicit TSocketFilter(std::string AFileName);

    // Replaces the ignored messages with those of the file. A missing or
    // unreadable file gives an empty set. Recording state is not touched.
    void Load();

    // True when the trimmed message is to be ignored (exact, case-sensitive).
    // While recording, every non-empty message is collected and nothing is blocked.
    bool Blocked(std::string_view AText);

    // The DHD worker's question for one block: while recording the block is collected
    // (as Blocked does) and the answer is null, as nothing is ignored then; otherwise
    // the ignored messages that are hex text. Never null otherwise, maybe empty.
    std::shared_ptr<const THexMessages> HexMessages(std::string_view ABlockHex);

    // Starts a new recording, discarding what a running one had collected.
    void StartRecording();
    // Ends the recording, adds the collected messages and rewrites the file (also
    // when nothing was added). Returns how many messages were new. When the file
    // cannot be written the messages are kept and SaveError() tells why.
    int32_t StopRecording();

    bool Recording() const;
    int32_t Count() const;
    std::string SaveError() const;
    const std::string& FileName() const { return FFileName; }

private:
    void SaveFilterFile();     // with FLock held
    void RebuildHexMessages(); // with FLock held, after FIgnored changed

    const std::string FFileName;
    mutable std::mutex FLock;
    std::unordered_set<std::string> FIgnored;
    std::unordered_set<std::string> FRecorded;
    bool FRecording = false;
    std::string FSaveError;
    std::shared_ptr<const THexMessages> FHexMessages;
};

// The program's filter: null until start-up creates it. Callers treat null as
// "nothing blocked".
extern std::unique_ptr<TSocketFilter> SocketFilter;

// The file's text for a set of messages: BOM, the three comment lines, then the
// messages sorted without regard to letter case in the user's collation order
// (ties broken by the exact bytes, so the same set always gives the same file).
// ALocale names the collation locale; the empty name is the user's (LC_COLLATE of
// the environment), and an unknown one falls back to C.UTF-8.
std::string BuildSocketFilterText(const std::unordered_set<std::string>& AMessages,
                                  const char* ALocale = "");

} // namespace kivo
