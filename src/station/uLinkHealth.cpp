/*
 * Keeps the state of each link in memory and turns its changes into log lines, tooltips, a summary
 * and notices. Events enter through Configure, Follow, PeerCount, PeerLeft and Set, and all of
 * them but Configure end in Up or Down, which apply the state rules. Each change then passes
 * through Change to the OnChange handler, with an empty text when there is nothing to log.
 * DueNotices works apart from that: it compares the current states with its own record for each
 * link, so it has to be called regularly. Wall-clock times feed the texts, while ticks feed the
 * notice delays.
 */
#include "uLinkHealth.h"

#include "uLanguage.h"
#include "uLocale.h"
#include "uPortHolder.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <chrono>
#include <ctime>

namespace kivo {

// Fixed keys, the same in every language, unlike LinkTitle. A value outside the enumeration gives
// an empty string rather than a null pointer, so the result can be used as text without a check.
const char* LinkKey(TLinkId ALink) {
    switch (ALink) {
    case lkHub:
        return "hub";
    case lkConsole:
        return "console";
    case lkServer:
        return "server";
    case lkLive:
        return "live";
    case lkStatus:
        return "status";
    }
    return "";
}

const char* LinkStateKey(TLinkState AState) {
    switch (AState) {
    case TLinkState::Off:
        return "off";
    case TLinkState::Connecting:
        return "connecting";
    case TLinkState::Connected:
        return "connected";
    case TLinkState::Lost:
        return "lost";
    }
    return "";
}

// LangText takes its texts in the order Dutch, French, English, German, here and in the rest of
// the file.
std::string LinkStateText(TLinkState AState) {
    switch (AState) {
    case TLinkState::Off:
        return LangText("uit", "désactivé", "off", "aus");
    case TLinkState::Connecting:
        return LangText("verbinden...", "connexion...", "connecting...", "verbinden...");
    case TLinkState::Connected:
        return LangText("verbonden", "connecté", "connected", "verbunden");
    case TLinkState::Lost:
        return LangText("verbroken", "perdu", "lost", "unterbrochen");
    }
    return "";
}

// The hub and the status page wait for others to connect, so their Connected state reads as
// "listening". Every other combination falls through to the general wording. Texts about a given
// link should use this overload, as Configure, Up, Down and Summary do.
std::string LinkStateText(TLinkId ALink, TLinkState AState) {
    if (AState == TLinkState::Connected && (ALink == lkHub || ALink == lkStatus))
        return LangText("luistert", "à l'écoute", "listening", "lauscht");
    return LinkStateText(AState);
}

std::string LinkTitle(TLinkId ALink) {
    switch (ALink) {
    case lkHub:
        return "Hub";
    case lkConsole:
        return LangText("Mengtafel", "Console", "Mixing console", "Mischpult");
    case lkServer:
        return "KIVO-Server";
    case lkLive:
        return "KIVO-Live";
    case lkStatus:
        return LangText("Statuspagina", "Page d'état", "Status page", "Statusseite");
    }
    return "";
}

// Looks at the port afresh to explain why listening on it failed. The result holds two wordings of
// the same cause: the first speaks of the port as "it", for a place that already names the port,
// and the second stands alone and includes the number. When the system's or the caller's own words
// are used, both are the same.
TListenTrouble ListenTrouble(int32_t APort, const std::string& AAddress,
                             const std::string& ASystemError) {
    const TPortCheck check =
        CheckListenPort(AAddress, static_cast<uint16_t>(static_cast<uint32_t>(APort) & 0xFFFFu));
    switch (check.Trouble) {
    // The holder is named only when both its process id and its name are known; otherwise the
    // general text follows. The placeholders must keep the same order in all four languages,
    // because the arguments are passed once, in that order.
    case TPortTrouble::InUse:
        if (check.HolderPid != 0 && !check.HolderName.empty())
            return {fmt::sprintf(LangText("hij is in gebruik door %s (proces %d)",
                                          "il est utilisé par %s (processus %d)",
                                          "it is in use by %s (process %d)",
                                          "er wird von %s belegt (Prozess %d)"),
                                 check.HolderName, check.HolderPid),
                    fmt::sprintf(LangText("poort %d is in gebruik door %s (proces %d)",
                                          "le port %d est utilisé par %s (processus %d)",
                                          "port %d is in use by %s (process %d)",
                                          "Port %d wird von %s belegt (Prozess %d)"),
                                 APort, check.HolderName, check.HolderPid)};
        return {LangText("hij is in gebruik door een ander programma (de KIVO-IO van een andere "
                         "gebruiker?)",
                         "il est utilisé par un autre programme (le KIVO-IO d'un autre "
                         "utilisateur ?)",
                         "it is in use by another program (another user's KIVO-IO?)",
                         "er wird von einem anderen Programm belegt (KIVO-IO eines anderen "
                         "Benutzers?)"),
                fmt::sprintf(LangText("poort %d is in gebruik door een ander programma (de "
                                      "KIVO-IO van een andere gebruiker?)",
                                      "le port %d est utilisé par un autre programme (le KIVO-IO "
                                      "d'un autre utilisateur ?)",
                                      "port %d is in use by another program (another user's "
                                      "KIVO-IO?)",
                                      "Port %d wird von einem anderen Programm belegt (KIVO-IO "
                                      "eines anderen Benutzers?)"),
                             APort)};
    case TPortTrouble::Denied:
        return {LangText("het systeem staat het niet toe (voorbehouden, of alleen in gebruik door "
                         "een ander programma)",
                         "le système ne le permet pas (réservé, ou pris en exclusivité par un "
                         "autre programme)",
                         "the system does not allow it (reserved, or held alone by another "
                         "program)",
                         "das System erlaubt es nicht (reserviert, oder von einem anderen "
                         "Programm exklusiv belegt)"),
                fmt::sprintf(LangText("poort %d wordt door het systeem geweigerd (voorbehouden, "
                                      "of alleen in gebruik door een ander programma)",
                                      "le port %d est refusé par le système (réservé, ou pris "
                                      "en exclusivité par un autre programme)",
                                      "port %d is refused by the system (reserved, or held "
                                      "alone by another program)",
                                      "Port %d wird vom System verweigert (reserviert, oder "
                                      "von einem anderen Programm exklusiv belegt)"),
                             APort)};
    // Neither case has a text of its own. None means the check found no obstacle, so the caller's
    // ASystemError is returned below; Other uses the check's system text unless that is empty.
    case TPortTrouble::Other:
    case TPortTrouble::None:
        break;
    }
    // The system's own words where it gave them (as UTF-8, whatever the code page), else
    // what the caller had.
    if (check.Trouble != TPortTrouble::Other || check.SystemText.empty())
        return {ASystemError, ASystemError};
    const std::string words = AAddress.empty() || AAddress == "0.0.0.0"
                                  ? check.SystemText
                                  : fmt::sprintf(LangText("adres %s: %s", "adresse %s : %s",
                                                          "address %s: %s", "Adresse %s: %s"),
                                                 AAddress, check.SystemText);
    return {words, words};
}

int64_t UnixTimeMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t AYear, int64_t AMonth, int64_t ADay) {
    // The year is taken to start in March, so January and February belong to the year before and a
    // leap day falls at the very end. For 1970-01-01 this gives year 1969, era 4, yoe 369, doy 306
    // and doe 135080; 4 * 146097 + 135080 - 719468 is 0, as it must be.
    AYear -= AMonth <= 2 ? 1 : 0;
    // Integer division rounds toward zero, so a negative year is lowered by 399 first to round
    // down. Year -1 then falls in era -1, which keeps yoe within 0..399.
    const int64_t era = (AYear >= 0 ? AYear : AYear - 399) / 400;
    const int64_t yoe = AYear - era * 400;
    // Months count from March = 0 to February = 11, and (153 * m + 2) / 5 is the number of days
    // before month m: 0 for March, 31 for April, 61 for May.
    const int64_t doy = (153 * (AMonth + (AMonth > 2 ? -3 : 9)) + 2) / 5 + ADay - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Rounds down for times before 1970 too: -1 ms becomes second -1, where plain division would give
// 0.
std::time_t Seconds(int64_t AUnixMs) {
    return static_cast<std::time_t>(AUnixMs >= 0 ? AUnixMs / 1000 : (AUnixMs - 999) / 1000);
}

} // namespace

