#!/usr/bin/env python3
"""Figures of the program on a studio LAN with faults, on the test LAN of tests/net.

    bench-net [--pulls 5] [--loss-seconds 60] [--only NAME ...]

Each measurement has a LAN of its own and they run side by side (they wait for the network,
not for a CPU). Times are taken by this driver on one clock: when it pulls a cable or writes
a command to the console simulator, when the monitor host sees a change on the page's event
stream, JSON or metrics (polled every 50 ms), and when kivo-peer prints a line. Needs root.
Prints a table; nothing is asserted.
"""

import argparse
import os
import socket
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "net"))
import netlan  # noqa: E402
from netlan import link_state, wait_for  # noqa: E402
import net_tests  # noqa: E402

POLL = 0.05
RESULTS = {}
LOCK = threading.Lock()


def say(text):
    with LOCK:
        print(text, flush=True)


def ms(seconds):
    if seconds is None:
        return "-"
    return f"{seconds * 1000:.2f} ms" if seconds < 0.01 else f"{seconds * 1000:.0f} ms"


def sec(seconds):
    return "-" if seconds is None else f"{seconds:.2f} s"


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def agree_time(lan, link, state, timeout):
    """Seconds until every surface shows the link in that state (polled), or None."""
    t0 = time.monotonic()

    def agreed():
        return net_tests.surfaces(lan, link)[2] == state
    return time.monotonic() - t0 if wait_for(agreed, timeout, POLL) else None


def surface_times(lan, link, state, timeout):
    """Seconds until each surface first showed the link in that state (polled), as
    (time all agree or None, spread between the first and the last surface or None)."""
    t0, first = time.monotonic(), {}
    up = state == "connected"
    while time.monotonic() - t0 < timeout:
        s, m = lan.status(), lan.metrics() or {}
        now = time.monotonic() - t0
        shown = {"json": link_state(s, link)[0] == state,
                 "metrics": m.get(f'kivo_link_up{{link="{link}"}}') == (1.0 if up else 0.0)}
        if link == "console" and s:
            card = next((c["text"] for c in s.get("cards", []) if c["title"] == "MIXING CONSOLE"),
                        "")
            shown["card"] = ("lost" in card) == (state == "lost")
            shown["console.connected"] = s.get("console", {}).get("connected") == up
            shown["kivo_console_connected"] = m.get("kivo_console_connected") == (1.0 if up
                                                                                  else 0.0)
        for k, v in shown.items():
            if v and k not in first:
                first[k] = now
        if all(shown.values()) and len(first) == len(shown):
            return now, max(first.values()) - min(first.values())
        time.sleep(POLL)
    return None, None


class Check:
    def __init__(self, lan, name):
        self.lan, self.name = lan, name

    def note(self, text):
        say(f"  {self.name}: {text}")

    def require(self, ok, what):
        if not ok:
            raise RuntimeError(what)
        return ok


def console_pulls(tools, kind, pulls):
    lost, back, spread = [], [], []
    with netlan.Lan(tools, f"bench-{kind}") as lan:
        c = Check(lan, f"{kind} pulls")
        sim, studio, peer = net_tests.studio_up(c, kind)
        for n in range(pulls):
            lan.pull_cable("console")
            t, gap = surface_times(lan, "console", "lost", 60)
            lost.append(t)
            spread.append(gap)
            lan.heal("console")
            back.append(agree_time(lan, "console", "connected", 60))
            say(f"  {kind} pull {n + 1}: lost on every surface {sec(lost[-1])} (first to last "
                f"surface {sec(gap)}), connected again {sec(back[-1])} after the cable")
            time.sleep(1)
    RESULTS[f"{kind}_lost"] = lost
    RESULTS[f"{kind}_back"] = back
    RESULTS[f"{kind}_spread"] = spread


