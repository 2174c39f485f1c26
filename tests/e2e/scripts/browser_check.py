"""Loads the status page in headless Chromium and checks the rendered page
through the DevTools protocol (over a pipe, no port).

  browser_check.py URL SCREENSHOT LIVE_NAME LOG_TEXT [DECISIONS TRAIL_SCREENSHOT]

Prints "cards ok" once the KIVO-Live card shows LIVE_NAME on green, with the
event log filtered to the settings category, then waits for LOG_TEXT in the event
log (the caller makes that happen meanwhile). The line must have come in hidden;
the filter is then set to its category, to that category's group and back to
all, printing "log filter ok CATEGORY" when each shows what it should. Saves a
screenshot (and one of the log filtered to the line's category beside it, its name
ending in "-log-filter.png") and prints "log ok". With DECISIONS (comma-separated, newest first) it
then waits for the Triggers table to hold rows with those decisions, prints their
players, decisions and colours ("trail ok ..."), the rows of player 2 alone through
the filter ("filter ok ..."), and saves TRAIL_SCREENSHOT of the table. Exits 1 with
the reason when a check times out."""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


class Browser:
    def __init__(self, url):
        self.profile = tempfile.mkdtemp(prefix="kivo-chromium-")
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + self.profile,
                 "--remote-debugging-pipe", "--window-size=1280,860", "--hide-scrollbars"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        # Chromium talks on fds 3 and 4; moved out of the way first, since the
        # pipes may already sit there (and are close-on-exec).
        high_r, high_w = os.dup(to_child_r) + 100, os.dup(from_child_w) + 100
        os.dup2(to_child_r, high_r)
        os.dup2(from_child_w, high_w)

        def fds():
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)

        self.proc = subprocess.Popen(["chromium"] + flags + [url], preexec_fn=fds,
                                     close_fds=False, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        for fd in (to_child_r, from_child_w, high_r, high_w):
            os.close(fd)
        self.buffer = b""
        self.next_id = 0
        self.session = None

    def call(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_child, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.from_child, 65536)
                if not chunk:
                    raise RuntimeError("browser closed the pipe")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})

    def attach(self):
        deadline = time.time() + 20
        while time.time() < deadline:
            pages = [t for t in self.call("Target.getTargets", session=False)["targetInfos"]
                     if t["type"] == "page"]
            if pages:
                self.session = self.call("Target.attachToTarget",
                                         {"targetId": pages[0]["targetId"], "flatten": True},
                                         session=False)["sessionId"]
                return
            time.sleep(0.1)
        raise RuntimeError("no page")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return result.get("result", {}).get("value")

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def wait_for(browser, expression, seconds):
    deadline = time.time() + seconds
    value = None
    while time.time() < deadline:
        value = browser.evaluate(expression)
        if value:
            return value
        time.sleep(0.1)
    return value


def check_trail(browser, decisions, shot):
    rows = ("[...document.querySelectorAll('#trailRows tr[data-id]')]"
            ".map((r) => r.dataset.decision).join(',')")
    if wait_for(browser, f"{rows} === {json.dumps(','.join(decisions))}", 20) is not True:
        print("trail wrong: " + str(browser.evaluate(rows)), flush=True)
        return 1
    cells = ("[...document.querySelectorAll('#trailRows tr[data-id]')].map((r) => r.dataset.player"
             " + '/' + r.children[5].textContent + '/' +"
             " getComputedStyle(r.children[5]).color).join('|')")
    print("trail ok " + str(browser.evaluate(cells)), flush=True)
    browser.evaluate("(() => { const s = document.getElementById('trailPlayer'); s.value = '2';"
                     " s.dispatchEvent(new Event('change')); return true; })()")
    print("filter ok " + str(browser.evaluate(rows)), flush=True)
    browser.evaluate("(() => { const s = document.getElementById('trailPlayer'); s.value = '-1';"
                     " s.dispatchEvent(new Event('change'));"
                     " document.getElementById('triggers').scrollIntoView(); return true; })()")
    time.sleep(0.3)
    data = browser.call("Page.captureScreenshot", {"format": "png"})["data"]
    with open(shot, "wb") as out:
        out.write(base64.b64decode(data))
    return 0