// Hours, minutes and seconds in local time, two digits each, with the time separator of the user's
// locale. For display only; IsoLocalTime has the fixed format.
std::string LocalClockText(int64_t AUnixMs) {
    std::tm local{};
    LocalTimeOf(Seconds(AUnixMs), local);
    const std::string& sep = UserLocaleSeparators().Time;
    return fmt::format("{:02}{}{:02}{}{:02}", local.tm_hour, sep, local.tm_min, sep, local.tm_sec);
}

std::string IsoLocalTime(int64_t AUnixMs) {
    const std::time_t when = Seconds(AUnixMs);
    std::tm local{};
    LocalTimeOf(when, local);
    // The offset is what the local fields read as UTC differ from the instant.
    const int64_t asUtc =
        DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
        local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // In whole minutes, positive east of UTC. Two hours ahead gives 7200 / 60 = 120 and "+02:00";
    // three and a half hours behind gives -210 and "-03:30". The sign is written apart from the
    // magnitude, because dividing -210 directly would put a minus on the minutes as well.
    const int64_t offset = (asUtc - static_cast<int64_t>(when)) / 60;
    const int64_t magnitude = offset < 0 ? -offset : offset;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// An empty AClock is replaced by the system clock, so FClock can be called without a check. The
// clock is read once here, which gives the start time and every link's SinceMs the same value.
TLinkHealth::TLinkHealth(TWallClock AClock, uint32_t ANoticeAfterMs, uint32_t ANoticeGapMs)
    : FClock(AClock ? std::move(AClock) : TWallClock(UnixTimeMs)), FNoticeAfterMs(ANoticeAfterMs),
      FNoticeGapMs(ANoticeGapMs) {
    const int64_t now = FClock();
    FStartedMs = now;
    for (TLinkInfo& link : FLinks)
        link.SinceMs = now;
}

// The one place where OnChange is called, directly and on the caller's thread. Callers update the
// link's fields first, so a handler that reads the link sees its new state. An empty ALogText
// means that the link changed but no log line is due.
void TLinkHealth::Change(TLinkId ALink, const std::string& ALogText) {
    if (OnChange)
        OnChange(this, ALink, ALogText);
}

std::string TLinkHealth::StateLine(TLinkId ALink, const std::string& AStateText,
                                   const std::string& ARemark) {
    std::string line = LinkTitle(ALink) + ": " + AStateText;
    if (!ARemark.empty())
        line += " (" + ARemark + ")";
    return line;
}

// Applies a setting to one link. A link that is switched on starts as Connecting, even when it was
// Lost; only AKeepUp lets a link that is Connected stay so. The record of the last loss survives,
// so LastLossText can still report it afterwards.
void TLinkHealth::Configure(TLinkId ALink, bool AOn, bool AKeepUp) {
    TLinkInfo& link = FLinks[ALink];
    TLinkState state = AOn ? TLinkState::Connecting : TLinkState::Off;
    if (AOn && AKeepUp && link.State == TLinkState::Connected)
        state = TLinkState::Connected;
    // Nothing changes for a link that keeps its state: since, detail and peer bookkeeping stay,
    // and OnChange is not called.
    if (state == link.State) {
        if (!AOn) {
            link.Reason.clear();
            link.Retry.clear();
        }
        return;
    }
    const TLinkState previous = link.State;
    link.State = state;
    link.SinceMs = FClock();
    link.Detail.clear();
    link.Retry.clear();
    // What was known about the peers belongs to the previous configuration. A departure still
    // awaited from then must not rewrite the reason of a later loss.
    FPeersOwed[ALink] = 0;
    FAwaitingHow[ALink] = false;
    if (!AOn)
        link.Reason.clear();
    // Off to connecting is the start or a newly configured link, which the start's own
    // log lines report; every other change is one line of its own.
    const bool fresh = state == TLinkState::Connecting && previous == TLinkState::Off;
    Change(ALink, fresh ? std::string() : StateLine(ALink, LinkStateText(ALink, state), ""));
}

// Marks the link as connected, or refreshes the detail of one that already is. Repeated calls with
// the same detail are silent, so callers may report on every poll. A changed detail is reported,
// but SinceMs stays, since the connection itself did not restart.
void TLinkHealth::Up(TLinkId ALink, const std::string& ADetail) {
    TLinkInfo& link = FLinks[ALink];
    const std::string said = StateLine(ALink, LinkStateText(ALink, TLinkState::Connected), ADetail);
    if (link.State == TLinkState::Connected) {
        if (link.Detail == ADetail)
            return;
        link.Detail = ADetail;
        Change(ALink, said);
        return;
    }
    link.State = TLinkState::Connected;
    link.SinceMs = FClock();
    link.Detail = ADetail;
    // What went wrong before is the last loss now, not a reason of the present.
    link.Reason.clear();
    link.Retry.clear();
    Change(ALink, said);
}

// What a failure means depends on the state. From Connected it is a loss, with a time, a reason
// and a count; from Lost it is a failed retry; from Connecting it is a failed first attempt, which
// counts as no loss. A link that is Off ignores it.
void TLinkHealth::Down(TLinkId ALink, const std::string& AReason) {
    TLinkInfo& link = FLinks[ALink];
    if (link.State == TLinkState::Off)
        return;
    if (link.State == TLinkState::Connected) {
        link.State = TLinkState::Lost;
        link.SinceMs = FClock();
        link.Detail.clear();
        link.Reason = AReason;
        link.Retry.clear();
        link.LastLossMs = link.SinceMs;
        link.LastLossReason = AReason;
        ++link.Losses;
    } else if (link.State == TLinkState::Lost) {
        // A retry that failed: the loss keeps its own reason, the retry's is a line apart.
        const std::string retry = AReason == link.Reason ? std::string() : AReason;
        // After a loss with reason "a", a failure with "b" sets Retry to "b" and logs it, and a
        // second "b" is silent. A following "a" clears Retry and calls OnChange without a log
        // line, because the loss already told that reason.
        if (retry == link.Retry)
            return;
        link.Retry = retry;
        Change(ALink, retry.empty() ? std::string() : StateLine(ALink, RetryText(ALink), ""));
        return;
    } else {
        // A failed attempt: the state (and its since) stays; only a new reason is news.
        if (link.Reason == AReason)
            return;
        link.Reason = AReason;
    }
    Change(ALink, StateLine(ALink, LinkStateText(ALink, link.State), AReason));
}

void TLinkHealth::Set(TLinkId ALink, bool AUp, const std::string& AReason) {
    if (AUp)
        Up(ALink);
    else
        Down(ALink, AReason);
}

// Only stores the time, without calling OnChange, so it can be called for every message. TipText
// shows it while the link is connected and takes 0 as never heard.
void TLinkHealth::Heard(TLinkId ALink, int64_t AUnixMs) {
    FLinks[ALink].LastHeardMs = AUnixMs;
}

// Translates the console link's own states. Opening and Waiting say nothing new and leave the
// state as it is, so a lost link stays Lost during a new attempt. Silent still counts as
// connected, with its text as the detail.
void TLinkHealth::Follow(TLinkId ALink, const TConsoleLinkStatus& AStatus) {
    switch (AStatus.State) {
    case TConsoleLinkState::Opening:
    case TConsoleLinkState::Waiting:
        return;
    case TConsoleLinkState::Up:
        Up(ALink);
        return;
    case TConsoleLinkState::Silent:
        Up(ALink, AStatus.Text);
        return;
    case TConsoleLinkState::Lost:
        Down(ALink, AStatus.Text);
        return;
    }
}

// Takes the number of peers now present for a role. A count of zero matters only while the link is
// Connected; a link still connecting or already lost is left alone. Counts and departures can
// arrive in either order, and together with PeerLeft this records a single loss for both.
void TLinkHealth::PeerCount(TLinkId ALink, std::size_t ACount, const std::string& AReason) {
    if (ACount > 0) {
        FPeersOwed[ALink] = ACount;
        FAwaitingHow[ALink] = false;
        Up(ALink);
        return;
    }
    // Emptied before its departures arrived: lost now, and they only tell how.
    if (FLinks[ALink].State == TLinkState::Connected) {
        Down(ALink, AReason);
        FAwaitingHow[ALink] = true;
    }
}

// Handles one departure; ARoleOnline tells whether others of the same role remain. If PeerCount
// saw zero first, the loss is already recorded and this only supplies its reason. If the departure
// comes first, Down records the loss here, and a later count of zero finds the link no longer
// Connected and does nothing.
void TLinkHealth::PeerLeft(TLinkId ALink, bool ARoleOnline, const std::string& AText) {
    // Others of the role were still there: not a loss, and the next count says who is left.
    if (ARoleOnline) {
        // A departure may come without a count before it, so the number stops at zero.
        if (FPeersOwed[ALink] > 0)
            --FPeersOwed[ALink];
        return;
    }
    // The role is empty: this departure ends it, once.
    TLinkInfo& link = FLinks[ALink];
    FPeersOwed[ALink] = 0;
    if (FAwaitingHow[ALink]) {
        FAwaitingHow[ALink] = false;
        if (link.State == TLinkState::Lost && !AText.empty() && link.Reason != AText) {
            // The loss was seen by a count first; the departure says why.
            link.Reason = AText;
            // Both reasons change together, so that LastLossText gives the same cause once the
            // link is up again. Losses and SinceMs stay, as this is still the same loss.
            link.LastLossReason = AText;
            Change(ALink, std::string());
        }
        return;
    }
    // Up until now (seen or not by a count), or a peer that came and went between two
    // counts of the cards, which is a loss of its own.
    if (link.State != TLinkState::Connected)
        Up(ALink);
    // Down records a loss only from Connected, which is why the link is brought up first when it
    // was not.
    Down(ALink, AText);
}

// One lost link decides the result; otherwise one that is connecting does. Links that are Off do
// not count, so with all of them off the result is Connected.
TLinkState TLinkHealth::Worst() const {
    TLinkState worst = TLinkState::Connected;
    for (const TLinkInfo& link : FLinks) {
        if (link.State == TLinkState::Lost)
            return TLinkState::Lost;
        if (link.State == TLinkState::Connecting)
            worst = TLinkState::Connecting;
    }
    return worst;
}

// SinceMs is the start of the current state, whichever that is, so this text is true only for a
// link that is Lost. Summary and DueNotices check that before they call it.
std::string TLinkHealth::LostSinceText(TLinkId ALink) const {
    return fmt::sprintf(
        LangText("verbroken sinds %s", "perdu depuis %s", "lost since %s", "unterbrochen seit %s"),
        LocalClockText(FLinks[ALink].SinceMs));
}

std::string TLinkHealth::LastLossText(TLinkId ALink) const {
    const TLinkInfo& link = FLinks[ALink];
    // Zero marks a link that has not been lost yet.
    if (link.LastLossMs == 0)
        return std::string();
    const std::string when = LocalClockText(link.LastLossMs);
    if (link.LastLossReason.empty())
        return fmt::sprintf(LangText("laatst verbroken %s", "perdu la dernière fois à %s",
                                     "last lost %s", "zuletzt unterbrochen %s"),
                            when);
    return fmt::sprintf(LangText("laatst verbroken %s: %s", "perdu la dernière fois à %s : %s",
                                 "last lost %s: %s", "zuletzt unterbrochen %s: %s"),
                        when, link.LastLossReason);
}

// Empty unless the link is Lost and a retry failed for another reason than the loss. Down sets
// Retry before it calls this for its log line.
std::string TLinkHealth::RetryText(TLinkId ALink) const {
    const TLinkInfo& link = FLinks[ALink];
    if (link.State != TLinkState::Lost || link.Retry.empty())
        return std::string();
    return fmt::sprintf(
        LangText("nieuwe poging: %s", "nouvel essai : %s", "retrying: %s", "neuer Versuch: %s"),
        link.Retry);
}

// One fact per line, without the link's name or state. A connected link shows its detail, when it
// was last heard and its last loss; a link that is not connected shows its reason and any failed
// retry. Empty parts are left out, so the result can be empty.
std::string TLinkHealth::TipText(TLinkId ALink) const {
    const TLinkInfo& link = FLinks[ALink];
    std::vector<std::string> lines;
    if (link.State == TLinkState::Off)
        return std::string();
    if (link.State == TLinkState::Connected) {
        if (!link.Detail.empty())
            lines.push_back(link.Detail);
        if (link.LastHeardMs != 0)
            lines.push_back(
                fmt::sprintf(LangText("laatst gehoord %s", "entendu la dernière fois à %s",
                                      "last heard %s", "zuletzt gehört %s"),
                             LocalClockText(link.LastHeardMs)));
        if (const std::string loss = LastLossText(ALink); !loss.empty())
            lines.push_back(loss);
    } else {
        if (!link.Reason.empty())
            lines.push_back(link.Reason);
        if (const std::string retry = RetryText(ALink); !retry.empty())
            lines.push_back(retry);
    }
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty())
            out += '\n';
        out += line;
    }
    return out;
}

