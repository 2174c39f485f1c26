#!/usr/bin/env python3
"""Faults of a studio LAN, against the real KIVO-IO: cables pulled (both ways or one), a
link down and up, a host that dies, packet loss and delay. Each case builds its own LAN of
network namespaces (netlan.py) and the cases of a run go side by side.

    net_tests.py --exe KIVO-IO --sim kivo-console-sim --peer kivo-peer [--group G] [CASE...]

Needs root; without it every case is skipped (exit 77). What is asserted is what arrives at
the peer and what the page, its JSON and the metrics show, each within a deadline of seconds
that is far above what a working program needs; how fast is measured by bench/net.
"""

import argparse
import os
import signal
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netlan  # noqa: E402
from netlan import link_state, wait_for  # noqa: E402

# A deadline is for a program that is broken, not slow: well above the program's own
# times (a pulled console cable found within 6 to 15 s, a reconnect every 3 s).
LOST_WITHIN = 30
BACK_WITHIN = 20
ARRIVE_WITHIN = 5


VERBOSE = False


class Skip(Exception):
    pass


CASES = []


def case(group, name):
    def register(fn):
        CASES.append((group, name, fn))
        return fn
    return register


class Check:
    """One case's LAN, its notes and its failures."""

    def __init__(self, lan, name):
        self.lan = lan
        self.name = name
        self.notes = []
        self.t0 = time.monotonic()

    def note(self, text):
        line = f"{time.monotonic() - self.t0:7.2f} s  {text}"
        self.notes.append(line)
        if VERBOSE:
            print(f"  {self.name}: {line}", flush=True)

    def require(self, ok, what):
        if not ok:
            raise AssertionError(what)
        return ok


def deck_lines(peer, since=0.0):
    """The DECK lines kivo-peer printed (its time stamp dropped), read after `since`."""
    out = []
    for t, text in peer.out.snapshot():
        words = text.split(" ", 1)
        if t >= since and len(words) == 2 and words[1].startswith("DECK "):
            out.append(words[1])
    return out


def surfaces(lan, link):
    """What the page's JSON and the metrics say of a link, as (state, reason, agree): agree
    is the state when every place that shows it says the same, else None."""
    s, m = lan.status(), lan.metrics() or {}
    state, reason = link_state(s, link)
    up = state == "connected"
    shown = [m.get(f'kivo_link_up{{link="{link}"}}') == (1.0 if up else 0.0)]
    if link == "console" and s:
        card = next((c["text"] for c in s.get("cards", []) if c["title"] == "MIXING CONSOLE"), "")
        shown += [s.get("console", {}).get("connected") == up,
                  m.get("kivo_console_connected") == (1.0 if up else 0.0),
                  ("lost" in card) == (state == "lost")]
    return state, reason, state if all(shown) else None


def wait_link(c, link, state, timeout):
    """Waits until the JSON, its card and the metrics all show the link in that state;
    (state, reason)."""
    def agreed():
        s, r, agree = surfaces(c.lan, link)
        return (s, r) if agree == state else None
    got = wait_for(agreed, timeout, 0.1)
    c.require(got, f"{link} not {state} on every surface within {timeout} s "
                   f"(now {surfaces(c.lan, link)})")
    c.note(f"{link} {state}" + (f" ({got[1]})" if got[1] and state != "connected" else ""))
    return got


def last_delivery(lan):
    """What the page says the peer's system did with the last fader line."""
    return ((lan.status() or {}).get("delivery") or {}).get("last")


def fader(c, sim, kind, player, start=True):
    """Opens (or closes) a player's fader on the console; the DECK line it should give."""
    if kind == "dhd":
        code = netlan.Studio.PLAYER_CODES[player - 1][0 if start else 1]
        sim.send(code)
    else:
        sim.send(f"gpi 1 {player} {'low' if start else 'high'}")
    return f"DECK {player} {'PLAY' if start else 'STOP'}"


def studio_up(c, kind="dhd", peer=True):
    """Console, KIVO-IO and KIVO-Live on the LAN, every link connected."""
    sim = c.lan.start_console(kind)
    studio = c.lan.start_studio(kind)
    c.require(studio.wait_ready(30), "the page never answered on 198.18.0.1:5380")
    wait_link(c, "console", "connected", BACK_WITHIN)
    p = None
    if peer:
        p = c.lan.start_peer()
        wait_link(c, "live", "connected", BACK_WITHIN)
    return sim, studio, p


