#!/usr/bin/env python3
"""The Windows build end to end under Wine, on loopback only.

Unpacks the zip into a folder named after a user "Françoise", starts KIVO-IO.exe there
(its settings, filter and log beside it, found through the wide calls) under Xvfb, and
checks with fake peers and consoles:
  - PING/PONG and the handshake on the hub;
  - a DHD fader start reaching the LIVE peer as DECK 2 PLAY;
  - the status page on loopback: the page, /api/status with the LIVE peer, /metrics,
    the first events of /api/events, and heads that are too long, end lines in a bare
    LF or arrive in parts; a default start logs no ERROR about it;
  - a second copy refused by the named mutex that brings the first copy's window back
    from the tray through its pipe, the first one unaffected;
  - an Arduino board on a Wine COM port (a pseudo-terminal): AutoFind's PING, the
    board's PONG, then START_1 reaching the LIVE peer as DECK 1 PLAY;
  - the settings saved when the program is closed and when the session ends;
  - the application manifest inside KIVO-IO.exe: Windows 10 and 11, long paths,
    per-monitor DPI awareness (version 2), asInvoker;
  - the setup program: silent install for the current user, the Start-menu entry and
    the uninstall entry, "Start at logon" only with /AUTOSTART=1 (a wrong value refused),
    then a silent uninstall that leaves the user's settings.

    e2e_wine.py ZIP SETUP [--shots FOLDER]

FOLDER receives main-window.png, setup.png and the setup's pages in French
(setup-fr-1.png ...). Exit code 0 when every check passed.
"""
import argparse
import fcntl
import http.client
import json
import os
import pty
import random
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import struct
import tty
import xml.etree.ElementTree as ElementTree
import zipfile

DEADLINE = 60.0  # a cold Wine prefix on a loaded machine takes its time
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
FAILURES = []


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def check(ok, what):
    log(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)
    return ok