// One line for each link that is not Off, for example "KIVO-Live: lost since 14:05:09 (timeout);
// retrying: refused".
std::string TLinkHealth::Summary() const {
    std::string out;
    for (int32_t i = 0; i < LinkCount; ++i) {
        const auto id = static_cast<TLinkId>(i);
        const TLinkInfo& link = FLinks[i];
        if (link.State == TLinkState::Off)
            continue;
        if (!out.empty())
            out += '\n';
        out += StateLine(
            id, link.State == TLinkState::Lost ? LostSinceText(id) : LinkStateText(id, link.State),
            link.State == TLinkState::Connected ? link.Detail : link.Reason);
        // The past apart from the present: a link that is up names its last loss as such.
        const std::string more =
            link.State == TLinkState::Connected ? LastLossText(id) : RetryText(id);
        if (!more.empty())
            out += "; " + more;
    }
    return out;
}

// Returns the notices due now and marks them as given, so each is handed out once. ANowTick is in
// milliseconds and must not run backwards, because the differences are unsigned. With a delay of
// 5000 and a gap of 60000, a loss first seen at tick 1000 is told from 6000 on; if the link is
// back at 10000, that news waits until 66000.
std::vector<TLinkNotice> TLinkHealth::DueNotices(uint64_t ANowTick) {
    std::vector<TLinkNotice> notices;
    for (int32_t i = 0; i < LinkCount; ++i) {
        const auto id = static_cast<TLinkId>(i);
        const TLinkInfo& link = FLinks[i];
        TNoticeState& n = FNotices[i];
        // The gap is counted for each link on its own, from its last notice of either kind.
        // HasLast lets the first notice through without a wait.
        const bool gapOver = !n.HasLast || ANowTick - n.LastTick >= FNoticeGapMs;
        if (link.State == TLinkState::Lost) {
            // A return still waiting for the gap is no longer true once the link is lost again.
            n.BackPending = false;
            if (!n.LostSeen) {
                n.LostSeen = true;
                // The delay runs from the first call that sees the loss, not from the loss itself.
                // A link that is lost and back between two calls gives no notice.
                n.LostAtTick = ANowTick;
            }
            if (!n.Told && ANowTick - n.LostAtTick >= FNoticeAfterMs && gapOver) {
                n.Told = true;
                n.HasLast = true;
                n.LastTick = ANowTick;
                notices.push_back(
                    {id, false, LinkTitle(id), StateLine(id, LostSinceText(id), link.Reason)});
            }
            continue;
        }
        if (n.LostSeen) {
            n.LostSeen = false;
            // Only a loss that was told earns a "connected again", so a short interruption passes
            // without any notice. Told has to be read here before the next line clears it.
            n.BackPending = n.Told;
            n.Told = false;
        }
        if (link.State != TLinkState::Connected) {
            // Switching the link off cancels the pending return; while it is Connecting the return
            // stays pending until the link is up.
            if (link.State == TLinkState::Off)
                n.BackPending = false;
            continue;
        }
        // If the gap is not over, BackPending stays set and a later call gives the notice.
        if (n.BackPending && gapOver) {
            n.BackPending = false;
            n.HasLast = true;
            n.LastTick = ANowTick;
            notices.push_back({id, true, LinkTitle(id),
                               StateLine(id,
                                         LangText("weer verbonden", "de nouveau connecté",
                                                  "connected again", "wieder verbunden"),
                                         "")});
        }
    }
    return notices;
}

} // namespace kivo