def expect_once(c, peer, line, since, within=ARRIVE_WITHIN):
    """The line arrives at the peer, once, after `since`."""
    got = peer.out.wait(lambda t: t.endswith(" " + line), within, since)
    c.require(got, f"'{line}' did not arrive at KIVO-Live within {within} s")
    # A repeat would come right behind it: a PING answered on the same connection after it
    # gives it the time to show up.
    t_ping = peer.send("PING")
    c.require(peer.out.wait(lambda t: t.endswith(" PONG"), within, t_ping),
              f"KIVO-Live's PING was not answered within {within} s")
    c.require(deck_lines(peer, since).count(line) == 1,
              f"'{line}' arrived {deck_lines(peer, since).count(line)} times: "
              f"{deck_lines(peer, since)}")


# --- the console's cable -------------------------------------------------------------------
CONSOLE_FAULTS = [  # (case, console kind, how)
    ("dhd_cable_pulled", "dhd", "both"),
    ("dhd_cable_to_console_only", "dhd", "in"),
    ("dhd_cable_from_console_only", "dhd", "out"),
    ("dhd_link_down", "dhd", "down"),
    ("lwrp_cable_pulled", "lwrp", "both"),
]


def console_fault(kind, how):
    def body(c):
        sim, studio, peer = studio_up(c, kind)
        t = time.monotonic()
        expect_once(c, peer, fader(c, sim, kind, 1), t)
        fader(c, sim, kind, 1, start=False)
        if how == "down":
            c.lan.link("console", False)
        else:
            c.lan.pull_cable("console", how)
        c.note(f"fault: {how}")
        # A fader moved while the cable is out reaches the program or not, as the direction
        # of the fault has it; either way it acts at most once.
        fader(c, sim, kind, 2)
        state, reason = wait_link(c, "console", "lost", LOST_WITHIN)
        c.require(reason, "the lost console has no reason on /api/status")
        m = c.lan.metrics()
        losses = m.get('kivo_link_losses_total{link="console"}')
        c.require(losses == 1.0, f"the console counted {losses} losses, not 1")
        # KIVO-Live's link does not suffer from the console's cable.
        c.require(link_state(c.lan.status(), "live")[0] == "connected", "live lost as well")
        if how == "down":
            c.lan.link("console", True)
        else:
            c.lan.heal("console")
        wait_link(c, "console", "connected", BACK_WITHIN)
        t = time.monotonic()
        if kind == "lwrp":  # player 2's pin is still low on the host: raise it first
            fader(c, sim, kind, 2, start=False)
        expect_once(c, peer, fader(c, sim, kind, 3), t)
        played = deck_lines(peer)
        c.require(played.count("DECK 1 PLAY") == 1, f"player 1 acted again: {played}")
        c.require(played.count("DECK 2 PLAY") <= 1, f"player 2 acted twice: {played}")
        c.note(f"KIVO-Live got {played}")
    return body


for _name, _kind, _how in CONSOLE_FAULTS:
    case("console", _name)(console_fault(_kind, _how))


@case("console", "dhd_host_dies")
def dhd_host_dies(c):
    sim, studio, peer = studio_up(c, "dhd")
    c.lan.kill_host("console")
    c.note("console host's programs killed")
    state, reason = wait_link(c, "console", "lost", LOST_WITHIN)
    c.require(reason, "no reason for the loss")
    # Its kernel is still there and refuses every new connection: the reason stays the
    # loss, and the failed retry is shown beside it.
    def retry():
        entry = ((c.lan.status() or {}).get("links") or {}).get("console") or {}
        return entry.get("retry") if "refused" in (entry.get("retry") or "") else None
    refused = wait_for(retry, BACK_WITHIN, 0.1)
    c.require(refused, f"reconnects to the dead host not shown as refused: "
                       f"{((c.lan.status() or {}).get('links') or {}).get('console')}")
    c.note(f"console shown: {refused}")
    sim = c.lan.start_console("dhd")
    wait_link(c, "console", "connected", BACK_WITHIN)
    t = time.monotonic()
    expect_once(c, peer, fader(c, sim, "dhd", 1), t)


