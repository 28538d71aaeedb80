/*
 * Serves one HTML page and a small JSON interface over the rig until a stop signal comes. A
 * request passes the guard first and then Routes, which answers with the page, the cameras'
 * states, a new take or a gathered picture. The page's script polls the status and starts takes
 * through the same routes. Handlers share the busy flag and the last take's fields under one
 * mutex, which is not held while the rig is being talked to.
 */
#include "tools/rig/page.h"

#include "common/locks.h"
#include "tools/host/failure.h"
#include "tools/rig/messages.h"
#include "tools/serve/guard.h"
#include "tools/serve/http.h"

#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>

namespace rig {
namespace {

namespace fs = std::filesystem;

// The script asks for the rig once a second and redraws the pictures just when the last take's id
// differs from `shown`, so they are not reloaded on every poll. Text from the rig goes in through
// textContent and is therefore shown as text, not read as markup. `shown` must be declared before
// the first refresh() call, which reads it.
constexpr const char* kPage = R"PAGE(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Tessarin rig</title><link rel="icon" href="data:,">
<style>
body{font:14px system-ui,sans-serif;margin:1.5em;color:#222}
table{border-collapse:collapse}td,th{padding:.25em .8em;border-bottom:1px solid #ddd;text-align:left}
.online{color:#176b2c}.offline{color:#a11}
#pictures{display:flex;flex-wrap:wrap;gap:.8em;margin-top:1em}
figure{margin:0;width:160px}figure img{width:160px;height:120px;object-fit:cover;background:#eee}
figcaption{font-size:12px}.bar{height:6px;background:#3a6ea5;min-width:1px}
</style></head><body>
<h1>Rig <span id="rig"></span></h1>
<table><thead><tr><th>serial</th><th>state</th><th>model</th><th>host</th><th>camera</th><th>last failure</th></tr></thead>
<tbody id="cameras"></tbody></table>
<p><button id="take">Take</button> <label><input type="checkbox" id="mf"> manual focus</label> <span id="status"></span></p>
<p id="skew"></p>
<div id="pictures"></div>
<script>
"use strict";
const $ = id => document.getElementById(id);
function cell(row, text, cls) { const td = row.insertCell(); td.textContent = text == null ? "" : text; if (cls) td.className = cls; }
function showCameras(r) {
  $("rig").textContent = r.rig;
  const body = $("cameras"); body.replaceChildren();
  for (const c of r.cameras) {
    const row = body.insertRow(); row.dataset.serial = c.serial;
    cell(row, c.serial); cell(row, c.state + (c.busy ? " (busy)" : ""), c.state);
    cell(row, c.model); cell(row, c.host); cell(row, c.camera); cell(row, c.last_failure);
  }
}
function showTake(t) {
  if (!t) return;
  const pressed = t.cameras.filter(c => c.press_us != null).map(c => c.press_us);
  const first = Math.min(...pressed), spread = Math.max(1, t.skew_us || 0);
  $("skew").textContent = "take " + t.take + ": " + t.counts.ok + " ok, " + t.counts.failed + " failed, " +
    t.counts.missing + " missing; skew " + (t.skew_us == null ? "unknown" : (t.skew_us / 1000).toFixed(3) + " ms");
  const box = $("pictures"); box.replaceChildren();
  for (const c of t.cameras) {
    const f = document.createElement("figure"); f.dataset.serial = c.serial;
    if (c.status === "ok" && c.path) {
      const img = document.createElement("img");
      img.src = "/pictures/" + encodeURIComponent(t.take) + "/" + encodeURIComponent(c.serial) + ".jpg";
      img.alt = c.serial; f.append(img);
    }
    const bar = document.createElement("div"); bar.className = "bar";
    if (c.press_us != null) bar.style.width = (1 + 159 * (c.press_us - first) / spread) + "px";
    bar.title = c.press_us == null ? "" : "+" + ((c.press_us - first) / 1000).toFixed(3) + " ms";
    const cap = document.createElement("figcaption");
    cap.textContent = c.serial + ": " + c.status + (c.reason ? " (" + c.reason + ")" : "") + " " + bar.title;
    f.append(bar, cap); box.append(f);
  }
}
async function refresh() {
  try {
    const r = await (await fetch("/api/rig")).json();
    showCameras(r);
    if (r.last && r.last.take !== shown) { shown = r.last.take; showTake(r.last); }
  } catch (e) { $("status").textContent = String(e); }
}
let shown = null;
$("take").onclick = async () => {
  $("take").disabled = true; $("status").textContent = "shooting...";
  try {
    const r = await (await fetch("/api/take?mode=" + ($("mf").checked ? "mf" : "af"), {method: "POST"})).json();
    $("status").textContent = r.ok === false && r.error ? r.error : "";
    if (r.take) { shown = r.take; showTake(r); }
  } finally { $("take").disabled = false; }
};
refresh(); setInterval(refresh, 1000);
</script></body></html>
)PAGE";

// Nothing means that the file could not be opened; an empty file gives an empty string.
std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// An IPv6 address needs brackets in a URL, or its colons would run into the port: ::1 becomes
// [::1].
std::string UrlHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Keeps references to both option structs, so they must outlive it.
class Routes {
public:
    Routes(const RigOptions& rig, const PageOptions& page) : rig_(rig), page_(page) {}

    // A host::Failure from the rig, such as a broker that does not answer, becomes a 502 with the
    // failure's kind. Requests that are wrong in themselves are refused by the branches with a
    // 4xx.
    void Route(const serve::Request& req, serve::Reply& res) {
        try {
            if (req.path == "/" && (req.method == "GET" || req.method == "HEAD")) {
                res.Content(kPage, "text/html; charset=utf-8");
            } else if (req.path == "/api/rig" && req.method == "GET") {
                Status(res);
            } else if (req.path == "/api/take" && req.method == "POST") {
                TakeNow(req, res);
            } else if (req.path.starts_with("/pictures/") && req.method == "GET") {
                // 10 is the length of "/pictures/", so what is passed on starts with the take.
                Picture(req.path.substr(10), res);
            } else {
                serve::Refuse(res, 404, "no such page: " + req.path, "usage");
            }
        } catch (const host::Failure& f) {
            serve::Refuse(res, 502, f.what(), host::KindName(f.Kind()));
        }
    }

private:
    void Status(serve::Reply& res) {
        Json out;
        out["ok"] = true;
        out["rig"] = rig_.rig;
        // Asked before the lock is taken: RigStatus connects to the broker and may wait for
        // seconds, and holding the mutex that long would stall a take that is trying to begin or
        // end.
        out["cameras"] = RigStatus(rig_);
        const tessarin::MutexLock lock(mutex_);
        out["busy"] = busy_;
        out["last"] = last_;
        res.Content(out.dump(), "application/json");
    }

    // Runs a whole take inside the request and answers with its result. The busy flag, not the
    // mutex, keeps a second take out, so status requests can still be answered and report busy
    // meanwhile.
    void TakeNow(const serve::Request& req, serve::Reply& res) {
        const std::string mode = req.HasParam("mode") ? req.Param("mode") : "af";
        if (mode != "af" && mode != "mf") {
            serve::Refuse(res, 400, "mode must be af or mf");
            return;
        }
        {
            const tessarin::MutexLock lock(mutex_);
            // Test and set happen under one lock, so of two requests arriving together one shoots
            // and the other gets 409.
            if (busy_) {
                serve::Refuse(res, 409, "a take is under way", "refused");
                return;
            }
            busy_ = true;
        }
        ShootOptions shoot;
        shoot.manualFocus = mode == "mf";
        shoot.collect = page_.collect;
        Json fields;
        try {
            fields = TakeFields(Shoot(rig_, shoot));
        } catch (...) {
            // Without this a failed take would leave the flag set, and later requests would get
            // 409 until a restart. The failure goes on to Route.
            const tessarin::MutexLock lock(mutex_);
            busy_ = false;
            throw;
        }
        // A take counts as good when no camera failed or is missing. With 7 ok, 0 failed and 1
        // missing it is false, though the request itself still answers normally.
        fields["ok"] = fields["counts"]["failed"] == 0 && fields["counts"]["missing"] == 0;
        {
            const tessarin::MutexLock lock(mutex_);
            busy_ = false;
            last_ = fields;
        }
        res.Content(fields.dump(), "application/json");
    }

    // /pictures/<take>/<serial>.jpg, from the folder the takes are gathered in.
    void Picture(const std::string& rest, serve::Reply& res) {
        // For T1/cam.jpg the take is T1 and the serial cam. Without a slash the file stays empty,
        // and so does the serial, which IsPlainName refuses. In T1/a/b.jpg the serial would be
        // a/b, refused for its slash.
        const auto slash = rest.find('/');
        const std::string take = rest.substr(0, slash);
        std::string file = slash == std::string::npos ? "" : rest.substr(slash + 1);
        const bool jpg = file.size() > 4 && file.ends_with(".jpg");
        const std::string serial = jpg ? file.substr(0, file.size() - 4) : "";
        if (!IsPlainName(take) || !IsPlainName(serial)) {
            serve::Refuse(res, 404, "no such picture");
            return;
        }
        const auto bytes = ReadFile(page_.collect / take / (serial + ".jpg"));
        if (!bytes) {
            serve::Refuse(res, 404, "no such picture");
            return;
        }
        res.Content(*bytes, "image/jpeg");
    }

    const RigOptions& rig_;
    const PageOptions& page_;
    tessarin::Mutex mutex_;
    bool busy_ TESSARIN_GUARDED_BY(mutex_) = false;
    Json last_ TESSARIN_GUARDED_BY(mutex_);
};

} // namespace

int ServeRigPage(const RigOptions& rig, const PageOptions& page, host::Console& console) {
#if defined(SIGPIPE)
    // Writing to a connection that the browser has closed would otherwise end the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    serve::StopSignal stop;
    serve::HttpServer server(page.host, page.port);
    // Read back from the server because the guard and the printed address both need the port in
    // use.
    const int port = server.Port();
    // The second argument is true just for a loopback page without a token.
    const serve::Guard guard(page.token, page.loopback && page.token.empty(), port);
    Routes routes(rig, page);
    server.Start([&guard, &routes](const serve::Request& req, serve::Reply& res) {
        if (guard.Admit(req, res)) {
            routes.Route(req, res);
        }
    });
    const std::string base = "http://" + UrlHost(page.host) + ":" + std::to_string(port) + "/";
    console.Out("serving rig " + rig.rig + " at " + base);
    if (page.tokenPrinted) {
        console.Out("token " + page.token + " (open " + base + "?token=" + page.token + ")");
    }
    console.Note("Ctrl-C stops the server");
    stop.Wait();
    console.Note("stopping");
    // The server is stopped before returning because its handler refers to guard and routes, which
    // are declared after it and so destroyed before it.
    server.Close();
    server.Stop();
    return host::kExitOk;
}

} // namespace rig
