"""The page of a program that is stopped, and of the same program going on again.

  frozen_check.py URL SHOT LAST_LOSS_SHOT

Loads the running program's page in headless Chromium, waits until it shows the
hub listening and KIVO-Live connected again after a loss, whose row names the loss
apart as "last lost HH:MM:SS: ..." (LAST_LOSS_SHOT is saved, "last loss ok"), checks that the DISPLAY peer's name shows its
right-to-left override as the escape \\u202e ("escapes ok"), and prints "ready" (the caller then stops the
program with SIGSTOP). Once the stream has been quiet for two keep-alives, every card
must say "unknown" and every link's state "as of HH:MM:SS" in grey: SHOT is saved and
"stale ok" printed with what the page shows (the caller then lets the program go on).
The next event must bring the cards and the states back: "back ok". Exits 1 with the
reason when a check times out."""
import base64
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_check import Browser, wait_for  # noqa: E402

SHOWN = ("(() => JSON.stringify({"
         " cards: Array.from(document.querySelectorAll('#cards .card .text')).map(e => e.textContent),"
         " links: Array.from(document.querySelectorAll('#linkRows tr')).map(r =>"
         "   [r.dataset.link, r.children[1].textContent, r.children[1].className,"
         "    getComputedStyle(r.children[1]).color]),"
         " stale: document.body.classList.contains('stale') }))()")


def shown(browser):
    return json.loads(browser.evaluate(SHOWN))


def main():
    url, shot, last_loss_shot = sys.argv[1:4]
    browser = Browser(url)
    try:
        browser.attach()
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False})
        ready = ("(() => { const r = document.querySelector('#linkRows tr[data-link=\"live\"]');"
                 " return !!r && r.children[1].className === 'connected'; })()")
        if wait_for(browser, ready, 20) is not True:
            print("not ready: " + json.dumps(shown(browser)), flush=True)
            return 1
        # Up again: no reason of the present, the loss set apart as the past.
        past = ("(() => { const r = document.querySelector('#linkRows tr[data-link=\"live\"]');"
                " const c = r.children[3]; const p = c.querySelector('.past');"
                " return !!p && /^last lost \\d\\d:\\d\\d:\\d\\d: KIVO-Live disconnected/"
                ".test(p.textContent) && c.textContent === p.textContent; })()")
        if wait_for(browser, past, 10) is not True:
            print("last loss wrong: " + json.dumps(shown(browser)), flush=True)
            return 1
        time.sleep(0.3)
        data = browser.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(last_loss_shot, "wb") as out:
            out.write(base64.b64decode(data))
        print("last loss ok " + browser.evaluate(
            "document.querySelector('#linkRows tr[data-link=\"live\"]').children[3].textContent"),
            flush=True)
        # A peer's name with a right-to-left override is shown with the mark as an escape.
        escaped = ("(() => { const t = document.getElementById('peers').textContent;"
                   " return t.includes('w' + String.fromCharCode(92) + 'u202eall') &&"
                   " !t.includes(String.fromCharCode(0x202e)); })()")
        if wait_for(browser, escaped, 10) is not True:
            text = browser.evaluate("document.getElementById('peers').textContent")
            print("escapes wrong: " + ascii(text), flush=True)
            return 1
        print("escapes ok", flush=True)
        print("ready", flush=True)
        if wait_for(browser, "document.body.classList.contains('stale')", 30) is not True:
            print("never stale: " + json.dumps(shown(browser)), flush=True)
            return 1
        time.sleep(0.3)
        page = shown(browser)
        data = browser.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(shot, "wb") as out:
            out.write(base64.b64decode(data))
        print("stale ok " + json.dumps(page), flush=True)
        back = ("(() => !document.body.classList.contains('stale') &&"
                " document.querySelector('#linkRows tr[data-link=\"live\"]').children[1]"
                ".className === 'connected' &&"
                " document.querySelectorAll('#cards .card .text')[1].textContent !== 'unknown')()")
        if wait_for(browser, back, 30) is not True:
            print("not back: " + json.dumps(shown(browser)), flush=True)
            return 1
        print("back ok " + json.dumps(shown(browser)), flush=True)
        return 0
    except Exception as error:
        print(f"browser error: {error}", flush=True)
        return 1
    finally:
        browser.close()


if __name__ == "__main__":
    sys.exit(main())
