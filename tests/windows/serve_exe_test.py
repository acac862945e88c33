#!/usr/bin/env python3
"""korvex.exe serve --store under wine, answered to a real headless Chromium
(through chromedriver) and scraped by a real Prometheus on Linux, as the
Linux serve tests do (tests/web): cards with the simulator's values, a value
that changes arriving without reload, a day chosen from the store, gauges in
Prometheus. Saves the page as the README's picture of the Windows build.

usage: serve_exe_test.py WINE KORVEX_EXE LINUX_KORVEX SCREENSHOT_PNG
Run through tests/windows/run_wine_tests.sh (KORVEX_SIM_NORMAL, KORVEX_LOGGER_SIM, WINEPREFIX)."""
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
from datetime import datetime, timedelta, timezone

wine, korvex, linux_korvex, screenshot = sys.argv[1:5]
normal = os.environ["KORVEX_SIM_NORMAL"]
logger_sim = os.environ["KORVEX_LOGGER_SIM"]
work = tempfile.mkdtemp(prefix="korvex-serve-exe.")
processes = []
sessions = []
results = {"passed": 0, "failed": 0}


def windows(path):
    return "Z:" + path.replace("/", "\\")


def start(command, name, **kwargs):
    log = open(os.path.join(work, name + ".log"), "w")
    process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, **kwargs)
    processes.append(process)
    return process


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            value = condition()
            if value:
                return value
        except (OSError, ValueError, KeyError):
            pass
        time.sleep(0.25)
    return None


def http(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as answer:
        return answer.read()


def verdict(what, ok, detail=""):
    results["passed" if ok else "failed"] += 1
    if not ok:
        print(f"FAILED: {what}\n{detail}\n")


# A day of readings of the normal logger before now, with one pressure spike,
# imported by the Linux korvex: the store korvex.exe serves from.
def fill_store(store):
    now = datetime.now(timezone.utc).replace(microsecond=0)
    lines = ["timestamp,port,channel,value,unit,raw,result,error"]
    for minutes_ago in range(36 * 60, 1, -1):
        stamp = (now - timedelta(minutes=minutes_ago)).strftime("%Y-%m-%dT%H:%M:%S.000+00:00")
        pressure = 1030.0 if minutes_ago == 300 else 1002.6
        lines += [f"{stamp},{normal},p,{pressure:.1f},mbar,{round(pressure * 10)},0,",
                  f"{stamp},{normal},RH,45.23,%,4523,0,", f"{stamp},{normal},T,21.49,°C,921,0,"]
    recording = os.path.join(work, "day.csv")
    with open(recording, "w") as out:
        out.write("\n".join(lines) + "\n")
    subprocess.run([linux_korvex, "import", store, recording], check=True, capture_output=True)


CARD_SCRIPT = """
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.port').textContent === PORT);
    if (!card) return null;
    const values = {};
    for (const dd of card.querySelectorAll('dd')) values[dd.dataset.channel] = dd.textContent;
    return {state: card.dataset.state, values};
"""
PRESSURE_CHART = """
    const section = document.querySelector('.chart[data-unit="mbar"]');
    if (!section) return null;
    const chart = Chart.getChart(section.querySelector('canvas'));
    return {span: chart.options.scales.x.max - chart.options.scales.x.min,
            bands: chart.data.datasets.map((d) => d.band ?? 'line'),
            largest: Math.max(...chart.data.datasets.flatMap((d) => d.data.map((p) => p.y ?? -Infinity)))};
"""


class Browser:
    def __init__(self):
        self.port = free_port()
        start(["chromedriver", f"--port={self.port}"], "chromedriver")
        if not wait_for(lambda: http("GET", self.url("/status")), 20):
            raise RuntimeError("chromedriver did not start")
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", f"--user-data-dir={work}/chromium", "--lang=en-GB",
                "--window-size=1280,1000"]
        options = {"binary": "/usr/bin/chromium", "args": args}
        capabilities = {"capabilities": {"alwaysMatch": {"browserName": "chrome", "goog:chromeOptions": options}}}
        self.session = json.loads(http("POST", self.url("/session"), capabilities))["value"]["sessionId"]
        sessions.append(self)

    def close(self):
        """Ends the session, and with it Chromium, before chromedriver is stopped."""
        http("DELETE", self.url(f"/session/{self.session}"))

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def command(self, path, body):
        return json.loads(http("POST", self.url(f"/session/{self.session}{path}"), body))["value"]

    def open(self, url):
        self.command("/url", {"url": url})

    def script(self, body):
        return self.command("/execute/sync", {"script": body, "args": []})

    def screenshot(self, png):
        image = json.loads(http("GET", self.url(f"/session/{self.session}/screenshot")))["value"]
        with open(png, "wb") as out:
            out.write(base64.b64decode(image))


