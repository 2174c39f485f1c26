#pragma once
// The health of the program's links, in one place: the hub listening on its port, the
// console link, KIVO-Server and KIVO-Live being there, and the status page's server.
// The window's cards, the tray icon, the page and the metrics all show this model, so
// they can never disagree about what is up. Main thread only; the links report through
// the main queue: the hub and the status server say up or down, the console link hands
// over its own state (Follow).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "uConsoleLink.h" // TConsoleLinkStatus

namespace kivo {

enum class TLinkState : int32_t {
    Off,        // not configured
    Connecting, // not yet up since the start or since a settings change
    Connected,  // the other side answered
    Lost,       // was up, is not now
};

enum TLinkId : int32_t { lkHub = 0, lkConsole, lkServer, lkLive, lkStatus };
inline constexpr int32_t LinkCount = 5;

// "hub", "console", "server", "live", "status": the keys of the JSON and the metrics.
const char* LinkKey(TLinkId ALink);
// "off", "connecting", "connected", "lost".
const char* LinkStateKey(TLinkState AState);
// The state as a word of the program's language.
std::string LinkStateText(TLinkState AState);
// The same for one link: the hub and the status page are "listening" where the others
// are "connected", since nobody answered them; they wait for others to come.
std::string LinkStateText(TLinkId ALink, TLinkState AState);
// The link as the user knows it: "Hub", "Mixing console", "KIVO-Server"...
std::string LinkTitle(TLinkId ALink);

// Unix time in milliseconds.
int64_t UnixTimeMs();
using TWallClock = std::function<int64_t()>;

// "HH:MM:SS" of a Unix time in local time, with the locale's time separator.
std::string LocalClockText(int64_t AUnixMs);
// ISO 8601 local time with its offset: "2026-12-30T14:07:25+01:00".
std::string IsoLocalTime(int64_t AUnixMs);

// A listen port that cannot be opened, in the program's words: AShort follows "port
// 5300 cannot be opened: ", AReason stands alone ("port 5300 is in use by another
// program (another user's KIVO-IO?)"). Found by trying the port again; where the trouble
// is none of ours to word, both are the system's text (ASystemError when it has none).
struct TListenTrouble {
    std::string Short;
    std::string Reason;
};
TListenTrouble ListenTrouble(int32_t APort, const std::string& AAddress,
                             const std::string& ASystemError);

struct TLinkInfo {
    TLinkState State = TLinkState::Off;
    int64_t SinceMs = 0; // Unix ms of the last change of State
    // Why the link is not up now: the loss while Lost, the failed attempt while
    // Connecting. Empty while up: a reason of the past is LastLoss, never this.
    std::string Reason;
    std::string Retry;      // while Lost: the last retry's failure, when it is not the loss's
    std::string Detail;     // a remark while connected ("no answer to PING"); empty mostly
    uint64_t Losses = 0;    // Connected -> Lost since the program started
    int64_t LastLossMs = 0; // Unix ms of the last loss; 0 when it never was lost
    std::string LastLossReason;
    // Unix ms when the link last received anything from the other side; 0 when not
    // known. The console side fills it; a quiet device cannot be told from a hung one,
    // so this is shown rather than judged.
    int64_t LastHeardMs = 0;
    bool operator==(const TLinkInfo&) const = default;
};

// A tray notice: the link has been lost for a while, or is back.
struct TLinkNotice {
    TLinkId Link = lkHub;
    bool Back = false;
    std::string Title;
    std::string Text;
};

class TLinkHealth;
using TLinkChangeEvent =
    std::function<void(TLinkHealth* Sender, TLinkId ALink, const std::string& ALogText)>;

class TLinkHealth {
public:
    static constexpr uint32_t DefaultNoticeAfterMs = 10000; // lost this long: notify
    static constexpr uint32_t DefaultNoticeGapMs = 60000;   // per link, at most one per minute

    explicit TLinkHealth(TWallClock AClock = UnixTimeMs,
                         uint32_t ANoticeAfterMs = DefaultNoticeAfterMs,
                         uint32_t ANoticeGapMs = DefaultNoticeGapMs);