def live_pulls(tools, pulls, start_after=0.1, timeline=False):
    """KIVO-Live's cable pulled, a fader start start_after seconds later."""
    unack, unack_metric, lost_pull, lost_line, reasons = [], [], [], [], []
    name = "live-timeline" if timeline else "live-pulls"
    with netlan.Lan(tools, name) as lan:
        c = Check(lan, name)
        sim, studio, peer = net_tests.studio_up(c, "dhd")
        events = netlan.Events(lan)
        cap = Capture(lan) if timeline else None
        for n in range(pulls):
            m0 = (lan.metrics() or {}).get("kivo_deck_commands_unacknowledged_total", 0)
            t_pull = lan.pull_cable("playout")
            time.sleep(start_after)
            t_line = sim.send("1001A001")
            got = {}

            def watch_metric():
                t = wait_for(lambda: (lan.metrics() or {}).get(
                    "kivo_deck_commands_unacknowledged_total", 0) > m0, 25, POLL)
                got["metric"] = time.monotonic() - t_line if t else None
            w = threading.Thread(target=watch_metric)
            w.start()
            t_lost = agree_time(lan, "live", "lost", 30)
            t_lost = t_lost and (time.monotonic() - t_pull)
            w.join()
            ev = events.out.wait(lambda t: t.startswith("log ") and "not acknowledged" in t,
                                 0.1, t_line)
            unack.append(ev[0] - t_line if ev else None)
            unack_metric.append(got["metric"])
            lost_pull.append(t_lost)
            lost_line.append(t_lost and t_lost - (t_line - t_pull))
            reasons.append(link_state(lan.status(), "live")[1])
            say(f"  live pull {n + 1}: unacknowledged in the log {sec(unack[-1])} and in the "
                f"metrics {sec(unack_metric[-1])} after the line; lost {sec(lost_pull[-1])} "
                f"after the pull ({reasons[-1]})")
            if timeline:
                print_timeline(lan, studio, events, cap, t_pull, t_line)
            lan.heal("playout")
            lan.kill_host("playout")
            lan.start_peer()
            agree_time(lan, "live", "connected", 30)
            sim.send("1001A000")
            time.sleep(1)
        events.close()
    if not timeline:
        RESULTS.update(live_unack=unack, live_unack_metric=unack_metric, live_lost=lost_pull,
                       live_lost_line=lost_line, live_reasons=reasons)


def print_timeline(lan, studio, events, cap, t_pull, t_line):
    rows = [(t_pull, "driver", "KIVO-Live's cable pulled (nft drop both ways at playout)"),
            (t_line, "console", "fader start player 1: 1001A001 written by the DHD core")]
    for n, (t, text) in enumerate(cap.seen):
        if t >= t_pull:
            rows.append((t, "studio eth0", f"{text.strip()!r} leaves the studio PC"
                         + (" (a retransmission)" if n else "")))
    for t, text in events.out.snapshot():
        if t < t_pull:
            continue
        kind, _, data = text.partition(" ")
        if kind == "log" and "Countdown" not in data:
            rows.append((t, "page log", data[:200]))
        elif kind == "status":
            try:
                import json
                s = json.loads(data)
                state, reason = link_state(s, "live")
                d = (s.get("delivery") or {}).get("last")
                rows.append((t, "page status", f"live {state}" + (f" ({reason})" if reason else "")
                             + (f"; last delivery {d}" if d else "")))
            except ValueError:
                pass
    # Keep the first status row of each state only.
    seen, out = set(), []
    for row in sorted(rows):
        if row[1] == "page status":
            if row[2] in seen:
                continue
            seen.add(row[2])
        out.append(row)
    m = lan.metrics() or {}
    say("  timeline (seconds from the pull):")
    for t, where, what in out:
        say(f"    {t - t_pull:7.3f}  {where:12} {what}")
    for key in ("kivo_deck_commands_unacknowledged_total", 'kivo_link_up{link="live"}',
                'kivo_link_losses_total{link="live"}', 'kivo_deck_commands_total{command="PLAY"}'):
        say(f"    metrics now: {key} {m.get(key)}")
    log = [line for line in studio.log_text().splitlines()[-12:] if "Countdown" not in line]
    say("    event log file, last lines:\n      " + "\n      ".join(log))


