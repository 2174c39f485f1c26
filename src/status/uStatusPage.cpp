// The status page. Everything it shows arrives as JSON over its event stream
// and is put into the document as text, never as markup.
#include "uStatusServer.h"

namespace kivo {

const std::string& StatusPageHtml() {
    static const std::string page = R"KIVO(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>KIVO-IO</title>
<style>
:root { --window:#f0f0f0; --base:#ffffff; --text:#000000; --button:#e1e1e1; --highlight:#0078d7; }
* { box-sizing: border-box; }
html { font-size: clamp(14px, 1.1vw + 8px, 28px); }
body { margin: 0; padding: 0.8rem; background: var(--window); color: var(--text);
       font-family: "Segoe UI", system-ui, sans-serif; }
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: 0.4rem 1rem; margin-bottom: 0.6rem; }
header h1 { font-size: 1.3rem; margin: 0; }
header .meta { opacity: 0.75; font-size: 0.85rem; }
#lost { display: none; background: #cc0000; color: #fff; padding: 0.2rem 0.6rem; border-radius: 0.3rem; font-weight: bold; }
body.lost #lost { display: inline-block; }
body.lost .card .dot { background: #808080 !important; }
#stale { display: none; background: #ff0000; color: #fff; padding: 0.2rem 0.6rem; border-radius: 0.3rem; font-weight: bold; }
body.stale:not(.lost) #stale { display: inline-block; }
body.stale .card .dot { background: #808080 !important; }
body.stale .cards, body.stale section { opacity: 0.55; }
#links td.lost { color: #d00000; font-weight: bold; }
#links td.asof, body.dark #links td.asof { color: #808080; font-weight: normal; }
#links .past { opacity: 0.75; }
#links td:nth-child(-n+3) { white-space: nowrap; width: 1%; padding-right: 1rem; }
#links .second { display: block; }
#links td.connected { color: #00803c; }
body.dark #links td.lost { color: #ff6b6b; }
body.dark #links td.connected { color: #4cd07d; }
#settingsError { background: #cc0000; color: #fff; padding: 0.4rem 0.8rem; border-radius: 0.3rem; margin-bottom: 0.6rem; font-weight: bold; }
#settingsError:empty { display: none; }
.cards { display: grid; grid-template-columns: repeat(auto-fit, minmax(13rem, 1fr)); gap: 0.6rem; }
.card { background: var(--base); border: 1px solid var(--button); border-radius: 0.3rem; padding: 0.7rem 0.9rem;
        display: grid; grid-template-columns: 1.1rem 1fr; column-gap: 0.6rem; row-gap: 0.3rem; align-items: center; }
.card .dot { width: 1rem; height: 1rem; border-radius: 50%; background: #808080; }
.card .title { font-weight: bold; font-size: 1.05rem; }
.card .text { grid-column: 1 / 3; overflow-wrap: anywhere; white-space: pre-wrap; }
section { background: var(--base); border: 1px solid var(--button); border-radius: 0.3rem; margin-top: 0.6rem; padding: 0.5rem 0.9rem; }
section h2 { font-size: 1rem; margin: 0.2rem 0 0.4rem; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 0.15rem 0.5rem 0.15rem 0; vertical-align: top; overflow-wrap: anywhere; }
th { font-weight: 600; border-bottom: 1px solid var(--button); }
.row2 { display: grid; grid-template-columns: repeat(auto-fit, minmax(18rem, 1fr)); gap: 0 0.6rem; }
.row2 section { margin-top: 0.6rem; }
#log { max-height: 60vh; overflow-y: auto; }
#log th, #trail th { position: sticky; top: 0; background: var(--base); }
#log td:first-child { white-space: nowrap; width: 1%; opacity: 0.8; }
.empty { opacity: 0.6; }
#trail { max-height: 60vh; overflow: auto; font-size: 0.8rem; }
#trail th, #trail td { white-space: nowrap; overflow-wrap: normal; }
.trailbar, .logbar { display: flex; gap: 0.5rem; align-items: baseline; margin-bottom: 0.3rem; }
#trailRows td.d-acted { color: #00803c; font-weight: 600; }
#trailRows td.d-suppressed { color: #b36b00; font-weight: 600; }
#trailRows td.d-filtered { color: #707070; font-weight: 600; }
#trailRows td.d-not_sent { color: #d00000; font-weight: 600; }
body.dark #trailRows td.d-acted { color: #4cd07d; }
body.dark #trailRows td.d-suppressed { color: #ffb347; }
body.dark #trailRows td.d-filtered { color: #b0b0b0; }
body.dark #trailRows td.d-not_sent { color: #ff6b6b; }
</style>
</head>
<body class="lost">
<header><h1>KIVO-IO</h1><span class="meta" id="meta"></span><span id="lost">&#8226;</span><span id="stale"></span></header>
<div id="settingsError"></div>
<div class="cards" id="cards"></div>
<div class="row2">
<section><h2 id="hPeers"></h2><table><thead><tr><th id="hRole"></th><th id="hName"></th><th id="hAddress"></th></tr></thead><tbody id="peers"></tbody></table></section>
<section><h2 id="hConsole"></h2><div id="console"></div><h2 id="hTrigger"></h2><div id="trigger"></div></section>
</div>
<section><h2 id="hLinks"></h2><table id="links"><tbody id="linkRows"></tbody></table></section>
<section id="triggers"><h2 id="hTriggers"></h2>
<div class="trailbar"><label for="trailPlayer" id="lTrailPlayer"></label><select id="trailPlayer"><option value="-1" id="oAll"></option><option value="1">1</option><option value="2">2</option><option value="3">3</option><option value="0" id="oNext"></option></select></div>
<div id="trail"><table><thead><tr id="trailHead"></tr></thead><tbody id="trailRows"></tbody></table></div></section>
<section><h2 id="hLog"></h2>
<div class="logbar"><label for="logCategory" id="lLogCategory"></label><select id="logCategory"><option value="" id="oLogAll"></option></select></div>
<div id="log"><table><thead><tr><th id="hTime"></th><th id="hEvent"></th></tr></thead><tbody id="logRows"></tbody></table></div></section>
<script>
"use strict";
const maxLines = 500;
let texts = {};
let started = NaN;     // the program's start, from its own clock
let lastHeard = 0;     // when the stream last said anything, by this browser's clock
let keepAliveMs = 15000;
let streamOpen = false;
let lastStatus = null; // the last status, drawn again when the page comes back from stale
let stale = false;
function two(n) { return String(n).padStart(2, "0"); }
function clock(ms) {
  const d = new Date(ms), sep = texts.time_sep || ":";
  return two(d.getHours()) + sep + two(d.getMinutes()) + sep + two(d.getSeconds());
}
function uptime(ms) {
  const s = Math.max(0, Math.floor(ms / 1000)), sep = texts.time_sep || ":";
  const days = Math.floor(s / 86400);
  return (days > 0 ? days + "d " : "") + two(Math.floor(s / 3600) % 24) + sep + two(Math.floor(s / 60) % 60) + sep + two(s % 60);
}
let version = "", startedText = "";
function showMeta() {
  let text = version;
  if (startedText) text += "  \u00b7  " + (texts.since || "") + " " + startedText;
  if (!isNaN(started)) text += "  \u00b7  " + (texts.uptime || "") + " " + uptime(Date.now() - started);
  setText("meta", text);
}
function heard() {
  lastHeard = Date.now();
  if (!stale) return;
  stale = false;
  document.body.classList.remove("stale");
  if (lastStatus) render(lastStatus);
}
// What is no longer known: every card says unknown, and each link's state is only
// what it was when the program last spoke.
function showStale() {
  const unknown = texts.unknown || "?";
  for (const e of document.querySelectorAll(".card .text")) e.textContent = unknown;
  setText("console", unknown);
  const asOf = (texts.as_of || "as of %s").replace("%s", clock(lastHeard));
  for (const td of document.querySelectorAll("#linkRows td[data-text]")) {
    td.textContent = vis(td.dataset.text) + " (" + asOf + ")";
    td.className = "asof";
  }
}
function checkStale() {
  // A program that is stopped keeps its connection open and sends nothing: after two
  // keep-alives without a word, what the page shows is no longer current.
  if (streamOpen && lastHeard > 0 && Date.now() - lastHeard > 2 * keepAliveMs) {
    if (!stale) { stale = true; showStale(); }
    document.body.classList.add("stale");
    setText("stale", (texts.stale || "KIVO-IO is not answering since %s").replace("%s", clock(lastHeard)));
  } else {
    showMeta();
  }
}
// Characters that could reorder or break what is shown (bidirectional marks, line and
// paragraph separators, C0 and C1 controls, U+FEFF) are shown as their escapes.
const hidden = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u2028-\u202e\u2066-\u2069\ufeff]/g;
function vis(text) {
  if (text === undefined || text === null) return "";
  return String(text).replace(hidden, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}
function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = vis(text);
  if (cls) e.className = cls;
  return e;
}
function setText(id, text) { document.getElementById(id).textContent = vis(text || ""); }
// A cell of lines: the first the present, the others apart.
function lines(tag, list, cls) {
  const e = el(tag, undefined, cls);
  for (const [text, c] of list) {
    if (!text) continue;
    const span = el("span", text, c || "");
    if (e.childNodes.length > 0) span.classList.add("second");
    e.append(span);
  }
  return e;
}
function render(s) {
  lastStatus = s;
  texts = s.texts || {};
  document.documentElement.lang = s.language || "en";
  const root = document.documentElement.style;
  for (const [k, v] of Object.entries(s.palette || {}))
    if (/^#[0-9a-fA-F]{6}$/.test(v)) root.setProperty("--" + k, v);
  // State words in colours that read on the style's ground, light or dark.
  const base = (s.palette || {}).base || "#ffffff";
  const rgb = [1, 3, 5].map((i) => parseInt(base.substr(i, 2), 16) || 0);
  document.body.classList.toggle("dark", 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2] < 128);
  // Uptime from the start time: a status sent long ago carries an old uptime_s.
  version = (s.version || "") + (s.commit ? " (" + s.commit + ")" : "");
  started = Date.parse(s.started);
  startedText = s.started_text || "";
  showMeta();
  setText("lost", texts.lost);
  setText("settingsError", s.settings_error);
  const links = document.getElementById("linkRows");
  links.replaceChildren();
  for (const [key, l] of Object.entries(s.links || {})) {
    if (l.state === "off") continue;
    const tr = el("tr");
    tr.dataset.link = key;
    const state = el("td", l.state_text, l.state);
    state.dataset.text = l.state_text;
    // Why it is down now; while up, only its remark and, set apart, its past.
    const why = l.state === "connected"
      ? lines("td", [[l.detail], [l.last_heard_text, "past"], [l.last_loss && l.last_loss.text, "past"]])
      : lines("td", [[l.reason], [l.retry_text]]);
    tr.title = [l.reason, l.retry_text, l.detail, l.last_heard_text, l.last_loss && l.last_loss.text]
      .filter((x) => x).map(vis).join("\n");
    tr.append(el("td", l.title), state, el("td", l.since_text), why);
    links.append(tr);
  }
  const cards = document.getElementById("cards");
  cards.replaceChildren();
  for (const c of s.cards) {
    const card = el("div", undefined, "card");
    const dot = el("div", undefined, "dot");
    if (/^#[0-9a-fA-F]{6}$/.test(c.colour)) dot.style.background = c.colour;
    card.append(dot, el("div", c.title, "title"), el("div", c.text, "text"));
    cards.append(card);
  }
  for (const id of ["Peers", "Role", "Name", "Address", "Console", "Trigger", "Links", "Log", "Time", "Event"])
    setText("h" + id, texts[id.toLowerCase()]);
  const peers = document.getElementById("peers");
  peers.replaceChildren();
  for (const p of s.hub.peers) {
    const tr = el("tr");
    tr.append(el("td", p.role), el("td", p.name), el("td", p.address));
    peers.append(tr);
  }
  if (s.hub.peers.length === 0) {
    const tr = el("tr"); const td = el("td", "-", "empty"); td.colSpan = 3; tr.append(td); peers.append(tr);
  }
  const con = (s.links || {}).console || {};
  setText("console", [s.cards[2].text, con.state === "connected" ? con.last_heard_text : ""]
    .filter((x) => x).join("  \u00b7  "));
  renderTrailHead();
  renderTrail();
  renderLogFilter();
  const t = s.triggers.last;
  setText("trigger", t ? t.time_text + "  " + (t.words || t.action + " " + t.player) + "  (" + s.triggers.total + ")" : "-");
  if (stale) showStale();
}
// The trigger trail: the newest records first, each replaced when it comes again.
const maxTriggers = 100;
let triggers = [];
const trailColumns = ["time", "console", "input", "player", "action", "decision", "line", "peers", "wire", "ack"];
function trailTime(iso) {
  // "2027-01-04T21:03:07.125+01:00": the time of day as the program writes it.
  const m = /T(\d\d):(\d\d):(\d\d)(\.\d+)?/.exec(iso || "");
  const sep = texts.time_sep || ":";
  return m ? m[1] + sep + m[2] + sep + m[3] + (m[4] || "") : (iso || "");
}
function trailCells(r) {
  const peers = (r.peers || []).map((p) => p.name ? p.name + " (" + p.address + ")" : p.address).join(", ");
  let ack = texts["k_" + r.ack] || "";
  if (typeof r.ack_ms === "number") ack += " (" + r.ack_ms.toFixed(1) + " ms)";
  return [trailTime(r.time),
          (r.console || "") + (r.test ? " (" + (texts.t_test || "test") + ")" : ""),
          r.input || "",
          r.player === 0 ? (texts.t_next_live || "next live") : String(r.player),
          texts["a_" + r.action] || r.action,
          texts["d_" + r.decision] || r.decision,
          r.line || "",
          peers,
          typeof r.wire_us === "number" ? (r.wire_us / 1000).toFixed(3) : "",
          ack];
}
function renderTrailHead() {
  const head = document.getElementById("trailHead");
  head.replaceChildren();
  for (const c of trailColumns) head.append(el("th", texts["t_" + c] || c));
  setText("hTriggers", texts.t_title || "Triggers");
  setText("lTrailPlayer", texts.t_filter || "Player");
  setText("oAll", texts.t_all || "*");
  setText("oNext", texts.t_next_live || "next live");
}
function renderTrail() {
  const want = Number(document.getElementById("trailPlayer").value);
  const rows = document.getElementById("trailRows");
  rows.replaceChildren();
  for (const r of triggers) {
    if (want >= 0 && r.player !== want) continue;
    const tr = el("tr");
    tr.dataset.id = r.id;
    tr.dataset.decision = r.decision;
    tr.dataset.player = r.player;
    trailCells(r).forEach((text, i) => {
      const td = el("td", text);
      if (trailColumns[i] === "decision") td.className = "d-" + r.decision;
      tr.append(td);
    });
    rows.append(tr);
  }
  if (rows.children.length === 0) {
    const tr = el("tr"); const td = el("td", texts.t_none || "-", "empty"); td.colSpan = trailColumns.length; tr.append(td); rows.append(tr);
  }
}
function addTrigger(r) {
  const at = triggers.findIndex((t) => t.id === r.id);
  if (at >= 0) triggers[at] = r;
  else {
    let i = 0;
    while (i < triggers.length && triggers[i].id > r.id) ++i;
    triggers.splice(i, 0, r);
    if (triggers.length > maxTriggers) triggers.length = maxTriggers;
  }
  renderTrail();
}
document.getElementById("trailPlayer").addEventListener("change", renderTrail);
// The event log's filter: every line carries its category's tag ("hub.in"); a
// choice of "hub" shows hub.peer, hub.in and hub.out together. The choices are the
// categories the program names in its texts ("c_<tag>"), groups before their members.
let logChoices = "";
function logShown(tag) {
  const want = document.getElementById("logCategory").value;
  return want === "" || tag === want || tag.startsWith(want + ".");
}
function renderLogFilter() {
  setText("lLogCategory", texts.log_filter || "Category");
  setText("oLogAll", texts.log_all || "*");
  const tags = Object.keys(texts).filter((k) => k.startsWith("c_")).map((k) => k.substring(2)).sort();
  const choices = tags.map((t) => t + "=" + texts["c_" + t]).join("|");
  if (choices === logChoices) return;
  logChoices = choices;
  const select = document.getElementById("logCategory");
  const chosen = select.value;
  while (select.options.length > 1) select.remove(1);
  for (const t of tags) {
    const member = t.includes(".") && tags.includes(t.substring(0, t.indexOf(".")));
    const option = el("option", (member ? "\u00a0\u00a0" : "") + texts["c_" + t]);
    option.value = t;
    select.append(option);
  }
  select.value = tags.includes(chosen) ? chosen : "";
  if (select.value !== chosen) filterLog();
}
function filterLog() {
  for (const tr of document.getElementById("logRows").children) tr.hidden = !logShown(tr.dataset.category);
  const box = document.getElementById("log");
  box.scrollTop = box.scrollHeight;
}
document.getElementById("logCategory").addEventListener("change", filterLog);
function addLog(line) {
  const box = document.getElementById("log");
  const follow = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  const rows = document.getElementById("logRows");
  const tr = el("tr");
  tr.dataset.category = typeof line.category === "string" ? line.category : "";
  tr.hidden = !logShown(tr.dataset.category);
  tr.append(el("td", line.time), el("td", line.text));
  rows.append(tr);
  while (rows.children.length > maxLines) rows.firstChild.remove();
  if (follow) box.scrollTop = box.scrollHeight;
}
const events = new EventSource("/api/events");
events.addEventListener("open", () => {
  // The stream starts with the whole ring again.
  document.getElementById("logRows").replaceChildren();
  triggers = [];
  document.body.classList.remove("lost");
  streamOpen = true;
  heard();
});
events.addEventListener("error", () => {
  streamOpen = false;
  // What the cards and links said is no longer known once the program does not answer.
  document.body.classList.add("lost");
  if (lastHeard > 0) showStale();
  else {
    for (const e of document.querySelectorAll(".card .text")) e.textContent = texts.unknown || "?";
    setText("console", texts.unknown || "?");
  }
});
events.addEventListener("status", (e) => { heard(); render(JSON.parse(e.data)); });
events.addEventListener("log", (e) => { heard(); addLog(JSON.parse(e.data)); });
events.addEventListener("trigger", (e) => { heard(); addTrigger(JSON.parse(e.data)); });
events.addEventListener("alive", (e) => {
  heard();
  const a = JSON.parse(e.data);
  if (a.keepalive_ms > 0) keepAliveMs = a.keepalive_ms;
});
setInterval(checkStale, 1000);
</script>
</body>
</html>
)KIVO";
    return page;
}

} // namespace kivo
