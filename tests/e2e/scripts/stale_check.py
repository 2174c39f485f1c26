"""The status page with a lost link, and the page whose stream goes quiet.

  stale_check.py URL LOST_SHOT QUIET_SHOT

Loads the running program's page in headless Chromium and waits until its list of
links shows KIVO-Live lost (the caller makes that happen), saves LOST_SHOT and
prints "lost ok". Then serves the same page from a server of its own whose event
stream sends the program's status once, says it keeps alive every 500 ms, and goes
quiet with the connection open, as a stopped program does. The page must say that
KIVO-IO is not answering; QUIET_SHOT is saved and "quiet ok" printed with the text.
Exits 1 with the reason when a check times out."""
import base64
import http.server
import json
import os
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_check import Browser, wait_for  # noqa: E402


def shoot(browser, path):
    time.sleep(0.3)  # let the page paint before the picture
    data = browser.call("Page.captureScreenshot", {"format": "png"})["data"]
    with open(path, "wb") as out:
        out.write(base64.b64decode(data))


def quiet_server(page, status):
    stop = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path == "/":
                body = page.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            if self.path != "/api/events":
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.end_headers()
            self.wfile.write(("retry: 3000\n\nevent: status\ndata: " + status +
                              "\n\nevent: alive\ndata: {\"keepalive_ms\":500}\n\n").encode())
            self.wfile.flush()
            stop.wait(60)  # then nothing at all, the connection kept open

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, stop


def main():
    url, lost_shot, quiet_shot = sys.argv[1:4]
    browser = Browser(url)
    server = None
    stop = None
    try:
        browser.attach()
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False})
        row = ("(() => { const r = document.querySelector('#linkRows tr[data-link=\"live\"]');"
               " return r ? Array.from(r.children).map(c => c.textContent + '/' + c.className)"
               ".join('|') : ''; })()")
        if wait_for(browser, f"{row}.includes('lost/lost')", 20) is not True:
            print("links wrong: " + str(browser.evaluate(row)), flush=True)
            return 1
        print("lost ok " + str(browser.evaluate(row)), flush=True)
        shoot(browser, lost_shot)

        page = urllib.request.urlopen(url, timeout=10).read().decode()
        status = urllib.request.urlopen(url + "api/status", timeout=10).read().decode()
        server, stop = quiet_server(page, json.dumps(json.loads(status)))
        browser.call("Page.navigate", {"url": f"http://127.0.0.1:{server.server_address[1]}/"})
        notice = ("(() => { const n = document.getElementById('stale');"
                  " return document.body.classList.contains('stale') &&"
                  " getComputedStyle(n).display !== 'none' ? n.textContent : ''; })()")
        text = wait_for(browser, notice, 20)
        if not text or not text.startswith("KIVO-IO is not answering since "):
            print("no notice: " + str(text), flush=True)
            return 1
        print("quiet ok " + text, flush=True)
        shoot(browser, quiet_shot)
        return 0
    except Exception as error:
        print(f"browser error: {error}", flush=True)
        return 1
    finally:
        if stop is not None:
            stop.set()
        if server is not None:
            server.shutdown()
        browser.close()


if __name__ == "__main__":
    sys.exit(main())
