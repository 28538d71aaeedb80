"""The page of `tessarin serve` in headless Chromium, driven by Selenium.

Runs with Debian's python3 (python3-selenium), chromium and chromium-driver;
exits 77 (ctest: skipped) when one is missing. Screenshots of the page land
in TESSARIN_SERVE_ARTEFACTS (the build folder under ctest).
"""
import os
import shutil
import sys
import tempfile
import unittest

from serve_support import Server

ARTEFACTS = os.environ.get("TESSARIN_SERVE_ARTEFACTS", tempfile.gettempdir())
WAIT = 30  # hang guard


def missing():
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "selenium for %s (Debian: python3-selenium, in /usr/bin/python3)" % sys.executable
    for tool, package in (("chromium", "chromium"), ("chromedriver", "chromium-driver")):
        if shutil.which(tool) is None:
            return "%s (Debian: %s)" % (tool, package)
    return None


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        cls.profile = tempfile.mkdtemp(prefix="tessarin-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for arg in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--user-data-dir=" + cls.profile,
                    "--window-size=1280,960"):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox does not run as root
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def setUp(self):
        self.driver.get("about:blank")
        self.driver.get_log("browser")  # what an earlier page logged is not this test's

    def wait(self, condition, what):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.driver, WAIT, poll_frequency=0.05).until(lambda d: condition(), what)

    def text(self, element_id):
        return self.driver.find_element("id", element_id).text

    def link_class(self):
        return self.driver.find_element("id", "link").get_attribute("class")

    def page_errors(self):
        """Script errors and policy violations the page logged."""
        return [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]

    def test_shoot_and_set_iso_from_the_page(self):
        d = self.driver
        with Server() as s:
            d.get(s.base + "/")
            self.wait(lambda: self.text("link") == "connected", "the page shows the camera connected")
            self.assertEqual((self.text("captured"), self.text("downloaded"), self.text("model")),
                             ("0", "0", "Booth Cam"))

            d.find_element("id", "shoot").click()
            self.wait(lambda: len(d.find_elements("css selector", "#gallery img")) == 1, "a picture in the gallery")
            self.wait(lambda: (self.text("captured"), self.text("downloaded")) == ("1", "1"), "the counters at 1")
            self.wait(lambda: d.execute_script("return document.getElementById('latest-img').naturalWidth") == 64,
                      "the newest picture loaded")
            self.assertEqual(self.text("latest-name"), "TSIM0001.JPG")
            d.find_element("id", "shoot-mf").click()
            self.wait(lambda: len(d.find_elements("css selector", "#gallery img")) == 2, "a second picture")
            first = d.find_elements("css selector", "#gallery img")[0].get_attribute("alt")
            self.assertEqual(first, "TSIM0002.JPG")  # newest first

            box = d.find_element("id", "iso-input")
            box.clear()
            box.send_keys("800")
            d.find_element("id", "iso-set").click()
            self.wait(lambda: self.text("iso-result") == "confirmed by the camera", "ISO confirmed")
            self.wait(lambda: self.text("iso") == "800", "the ISO reading at 800")
            self.assertIn("SONY: image captured", self.text("trace"))
            d.save_screenshot(os.path.join(ARTEFACTS, "serve-page.png"))
            self.assertEqual(self.page_errors(), [])
            d.get("about:blank")  # before the server stops

    def test_page_shows_a_lost_link_and_its_return(self):
        d = self.driver
        with Server(scenario="lost_link.json") as s:
            d.get(s.base + "/")
            self.wait(lambda: "down" in self.link_class(), "the page shows the link lost")
            self.assertEqual(self.text("link"), "link lost, waiting for the camera")
            self.assertFalse(d.find_element("id", "shoot").is_enabled())
            d.save_screenshot(os.path.join(ARTEFACTS, "serve-page-link-lost.png"))
            self.wait(lambda: "up" in self.link_class(), "the page shows the link back")
            self.assertEqual(self.text("link"), "connected, back after a lost link")
            self.assertNotEqual(self.text("link-lost"), "0")
            self.assertTrue(d.find_element("id", "shoot").is_enabled())
            self.assertEqual(self.page_errors(), [])
            d.get("about:blank")  # before the server stops


if __name__ == "__main__":
    reason = missing()
    if reason:
        print("skipped: the browser test needs " + reason)
        sys.exit(77)
    unittest.main()