def prometheus_values(port, expression):
    query = urllib.parse.urlencode({"query": expression})
    answer = json.loads(http("GET", f"http://127.0.0.1:{port}/api/v1/query?{query}"))
    return [found["value"][1] for found in answer["data"]["result"]]


def main():
    # A second logger whose readings drift, for a value that changes.
    drifting = "COM20"
    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", drifting.lower())
    start([logger_sim, "--link", link, "--vary", "2"], "drifting-sim")
    wait_for(lambda: os.path.islink(link), 10)
    store = os.path.join(work, "Zoë", "readings.db")
    os.makedirs(os.path.dirname(store))
    fill_store(store)

    serve_log = os.path.join(work, "serve.log")
    start([wine, korvex, "serve", normal, drifting, "--listen", "127.0.0.1:0", "--interval", "1",
           "--store", windows(store)], "serve")
    serving = wait_for(lambda: re.search(r"serving on (http://127\.0\.0\.1:([0-9]+)/)", open(serve_log).read()), 60)
    if not serving:
        print("korvex.exe serve did not start:\n" + open(serve_log).read())
        return 1
    url, port = serving.group(1), int(serving.group(2))

    browser = Browser()
    browser.open(url)
    card = lambda port_name: browser.script(f"const PORT = {json.dumps(port_name)};" + CARD_SCRIPT)
    shown = wait_for(lambda: (c := card(normal)) and c["state"] == "reading" and c, 30)
    verdict("the card of a logger read by korvex.exe shows its values", bool(shown) and
            shown["values"].get("p") == "1002.6\u00a0mbar" and shown["values"].get("T") == "21.49\u00a0\u00b0C",
            json.dumps(shown))
    browser.script("window.korvexSamePage = true;")
    first = wait_for(lambda: (c := card(drifting)) and c["state"] == "reading" and c["values"]["p"], 30)
    changed = wait_for(lambda: (c := card(drifting)) and c["values"]["p"] != first and c["values"]["p"], 30)
    verdict("a changed value arrives without reload", bool(first) and bool(changed) and
            browser.script("return window.korvexSamePage === true;") is True, f"{first} -> {changed}")

    wait_for(lambda: browser.script("return !document.getElementById('span').hidden;"), 30)
    browser.script("const choice = document.getElementById('span');"
                   "choice.value = [...choice.options].find((o) => o.text === 'Day').value;"
                   "choice.dispatchEvent(new Event('change'));")
    chart = wait_for(lambda: (c := browser.script(PRESSURE_CHART)) and c["span"] == 24 * 3600 * 1000 and
                     "max" in c["bands"] and c, 30)
    verdict("a day chosen from the store shows its spike", bool(chart) and chart["largest"] == 1030.0,
            json.dumps(chart if chart else browser.script(PRESSURE_CHART)))
    browser.screenshot(screenshot)

    # A listening port another program holds is refused, by name.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        address = "127.0.0.1:%d" % taken.getsockname()[1]
        refused = subprocess.run([wine, korvex, "serve", normal, "--listen", address], capture_output=True, timeout=120)
        said = refused.stderr.decode(errors="replace")
        verdict("a listening port another program holds is named", refused.returncode == 1 and
                f"cannot listen on {address}" in said, said)

    prometheus_port = free_port()
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as out:
        out.write("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: korvex\n"
                  f"    static_configs:\n      - targets: ['127.0.0.1:{port}']\n")
    start(["prometheus", f"--config.file={config}", f"--storage.tsdb.path={work}/tsdb",
           f"--web.listen-address=127.0.0.1:{prometheus_port}"], "prometheus")
    temperature = wait_for(lambda: "21.49" in prometheus_values(prometheus_port, 'korvex_temperature_celsius'), 60)
    scraped = wait_for(lambda: prometheus_values(prometheus_port, 'count(korvex_logger_up == 1)') == ["2"], 30)
    verdict("Prometheus scrapes korvex.exe: 21.49 °C of the normal logger, both loggers up",
            bool(temperature) and bool(scraped), f"{temperature} {scraped}")
    return 0


try:
    status = main()
finally:
    for session in sessions:
        session.close()
    for process in reversed(processes):
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
    shutil.rmtree(work, ignore_errors=True)
print(f"{results['passed']} passed, {results['failed']} failed")
sys.exit(1 if status or results["failed"] else 0)