def wait_for(predicate, timeout=DEADLINE, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def free_port():
    """A port for the program to listen on later. One that bind(0) hands out comes from
    the range outgoing connections take too, and the client sockets of tests running
    beside this one can take it before the program listens: this one comes from below."""
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first = int(f.read().split()[0])
            if first > 4096:
                low = first
    except (OSError, ValueError, IndexError):
        pass
    for _ in range(200):
        port = random.randrange(2048, low)
        if port_free(port):
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def z_path(path):
    """The Windows name of a Linux path: Wine's drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Peer:
    """A peer program on the hub: lines in, lines out."""

    def __init__(self, port, timeout=DEADLINE, alive=lambda: True):
        end = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=2)
                break
            except OSError:
                if time.monotonic() > end or not alive():
                    raise
                time.sleep(0.2)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def send(self, line):
        self.sock.sendall(line.encode() + b"\r\n")

    def read_line(self, timeout=DEADLINE):
        end = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = end - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                return None
            chunk = self.sock.recv(4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.rstrip(b"\r").decode("utf-8", "replace")

    def expect(self, wanted, timeout=DEADLINE):
        end = time.monotonic() + timeout
        seen = []
        while time.monotonic() < end:
            line = self.read_line(end - time.monotonic())
            if line is None:
                break
            seen.append(line)
            if line == wanted:
                return True
        log(f"     wanted {wanted!r}, saw {seen!r}")
        return False

    def close(self):
        self.sock.close()


class Wine:
    """One Wine prefix (kept in the user's cache, so only the first run pays for
    creating it) and one Xvfb display, both for this run alone at a time."""

    def __init__(self, prefix):
        self.prefix = prefix
        os.makedirs(os.path.dirname(prefix), exist_ok=True)
        self.lock = open(prefix + ".lock", "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.env = dict(os.environ)
        for name in ("KIVO_IO_HOME", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEARCH="win64",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.xvfb = None
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten",
             "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            display += chunk
        os.close(read_fd)
        self.env["DISPLAY"] = ":" + display.decode().strip()
        if not os.path.isdir(os.path.join(prefix, "drive_c")):
            log("creating the Wine prefix")
        subprocess.run([WINE, "wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=300)

    def start(self, args, cwd=None, extra_env=None, output=None):
        env = dict(self.env)
        env.update(extra_env or {})
        return subprocess.Popen([WINE] + args, cwd=cwd, env=env, stdout=output,
                                stderr=subprocess.STDOUT if output else subprocess.DEVNULL,
                                start_new_session=True)

    def run(self, args, timeout=DEADLINE):
        return subprocess.run([WINE] + args, env=self.env, capture_output=True, timeout=timeout)

    def windows(self, name):
        """The X window ids of the visible windows whose title holds name."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               env=self.env, capture_output=True, text=True)
        return found.stdout.split()

    def geometry(self, window):
        """The width and height of an X window."""
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=self.env,
                               capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))

    def window(self, name):
        """The X window id of a visible window whose title holds name, or None."""
        ids = self.windows(name)
        return ids[0] if ids else None

    def shot(self, window, path):
        subprocess.run(["import", "-window", window, path], env=self.env, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def com_link(self, number, target):
        link = os.path.join(self.prefix, "dosdevices", f"com{number}")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(target, link)
        return link

    def close(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, check=False)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        self.lock.close()


def studio_ini(hub_port, console, status_port=None):
    """status_port None leaves the status page at its default (127.0.0.1:5380)."""
    status = "" if status_port is None else f"[Bewaking]\r\nPoort={status_port}\r\n\r\n"
    return ("[Algemeen]\r\nTaal=en\r\nStijl=NoSuchStyle\r\nLoggen=1\r\n\r\n" + status +
            f"[Netwerk]\r\nPoort={hub_port}\r\n\r\n" + console +
            "[Speler2]\r\nDhdStart=0a1b2c3d\r\n\r\n"
            "[Studio]\r\nEigen=waarde\r\n\r\n")


def hub_peer(program, port, out_path, what):
    """A peer on the program's hub, or None, said with what the program printed, when the
    program ended or did not listen in time."""
    try:
        return Peer(port, alive=lambda: program.poll() is None)
    except OSError:
        check(False, f"the hub listens ({what}; the program's exit code: {program.poll()})")
        with open(out_path, "rb") as f:
            log("     the program printed: " + f.read()[-2000:].decode("utf-8", "replace"))
        if program.poll() is None:
            os.killpg(program.pid, signal.SIGKILL)
            program.wait()
        return None


def http_get(port, path):
    """One GET on loopback: (status, content type, body), or None when nothing answered."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("GET", path)
        answer = conn.getresponse()
        return answer.status, answer.getheader("Content-Type", ""), answer.read().decode()
    except OSError:
        return None
    finally:
        conn.close()


def http_raw(port, parts, until=b"\r\n", timeout=10.0):
    """Sends the byte strings of parts half a second apart and reads until until has
    arrived, the peer closed or the time is up; gives what arrived."""
    end = time.monotonic() + timeout
    data = b""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        for i, part in enumerate(parts):
            if i:
                time.sleep(0.5)
            s.sendall(part)
        while until not in data and time.monotonic() < end:
            s.settimeout(max(0.1, end - time.monotonic()))
            try:
                chunk = s.recv(4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
    return data


def check_status_page(port, hub_port):
    """The status page as a browser and a scraper see it, while the LIVE peer desk1 is on."""
    page = http_get(port, "/")
    check(page is not None and page[0] == 200 and page[1].startswith("text/html") and
          'EventSource("/api/events")' in page[2], f"the status page loads on port {port}")

    def with_live():
        got = http_get(port, "/api/status")
        if not got or got[0] != 200 or not got[1].startswith("application/json"):
            return None
        status = json.loads(got[2])
        return status if any(p["name"] == "desk1" for p in status["hub"]["peers"]) else None
    status = wait_for(with_live, timeout=10, step=0.3)
    check(status is not None and status["hub"]["port"] == hub_port,
          "/api/status names the hub's port and its LIVE peer")
    metrics = http_get(port, "/metrics")
    check(metrics is not None and metrics[0] == 200 and "kivo_up 1\n" in metrics[2],
          "/metrics answers")
    events = http_raw(port, [b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"],
                      until=b"event: alive")
    check(events.startswith(b"HTTP/1.1 200") and b"event: status\ndata: {" in events and
          b"event: alive" in events, "the event stream starts with the status and a keep-alive")
    # The server waits for a whole head before the library reads it.
    cases = [
        ([b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n", b"\r\n"], b"200",
         "a head that arrives in two parts is answered"),
        ([b"GET / HTTP/1.1\r\nX-Long: " + b"a" * 9000 + b"\r\n\r\n"], b"431",
         "a head longer than 8 KiB is refused"),
        ([b"GET / HTTP/1.1\nHost: 127.0.0.1\n\n"], b"400", "a head of bare LF lines is refused"),
    ]
    for parts, code, what in cases:
        line = http_raw(port, parts).split(b"\r\n", 1)[0]
        check(line.startswith(b"HTTP/1.1 " + code), f"{what} ({line!r})")


def stop_program(wine, program, how):
    """Ends the program as a user or Windows would: 'close' sends WM_CLOSE to its
    windows (taskkill without /F), 'session' ends the Wine session (WM_QUERYENDSESSION
    and WM_ENDSESSION). Gives whether it ended by itself."""
    if how == "close":
        wine.run(["taskkill", "/IM", "KIVO-IO.exe"])
    else:
        wine.run(["wineboot", "--end-session"], timeout=120)
    try:
        program.wait(timeout=DEADLINE)
        return True
    except subprocess.TimeoutExpired:
        os.killpg(program.pid, signal.SIGKILL)
        program.wait()
        return False


def run_dhd(wine, folder, shots):
    home = os.path.join(folder, "KIVO-IO")
    dhd = socket.socket()
    dhd.bind(("127.0.0.1", 0))
    dhd.listen(1)
    hub_port = free_port()
    status_port = free_port()
    console = ("[Mengtafel]\r\nType=1\r\nDhdAdres=127.0.0.1\r\n"
               f"DhdPoort={dhd.getsockname()[1]}\r\n\r\n")
    with open(os.path.join(home, "KIVO-IO.ini"), "w", newline="") as f:
        f.write(studio_ini(hub_port, console, status_port))
    out_path = os.path.join(folder, "dhd-run.out")
    out = open(out_path, "wb")
    started = time.monotonic()
    program = wine.start(["KIVO-IO.exe"], cwd=home, output=out)
    dhd.settimeout(DEADLINE)
    try:
        core, _ = dhd.accept()
    except socket.timeout:
        check(False, "the program connects to the DHD core")
        os.killpg(program.pid, signal.SIGKILL)
        return
    log(f"     DHD core connected {time.monotonic() - started:.1f} s after the start")

    win = wait_for(lambda: wine.window("KIVO-IO"), timeout=DEADLINE)
    if check(win is not None, "the main window is shown") and shots:
        # Clicking into the window stops the countdown, so it stays up for the picture.
        subprocess.run(["xdotool", "mousemove", "--window", win, "200", "120", "click", "1"],
                       env=wine.env, check=False)
        time.sleep(1.5)
        wine.shot(win, os.path.join(shots, "main-window.png"))

    live = hub_peer(program, hub_port, out_path, "DHD run")
    if live is None:
        return
    live.send("PING")
    check(live.read_line() == "PONG", "PING before HELLO is answered PONG")
    live.send("HELLO LIVE desk1")
    check(live.read_line() == "WELCOME 1", "HELLO LIVE is welcomed")
    check(live.read_line() == "PEER SERVER OFFLINE", "the LIVE peer hears the server is away")

    sent = time.monotonic()
    core.sendall(bytes([0x01, 0x02, 0x0A, 0x1B, 0x2C, 0x3D]))
    got = live.read_line()
    check(got == "DECK 2 PLAY", f"a DHD fader start reaches the LIVE peer (got {got!r})")
    log(f"     fader to wire: {1000 * (time.monotonic() - sent):.1f} ms")
    check_status_page(status_port, hub_port)

    # The window goes to the tray: its Minimize button, or the countdown before that.
    if win is not None:
        if win in wine.windows("KIVO-IO"):
            size = wine.geometry(win)
            subprocess.run(["xdotool", "mousemove", "--window", win, str(size[0] // 2),
                            str(size[1] - 20), "click", "1"], env=wine.env, check=False)
        check(wait_for(lambda: win not in wine.windows("KIVO-IO"), timeout=10),
              "the window goes to the tray")
    # A second copy in the same logon finds the named mutex, asks the first one through its
    # pipe to show its window, says so and ends; the first one comes back and goes on.
    before = set(wine.windows("KIVO-IO"))
    second_out = os.path.join(folder, "second.out")
    with open(second_out, "wb") as f:
        second = wine.start(["KIVO-IO.exe"], cwd=home, output=f)
    said = wait_for(lambda: b"already running" in open(second_out, "rb").read())
    check(said, "a second copy reports that KIVO-IO is already running")
    check(b"did not come forward" not in open(second_out, "rb").read(),
          "the first copy answers the second one's request")
    if win is not None:
        check(wait_for(lambda: win in wine.windows("KIVO-IO"), timeout=10),
              "the first copy's window comes back from the tray")
    # Enter on its information box closes it, and the copy ends with 0.
    for _ in range(40):
        if second.poll() is not None:
            break
        for box in set(wine.windows("KIVO-IO")) - before - {win}:
            subprocess.run(["xdotool", "windowfocus", box, "key", "--window", box, "Return"],
                           env=wine.env, check=False, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    try:
        check(second.wait(timeout=DEADLINE) == 0, "the second copy ends with 0")
    except subprocess.TimeoutExpired:
        check(False, "the second copy ends with 0")
        os.killpg(second.pid, signal.SIGKILL)
    # Player 2 again, past the engine's 400 ms repeat suppression.
    time.sleep(0.5)
    core.sendall(bytes([0x01, 0x02, 0x0A, 0x1B, 0x2C, 0x3D]))
    check(live.expect("DECK 2 PLAY"), "the first copy still routes fader starts")

    check(stop_program(wine, program, "close"), "the program ends when its window is closed")
    with open(os.path.join(home, "KIVO-IO.ini"), encoding="utf-8", errors="replace") as f:
        ini = f.read()
    check("Eigen=waarde" in ini and "NoSuchStyle" not in ini,
          "closing saved the settings beside the program (applied style, unknown keys kept)")
    logs = os.listdir(os.path.join(home, "LOG")) if os.path.isdir(os.path.join(home, "LOG")) else []
    check(len(logs) == 1, f"the log of the day lies in the program's folder ({logs})")
    live.close()
    core.close()
    dhd.close()


def run_arduino(wine, folder):
    home = os.path.join(folder, "KIVO-IO")
    master, slave = pty.openpty()
    tty.setraw(slave)
    link = wine.com_link(5, os.ttyname(slave))
    hub_port = free_port()
    console = "[Mengtafel]\r\nType=4\r\nArduinoPoort=0\r\n\r\n"
    with open(os.path.join(home, "KIVO-IO.ini"), "w", newline="") as f:
        f.write(studio_ini(hub_port, console))
    got_ping = threading.Event()
    done = threading.Event()

    def board():
        # The sketch: PONG to a PING, then one fader start once it was found.
        data = b""
        end = time.monotonic() + 2 * DEADLINE
        while time.monotonic() < end and not done.is_set():
            ready, _, _ = select.select([master], [], [], 0.2)
            if not ready:
                continue
            try:
                data += os.read(master, 256)
            except OSError:
                return
            if b"PING" in data and not got_ping.is_set():
                got_ping.set()
                os.write(master, b"PONG\r\n")
                data = b""

    thread = threading.Thread(target=board, daemon=True)
    thread.start()
    # This run leaves the status page at its default place, unless something else holds it.
    default_status = port_free(5380)
    out_path = os.path.join(folder, "arduino-run.out")
    out = open(out_path, "wb")
    program = wine.start(["KIVO-IO.exe"], cwd=home, output=out)
    live = hub_peer(program, hub_port, out_path, "Arduino run")
    if live is None:
        done.set()
        thread.join()
        os.remove(link)
        os.close(master)
        os.close(slave)
        return
    live.send("HELLO LIVE desk1")
    check(live.read_line() == "WELCOME 1", "HELLO LIVE is welcomed (Arduino run)")
    if default_status:
        metrics = wait_for(lambda: http_get(5380, "/metrics"), timeout=10, step=0.3)
        check(metrics is not None and metrics[0] == 200, "the status page answers on port 5380")
    else:
        log("     port 5380 is taken on this machine: the default status page is not checked")
    check(got_ping.wait(DEADLINE), "AutoFind sends PING on COM5")
    # The program takes the port once the PONG is in; a start after that is a fader start.
    time.sleep(1.0)
    os.write(master, b"START_1\r\n")
    check(live.expect("DECK 1 PLAY"), "START_1 from the board reaches the LIVE peer")
    check(stop_program(wine, program, "session"), "the program ends with the session")
    with open(os.path.join(home, "KIVO-IO.ini"), encoding="utf-8", errors="replace") as f:
        ini = f.read()
    check("Eigen=waarde" in ini and "NoSuchStyle" not in ini,
          "the end of the session saved the settings")
    log_dir = os.path.join(home, "LOG")
    lines = []
    for name in sorted(os.listdir(log_dir)):
        with open(os.path.join(log_dir, name), encoding="utf-8", errors="replace") as f:
            lines += [line.rstrip() for line in f if "status page" in line]
    if not default_status:
        lines = [line for line in lines if "port 5380" not in line]
    check(not lines, f"no start logged an error about the status page {lines}")
    live.close()
    done.set()
    thread.join()
    os.remove(link)
    os.close(master)
    os.close(slave)


def pe_resource(path, kind, ident):
    """The bytes of resource kind/ident (any language) of a 64-bit PE file, or None."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        return None
    resource_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
    table = optional + optional_size
    spans = [struct.unpack_from("<8xIIII", data, table + 40 * i) for i in range(sections)]

    def offset(rva):
        for size, address, raw_size, raw in spans:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} in no section")
    base = offset(resource_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<12xHH", data, base + directory)
        for i in range(named + ids):
            yield struct.unpack_from("<II", data, base + directory + 16 + 8 * i)

    def child(directory, wanted=None):
        for name, target in entries(directory):
            if wanted is None or name == wanted:
                return target
        return None
    level = child(0, kind)
    if level is None or not level & 0x80000000:
        return None
    level = child(level & 0x7FFFFFFF, ident)
    if level is None or not level & 0x80000000:
        return None
    leaf = child(level & 0x7FFFFFFF)
    if leaf is None or leaf & 0x80000000:
        return None
    rva, size = struct.unpack_from("<II", data, base + leaf)
    return data[offset(rva):offset(rva) + size]


def check_manifest(exe):
    """KIVO-IO.exe carries its application manifest (RT_MANIFEST 24, id 1) with what
    Windows 10 and 11 read from it."""
    manifest = pe_resource(exe, 24, 1)
    if not check(manifest is not None, "KIVO-IO.exe holds an application manifest"):
        return
    root = ElementTree.fromstring(manifest)
    found = {element.tag.split("}")[-1]: element for element in root.iter()}
    level = found.get("requestedExecutionLevel")
    check(level is not None and level.get("level") == "asInvoker",
          "the manifest asks for no elevation (asInvoker)")
    os_ids = {e.get("Id") for e in root.iter() if e.tag.endswith("}supportedOS")}
    check("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in os_ids,
          f"the manifest names Windows 10 and 11 as supported ({os_ids})")
    long_paths = found.get("longPathAware")
    check(long_paths is not None and long_paths.text.strip() == "true",
          "the manifest declares long paths")
    dpi = found.get("dpiAwareness")
    check(dpi is not None and dpi.text.strip() == "PerMonitorV2",
          "the manifest declares per-monitor DPI awareness, version 2")


def autostart_value(wine):
    """The "KIVO-IO" value of the current user's Run key, or None."""
    key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
    out = wine.run(["reg", "query", key, "/v", "KIVO-IO"]).stdout.decode("utf-8", "replace")
    for line in out.splitlines():
        if line.strip().startswith("KIVO-IO"):
            return line.split("REG_SZ", 1)[-1].strip()
    return None


def shoot_setup_pages(wine, setup, shots):
    """The setup's pages in French, one picture each, walked through with Enter (the
    Next button)."""
    french = {"LANG": "fr_FR.UTF-8", "LC_ALL": "fr_FR.UTF-8"}
    shown = wine.start([setup], extra_env=french)
    try:
        win = wait_for(lambda: wine.window("KIVO-IO"), timeout=DEADLINE)
        if not check(win is not None, "the setup program shows its window in French"):
            return
        # Who installs, what, where; then the files page goes on by itself to the
        # last page, whose Enter closes the setup and, its box ticked, starts the program
        # through Explorer as the logged-on user.
        for page in range(1, 5):
            time.sleep(1.5)
            wine.shot(win, os.path.join(shots, f"setup-fr-{page}.png"))
            subprocess.run(["xdotool", "windowfocus", win, "key", "--window", win, "Return"],
                           env=wine.env, check=False, stderr=subprocess.DEVNULL)
            if page == 3:
                time.sleep(5.0)
        # A fresh install has no settings: the program opens with its language question.
        started = wait_for(lambda: wine.window("Language / Taal"), timeout=DEADLINE)
        check(started is not None, "the finish page starts KIVO-IO (through Explorer)")
        wine.run(["taskkill", "/F", "/IM", "KIVO-IO.exe"])
        wait_for(lambda: wine.window("Language / Taal") is None, timeout=DEADLINE)
    finally:
        os.killpg(shown.pid, signal.SIGKILL)
        shown.wait()


def run_setup(wine, setup, folder, shots):
    user = wine.run(["cmd", "/c", "echo", "%LOCALAPPDATA%"]).stdout.decode().strip()
    if shots:
        shoot_setup_pages(wine, setup, shots)
        shown = wine.start([setup])
        win = wait_for(lambda: wine.window("Setup"), timeout=DEADLINE)
        if check(win is not None, "the setup program shows its window"):
            time.sleep(1.0)
            wine.shot(win, os.path.join(shots, "setup.png"))
        os.killpg(shown.pid, signal.SIGKILL)
        shown.wait()
    copy = os.path.join(folder, "KIVO-IO-setup.exe")
    shutil.copy(setup, copy)
    result = wine.run([z_path(copy), "/S", "/CurrentUser"], timeout=120)
    check(result.returncode == 0, f"the silent install ends with 0 ({result.returncode})")
    unix = wine.run(["winepath", "-u", user + "\\Programs\\KIVO-IO"]).stdout.decode().strip()
    check(os.path.isfile(os.path.join(unix, "KIVO-IO.exe")),
          f"KIVO-IO.exe is installed in {user}\\Programs\\KIVO-IO")
    check(os.path.isfile(os.path.join(unix, "platforms", "qwindows.dll")),
          "the platform plugin is installed beside it")
    menu = wine.run(["cmd", "/c", "echo", "%APPDATA%"]).stdout.decode().strip()
    menu_unix = wine.run(["winepath", "-u", menu + "\\Microsoft\\Windows\\Start Menu\\Programs"]
                         ).stdout.decode().strip()
    check(os.path.isfile(os.path.join(menu_unix, "KIVO-IO.lnk")), "the Start-menu entry exists")
    key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KIVO-IO"
    check(b"DisplayVersion" in wine.run(["reg", "query", key]).stdout,
          "the uninstall entry is registered")
    check(autostart_value(wine) is None, "without /AUTOSTART=1 nothing starts at logon")
    result = wine.run([z_path(copy), "/S", "/CurrentUser", "/AUTOSTART=x"], timeout=120)
    check(result.returncode == 2, f"/AUTOSTART=x is refused ({result.returncode})")
    result = wine.run([z_path(copy), "/S", "/CurrentUser", "/AUTOSTART=1"], timeout=120)
    value = autostart_value(wine)
    check(result.returncode == 0 and value is not None and value.endswith('KIVO-IO.exe"'),
          f"/AUTOSTART=1 starts KIVO-IO at logon ({value})")
    # The user's settings beside the installed program must survive the uninstall.
    with open(os.path.join(unix, "KIVO-IO.ini"), "w") as f:
        f.write("[Algemeen]\r\nTaal=nl\r\n")
    os.makedirs(os.path.join(unix, "LOG"), exist_ok=True)
    with open(os.path.join(unix, "LOG", "keep.log"), "w") as f:
        f.write("x")
    result = wine.run([z_path(os.path.join(unix, "uninstall.exe")), "/S",
                       "_?=" + user + "\\Programs\\KIVO-IO"], timeout=120)
    check(result.returncode == 0, "the silent uninstall ends with 0")
    check(not os.path.exists(os.path.join(unix, "KIVO-IO.exe")) and
          not os.path.exists(os.path.join(unix, "Qt6Core.dll")), "the program's files are gone")
    check(os.path.isfile(os.path.join(unix, "KIVO-IO.ini")) and
          os.path.isfile(os.path.join(unix, "LOG", "keep.log")),
          "the user's settings and logs are left")
    check(not os.path.isfile(os.path.join(menu_unix, "KIVO-IO.lnk")), "the Start-menu entry is gone")
    check(autostart_value(wine) is None, "the uninstall takes away the start at logon")
    shutil.rmtree(unix, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zip")
    parser.add_argument("setup")
    parser.add_argument("--shots")
    args = parser.parse_args()
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    wine = Wine(os.path.join(cache, "kivo-io", "wine-e2e"))
    work = tempfile.mkdtemp(prefix="kivo-wine-")
    try:
        # A user folder with a name outside ASCII, as on many European PCs.
        folder = os.path.join(work, "Users", "Françoise")
        os.makedirs(folder)
        with zipfile.ZipFile(args.zip) as z:
            z.extractall(folder)
        log(f"unpacked into {z_path(os.path.join(folder, 'KIVO-IO'))}")
        check_manifest(os.path.join(folder, "KIVO-IO", "KIVO-IO.exe"))
        if args.shots:
            os.makedirs(args.shots, exist_ok=True)
        run_dhd(wine, folder, args.shots)
        run_arduino(wine, folder)
        run_setup(wine, os.path.abspath(args.setup), folder, args.shots)
    finally:
        wine.close()
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        log(f"{len(FAILURES)} check(s) failed")
        return 1
    log("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