def loss_run(tools, seconds):
    with netlan.Lan(tools, "bench-loss") as lan:
        c = Check(lan, "loss 5 %")
        sim, studio, peer = net_tests.studio_up(c, "dhd")
        m0 = lan.metrics()
        t = time.monotonic()
        lan.lose("studio", 5)
        want, flaps = net_tests.run_starts(c, sim, peer, seconds)
        wait_for(lambda: len(net_tests.deck_lines(peer, t)) >= len(want), 20)
        lan.heal("studio")
        got = net_tests.deck_lines(peer, t)
        m1 = lan.metrics()
        false_losses = sum(m1.get(f'kivo_link_losses_total{{link="{k}"}}', 0)
                           - m0.get(f'kivo_link_losses_total{{link="{k}"}}', 0)
                           for k in ("console", "live"))
        missing = sum(max(0, want.count(x) - got.count(x)) for x in set(want))
        extra = sum(max(0, got.count(x) - want.count(x)) for x in set(got))
        RESULTS["loss"] = dict(starts=len(want), false_losses=int(false_losses),
                               flaps=sorted(flaps), missing=missing, duplicate=extra,
                               in_order=got == want)
        say(f"  loss 5 %: {RESULTS['loss']}")


class Capture:
    """Times of the DECK lines leaving the studio host's cable (a packet socket there)."""

    def __init__(self, lan):
        with netlan.netns(lan.ns("studio")):
            self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
            self.sock.bind(("eth0", 0))
        self.seen = []  # (time, payload text)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        src, dst = socket.inet_aton(netlan.HOSTS["studio"]), socket.inet_aton(
            netlan.HOSTS["playout"])
        while True:
            try:
                frame = self.sock.recv(65536)
            except OSError:
                return
            t = time.monotonic()
            if len(frame) < 34 or frame[12:14] != b"\x08\x00" or frame[23] != 6:
                continue
            if frame[26:30] != src or frame[30:34] != dst:
                continue
            ihl = (frame[14] & 15) * 4
            tcp = 14 + ihl
            offset = (frame[tcp + 12] >> 4) * 4
            payload = frame[tcp + offset:]
            if b"DECK" in payload:
                self.seen.append((t, payload.decode("ascii", "replace")))

    def first(self, line, after):
        for t, text in self.seen:
            if t >= after and line in text:
                return t
        return None

    def close(self):
        self.sock.close()


