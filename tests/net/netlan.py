"""A studio LAN in network namespaces, for the tests and the benchmark of tests/net.

Four hosts on one bridge: studio (the real KIVO-IO), console (kivo-console-sim as a DHD
core or a LiveWire host), playout (KIVO-Live as kivo-peer) and monitor (reads the page's
JSON and metrics). The bridge lives in a namespace of its own, so nothing is linked to the
machine's own network: the hosts have addresses from 198.18.0.0/24 and no route beyond it.
Every LAN is torn down when its `with` block ends, whatever happened inside; a LAN left
behind by a driver that was killed is removed by the next one that starts.

Faults are made the way they happen: nft rules on a host's own interface (a pulled cable,
one direction only, random loss), the interface going down, the host's processes killed
(its kernel stays and answers a reconnect with RST), and a delay with jitter through VDE's
wirefilter (this kernel has no netem).
"""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

HOSTS = {"studio": "198.18.0.1", "console": "198.18.0.2", "playout": "198.18.0.3",
         "monitor": "198.18.0.4"}
HUB_PORT = 5300
STATUS_PORT = 5380
DHD_PORT = 3008
LWRP_PORT = 93

_CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL("libc.so.6", use_errno=True)
_PREFIX = "kivonet"
_counter = 0
_counter_lock = threading.Lock()


def missing_tools():
    """What this machine lacks for the LAN itself, as text; empty when all is there."""
    if os.geteuid() != 0:
        return "needs root (network namespaces, bridges and nft rules)"
    for tool in ("ip", "nft"):
        if shutil.which(tool) is None:
            return f"needs '{tool}' (scripts/install-deps --test installs it)"
    return ""


_netem = None


def netem_works():
    """Whether this kernel has netem (tried once, on a namespace of its own)."""
    global _netem
    if _netem is None:
        probe = f"{_PREFIX}{os.getpid()}-probe"
        _netem = False
        if shutil.which("tc") and run("ip", "netns", "add", probe, check=False).returncode == 0:
            _netem = run("tc", "-n", probe, "qdisc", "add", "dev", "lo", "root", "netem",
                         "delay", "1ms", check=False).returncode == 0
            run("ip", "netns", "delete", probe, check=False)
    return _netem


def delay_unavailable():
    """Why a delay cannot be made here, or empty: netem where the kernel has it, else
    VDE's wirefilter."""
    if netem_works():
        return ""
    for tool in ("vde_switch", "wirefilter"):
        if shutil.which(tool) is None:
            return (f"no delay: this kernel has no netem and '{tool}' is missing (Debian's "
                    "vde-switch and vde-wirefilter)")
    if not os.path.exists("/dev/net/tun"):
        return "no delay: this kernel has no netem and /dev/net/tun is missing"
    return ""


