// The control page: one event stream brings every change; actions are POSTs.
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const kTraceLines = 200;
  const shown = new Set();
  let connected = false;
  let busy = false;

  function show(id, value) {
    $(id).textContent = value === null || value === undefined ? "–" : String(value);
  }

  function enableButtons() {
    for (const button of document.querySelectorAll("[data-camera]")) {
      button.disabled = busy || !connected;
    }
  }

  function message(text, ok) {
    const m = $("message");
    m.textContent = text;
    m.className = "message " + (ok ? "ok" : "fail");
  }

  function showStatus(s) {
    connected = s.connected;
    show("captured", s.captured);
    show("downloaded", s.downloaded);
    show("link-lost", s.link_lost);
    show("model", s.model);
    show("save-dir", s.save_dir);
    const link = $("link");
    link.className = "link " + (s.connected ? "up" : "down");
    if (s.connected) {
      link.textContent = s.link_lost > 0 ? "connected, back after a lost link" : "connected";
    } else {
      link.textContent = "link lost, waiting for the camera";
    }
    enableButtons();
  }

  function showSettings(v) {
    show("iso", v.iso);
    show("focus", v.focus);
    show("aperture", v.aperture);
    show("shutter", v.shutter);
  }

  function addFile(name) {
    if (shown.has(name)) {
      return;
    }
    shown.add(name);
    const url = "/pictures/" + encodeURIComponent(name);
    const item = document.createElement("li");
    const img = document.createElement("img");
    img.src = url;
    img.alt = name;
    img.title = name;
    item.append(img);
    $("gallery").prepend(item);
    $("latest-img").src = url;
    $("latest-img").alt = name;
    $("latest-name").textContent = name;
  }

  function addTrace(line) {
    const trace = $("trace");
    trace.append(line + "\n");
    while (trace.childNodes.length > kTraceLines) {
      trace.firstChild.remove();
    }
    trace.scrollTop = trace.scrollHeight;
  }

  const events = new EventSource("/api/events");
  events.addEventListener("snapshot", (e) => {
    const s = JSON.parse(e.data);
    shown.clear();
    $("gallery").replaceChildren();
    $("trace").replaceChildren();
    showStatus(s.status);
    showSettings(s.settings);
    for (const name of s.files.slice().reverse()) {
      addFile(name);
    }
    s.trace.forEach(addTrace);
  });
  events.addEventListener("status", (e) => showStatus(JSON.parse(e.data)));
  events.addEventListener("settings", (e) => showSettings(JSON.parse(e.data)));
  events.addEventListener("file", (e) => addFile(JSON.parse(e.data).name));
  events.addEventListener("trace", (e) => addTrace(JSON.parse(e.data).line));
  events.addEventListener("error", () => {
    connected = false;
    $("link").className = "link down";
    $("link").textContent = "no answer from the server, retrying";
    enableButtons();
  });

  async function act(action, body, done) {
    busy = true;
    enableButtons();
    message(action + "…", true);
    try {
      const r = await fetch("/api/" + action, {
        method: "POST",
        headers: {"Content-Type": "application/json"},
        body: JSON.stringify(body),
      });
      const answer = await r.json();
      message(answer.ok ? done(answer) : answer.error, answer.ok);
      return answer;
    } catch (err) {
      message("no answer from the server (" + err + ")", false);
      return null;
    } finally {
      busy = false;
      enableButtons();
    }
  }

  function confirmation(id, field) {
    return (answer) => {
      const r = $(id);
      if (!answer || !answer[field]) {
        r.textContent = "";
        return;
      }
      const w = answer[field];
      r.textContent = w.confirmed ? "confirmed by the camera" : "not confirmed, the camera reports " + w.reported;
      r.className = "result " + (w.confirmed ? "ok" : "fail");
    };
  }

  function setting(id, field, body) {
    const after = confirmation(id, field);
    $(id).textContent = "";
    act("set", body, () => field + " " + body[field] + " set").then(after);
  }

  $("shoot").addEventListener("click", () => act("shoot", {}, (a) => "saved " + a.files.join(", ")));
  $("shoot-mf").addEventListener("click", () => act("shoot", {mf: true}, (a) => "saved " + a.files.join(", ")));
  $("focus-pulse").addEventListener("click", () => act("focus", {}, () => "focused"));
  $("iso-form").addEventListener("submit", (e) => {
    e.preventDefault();
    setting("iso-result", "iso", {iso: Number($("iso-input").value)});
  });
  $("focus-form").addEventListener("submit", (e) => {
    e.preventDefault();
    setting("focus-result", "focus", {focus: $("focus-mode").value});
  });
  $("read").addEventListener("click", async () => {
    busy = true;
    enableButtons();
    try {
      const answer = await (await fetch("/api/get")).json();
      message(answer.ok ? "settings read" : answer.error, answer.ok);
    } catch (err) {
      message("no answer from the server (" + err + ")", false);
    } finally {
      busy = false;
      enableButtons();
    }
  });
  enableButtons();
})();
