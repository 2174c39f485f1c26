/*
 * Turns status snapshots and log lines into text for three kinds of reader: JSON documents,
 * server-sent events and Prometheus metrics. Text that may hold foreign characters passes through
 * JsonEscape or LabelEscape, which repair its UTF-8 before escaping it. The status document is
 * made in two steps: StatusJsonParts renders what depends on the snapshot alone, and StatusJson
 * puts the uptime in between, so the parts can be used again while the snapshot stays the same.
 * The functions share no state of their own; labels follow the language that LangText picks at the
 * call.
 */
#include "uStatusFormat.h"

#include "uLanguage.h"
#include "uText.h"
#include "uTrailFormat.h"

#include <fmt/format.h>

namespace kivo {

namespace {

// The code point of the UTF-8 sequence of ALength bytes at AIndex (valid UTF-8).
uint32_t CodePointAt(std::string_view AText, std::size_t AIndex, std::size_t ALength) {
    // The cast keeps a byte above 0x7F from being sign-extended where char is signed, which would
    // spoil the shifts and masks below.
    const auto b = [&](std::size_t AAt) { return static_cast<unsigned char>(AText[AIndex + AAt]); };
    if (ALength == 1)
        return b(0);
    // Five bits of the lead byte and six of the next: C2 85 gives (2 << 6) | 5, which is U+0085.
    if (ALength == 2)
        return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    // Each other length is read as three bytes, with four bits from the lead byte and six from
    // each of the rest: E2 80 A8 gives 0x2000 | 0 | 0x28, which is U+2028.
    return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
}

} // namespace

// Returns the inside of a JSON string without its quotes; JsonQuoted adds those. The text is
// sanitised first because CodePointAt reads the following bytes of a sequence without checking
// them.
std::string JsonEscape(std::string_view AText) {
    const std::string text = SanitizeUtf8(AText);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        // What the log makes visible (C1, the separators, the bidirectional marks,
        // U+FEFF) goes as an escape, so no reader takes it for layout or order.
        if (const std::size_t control = ControlCharLength(text, i); control > 1) {
            out += fmt::format("\\u{:04x}", CodePointAt(text, i, control));
            // Steps over the whole sequence, so its continuation bytes are not copied after the
            // escape. One-byte controls do not come here; the switch below deals with them.
            i += control;
            continue;
        }
        // Moved on before the switch, so no case has to do it; from here on only c and u describe
        // the current byte.
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        // Never a tag or an entity, even where a document is read as HTML.
        case '<':
        case '>':
        case '&':
            out += fmt::format("\\u{:04x}", u);
            break;
        default:
            // JSON forbids raw bytes below 0x20 in a string; 0x7F is escaped along with them
            // though JSON would allow it. Bytes from 0x80 up are parts of ordinary characters and
            // are copied as they are.
            if (u < 0x20 || u == 0x7f)
                out += fmt::format("\\u{:04x}", u);
            else
                out += c;
        }
    }
    return out;
}