def delay_run(tools, count, ms_, jitter):
    codes = netlan.Studio.PLAYER_CODES
    with netlan.Lan(tools, "bench-delay") as lan:
        c = Check(lan, "delay")
        sim, studio, peer = net_tests.studio_up(c, "dhd")
        cap = Capture(lan)

        def series(n, gap):
            rows = []
            for i in range(n):
                player, start = i % 3 + 1, (i // 3) % 2 == 0
                line = f"DECK {player} {'PLAY' if start else 'STOP'}"
                t_cmd = sim.send(codes[player - 1][0 if start else 1])
                got = peer.out.wait(lambda x: x.endswith(" " + line), 5, t_cmd)
                t_out = cap.first(line, t_cmd)
                if got and t_out:
                    rows.append((got[0] - t_cmd, got[0] - t_out, t_out - t_cmd))
                time.sleep(gap)
            return rows
        base = series(count, 0.5)
        lan.delay("playout", ms_, jitter)
        # The first frames after the re-wiring may have been lost: let TCP settle.
        wait_for(lambda: net_tests.surfaces(lan, "live")[2] == "connected", 10)
        time.sleep(2)
        delayed = series(count, 1.0)
        cap.close()

    def summary(rows):
        if not rows:
            return None
        cols = list(zip(*rows))
        return dict(n=len(rows), wire=median(cols[0]), cable=median(cols[1]),
                    excess=median(cols[2]), excess_max=max(cols[2]))
    RESULTS["delay_base"] = summary(base)
    RESULTS["delay"] = summary(delayed)
    say(f"  delay: plain {RESULTS['delay_base']}, {ms_}+-{jitter} ms {RESULTS['delay']}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exe", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--pulls", type=int, default=5)
    ap.add_argument("--loss-seconds", type=int, default=60)
    ap.add_argument("--only", action="append", help="dhd, lwrp, live, timeline, loss, delay")
    args = ap.parse_args()
    why = netlan.missing_tools()
    if why:
        print(f"bench-net: {why}")
        return 1
    netlan.sweep_stale()
    tools = {"exe": args.exe, "sim": args.sim, "peer": args.peer}
    jobs = {
        "dhd": lambda: console_pulls(tools, "dhd", args.pulls),
        "lwrp": lambda: console_pulls(tools, "lwrp", args.pulls),
        "live": lambda: live_pulls(tools, args.pulls),
        "timeline": lambda: live_pulls(tools, 1, start_after=1.0, timeline=True),
        "loss": lambda: loss_run(tools, args.loss_seconds),
        "delay": lambda: delay_run(tools, 30, 200, 50),
    }
    chosen = args.only or list(jobs)
    t0 = time.monotonic()
    print(f"bench-net: {', '.join(chosen)} side by side; load {open('/proc/loadavg').read()[:14]}")
    errors = []

    def guarded(name):
        try:
            jobs[name]()
        except Exception as e:  # one measurement that breaks leaves the others
            errors.append(f"{name}: {e}")
    threads = [threading.Thread(target=guarded, args=(n,)) for n in chosen]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    r = RESULTS
    print(f"\n{time.monotonic() - t0:.0f} s; medians of {args.pulls} pulls\n")
    print("| What | Goal | Figure |\n|---|---|---|")
    if "dhd_lost" in r:
        print(f"| DHD console cable pulled -> lost on every surface | <= 8 s | "
              f"{sec(median(r['dhd_lost']))} (each: {', '.join(sec(x) for x in r['dhd_lost'])}) |")
    if "lwrp_lost" in r:
        print(f"| LWRP console cable pulled -> lost on every surface | <= 15 s | "
              f"{sec(median(r['lwrp_lost']))} (each: "
              f"{', '.join(sec(x) for x in r['lwrp_lost'])}) |")
    for kind in ("dhd", "lwrp"):
        if f"{kind}_spread" in r:
            print(f"| {kind.upper()} pull: first to last surface showing the loss (JSON state, "
                  f"card, console.connected, metrics) | <= 1 s | "
                  f"max {sec(max([x for x in r[kind + '_spread'] if x is not None], default=None))}"
                  f" |")
    for kind in ("dhd", "lwrp"):
        if f"{kind}_back" in r:
            print(f"| {kind.upper()} cable back -> console connected on every surface | <= 5 s | "
                  f"{sec(median(r[kind + '_back']))} (each: "
                  f"{', '.join(sec(x) for x in r[kind + '_back'])}) |")
    if "live_lost" in r:
        print(f"| KIVO-Live cable pulled, fader start 0.1 s later -> start reported "
              f"unacknowledged (event log on the page; metrics) | <= 2.5 s | "
              f"{sec(median(r['live_unack']))}; {sec(median(r['live_unack_metric']))} "
              f"({sum(x is None for x in r['live_unack'])} of {len(r['live_unack'])} "
              f"never reported) |")
        print(f"| same -> KIVO-Live lost on every surface, from the pull | <= 6 s | "
              f"{sec(median(r['live_lost']))} ({sec(median(r['live_lost_line']))} from the "
              f"line; reason: {r['live_reasons'][-1]}) |")
    if "loss" in r:
        x = r["loss"]
        print(f"| 5 % loss, {x['starts']} starts/stops 1 s apart -> false losses; DECK lines "
              f"missing / duplicate | 0; 0 / 0 | {x['false_losses']} (states seen: "
              f"{x['flaps'] or 'connected'}); {x['missing']} / {x['duplicate']}, in order: "
              f"{x['in_order']} |")
    if r.get("delay"):
        d, b = r["delay"], r["delay_base"] or {}
        print(f"| 200 +- 50 ms on KIVO-Live's cable -> fader to wire less the line's own "
              f"delay on the cable | <= 2 ms | median {ms(d['excess'])}, max "
              f"{ms(d['excess_max'])} (fader to wire {ms(d['wire'])}, cable {ms(d['cable'])}; "
              f"n={d['n']}; without delay: fader to wire {ms(b.get('wire'))}) |")
    for e in errors:
        print(f"error: {e}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