# --- KIVO-Live's cable -----------------------------------------------------------------------
LIVE_FAULTS = [  # (case, direction of the pulled cable at the playout PC)
    ("live_cable_pulled", "both"),
    # KIVO-Live's PINGs still reach the hub, so only unacknowledged output shows it.
    ("live_cable_to_playout_only", "in"),
    ("live_cable_from_playout_only", "out"),
]


def live_fault(how):
    def body(c):
        sim, studio, peer = studio_up(c, "dhd")
        events = netlan.Events(c.lan)
        try:
            c.lan.pull_cable("playout", how)
            c.note(f"playout cable pulled ({how})")
            time.sleep(1.0)  # the scenario: a fader start one second after the pull
            fader(c, sim, "dhd", 1)
            t_line = time.monotonic()
            c.note("fader start player 1")
            unack = events.out.wait(lambda t: t.startswith("log ") and "not acknowledged" in t
                                    and "DECK 1 PLAY" in t, 15, t_line)
            c.require(unack, "no log line says DECK 1 PLAY was not acknowledged")
            c.note(f"log: {unack[1][:160]}")
            m = wait_for(lambda: (c.lan.metrics() or {}).get(
                "kivo_deck_commands_unacknowledged_total", 0) >= 1, 5)
            c.require(m, "kivo_deck_commands_unacknowledged_total did not count it")
            shown = last_delivery(c.lan)
            c.require(shown and shown.get("line") == "DECK 1 PLAY" and
                      shown.get("acknowledged") is False,
                      f"the page's last delivery is {shown}, not DECK 1 PLAY unacknowledged")
            state, reason = wait_link(c, "live", "lost", 15)
            # The role may be seen empty a moment before the departure says how it went:
            # the reason follows within the next redraw.
            if "acknowledg" not in (reason or ""):
                reason = wait_for(lambda: (lambda r: r if "acknowledg" in (r or "") else None)(
                    link_state(c.lan.status(), "live")[1]), 2, 0.05) or reason
            c.require("acknowledg" in (reason or ""),
                      f"KIVO-Live lost for '{reason}', not for want of acknowledgement")
            c.note(f"lost {time.monotonic() - t_line:.1f} s after the line")
            # With only KIVO-Live's side of the cable gone, the line did arrive and only the
            # acknowledgement was lost; either way it must not play late.
            c.note(f"KIVO-Live got {deck_lines(peer, t_line) or 'nothing'} meanwhile")
            t_heal = c.lan.heal("playout")
            # The hub gave the connection up: KIVO-Live's next PING meets a reset.
            ended = wait_for(lambda: not peer.running(), 8)
            c.note("KIVO-Live's old connection " + ("reset" if ended else "still open"))
            c.require("DECK 1 PLAY" not in deck_lines(peer, t_heal),
                      "the unacknowledged start arrived late, once the cable was back")
            c.lan.kill_host("playout")
            peer2 = c.lan.start_peer()
            wait_link(c, "live", "connected", BACK_WITHIN)
            t = time.monotonic()
            expect_once(c, peer2, fader(c, sim, "dhd", 2), t)
            shown = wait_for(lambda: (lambda d: d if d and d.get("line") == "DECK 2 PLAY" and
                                      d.get("acknowledged") else None)(last_delivery(c.lan)), 5)
            c.require(shown, f"the next start is not shown acknowledged: {last_delivery(c.lan)}")
            c.note(f"page: {shown}")
        finally:
            events.close()
    return body


for _name, _how in LIVE_FAULTS:
    case("playout", _name)(live_fault(_how))


@case("playout", "live_host_dies")
def live_host_dies(c):
    sim, studio, peer = studio_up(c, "dhd")
    c.lan.kill_host("playout")
    state, reason = wait_link(c, "live", "lost", LOST_WITHIN)
    c.require(reason, "no reason for the loss")
    before = (c.lan.metrics() or {}).get("kivo_deck_commands_unsent_total", 0)
    fader(c, sim, "dhd", 1)
    c.require(wait_for(lambda: (c.lan.metrics() or {}).get("kivo_deck_commands_unsent_total", 0)
                       == before + 1, ARRIVE_WITHIN),
              "a start with no KIVO-Live was not counted as unsent")
    peer = c.lan.start_peer()
    wait_link(c, "live", "connected", BACK_WITHIN)
    t = time.monotonic()
    expect_once(c, peer, fader(c, sim, "dhd", 2), t)