std::string LabelEscape(std::string_view AText) {
    const std::string text = SanitizeUtf8(AText);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string JsonQuoted(std::string_view AText) {
    // Built by appending: GCC 12 at -O2 warns falsely about "..." + std::string&&.
    std::string out(1, '"');
    out += JsonEscape(AText);
    out += '"';
    return out;
}

namespace {

std::string Quoted(std::string_view AText) {
    return JsonQuoted(AText);
}

// Gives the JSON literals as text, for use both in string sums and as a format argument.
const char* Bool(bool AValue) {
    return AValue ? "true" : "false";
}

// Writes a JSON object of strings. The map is sorted by key, so equal maps give equal text, and an
// empty map gives {}.
std::string TextMap(const std::map<std::string, std::string>& AMap) {
    std::string out = "{";
    for (const auto& [key, value] : AMap) {
        // Only the opening brace is there before the first pair, so a longer text means that a
        // comma is due.
        if (out.size() > 1)
            out += ',';
        out += Quoted(key) + ":" + Quoted(value);
    }
    return out + "}";
}

// The links and the start time: every time with its offset, and the program's text of it.
std::string LinksJson(const TStatusSnapshot& S) {
    // Starts with a comma because it continues the object that StatusJsonParts has open, and
    // leaves that object open.
    std::string out = ",\"started\":" + Quoted(S.Started) +
                      ",\"started_text\":" + Quoted(S.StartedText) + ",\"links\":{";
    for (std::size_t i = 0; i < S.Links.size(); ++i) {
        const TStatusLink& link = S.Links[i];
        if (i > 0)
            out += ',';
        // An empty text means that there is no value, and the reader gets null instead of "". Both
        // branches must be std::string for the lambda to have one return type.
        const auto orNull = [](const std::string& AText) {
            return AText.empty() ? std::string("null") : Quoted(AText);
        };
        // Key becomes the member name inside "links", so two links with the same Key would repeat
        // a name in one object.
        out += Quoted(link.Key) + ":{\"state\":" + Quoted(link.State) +
               ",\"since\":" + Quoted(link.Since) + ",\"reason\":" + orNull(link.Reason) +
               fmt::format(",\"losses\":{}", link.Losses) + ",\"retry\":" + orNull(link.Retry) +
               ",\"detail\":" + orNull(link.Detail) + ",\"last_loss\":";
        // The time in milliseconds decides whether a loss is written at all; with 0 the texts of
        // the loss are ignored and the whole member is null.
        if (link.LastLossMs != 0)
            out += "{\"time\":" + Quoted(link.LastLoss) +
                   ",\"reason\":" + orNull(link.LastLossReason) +
                   ",\"text\":" + Quoted(link.LastLossText) + "}";
        else
            out += "null";
        out += ",\"last_heard\":" + orNull(link.LastHeard) +
               ",\"last_heard_text\":" + orNull(link.LastHeardText) +
               ",\"retry_text\":" + orNull(link.RetryText) + ",\"title\":" + Quoted(link.Title) +
               ",\"state_text\":" + Quoted(link.StateText) +
               ",\"since_text\":" + Quoted(link.SinceText) + "}";
    }
    return out + "}";
}

} // namespace

// Neither part is valid JSON alone: Head opens the outer object and stops after the commit, and
// Tail starts with a comma and ends with the closing brace. What changes without a new snapshot,
// such as the uptime, must stay out of both.
TStatusJsonParts StatusJsonParts(const TStatusSnapshot& S) {
    TStatusJsonParts parts;
    parts.Head = "{\"version\":" + Quoted(S.Version) + ",\"commit\":" + Quoted(S.Commit);
    std::string& out = parts.Tail;
    // Only a first estimate to save reallocations; longer content still fits, as the string grows
    // by itself.
    out.reserve(512 + S.Peers.size() * 64);
    out += ",\"language\":" + Quoted(S.Language);
    out += ",\"settings_error\":" +
           (S.SettingsError.empty() ? std::string("null") : Quoted(S.SettingsError));
    // Doubled braces are how fmt writes a single one. The peers array and the hub object opened
    // here are closed together after the loop.
    out += fmt::format(",\"hub\":{{\"listening\":{},\"port\":{},\"peers\":[", Bool(S.HubListening),
                       S.HubPort);
    for (std::size_t i = 0; i < S.Peers.size(); ++i) {
        const TStatusPeer& peer = S.Peers[i];
        if (i > 0)
            out += ',';
        out += "{\"role\":" + Quoted(peer.Role) + ",\"name\":" + Quoted(peer.Name) +
               ",\"address\":" + Quoted(peer.Address) + "}";
    }
    out += "]}";
    out += ",\"server\":{\"mode\":" + Quoted(S.ServerMode) +
           ",\"next_live_pending\":" + Bool(S.NextLivePending) + "}";
    out += ",\"console\":{\"type\":" + Quoted(S.ConsoleType) +
           ",\"connected\":" + Bool(S.ConsoleConnected) + "}";
    out += fmt::format(",\"triggers\":{{\"total\":{},\"last\":", S.TriggersTotal);
    // The flag decides, not the content of LastTrigger: without it "last" is null, while the total
    // is written either way.
    if (S.HasLastTrigger) {
        const TStatusTrigger& t = S.LastTrigger;
        // The player goes out as a bare number, the other members as quoted text.
        out += "{\"time\":" + Quoted(t.Time) + ",\"time_text\":" + Quoted(t.TimeText) +
               ",\"action\":" + Quoted(t.Action) + fmt::format(",\"player\":{}", t.Player) +
               ",\"source\":" + Quoted(t.Source) + ",\"words\":" + Quoted(t.Words) + "}";
    } else {
        out += "null";
    }
    out += "}";
    // What the peer's system said of the last fader line: acknowledged, and how fast.
    out += ",\"delivery\":{\"last\":";
    if (S.HasLastDelivery) {
        const TStatusDelivery& d = S.LastDelivery;
        // The time is written only for an acknowledged line, with three decimals, so 1.5 becomes
        // 1.500. Otherwise ack_ms is null, so that a reader does not take a leftover number for a
        // measurement.
        out += "{\"line\":" + Quoted(d.Line) + ",\"peer\":" + Quoted(d.Peer) +
               ",\"measured\":" + Bool(d.Measured) + ",\"acknowledged\":" + Bool(d.Acked) +
               ",\"ack_ms\":" + (d.Acked ? fmt::format("{:.3f}", d.AckMs) : "null") + "}";
    } else {
        out += "null";
    }
    out += "}";
    // An array rather than an object, so the cards keep the snapshot's order.
    out += ",\"cards\":[";
    for (std::size_t i = 0; i < S.Cards.size(); ++i) {
        if (i > 0)
            out += ',';
        out += "{\"title\":" + Quoted(S.Cards[i].Title) + ",\"text\":" + Quoted(S.Cards[i].Text) +
               ",\"colour\":" + Quoted(S.Cards[i].Colour) + "}";
    }
    out += "]";
    out += LinksJson(S);
    out += ",\"texts\":" + TextMap(S.Texts);
    out += ",\"palette\":" + TextMap(S.Palette);
    out += "}";
    return parts;
}

// Joins the parts around the uptime: a Head ending in "commit":"x", then ,"uptime_s":12 and then a
// Tail starting with ,"language": form one object. The exact size is known beforehand, so a single
// reservation is enough.
std::string StatusJson(const TStatusJsonParts& AParts, uint64_t AUptimeSeconds) {
    const std::string uptime = fmt::format(",\"uptime_s\":{}", AUptimeSeconds);
    std::string out;
    out.reserve(AParts.Head.size() + uptime.size() + AParts.Tail.size());
    out += AParts.Head;
    out += uptime;
    out += AParts.Tail;
    return out;
}

// Renders both parts anew on each call; a caller that serves one snapshot many times does less
// work by keeping the parts and using the other overload.
std::string StatusJson(const TStatusSnapshot& S, uint64_t AUptimeSeconds) {
    return StatusJson(StatusJsonParts(S), AUptimeSeconds);
}

std::string LogLineJson(const TStatusLogLine& ALine) {
    // The tag is put between quotes without escaping, so LogCategoryTag must give text without
    // quotes, backslashes or control characters. Time and text do go through Quoted.
    return fmt::format("{{\"seq\":{},\"time\":{},\"text\":{},\"category\":\"{}\"}}", ALine.Seq,
                       Quoted(ALine.Time), Quoted(ALine.Text), LogCategoryTag(ALine.Category));
}

namespace {

const char* LogCategoryLabel(TLogCategory ACategory) {
    // The four texts are in the order Dutch, French, English, German. There is no default case, so
    // a compiler that warns about unhandled enumerators can point to a new category without a
    // label.
    switch (ACategory) {
    case TLogCategory::App:
        return LangText("Programma", "Programme", "Program", "Programm");
    case TLogCategory::Settings:
        return LangText("Instellingen", "Réglages", "Settings", "Einstellungen");
    case TLogCategory::Status:
        return LangText("Statuspagina", "Page d'état", "Status page", "Statusseite");
    case TLogCategory::HubPeer:
        return LangText("Hub: verbindingen", "Hub : connexions", "Hub: connections",
                        "Hub: Verbindungen");
    case TLogCategory::HubIn:
        return LangText("Hub: ontvangen", "Hub : reçu", "Hub: received", "Hub: empfangen");
    case TLogCategory::HubOut:
        return LangText("Hub: verzonden", "Hub : envoyé", "Hub: sent", "Hub: gesendet");
    case TLogCategory::ConsoleDhd:
        return LangText("Mengtafel: DHD", "Console : DHD", "Mixing console: DHD", "Mischpult: DHD");
    case TLogCategory::ConsoleLwrpIn:
        return LangText("Mengtafel: LiveWire ontvangen", "Console : LiveWire reçu",
                        "Mixing console: LiveWire received", "Mischpult: LiveWire empfangen");
    case TLogCategory::ConsoleLwrpOut:
        return LangText("Mengtafel: LiveWire verzonden", "Console : LiveWire envoyé",
                        "Mixing console: LiveWire sent", "Mischpult: LiveWire gesendet");
    case TLogCategory::ConsoleArduino:
        return LangText("Mengtafel: Arduino", "Console : Arduino", "Mixing console: Arduino",
                        "Mischpult: Arduino");
    case TLogCategory::ConsoleAirence:
        return LangText("Mengtafel: Airence", "Console : Airence", "Mixing console: Airence",
                        "Mischpult: Airence");
    }
    // Reached by a value that none of the cases covers; the label is then empty rather than null,
    // so it can be stored in a std::string.
    return "";
}

// The groups are the part of a tag before its first dot.
const char* LogGroupLabel(std::string_view AGroup) {
    if (AGroup == "hub")
        return LangText("Hub (alles)", "Hub (tout)", "Hub (all)", "Hub (alles)");
    if (AGroup == "console")
        return LangText("Mengtafel (alles)", "Console (tout)", "Mixing console (all)",
                        "Mischpult (alles)");
    // Null tells LogPageTexts that the group has no label, and it then shows the group's own name.
    return nullptr;
}

} // namespace

// Besides the two fixed texts, each category gets a label under "c_" and its tag, and each group
// one under "c_" and the group name. Tags beginning with "hub." thus share the entry "c_hub".
std::map<std::string, std::string> LogPageTexts() {
    std::map<std::string, std::string> texts = {
        {"log_filter", LangText("Categorie", "Catégorie", "Category", "Kategorie")},
        {"log_all", LangText("Alle", "Toutes", "All", "Alle")},
    };
    for (const TLogCategory category : AllLogCategories) {
        const std::string_view tag = LogCategoryTag(category);
        texts["c_" + std::string(tag)] = LogCategoryLabel(category);
        // Without a dot, find returns npos and substr gives the whole tag. The sizes are then
        // equal and no group entry is made.
        const std::string_view group = tag.substr(0, tag.find('.'));
        if (group.size() < tag.size()) {
            const char* label = LogGroupLabel(group);
            // Runs once for each category of the group and writes the same text again, which
            // leaves a single entry.
            texts["c_" + std::string(group)] = label != nullptr ? label : std::string(group);
        }
    }
    return texts;
}

// The name is copied unchanged, so it must not contain a line break; only the data is cleaned.
std::string SseEvent(std::string_view AName, std::string_view AData) {
    std::string out;
    // The 16 extra bytes are exactly the fixed text: 7 for "event: ", 7 for the line feed and
    // "data: ", and 2 for the closing line feeds.
    out.reserve(AName.size() + AData.size() + 16);
    out += "event: ";
    out += AName;
    out += "\ndata: ";
    // A line break would end the field early; JSON carries none, anything else loses them.
    for (const char c : AData)
        out += (c == '\n' || c == '\r') ? ' ' : c;
    // The empty line ends the event; until it arrives, the browser does not deliver it.
    out += "\n\n";
    return out;
}

namespace {

// Writes the HELP and TYPE lines, which belong before the samples of the same name. The help text
// is not escaped, so it must stay on one line.
void Family(std::string& AOut, const char* AName, const char* AType, const char* AHelp) {
    AOut += fmt::format("# HELP {} {}\n# TYPE {} {}\n", AName, AHelp, AName, AType);
}

// The health of every link, the build and the start: each series is there from the first
// scrape on.
void LinkMetrics(std::string& AOut, const TStatusSnapshot& S) {
    // Each family has its own loop over the links, because the text format wants all samples of
    // one metric together. One loop that wrote every metric per link would mix the families.
    Family(AOut, "kivo_link_up", "gauge",
           "1 while the link is connected (the other side answers).");
    // Compares State, the fixed word, and not the translated StateText, so the figure does not
    // depend on the language. Any other state counts as 0.
    for (const TStatusLink& link : S.Links)
        AOut += fmt::format("kivo_link_up{{link=\"{}\"}} {}\n", LabelEscape(link.Key),
                            link.State == "connected" ? 1 : 0);
    Family(AOut, "kivo_link_state_since_seconds", "gauge",
           "Unix time of the last change of the link's state.");
    // Prometheus uses seconds, so milliseconds are divided as a double to keep the fraction: 1500
    // becomes 1.500.
    for (const TStatusLink& link : S.Links)
        AOut += fmt::format("kivo_link_state_since_seconds{{link=\"{}\"}} {:.3f}\n",
                            LabelEscape(link.Key), static_cast<double>(link.SinceMs) / 1000.0);
    Family(AOut, "kivo_link_losses_total", "counter", "Times the link was lost since the start.");
    for (const TStatusLink& link : S.Links)
        AOut += fmt::format("kivo_link_losses_total{{link=\"{}\"}} {}\n", LabelEscape(link.Key),
                            link.Losses);
    Family(AOut, "kivo_console_last_heard_seconds", "gauge",
           "Unix time the console link last received anything; 0 when not known.");
    // Stays 0 when no link has the key "console", so the series is there all the same.
    double heard = 0;
    for (const TStatusLink& link : S.Links)
        if (link.Key == "console")
            heard = static_cast<double>(link.LastHeardMs) / 1000.0;
    AOut += fmt::format("kivo_console_last_heard_seconds {:.3f}\n", heard);
    Family(AOut, "kivo_build_info", "gauge", "Always 1; the version and commit as labels.");
    AOut += fmt::format("kivo_build_info{{version=\"{}\",commit=\"{}\"}} 1\n",
                        LabelEscape(S.Version), LabelEscape(S.Commit));
    Family(AOut, "kivo_start_time_seconds", "gauge", "Unix time the program started.");
    AOut +=
        fmt::format("kivo_start_time_seconds {:.3f}\n", static_cast<double>(S.StartedMs) / 1000.0);
}

} // namespace

// Builds the whole metrics page from the snapshot, the server's own figures and, when there is
// one, the trail. ATrail may be null; the snapshot's counters then supply the trigger counts and
// the wire times.
std::string StatusMetrics(const TStatusSnapshot& S, const TServerFigures& AServer,
                          const TTrail* ATrail) {
    const TStatusCounters& C = S.Counters;
    std::string out;
    out.reserve(4096);
    Family(out, "kivo_up", "gauge", "1 while KIVO-IO runs.");
    out += "kivo_up 1\n";
    Family(out, "kivo_hub_listening", "gauge", "1 while the hub accepts peers.");
    out += fmt::format("kivo_hub_listening {}\n", S.HubListening ? 1 : 0);
    Family(out, "kivo_hub_peers", "gauge", "Peers connected to the hub, by role.");
    // The three known roles start at 0, so their series exist even without peers. Two LIVE peers
    // give DISPLAY 0, LIVE 2 and SERVER 0, and another role adds a series of its own.
    std::map<std::string, uint64_t> roles = {{"SERVER", 0}, {"LIVE", 0}, {"DISPLAY", 0}};
    for (const TStatusPeer& peer : S.Peers)
        ++roles[peer.Role];
    for (const auto& [role, count] : roles)
        out += fmt::format("kivo_hub_peers{{role=\"{}\"}} {}\n", LabelEscape(role), count);
    Family(out, "kivo_hub_connections_refused_total", "counter",
           "Connections the hub refused (limit or allow list).");
    out += fmt::format("kivo_hub_connections_refused_total {}\n", C.ConnectionsRefused);
    Family(out, "kivo_console_connected", "gauge", "1 while the console link is up.");
    out += fmt::format("kivo_console_connected {}\n", S.ConsoleConnected ? 1 : 0);
    Family(out, "kivo_console_losses_total", "counter", "Times the console link went down.");
    out += fmt::format("kivo_console_losses_total {}\n", C.ConsoleLosses);
    // The trail's counts replace the snapshot's trigger counts rather than adding to them, so an
    // action is not reported from both sources.
    if (ATrail) {
        out += TrailMetrics(ATrail->Counts());
    } else {
        Family(out, "kivo_triggers_total", "counter", "Console actions that reached the routing.");
        // The key is a pair of action and player, and each pair becomes a series of its own. An
        // empty map leaves just the HELP and TYPE lines.
        for (const auto& [key, count] : C.Triggers)
            out += fmt::format("kivo_triggers_total{{action=\"{}\",player=\"{}\"}} {}\n",
                               LabelEscape(key.first), key.second, count);
    }
    Family(out, "kivo_deck_commands_total", "counter", "DECK lines sent to KIVO-Live, by command.");
    for (const auto& [command, count] : C.DeckCommands)
        out += fmt::format("kivo_deck_commands_total{{command=\"{}\"}} {}\n", LabelEscape(command),
                           count);
    Family(out, "kivo_deck_commands_unsent_total", "counter",
           "Deck commands not sent because KIVO-Live was not connected.");
    out += fmt::format("kivo_deck_commands_unsent_total {}\n", C.DeckCommandsUnsent);
    Family(out, "kivo_deck_commands_unacknowledged_total", "counter",
           "DECK and NEXTLIVE lines the peer's system did not acknowledge within 2 s.");
    out +=
        fmt::format("kivo_deck_commands_unacknowledged_total {}\n", C.DeckCommandsUnacknowledged);
    Family(out, "kivo_log_lines_dropped_total", "counter",
           "Log file lines lost because the writer fell behind.");
    out += fmt::format("kivo_log_lines_dropped_total {}\n", C.LogLinesDropped);
    // The same choice as for the triggers: the times come from the trail or from the snapshot, not
    // from both.
    if (ATrail) {
        out += TrailWireMetrics(ATrail->Wire());
    } else {
        Family(out, "kivo_trigger_to_wire_seconds", "histogram",
               "From a fader action reaching the program to its DECK line handed to the hub.");
        // WireBuckets holds a separate count for each range, while a Prometheus bucket counts
        // everything up to its bound. Counts of 2, 3 and 1 are therefore written as 2, 5 and 6.
        uint64_t cumulative = 0;
        for (std::size_t i = 0; i < TriggerToWireBuckets.size(); ++i) {
            // The two arrays are walked with one index, so WireBuckets needs at least as many
            // elements as TriggerToWireBuckets.
            cumulative += C.WireBuckets[i];
            out += fmt::format("kivo_trigger_to_wire_seconds_bucket{{le=\"{}\"}} {}\n",
                               TriggerToWireBuckets[i], cumulative);
        }
        // Uses the total and not the running sum, so times above the last bound are included. The
        // format requires this bucket to equal the _count line below.
        out += fmt::format("kivo_trigger_to_wire_seconds_bucket{{le=\"+Inf\"}} {}\n", C.WireCount);
        out += fmt::format("kivo_trigger_to_wire_seconds_sum {}\n", C.WireSum);
        out += fmt::format("kivo_trigger_to_wire_seconds_count {}\n", C.WireCount);
    }
    LinkMetrics(out, S);
    // These last figures come from the server and not from the snapshot, so they can change
    // between scrapes without a new publish.
    Family(out, "kivo_status_clients", "gauge", "Clients the status server serves now.");
    out += fmt::format("kivo_status_clients {}\n", AServer.Clients);
    Family(out, "kivo_status_clients_refused_total", "counter",
           "Status clients refused: over the limit or not allowed.");
    out += fmt::format("kivo_status_clients_refused_total {}\n", AServer.ClientsRefused);
    Family(out, "kivo_status_streams_dropped_total", "counter",
           "Event streams closed because their reader fell behind.");
    out += fmt::format("kivo_status_streams_dropped_total {}\n", AServer.StreamsDropped);
    return out;
}

} // namespace kivo
