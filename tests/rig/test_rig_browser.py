"""The page of `tessarin rig serve` in headless Chromium, driven by Selenium, over
three agents and a broker of the test's own.

Runs with Debian's python3 (python3-selenium), chromium and chromium-driver;
exits 77 (ctest: skipped) when one is missing. A screenshot of the page lands
in TESSARIN_RIG_ARTEFACTS (the build folder under ctest).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig_support  # noqa: E402
from rig_support import CLI, START_TIMEOUT, Rig  # noqa: E402

ARTEFACTS = os.environ.get("TESSARIN_RIG_ARTEFACTS", tempfile.gettempdir())


def missing():
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "selenium for %s (Debian: python3-selenium, in /usr/bin/python3)" % sys.executable
    for tool, package in (("chromium", "chromium"), ("chromedriver", "chromium-driver")):
        if shutil.which(tool) is None:
            return "%s (Debian: %s)" % (tool, package)
    return rig_support.missing_tools()


class PageTest(unittest.TestCase):
    def setUp(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.rig = Rig()
        self.addCleanup(self.rig.stop)
        self.rig.__enter__()
        self.serials = ["C01", "C02", "C03"]
        for s in self.serials:
            self.rig.add(s)
        self.rig.wait_online(self.serials)
        collect = os.path.join(self.rig.tmp, "takes")
        self.server = subprocess.Popen(
            [CLI, "rig", "serve", "--broker", self.rig.broker.address, "--rig", self.rig.name,
             "--listen", "127.0.0.1:0", "--collect", collect], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True)
        self.addCleanup(self.stop_server)
        line = self.server.stdout.readline()
        m = re.match(r"serving rig \S+ at (http://\S+/)", line)
        self.assertTrue(m, f"the server's first line: {line!r}")
        self.base = m.group(1)
        self.profile = tempfile.mkdtemp(prefix="tessarin-chromium-")
        self.addCleanup(shutil.rmtree, self.profile, True)
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for arg in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--user-data-dir=" + self.profile,
                    "--window-size=1280,960"):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox does not run as root
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        self.addCleanup(self.driver.quit)

    def stop_server(self):
        if self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(START_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        self.server.stdout.close()

    def wait(self, condition, what):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.driver, 60, poll_frequency=0.05).until(lambda d: condition(), what)

    def test_take_from_the_page(self):
        d = self.driver
        d.get(self.base)
        # The grid is redrawn every second: its rows are read in one go, as the page has them then.
        rows = lambda: d.execute_script(  # noqa: E731
            "return [...document.querySelectorAll('#cameras tr')].map(r => [r.dataset.serial, r.textContent])")
        self.wait(lambda: len(rows()) == 3, "the grid shows three cameras")
        self.assertEqual([r[0] for r in rows()], self.serials)
        self.assertTrue(all("online" in r[1] and "Rig Cam" in r[1] for r in rows()), rows())
        d.find_element("id", "mf").click()
        d.find_element("id", "take").click()
        self.wait(lambda: len(d.find_elements("css selector", "#pictures img")) == 3, "three thumbnails")
        self.wait(lambda: d.execute_script(
            "return [...document.querySelectorAll('#pictures img')].every(i => i.complete && i.naturalWidth > 0)"),
            "every thumbnail loaded")
        self.assertRegex(d.find_element("id", "skew").text, r"3 ok, 0 failed, 0 missing; skew [0-9.]+ ms")
        bars = d.find_elements("css selector", "#pictures .bar")
        self.assertEqual(len(bars), 3)
        d.save_screenshot(os.path.join(ARTEFACTS, "rig-page.png"))
        # A camera gone shows in the grid.
        self.rig.agents["C02"].kill()
        self.wait(lambda: ["C02", True] in [[r[0], "offline" in r[1]] for r in rows()], "C02 offline in the grid")
        errors = [e["message"] for e in d.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        d.get("about:blank")


if __name__ == "__main__":
    reason = missing()
    if reason:
        print("skipped: the rig page's test needs " + reason)
        sys.exit(77)
    unittest.main()