LOG_ROWS = "[...document.querySelectorAll('#logRows tr')]"


def choose_log_category(browser, value):
    return browser.evaluate("(() => { const s = document.getElementById('logCategory');"
                            f" s.value = {json.dumps(value)};"
                            " s.dispatchEvent(new Event('change')); return s.value; })()")


def visible_categories(browser):
    return browser.evaluate(f"{LOG_ROWS}.filter((r) => !r.hidden).map((r) => r.dataset.category)")


def check_log_filter(browser, log_text):
    """The line with LOG_TEXT came in while the log showed settings only: hidden.
    Returns its category, or None with the reason printed."""
    row = (f"{LOG_ROWS}.find((r) => r.textContent.includes({json.dumps(log_text)}))")
    category = browser.evaluate(f"{row}.dataset.category")
    if browser.evaluate(f"{row}.hidden") is not True or not category:
        print(f"log filter wrong: the new line ({category}) is shown under settings", flush=True)
        return None
    if any(c != "settings" for c in visible_categories(browser)):
        print("log filter wrong: settings shows " + str(visible_categories(browser)), flush=True)
        return None
    group = category.split(".")[0]
    for want in [group, category]:
        if choose_log_category(browser, want) != want:
            continue  # a category without a group has no choice of its own for it
        shown = visible_categories(browser)
        if (browser.evaluate(f"{row}.hidden") is not False
                or any(c != want and not c.startswith(want + ".") for c in shown)):
            print(f"log filter wrong: {want} shows {shown}", flush=True)
            return None
    if choose_log_category(browser, "") != "" or browser.evaluate(
            f"{LOG_ROWS}.some((r) => r.hidden)") is not False:
        print("log filter wrong: all does not show every line", flush=True)
        return None
    print("log filter ok " + category, flush=True)
    return category


def main():
    url, shot, live_name, log_text = sys.argv[1:5]
    browser = Browser(url)
    try:
        browser.attach()
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": 1280, "height": 860, "deviceScaleFactor": 1, "mobile": False})
        live_card = ("(() => { const c = document.querySelectorAll('#cards .card')[1];"
                     " if (!c) return ''; return c.querySelector('.title').textContent + '|' +"
                     " c.querySelector('.text').textContent + '|' +"
                     " getComputedStyle(c.querySelector('.dot')).backgroundColor; })()")
        want = f"KIVO-LIVE|{live_name}|rgb(0, 176, 80)"
        if wait_for(browser, f"{live_card} === {json.dumps(want)}", 20) is not True:
            print("cards wrong: " + str(browser.evaluate(live_card)), flush=True)
            return 1
        if choose_log_category(browser, "settings") != "settings":
            print("log filter wrong: no settings choice", flush=True)
            return 1
        print("cards ok", flush=True)
        log = "document.getElementById('logRows').textContent"
        if wait_for(browser, f"{log}.includes({json.dumps(log_text)})", 20) is not True:
            print("log wrong: " + str(browser.evaluate(log))[-2000:], flush=True)
            return 1
        category = check_log_filter(browser, log_text)
        if category is None:
            return 1
        time.sleep(0.3)  # let the page paint the line before the picture
        data = browser.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(shot, "wb") as out:
            out.write(base64.b64decode(data))
        choose_log_category(browser, category)
        browser.evaluate("document.getElementById('logCategory').scrollIntoView()")
        time.sleep(0.3)
        data = browser.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(shot[:-4] + "-log-filter.png" if shot.endswith(".png") else shot + "-log-filter",
                  "wb") as out:
            out.write(base64.b64decode(data))
        choose_log_category(browser, "")
        print("log ok", flush=True)
        if len(sys.argv) > 6:
            return check_trail(browser, sys.argv[5].split(","), sys.argv[6])
        return 0
    except Exception as error:
        print(f"browser error: {error}", flush=True)
        return 1
    finally:
        browser.close()


if __name__ == "__main__":
    sys.exit(main())