    // A start or a settings change: Off when not configured, else Connecting; with
    // AKeepUp a link that is up stays up (a restart that does not drop it). Reason and
    // Losses are kept.
    void Configure(TLinkId ALink, bool AOn, bool AKeepUp = false);
    // The other side answered. ADetail: a remark that stays while connected.
    void Up(TLinkId ALink, const std::string& ADetail = std::string());
    // Down with a reason: a connected link is lost (one more loss); a link that was not
    // up keeps its state and takes the reason of the failed attempt.
    void Down(TLinkId ALink, const std::string& AReason);
    // Up or down from a flag, for sources that only say whether they are up.
    void Set(TLinkId ALink, bool AUp, const std::string& AReason);
    // When the link last received bytes or a line (Unix ms). Shown, never logged.
    void Heard(TLinkId ALink, int64_t AUnixMs);
    // The console link's own state, as its worker reported it: Up is up, Silent up with
    // its remark, Lost down with its reason; Opening and Waiting leave what is shown (the
    // link is connecting, or lost since it went). The time it last heard is read apart,
    // with Heard, since it changes with every read.
    void Follow(TLinkId ALink, const TConsoleLinkStatus& AStatus);

    // A peer role (KIVO-Server, KIVO-Live), told from two sides that arrive in any
    // order: the count of its peers as the cards read it, and each peer's departure
    // with whether others of the role are still there. The link is lost once per
    // time the role empties, however many of these reports tell of it.
    void PeerCount(TLinkId ALink, std::size_t ACount, const std::string& AReason);
    void PeerLeft(TLinkId ALink, bool ARoleOnline, const std::string& AText);

    const TLinkInfo& Info(TLinkId ALink) const { return FLinks[ALink]; }
    // Unix ms when the model was made: the program's start.
    int64_t StartedMs() const { return FStartedMs; }
    // Lost before Connecting before anything else; Connected when every link is fine.
    TLinkState Worst() const;
    // One line per configured link: "KIVO-Live: lost since 14:07:25 (closed by the peer)".
    std::string Summary() const;
    // "lost since 14:07:25": what a card shows for a lost link.
    std::string LostSinceText(TLinkId ALink) const;
    // "last lost 14:07:25: closed by the peer"; empty when the link was never lost.
    std::string LastLossText(TLinkId ALink) const;
    // "retrying: connection refused" while a lost link's retries fail otherwise; else empty.
    std::string RetryText(TLinkId ALink) const;
    // What a card's tooltip says of the link: why it is down (and the retry), or, while
    // up, its remark, when it was last heard from and its last loss. Lines apart.
    std::string TipText(TLinkId ALink) const;

    // Notices due at ANowTick (a steady clock, ms): a link lost for the notice time, or
    // one that is back after such a notice; at most one per link in the gap.
    std::vector<TLinkNotice> DueNotices(uint64_t ANowTick);

    TLinkChangeEvent OnChange; // every change, with the event-log line that says it

private:
    struct TNoticeState {
        bool LostSeen = false;   // Lost observed, waiting to be told
        uint64_t LostAtTick = 0; // when it was first seen lost
        bool Told = false;       // a "lost" notice went out for the current loss
        bool HasLast = false;
        uint64_t LastTick = 0;    // the last notice of this link
        bool BackPending = false; // back, not told yet (gap)
    };
    void Change(TLinkId ALink, const std::string& ALogText);
    // "Mixing console: connected (no answer to PING)": the link, its state in words, and
    // the remark in brackets when there is one.
    static std::string StateLine(TLinkId ALink, const std::string& AStateText,
                                 const std::string& ARemark);

    TWallClock FClock;
    int64_t FStartedMs = 0;
    const uint32_t FNoticeAfterMs;
    const uint32_t FNoticeGapMs;
    std::array<TLinkInfo, LinkCount> FLinks{};
    std::array<TNoticeState, LinkCount> FNotices{};
    // Peers of the role the cards saw whose departure has not been told yet.
    std::array<std::size_t, LinkCount> FPeersOwed{};
    // A peer role seen empty before its last departure said how it went: lost and
    // counted already; that departure only brings the reason.
    std::array<bool, LinkCount> FAwaitingHow{};
};

} // namespace kivo