# --- a poor LAN --------------------------------------------------------------------------------
def run_starts(c, sim, peer, seconds, every=1.0):
    """A fader start or stop every `every` seconds, cycling through the players; the lines
    KIVO-Live should get, in order, and the states other than connected that the console's
    and KIVO-Live's links were shown in meanwhile (looked at from the monitor host)."""
    want, flaps, done = [], set(), threading.Event()

    def watch():
        while not done.is_set():
            s = c.lan.status()
            for link in ("console", "live"):
                state = link_state(s, link)[0]
                if state not in (None, "connected"):
                    flaps.add(f"{link} {state}")
            done.wait(0.2)
    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    t_next = time.monotonic()
    for n in range(int(seconds / every)):
        player, start = n % 3 + 1, (n // 3) % 2 == 0
        want.append(fader(c, sim, "dhd", player, start))
        t_next += every
        time.sleep(max(0.0, t_next - time.monotonic()))
    done.set()
    watcher.join()
    return want, flaps


@case("impaired", "loss_5_percent")
def loss_5(c):
    sim, studio, peer = studio_up(c, "dhd")
    t = time.monotonic()
    c.lan.lose("studio", 5)
    want, flaps = run_starts(c, sim, peer, 20)
    got = wait_for(lambda: deck_lines(peer, t) if len(deck_lines(peer, t)) >= len(want) else
                   None, 15)
    c.lan.heal("studio")
    c.require(not flaps, f"a link looked lost at 5 % loss: {flaps}")
    c.require(got == want, f"KIVO-Live got {deck_lines(peer, t)}, not {want}")
    m = c.lan.metrics()
    for link in ("console", "live"):
        c.require(m.get(f'kivo_link_losses_total{{link="{link}"}}') == 0.0, f"{link} was lost")
    c.note(f"{len(want)} starts and stops, each arrived once, in order")


@case("impaired", "loss_30_percent")
def loss_30(c):
    sim, studio, peer = studio_up(c, "dhd")
    t = time.monotonic()
    c.lan.lose("studio", 30)
    # Ten seconds: TCP's retransmission wait doubles with every loss in a row, and after ten
    # seconds of this it is at most about 6 s, so the LAN's recovery is bounded too.
    want, flaps = run_starts(c, sim, peer, 10)
    c.lan.heal("studio")
    c.note(f"links seen meanwhile: {sorted(flaps) or 'connected'}")
    # What the systems still hold waits for their next retransmission, which backs off under
    # loss: seconds after the LAN is sound again. Until the console's bytes have all been
    # acted on (or its connection was given up) and KIVO-Live has every line the hub wrote.
    def total(m, prefix):
        return sum(v for k, v in m.items() if k.startswith(prefix))

    def drained():
        m = c.lan.metrics()
        if not m:
            return False
        console = (total(m, "kivo_triggers_total{") >= len(want) or
                   m.get('kivo_link_losses_total{link="console"}', 0) > 0)
        live = (len(deck_lines(peer, t)) >= total(m, "kivo_deck_commands_total{") or
                m.get('kivo_link_losses_total{link="live"}', 0) > 0 or not peer.running())
        return console and live
    if not wait_for(drained, 30, 0.2):
        m = c.lan.metrics() or {}
        raise AssertionError(
            f"after the loss the program acted on {total(m, 'kivo_triggers_total{'):.0f} of the "
            f"{len(want)} console codes and KIVO-Live got {len(deck_lines(peer, t))} of the "
            f"{total(m, 'kivo_deck_commands_total{'):.0f} lines the hub wrote: "
            f"{deck_lines(peer, t)}")
    # Whatever the loss cost, nothing arrived twice or out of order...
    got = deck_lines(peer, t)
    it = iter(want)
    c.require(all(line in it for line in got), f"out of order or repeated: {got} of {want}")
    c.note(f"KIVO-Live got {len(got)} of {len(want)} lines")
    # ...a link that was lost says why, and all comes back once the LAN is sound again.
    s = c.lan.status()
    for link in ("console", "live"):
        state, reason = link_state(s, link)
        c.require(state != "lost" or reason, f"{link} lost without a reason")
    if not peer.running():  # the hub gave it up; KIVO-Live reconnects
        peer = c.lan.start_peer()
    wait_link(c, "console", "connected", BACK_WITHIN)
    wait_link(c, "live", "connected", BACK_WITHIN)
    # The sequence ended with player 1's stop: a start of it is news.
    t = time.monotonic()
    expect_once(c, peer, fader(c, sim, "dhd", 1), t)


@case("impaired", "delay_200ms_jitter_50ms")
def delay(c):
    why = netlan.delay_unavailable()
    if why:
        raise Skip(why)
    sim, studio, peer = studio_up(c, "dhd")
    c.lan.delay("studio", 200, 50)
    rtt = c.lan.round_trip("playout", 5)
    c.require(rtt > 0.3, f"the delay is not there: round trip {rtt * 1000:.0f} ms")
    c.note(f"round trip playout-studio {rtt * 1000:.0f} ms")
    t = time.monotonic()
    want, flaps = run_starts(c, sim, peer, 12)
    got = wait_for(lambda: deck_lines(peer, t) if len(deck_lines(peer, t)) >= len(want) else
                   None, 15)
    c.require(not flaps, f"a link looked lost at 200 ms delay: {flaps}")
    c.require(got == want, f"KIVO-Live got {deck_lines(peer, t)}, not {want}")


# --- the runner ----------------------------------------------------------------------------
def run_case(tools, group, name, fn, results, lans):
    t0 = time.monotonic()
    lan = None
    try:
        with netlan.Lan(tools, name) as lan:
            lans[name] = lan
            c = Check(lan, name)
            try:
                fn(c)
                results[name] = ("passed", time.monotonic() - t0, c.notes, "")
            except Skip as e:
                results[name] = ("skipped", time.monotonic() - t0, c.notes, str(e))
            except Exception as e:
                detail = "".join(traceback.format_exception_only(type(e), e)).strip()
                if not isinstance(e, AssertionError):
                    detail += "\n" + traceback.format_exc()
                if lan.studio:
                    detail += "\n--- event log (end) ---\n" + lan.studio.log_text()[-3000:]
                results[name] = ("failed", time.monotonic() - t0, c.notes, detail)
    except Exception as e:
        results[name] = ("failed", time.monotonic() - t0, [], f"LAN: {e}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exe", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--group", action="append")
    ap.add_argument("-v", "--verbose", action="store_true", help="print each step as it happens")
    ap.add_argument("--deadline", type=float, default=150,
                    help="seconds after which a case that has not ended fails")
    ap.add_argument("--repeat", type=int, default=1, help="run each case this often at once")
    ap.add_argument("cases", nargs="*")
    args = ap.parse_args()
    chosen = [(g, n, f) for g, n, f in CASES
              if (not args.group or g in args.group) and (not args.cases or n in args.cases)]
    if not chosen:
        print("no such case", file=sys.stderr)
        return 2
    if args.repeat > 1:  # side by side, to find what depends on luck
        chosen = [(g, f"{n}#{i + 1}", f) for g, n, f in chosen for i in range(args.repeat)]
    why = netlan.missing_tools()
    if why:
        print(f"net tests skipped: {why}")
        return 77
    global VERBOSE
    VERBOSE = args.verbose
    netlan.sweep_stale()
    tools = {"exe": args.exe, "sim": args.sim, "peer": args.peer}
    results, lans = {}, {}

    def stopped(signum, frame):  # CTest's time-out or Ctrl-C: no LAN stays behind
        for lan in list(lans.values()):
            lan.close()
        os._exit(128 + signum)
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGINT, stopped)
    t0 = time.monotonic()
    threads = [threading.Thread(target=run_case, args=(tools, g, n, f, results, lans),
                                daemon=True) for g, n, f in chosen]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(0.0, t0 + args.deadline - time.monotonic()))
    for g, n, f in chosen:
        if n not in results:  # hangs: its LAN goes all the same
            results[n] = ("failed", time.monotonic() - t0, [], f"did not end within "
                          f"{args.deadline} s")
            if n in lans:
                lans[n].close()
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    for g, n, f in chosen:
        verdict, secs, notes, detail = results[n]
        counts[verdict] += 1
        print(f"[{verdict.upper():7}] {g}/{n} ({secs:.1f} s)")
        for line in notes:
            print(f"      {line}")
        if detail:
            print("      " + detail.replace("\n", "\n      "))
    print(f"wall time {time.monotonic() - t0:.1f} s")
    print(f"{counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped")
    if counts["failed"]:
        return 1
    return 77 if counts["skipped"] == len(chosen) else 0


if __name__ == "__main__":
    sys.exit(main())
