"""Plants faults in tools/serve one at a time and counts those the serve suite catches.

    python3 tests/serve/plant_faults.py BUILD_DIR [NAME_PART ...]

Each fault is a small edit that changes behaviour a user or a peer can see. For
each one the script edits the source, builds the tool in BUILD_DIR (a
configured build, `linux` preset or alike), keeps a copy of the binaries,
restores the source and runs the serve suite against the copy: the groups of
test_serve.py and, when it can run here, the browser test (not the soak: it
measures, it does not judge behaviour). A fault is caught when a test fails or
runs past its bound. A fault lists one or more (old, new) edits; the first
whose old text the file holds exactly once is planted, so one list serves
either HTTP stack. Faults whose text is not found, or that do not build, are
listed apart and left out of the figure.

Prints one line per fault and the figure; exits 0. The source is restored even
when the script is interrupted.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# TESSARIN_FAULT_SKIP: groups left out, as "HostileTest,..." (for a stack they were not written for).
SKIP = set(filter(None, os.environ.get("TESSARIN_FAULT_SKIP", "").split(",")))
with open(os.path.join(HERE, "test_serve.py"), encoding="utf-8") as _f:
    GROUPS = [line.split()[1].split("(")[0] for line in _f if line.startswith("class ") and "TestCase" in line]
GROUPS = [g for g in GROUPS if g not in SKIP]
GROUP_BOUND = 300  # seconds; a group running longer counts as caught (a hang)
PARALLEL = int(os.environ.get("TESSARIN_FAULT_JOBS", "3"))

# (name, file under tools/serve (or a tuple of files to try), [(old, new), ...])
FAULTS = [
    ("token compared by its last byte only", "guard.cpp",
     [("diff |= static_cast<unsigned>(x ^ y);", "diff = static_cast<unsigned>(x ^ y);")]),
    ("token compared on its first 16 bytes only", "guard.cpp",
     [("for (std::size_t i = 0; i < n; ++i) {", "for (std::size_t i = 0; i < std::min<std::size_t>(n, 16); ++i) {")]),
    ("port 65536 accepted", "guard.cpp", [("value > 65535", "value > 65536")]),
    ("any IPv4 address counted as loopback", "guard.cpp",
     [("(ntohl(a.s_addr) >> 24) == 127", "(ntohl(a.s_addr) >> 24) != 0"),
      ("(Ipv4Of(host) >> 24) == 127", "(Ipv4Of(host) >> 24) != 0")]),
    ("IPv6 loopback not counted as loopback", "guard.cpp",
     [('return host == "localhost" || host == "::1";', 'return host == "localhost";')]),
    ("Host read up to the first dot", "guard.cpp",
     [("Lower(value.substr(0, value.find(':')))", "Lower(value.substr(0, value.find('.')))")]),
    ("same-site requests admitted", "guard.cpp",
     [('return site == "same-origin" || site == "none";', 'return site != "cross-site";')]),
    ("foreign Origin admitted", "guard.cpp",
     [('req.get_header_value("Origin") != "http://" + host', 'req.get_header_value("Origin") == "null"'),
      ('req.Header("Origin") != "http://" + host', 'req.Header("Origin") == "null"')]),
    ("any GET counted as opening the page", "guard.cpp",
     [('(req.method == "GET" || req.method == "HEAD") && req.path == "/" && req.params.empty()',
       '(req.method == "GET" || req.method == "HEAD")'),
      ('(req.method == "GET" || req.method == "HEAD") && req.path == "/" && req.query.empty()',
       '(req.method == "GET" || req.method == "HEAD")')]),
    ("token cookie without SameSite=Strict", "guard.cpp", [("; HttpOnly; SameSite=Strict", "; HttpOnly; SameSite=Lax")]),
    ("header bytes bound four times larger", "http.h",
     [("kMaxHeaderBytes = 16 * 1024;", "kMaxHeaderBytes = 64 * 1024;")]),
    ("Host not checked", "guard.cpp",
     [('if (checkHost_ && req.has_header("Host")', 'if (false && req.has_header("Host")'),
      ('if (checkHost_ && req.HasHeader("Host")', 'if (false && req.HasHeader("Host")')]),
    ("semicolon allowed in a token", "guard.cpp", [("c != ';' && c != ','", "c != ','")]),
    ("a random token half as long", "guard.cpp", [("for (int i = 0; i < 4; ++i)", "for (int i = 0; i < 2; ++i)")]),
    ("no token answered 403", "guard.cpp",
     [('Refuse(res, 401, "a token is needed', 'Refuse(res, 403, "a token is needed')]),
    ("64 headers bound ten times larger", "guard.h", [("kMaxHeaders = 64;", "kMaxHeaders = 640;")]),
    ("64 KiB body bound ten times larger", "guard.h", [("kMaxBody = 64 * 1024;", "kMaxBody = 640 * 1024;")]),
    ("ISO all ones accepted", "api.cpp",
     [("iso.get<std::int64_t>() >= kIsoLimit", "iso.get<std::int64_t>() > kIsoLimit"),
      ("host::IsoValue(iso.get<std::int64_t>())", "std::optional<std::uint32_t>(iso.get<std::uint32_t>())")]),
    ("ISO as a fraction taken", "api.cpp",
     [("iso.is_number_integer() ? host::IsoValue", "iso.is_number() ? host::IsoValue")]),
    ("shoot time-out ten times shorter", "api.cpp",
     [("std::llround(timeout.get<double>() * 1000)", "std::llround(timeout.get<double>() * 100)")]),
    ("shoot time-out unbounded", "api.cpp",
     [("|| timeout.get<double>() > kMaxTimeoutSeconds", "")]),
    ("default shoot time-out a hundredth", "api.cpp",
     [("kDefaultTimeoutSeconds = 15;", "kDefaultTimeoutSeconds = 0.15;")]),
    ("any Content-Type taken", "api.cpp",
     [('if (type != "application/json" && !type.starts_with("application/json;"))', "if (false)")]),
    ("a GET of an action answered 400", "api.cpp",
     [('Refuse(res, 405, "actions are POST', 'Refuse(res, 400, "actions are POST')]),
    ("unknown fields taken", "api.cpp", [("known = known || name == field;", "known = true;")]),
    ("set takes two fields", "api.cpp", [("body.size() != 1", "body.size() > 2")]),
    ("focus modes swapped", "api.cpp",
     [('focus == "af" ? 1 : 0', 'focus == "af" ? 0 : 1'),
      ("routes.camera.SetFocus(*mode)", "routes.camera.SetFocus(1 - *mode)")]),
    ("a write's fields left out of its answer", "api.cpp",
     [("done.value ? host::WriteFields(*done.value) : Json::object()", "Json::object()")]),
    ("a shot's files left out of its answer", "api.cpp",
     [('{"files", done.value->files}', '{"files", Json::array()}')]),
    ("compat requests answered without --compat", "api.cpp",
     [("routes.options.compat && CompatRequest(req)", "CompatRequest(req)"),
      ("            if (routes.options.compat) {\n                AnswerCompat(", "            if (true) {\n                AnswerCompat(")]),
    ("page without its security policy", "api.cpp",
     [('res.set_header("Content-Security-Policy", kPagePolicy);', ""),
      ('res.Header("Content-Security-Policy", kPagePolicy);', "")]),
    ("nine event streams", "session.h", [("kMaxStreams = 8;", "kMaxStreams = 9;")]),
    ("no file event", "session.cpp", [('BroadcastLocked("file", Json{{"name", name}});', "")]),
    ("files listed oldest first", "session.cpp",
     [("for (auto it = files_.rbegin(); it != files_.rend(); ++it) {", "for (auto it = files_.begin(); it != files_.end(); ++it) {")]),
    ("streams not ended at stop", "session.cpp",
     [("    closed_ = true;\n    for (Stream* stream : streams_) {\n        stream->over_ = true;\n    }",
       "    closed_ = true;")]),
    ("refused answered 500", ("api.cpp", "camera.cpp"), [("    case FailureKind::Refused:\n        return 502;", "    case FailureKind::Refused:\n        return 500;")]),
    ("time-out answered 500", ("api.cpp", "camera.cpp"), [("    case FailureKind::Timeout:\n        return 504;", "    case FailureKind::Timeout:\n        return 500;")]),
    ("not connected answered 400", ("api.cpp", "camera.cpp"),
     [("    case FailureKind::NoSuchModel:\n        return 409;", "    case FailureKind::NoSuchModel:\n        return 400;")]),
    ("nine requests may wait", ("camera.h", "worker.h"), [("kMaxWaiting = 8;", "kMaxWaiting = 9;")]),
    ("a refused shot waits for a download", "camera.cpp",
     [('    Poll();\n    if (!ok) {\n        throw host::CameraFailure(why, "the camera refused the shot");\n    }\n',
       "    Poll();\n    (void)why;\n"),
      ('        Poll();\n        if (!ok) {\n            throw host::CallFailure("the camera refused the shot");\n'
       '        }\n        WaitForDownload(', "        Poll();\n        WaitForDownload("),
      ('        Poll();\n        if (!ok) {\n            throw host::CallFailure("the camera refused the shot");\n'
       '        }\n        Done<Shot> done;', "        Poll();\n        Done<Shot> done;")]),
    ("downloads counted ahead of the shots", "camera.cpp",
     [("const std::uint64_t number = downloads_ < shots_ ? ++downloads_ : 0;", "const std::uint64_t number = ++downloads_;")]),
    ("a lost link leaves a shot waiting", "camera.cpp",
     [("return status_.connected || downloads_ < shot;", "return true;")]),
    ("a shot after a late download takes it", "camera.cpp",
     [("const auto wanted = static_cast<std::int32_t>(shot - downloads_);", "const auto wanted = 1;"),
      ("        feed_.Abandon(press); // a file that comes later is kept for the session, never a later shot's\n    }\n    view_",
       "        feed_.Withdraw(press);\n    }\n    view_")]),
    ("lastcaptured says ? while waiting", ("camera.cpp", "capture_view.cpp"), [('        return "-";', '        return "?";')]),
    ("an earlier picture shown for a shot without one", "capture_view.cpp", [("    until_ = until;\n    picture_ = {};\n", "    until_ = until;\n")]),
    ("lost links not counted", "camera.cpp", [("            ++now.linkLost;\n", "")]),
    ("save folder not set again after a return", "camera.cpp",
     [("            Sony_SetSavePath(host::PathTString(dir_).c_str());\n            ReadSettings();",
       "            ReadSettings();")]),
    ("compat with a token file allowed", "verb.cpp",
     [("(!options_.loopback || !args_.tokenFile.empty())", "(!options_.loopback)")]),
    ("no random token beyond loopback", "verb.cpp", [("} else if (!options_.loopback) {", "} else if (false) {")]),
    ("compat on the usual port", "verb.cpp",
     [("options_.compat ? serve::kCompatPort : serve::kDefaultPort", "serve::kDefaultPort")]),
    ("every interface without --listen", "verb.cpp",
     [('args_.listen.empty() ? "127.0.0.1" : args_.listen', 'args_.listen.empty() ? "0.0.0.0" : args_.listen')]),
    ("token file's newline kept", "verb.cpp",
     [("(token.back() == '\\n' || token.back() == '\\r')", "(token.back() == '\\r')")]),
    ("IPv6 start line without brackets", "server.cpp",
     [('return host.find(\':\') != std::string::npos ? "[" + host + "]" : host;', "return host;")]),
    ("answers without nosniff", ("server.cpp", "http.cpp"),
     [('{{"X-Content-Type-Options", "nosniff"}, ', "{"),
      ('fields.set("X-Content-Type-Options", "nosniff");', "")]),
    ("a window command forgotten", "compat.cpp",
     [(' || cmd == "LiveViewWnd_Hide"', ""), (' || name == "liveviewwnd_hide"', "")]),
    ("keys read in one case only", "compat.cpp", [("if (Lower(key) == lowerKey) {", "if (key == lowerKey) {")]),
    ("command names in one case only", "compat.cpp", [("const std::string command = Lower(slc);", "const std::string command = slc;")]),
    ("CMD names in one case only", "compat.cpp", [("const std::string name = Lower(cmd);", "const std::string name = cmd;")]),
    ("capturenoaf with the half-press", "compat.cpp",
     [('Capture(routes, res, command == "capturenoaf", param1);', "Capture(routes, res, false, param1);")]),
    ("CMD=CaptureNoAf with the half-press", "compat.cpp",
     [('Capture(routes, res, name == "capturenoaf", "");', 'Capture(routes, res, false, "");')]),
    ("a capture's target ignored", "compat.cpp",
     [('Capture(routes, res, command == "capturenoaf", param1);', 'Capture(routes, res, command == "capturenoaf", "");')]),
    ("CMD=Capture unknown", "compat.cpp", [('if (name == "capture" || name == "capturenoaf") {', 'if (name == "capturenoaf") {')]),
    ("camera list without its line breaks", "compat.cpp",
     [('lines += (lines.empty() ? "" : "\\n") + model;', 'lines += model + "\\n";')]),
    ("camera list unknown", "compat.cpp", [('if (command == "list" && word == "cameras") {', "if (false) {")]),
    ("preview of the first picture", "compat.cpp", [("files.front().get<std::string>()", "files.back().get<std::string>()")]),
    ("the same live view frame every time", "compat.cpp",
     [("NoLiveViewFrame(++frames)", "NoLiveViewFrame(frames)"), ("NoLiveViewFrame(++g_frames)", "NoLiveViewFrame(g_frames)")]),
    ("live view answered 404", "compat.cpp",
     [('res.Content(NoLiveViewFrame(++frames), "image/jpeg");', 'Text(res, 404, "error: no live view");'),
      ('res.Content(CurrentFrame(), "image/jpeg");', 'Text(res, 404, "error: no live view");')]),
    ("a bare target in the working folder", ("camera.cpp", "placement.cpp"),
     [("path = saveDir / asked;", "path = saveDir.parent_path() / asked;")]),
    ("a relative target with folders taken", ("camera.cpp", "placement.cpp"),
     [("} else if (asked.is_absolute() && PlainFileName(", "} else if (PlainFileName(")]),
    ("a target's missing folder not checked", "camera.cpp",
     [("if (!fs::is_directory(path.parent_path(), ec)) {", "if (false) {")]),
    ("a target there already not checked", ("camera.cpp", "placement.cpp"),
     [("if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {", "if (false) {"),
      ("    if (!free) {", "    if (false) {")]),
    ("a target's unwritable folder not checked", ("camera.cpp", "placement.cpp"),
     [("if (!Writable(path.parent_path())) {", "if (false) {"), ("if (!CanWriteIn(*out.folder, dir)) {", "if (false) {")]),
    ("a capture to a target answers before it is there", "camera.cpp",
     [("auto failure = WaitForDownload(shot, base, kCaptureWait);",
       "auto failure = (static_cast<void>(base), std::optional<Failure>());"),
      ("        if (!to) {\n            unawaited_", "        if (true) {\n            unawaited_")]),
    ("a target's picture copied, not moved", ("camera.cpp", "placement.cpp"),
     [("        ::unlink(from.c_str());\n        return {};", "        return {};")]),
    ("lastcaptured not the target's name", "camera.cpp",
     [("    lastFile_ = placedName;", "    lastFile_ = name;"),
      ("            view_.Landed(press, name, folder);", "            view_.Landed(press, host::PathUtf8(from.filename()), folder);")]),
    ("an empty folder taken", "compat.cpp",
     [('        if (param2.empty()) {\n            return Text(res, 400, "error: no folder given");\n        }\n', ""),
      ('        if (param2.empty()) {\n            return Text(reply, 400, "error: no folder given");\n        }\n', "")]),
    ("compat failures answered 200", "compat.cpp",
     [('Text(res, answer.status, "error: "', 'Text(res, 200, "error: "'),
      ('Text(reply, answer.status, "error: "', 'Text(reply, 200, "error: "'),
      ('Text(res, answer.status, std::string("error: ")', 'Text(res, 200, std::string("error: ")')]),
    ("pictures followed through links", "pictures.cpp", [("O_RDONLY | O_NOFOLLOW", "O_RDONLY")]),
    ("JPEG served as PNG", "pictures.cpp", [('        return "image/jpeg";', '        return "image/png";')]),
    # Defences of the new stack against hostile peers (absent before it).
    ("a refusal keeps the connection open", "guard.cpp",
     [("    res.close = true; // a refused request's connection ends with its answer\n", "")]),
    ("any Transfer-Encoding taken", "http.cpp",
     [('if (te != message.end() && !SameName(std::string(te->value()), "chunked")) {',
       'if (te != message.end() && !SameName(std::string(te->value()), "chunked") && false) {')]),
    ("no deadline for a request", "http.h",
     [("std::chrono::seconds requestTime{10};", "std::chrono::seconds requestTime{100000};")]),
    ("no cap on connections", "http.h", [("std::size_t connections = 128;", "std::size_t connections = 100000;")]),
    ("no bound on the whole header", "http.h",
     [("std::size_t headerBytes = kMaxHeaderBytes;", "std::size_t headerBytes = 1024 * 1024 * 1024;")]),
    ("no bound on a chunked body", "http.cpp",
     [("parser_->body_limit(server_->limits.body);", "parser_->body_limit(boost::none);")]),
    ("a FIFO opened blocking", "pictures.cpp", [("O_NOFOLLOW | O_NONBLOCK", "O_NOFOLLOW")]),
    ("hard links served", "pictures.cpp", [(" || info.st_nlink != 1", "")]),
    ("pictures by path, not from the folder opened", "pictures.cpp",
     [("::openat(fd_, name.c_str(),", "::open((path_ / name).c_str(),"),
      ("::openat(folder->fd, name.c_str(),", "::open((path_ / name).c_str(),")]),
    ("any new file is the capture's", ("camera.cpp", "capture_view.cpp"),
     [("capturing_ && downloadsSeen_ < captureShot_", "capturing_ && downloadsSeen_ < captureShot_ - 1"),
      ("    if (press != press_ || press == 0) {", "    if (press == 0) {")]),
    ("an unwritable folder taken", "camera.cpp",
     [("if (!Writable(dir)) {", "if (!Writable(dir) && false) {"),
      ("if (!handle || !CanWriteIn(*handle, dir)) {", "if (!handle) {")]),
    ("control characters in a folder name", ("camera.cpp", "placement.cpp"),
     [("if (!UsableFolderText(utf8)) {", "if (!UsableFolderText(utf8) && false) {"),
      ("    if (!UsableText(utf8)) {", "    if (false) {")]),
    ("buttons enabled while the link is lost", "page/app.js",
     [("button.disabled = busy || !connected;", "button.disabled = busy;")]),
    ("gallery oldest first", "page/app.js", [('$("gallery").prepend(item);', '$("gallery").append(item);')]),
    ("return of the link not shown", "page/app.js",
     [('s.link_lost > 0 ? "connected, back after a lost link" : "connected"', '"connected"')]),
    ("ISO result not shown", "page/app.js", [('"confirmed by the camera"', '"sent"')]),
]


def plant(path, edits):
    if not os.path.exists(path):
        return None, None
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for old, new in edits:
        if text.count(old) == 1:
            return text, text.replace(old, new)
    return text, None


def build(build_dir):
    r = subprocess.run(["cmake", "--build", build_dir, "--target", "tessarin_cli"], capture_output=True, text=True)
    return r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]


def keep_binaries(build_dir, into):
    """Copies the tool (and the server program of the stack before, where there is one) beside each
    other, with the library and the SDK the tool loads from beside it."""
    bin_dir = os.path.join(build_dir, "bin")
    os.makedirs(into)
    for name in ("tessarin", "tessarin-serve", "libtessarin.so.1", "libCr_Core.so"):
        if os.path.exists(os.path.join(bin_dir, name)):
            shutil.copy2(os.path.join(bin_dir, name), into)
    return os.path.join(into, "tessarin")


def browser_runs():
    r = subprocess.run(["/usr/bin/python3", "-c", "import selenium"], capture_output=True)
    return r.returncode == 0 and shutil.which("chromium") and shutil.which("chromedriver")


def run_suite(cli, with_browser):
    """The first group that fails, or None when every one passes."""
    env = dict(os.environ, TESSARIN_CLI=cli)
    commands = [(g, [sys.executable, os.path.join(HERE, "test_serve.py"), g]) for g in GROUPS]
    if with_browser:
        commands.append(("browser", ["/usr/bin/python3", os.path.join(HERE, "test_browser.py")]))
    failed = []
    procs = [(g, subprocess.Popen(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env))
             for g, c in commands]
    for group, proc in procs:
        try:
            rc = proc.wait(timeout=GROUP_BOUND)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            rc = "hang"
        if rc != 0:
            failed.append(group)
    return failed


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build_dir = os.path.abspath(sys.argv[1])
    wanted = sys.argv[2:]
    faults = [f for f in FAULTS if not wanted or any(w in f[0] for w in wanted)]
    work = tempfile.mkdtemp(prefix="tessarin-faults-")
    with_browser = browser_runs()
    ok, log = build(build_dir)
    if not ok:
        print("the unchanged tree does not build:\n" + log)
        return 1
    clean = run_suite(keep_binaries(build_dir, os.path.join(work, "clean")), with_browser)
    if clean:
        print("the unchanged tree fails the suite (%s): no figure" % ", ".join(clean))
        return 1

    results = {}
    absent, unbuilt = [], []
    with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
        pending = {}
        for index, (name, rel, edits) in enumerate(faults):
            planted = None
            for one in (rel if isinstance(rel, tuple) else (rel,)):
                path = os.path.join(ROOT, "tools", "serve", one)
                original, planted = plant(path, edits)
                if planted is not None:
                    break
            if planted is None:
                absent.append(name)
                continue
            try:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(planted)
                ok, log = build(build_dir)
                cli = keep_binaries(build_dir, os.path.join(work, str(index))) if ok else None
            finally:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(original)
            if not ok:
                unbuilt.append(name)
                continue
            pending[pool.submit(run_suite, cli, with_browser)] = name
        for future in concurrent.futures.as_completed(pending):
            results[pending[future]] = future.result()
    build(build_dir)  # the binaries of the tree as it is again

    caught = 0
    for name, _, _ in faults:
        if name in results:
            failed = results[name]
            caught += bool(failed)
            print("%-8s %s%s" % ("caught" if failed else "MISSED", name, " (" + ", ".join(failed) + ")" if failed else ""))
    for name in absent:
        print("absent   %s (its text is not in the tree)" % name)
    for name in unbuilt:
        print("unbuilt  %s" % name)
    total = len(results)
    print("planted faults caught: %d of %d (%.0f %%)%s" % (caught, total, 100.0 * caught / max(total, 1),
                                                        "" if with_browser else "; without the browser test"))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