def run(*args, check=True, input_text=None, daemon=False):
    """Runs a command to its end; a daemon's command gets no pipes, which it would keep."""
    if daemon:
        res = subprocess.run(list(args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        res.stdout = res.stderr = ""
    else:
        res = subprocess.run(list(args), input=input_text, capture_output=True, text=True)
    if check and res.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {res.stderr.strip() or res.returncode}")
    return res


def ip_batch(ns, commands):
    """Runs `ip` commands in one namespace with one call."""
    run("ip", "-n", ns, "-batch", "-", input_text="\n".join(commands) + "\n")


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _kill_namespace(name):
    res = run("ip", "netns", "pids", name, check=False)
    for pid in res.stdout.split():
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass
    run("ip", "netns", "delete", name, check=False)


def sweep_stale():
    """Removes the namespaces of drivers that are gone (killed by a time-out, say)."""
    res = run("ip", "netns", "list", check=False)
    for line in res.stdout.splitlines():
        name = line.split()[0] if line.split() else ""
        m = re.match(rf"{_PREFIX}(\d+)-", name)
        if m and not _pid_alive(int(m.group(1))):
            _kill_namespace(name)
    top = tempfile.gettempdir()
    for name in os.listdir(top):
        m = re.match(r"kivo-net-(\d+)-", name)
        if m and not _pid_alive(int(m.group(1))):
            shutil.rmtree(os.path.join(top, name), ignore_errors=True)


class netns:
    """Runs the block's socket calls in a namespace (this thread only)."""

    def __init__(self, name):
        self.name = name

    def __enter__(self):
        self.home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        fd = os.open(f"/run/netns/{self.name}", os.O_RDONLY)
        try:
            if _libc.setns(fd, _CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), f"setns {self.name}")
        finally:
            os.close(fd)
        return self

    def __exit__(self, *exc):
        try:
            if _libc.setns(self.home, _CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
        finally:
            os.close(self.home)
        return False


def connect_in(ns, address, port, timeout=5.0):
    with netns(ns):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    try:
        s.connect((address, port))
    except OSError:
        s.close()
        raise
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def wait_for(condition, timeout, interval=0.05):
    """The condition's first true value within timeout seconds, else None."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


class Lines:
    """What a child process prints, line by line, each with the moment it was read."""

    def __init__(self, stream, name):
        self.name = name
        self.lines = []  # (monotonic time, text)
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            text = raw.decode("utf-8", "replace").rstrip("\r\n")
            with self.cond:
                self.lines.append((time.monotonic(), text))
                self.cond.notify_all()

    def snapshot(self):
        with self.cond:
            return list(self.lines)

    def wait(self, predicate, timeout, after=0.0):
        """The first (time, text) read at or after the moment `after` whose text matches,
        or None."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for entry in self.lines:
                    if entry[0] >= after and predicate(entry[1]):
                        return entry
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(min(left, 0.2))


class Process:
    """A program started in a host's namespace, stdin kept open, stdout read by a thread."""

    def __init__(self, ns, argv, env=None, name=""):
        self.name = name or os.path.basename(argv[0])
        self.proc = subprocess.Popen(["ip", "netns", "exec", ns] + list(argv), env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.out = Lines(self.proc.stdout, self.name)

    def send(self, text):
        """Writes a command line to the program; the moment it was handed over."""
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()
        return time.monotonic()

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass


class Lan:
    """The four hosts on one bridge. Use as `with Lan(tools) as lan:`."""

    def __init__(self, tools, name="lan"):
        global _counter
        with _counter_lock:
            _counter += 1
            number = _counter
        self.tools = tools  # {"exe": KIVO-IO, "sim": kivo-console-sim, "peer": kivo-peer}
        self.name = name
        self.tag = f"{_PREFIX}{os.getpid()}-{number}"
        self.bridge = f"{self.tag}-br"
        self.processes = []
        self.folder = tempfile.mkdtemp(prefix=f"kivo-net-{os.getpid()}-{name}-")
        self.delayed = {}
        self.studio = None

    def ns(self, host):
        return f"{self.tag}-{host}"

    # --- building and removing -------------------------------------------------------------
    def __enter__(self):
        try:
            self._build()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _build(self):
        names = [self.bridge] + [self.ns(h) for h in HOSTS]
        for n in names:
            run("ip", "netns", "add", n)
        # No IPv6 at all: the hosts send nothing but to each other's 198.18 addresses.
        for n in names:
            run("ip", "netns", "exec", n, "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1",
                "net.ipv6.conf.default.disable_ipv6=1")
        batch = ["link add br0 type bridge", "link set br0 up"]
        for host in HOSTS:
            batch += [f"link add p-{host} type veth peer name eth0 netns {self.ns(host)}",
                      f"link set p-{host} master br0", f"link set p-{host} up"]
        ip_batch(self.bridge, batch)
        for host, address in HOSTS.items():
            ip_batch(self.ns(host), [f"addr add {address}/24 dev eth0", "link set eth0 up",
                                     "link set lo up"])
        # Every host knows every other's hardware address: no ARP round on the first packet
        # or after a fault, so what is measured is TCP and the program.
        macs = {h: self._mac(h) for h in HOSTS}
        for host in HOSTS:
            ip_batch(self.ns(host), [f"neigh replace {a} lladdr {macs[o]} dev eth0 nud permanent"
                                     for o, a in HOSTS.items() if o != host])

    def _mac(self, host):
        res = run("ip", "-n", self.ns(host), "-j", "link", "show", "eth0")
        return json.loads(res.stdout)[0]["address"]

    def close(self):
        for p in self.processes:
            try:
                p.stop()
            except Exception:
                pass
        self.processes = []
        for n in [self.ns(h) for h in HOSTS] + [self.bridge]:
            _kill_namespace(n)
        shutil.rmtree(self.folder, ignore_errors=True)

    # --- programs ------------------------------------------------------------------------
    def start(self, host, argv, env=None, name=""):
        p = Process(self.ns(host), argv, env=env, name=name)
        self.processes.append(p)
        return p

    def start_studio(self, console="dhd", ini_extra=""):
        """KIVO-IO on the studio host, as tests/e2e start it, watching the console host."""
        self.studio = Studio(self, console, ini_extra)
        return self.studio

    def start_console(self, kind="dhd", extra=()):
        port = DHD_PORT if kind == "dhd" else LWRP_PORT
        p = self.start("console", [self.tools["sim"], kind, "--bind", HOSTS["console"], "--port",
                                   str(port)] + list(extra), name=f"console-{kind}")
        if not p.out.wait(lambda t: t.startswith("listening"), 10):
            raise RuntimeError(f"{kind} sim did not listen: {p.out.snapshot()}")
        return p

    def start_peer(self, role="LIVE", name="desk1", ping=2):
        """kivo-peer on the playout host; it prints every line it gets with a time stamp."""
        argv = [self.tools["peer"], "-H", HOSTS["studio"], "-p", str(HUB_PORT), "-r", role,
                "-n", name]
        if ping:
            argv += ["-k", str(ping)]
        return self.start("playout", argv, name=f"peer-{role}")

    def kill_host(self, host):
        """The host's programs die at once; its kernel stays and answers with RST."""
        res = run("ip", "netns", "pids", self.ns(host), check=False)
        for pid in res.stdout.split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        for p in self.processes:
            if p.proc.pid in [int(x) for x in res.stdout.split()]:
                p.proc.wait()

    # --- faults -------------------------------------------------------------------------
    def _nft(self, host, rules_in, rules_out):
        """Replaces the host's fault rules (both lists empty: no fault)."""
        table = "table inet kivofault"
        text = f"{table}\ndelete {table}\n"
        if rules_in or rules_out:
            text += (f"{table} {{\n chain in {{\n  type filter hook input priority 0;\n"
                     + "".join(f"  {r}\n" for r in rules_in)
                     + " }\n chain out {\n  type filter hook output priority 0;\n"
                     + "".join(f"  {r}\n" for r in rules_out) + " }\n}\n")
        run("ip", "netns", "exec", self.ns(host), "nft", "-f", "-", input_text=text)

    def pull_cable(self, host, direction="both"):
        """Nothing passes the host's cable: 'both', 'in' (to the host) or 'out' (from it)."""
        rin = ['iifname "eth0" drop'] if direction in ("both", "in") else []
        rout = ['oifname "eth0" drop'] if direction in ("both", "out") else []
        self._nft(host, rin, rout)
        return time.monotonic()

    def lose(self, host, percent):
        """Each packet through the host's cable, either way, is dropped with this chance."""
        rule = f"numgen random mod 100 < {int(percent)} drop"
        self._nft(host, [f'iifname "eth0" {rule}'], [f'oifname "eth0" {rule}'])

    def heal(self, host):
        self._nft(host, [], [])
        return time.monotonic()

    def link(self, host, up):
        run("ip", "-n", self.ns(host), "link", "set", "eth0", "up" if up else "down")
        return time.monotonic()

    def delay(self, host, ms, jitter_ms):
        """Delays both directions of the host's cable by ms +- jitter_ms (uniform).

        With netem, on both ends of the cable. Without it, the host's port leaves the bridge
        for a bridge of its own with a tap; VDE's switch on that tap hands every frame to
        wirefilter, which gives it back after the delay on a second tap that sits on the
        LAN's bridge."""
        why = delay_unavailable()
        if why:
            raise RuntimeError(why)
        self.delayed[host] = (ms, jitter_ms)
        if netem_works():
            for ns, dev in ((self.ns(host), "eth0"), (self.bridge, f"p-{host}")):
                run("tc", "-n", ns, "qdisc", "add", "dev", dev, "root", "netem", "delay",
                    f"{ms}ms", f"{jitter_ms}ms")
            return
        br = self.bridge
        a, b, own = f"ta-{host}", f"tb-{host}", f"bd-{host}"
        sock = os.path.join(self.folder, f"vde-{host}")
        ip_batch(br, [f"tuntap add dev {a} mode tap", f"tuntap add dev {b} mode tap",
                      f"link add {own} type bridge", f"link set p-{host} nomaster",
                      f"link set p-{host} master {own}", f"link set {a} master {own}",
                      f"link set {b} master br0"] + [f"link set {x} up" for x in (a, b, own)])
        log = os.path.join(self.folder, f"vde-{host}.log")
        run("ip", "netns", "exec", br, "sh", "-c",
            f"vde_switch --daemon --hub --tap {a} --sock {sock} </dev/null >{log} 2>&1", daemon=True)
        if not wait_for(lambda: os.path.exists(os.path.join(sock, "ctl")), 5):
            raise RuntimeError(f"vde_switch did not start: {open(log).read()}")
        run("ip", "netns", "exec", br, "setsid", "-f", "sh", "-c",
            # wirefilter ends with its standard input: it gets one that never ends.
            f"sleep infinity 2>/dev/null | wirefilter -v {sock}:tap://{b} -d {ms}+{jitter_ms}U "
            f">>{log} 2>&1", daemon=True)

    def round_trip(self, src, count=10):
        """Median time of a TCP connect from host src to the studio's hub, in seconds (one
        SYN and its SYN-ACK: a round trip over both cables)."""
        times = []
        for _ in range(count):
            t0 = time.monotonic()
            s = connect_in(self.ns(src), HOSTS["studio"], HUB_PORT, timeout=5)
            times.append(time.monotonic() - t0)
            s.close()
        times.sort()
        return times[len(times) // 2]

    # --- the monitor's view -----------------------------------------------------------------
    def http_get(self, path, timeout=3.0):
        """GET from the monitor host to the studio's page: (status, body), or (0, error)."""
        try:
            s = connect_in(self.ns("monitor"), HOSTS["studio"], STATUS_PORT, timeout)
            with s:
                s.sendall(f"GET {path} HTTP/1.1\r\nHost: {HOSTS['studio']}\r\n"
                          "Connection: close\r\n\r\n".encode())
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
        except OSError as e:
            return 0, str(e)
        head, _, body = data.partition(b"\r\n\r\n")
        parts = head.split(b" ", 2)
        status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        if b"transfer-encoding: chunked" in head.lower():
            body = _unchunk(body)
        return status, body.decode("utf-8", "replace")

    def status(self):
        code, body = self.http_get("/api/status")
        if code != 200:
            return None
        try:
            return json.loads(body)
        except ValueError:
            return None

    def metrics(self):
        code, body = self.http_get("/metrics")
        return parse_metrics(body) if code == 200 else None


class Events:
    """The page's event stream, read on the monitor host: every event with the moment it
    arrived, as (time, event name, data), in `.out` (a Lines of "name data" texts)."""

    def __init__(self, lan):
        self.sock = connect_in(lan.ns("monitor"), HOSTS["studio"], STATUS_PORT, 5)
        self.sock.settimeout(None)
        self.sock.sendall(f"GET /api/events HTTP/1.1\r\nHost: {HOSTS['studio']}\r\n"
                          "Accept: text/event-stream\r\n\r\n".encode())
        read, write = os.pipe()
        self._write = os.fdopen(write, "wb", buffering=0)
        self.out = Lines(os.fdopen(read, "rb"), "events")
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        raw, body, head, chunked = b"", b"", None, False
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                raw += chunk
                if head is None:
                    if b"\r\n\r\n" not in raw:
                        continue
                    head, _, raw = raw.partition(b"\r\n\r\n")
                    chunked = b"transfer-encoding: chunked" in head.lower()
                if chunked:
                    while True:
                        size_line, sep, rest = raw.partition(b"\r\n")
                        if not sep:
                            break
                        size = int(size_line.split(b";")[0] or b"0", 16)
                        if len(rest) < size + 2:
                            break
                        body += rest[:size]
                        raw = rest[size + 2:]
                else:
                    body, raw = body + raw, b""
                while b"\n\n" in body:
                    event, _, body = body.partition(b"\n\n")
                    name, data = "message", []
                    for line in event.decode("utf-8", "replace").split("\n"):
                        if line.startswith("event:"):
                            name = line[6:].strip()
                        elif line.startswith("data:"):
                            data.append(line[5:].lstrip())
                    flat = " ".join(data).replace("\n", " ")
                    self._write.write(f"{name} {flat}\n".encode())
        except OSError:
            pass
        finally:
            self._write.close()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def _unchunk(body):
    out = b""
    while body:
        size_line, _, rest = body.partition(b"\r\n")
        try:
            size = int(size_line.split(b";")[0], 16)
        except ValueError:
            break
        if size == 0:
            break
        out += rest[:size]
        body = rest[size + 2:]
    return out


def parse_metrics(text):
    """{'name{labels}': value} of a Prometheus text page."""
    values = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        key, _, value = line.rpartition(" ")
        try:
            values[key] = float(value)
        except ValueError:
            pass
    return values


def link_state(status, link):
    """(state, reason) of a link in /api/status, or (None, None)."""
    if not status:
        return None, None
    entry = (status.get("links") or {}).get(link) or {}
    return entry.get("state"), entry.get("reason")


class Studio:
    """KIVO-IO on the studio host, with its folder, settings and output."""

    PLAYER_CODES = [("1001A001", "1001A000"), ("1002A001", "1002A000"), ("1003A001", "1003A000")]
    NEXT_LIVE = "2002A001"

    def __init__(self, lan, console, ini_extra):
        self.lan = lan
        self.home = os.path.join(lan.folder, "home")
        self.runtime = os.path.join(lan.folder, "run")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        with open(os.path.join(self.home, "KIVO-IO.ini"), "w", newline="") as f:
            f.write(self.ini(console) + ini_extra)
        env = {k: v for k, v in os.environ.items()
               if k not in ("KIVO_IO_HOME", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM", "DISPLAY",
                            "WAYLAND_DISPLAY", "KIVO_IO_TRACE")}
        env.update(KIVO_IO_HOME=self.home, XDG_RUNTIME_DIR=self.runtime,
                   QT_QPA_PLATFORM="offscreen", KIVO_IO_TRACE="1")
        self.proc = lan.start("studio", [lan.tools["exe"]], env=env, name="KIVO-IO")

    def ini(self, console):
        c = HOSTS["console"]
        kind = {"dhd": 1, "lwrp": 3}[console]
        lines = ["[Algemeen]", "Taal=en", "Loggen=1", "", "[Netwerk]", f"Poort={HUB_PORT}", "",
                 "[Bewaking]", f"Poort={STATUS_PORT}", "Adres=", "",
                 "[Mengtafel]", f"Type={kind}", f"DhdAdres={c}", f"DhdPoort={DHD_PORT}",
                 f"AxiaAdres={c}", f"AxiaPoort={LWRP_PORT}", ""]
        for n, (start, stop) in enumerate(self.PLAYER_CODES, 1):
            # LiveWire: pin n of GPI 1 going low opens player n's fader.
            lines += [f"[Speler{n}]", f"DhdStart={start}", f"DhdStop={stop}", "AxiaSoort=GPI",
                      "AxiaKanaal=1", f"AxiaStartPin={n}", "AxiaStopPin=0", ""]
        lines += ["[StraksLive]", f"DhdCode={self.NEXT_LIVE}", ""]
        return "\r\n".join(lines) + "\r\n"

    def log_text(self):
        folder = os.path.join(self.home, "LOG")
        text = ""
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                if name.endswith(".log"):
                    with open(os.path.join(folder, name), encoding="utf-8",
                              errors="replace") as f:
                        text += f.read()
        return text

    def output(self):
        return "\n".join(t for _, t in self.proc.out.snapshot())

    def wait_ready(self, timeout=30):
        """The page answers from the monitor host."""
        return wait_for(lambda: self.lan.status() is not None, timeout, 0.1)
