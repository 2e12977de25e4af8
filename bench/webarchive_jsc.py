"""The web-archive converter alone in WebKitGTK's JavaScriptCore: the
bundled converter (BUNDLE, an IIFE exposing WA.webArchiveToHtml) runs in a
page that first builds a ~50 MiB archive as bytes, like bench/webarchive_make.mjs.
The web process's peak resident size is reset (clear_refs) right before the
conversion and read right after it.
    python3 bench/webarchive_jsc.py BUNDLE   (needs an X display)
"""
import os
import sys
import tempfile

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

bundle = os.path.abspath(sys.argv[1])
# What to measure; the whole conversion unless a test of a step asks otherwise.
EXPRESSION = sys.argv[2] if len(sys.argv) > 2 else "String(WA.webArchiveToHtml(archive, () => {}).length)"
PAGE = """<!doctype html><meta charset="utf-8"><script src="file://%s"></script><script>
const enc = new TextEncoder();
const pieces = [];
const add = (s) => pieces.push(enc.encode(s));
const boundary = "----=_Bench", images = 48;
add('From: <Saved by bench>\\r\\nMIME-Version: 1.0\\r\\nContent-Type: multipart/related; boundary="' + boundary + '"\\r\\n\\r\\n');
let page = "<!DOCTYPE html><html><head><link rel=stylesheet href=s.css></head><body>";
for (let i = 0; i < images; i++) page += '<p>Picture ' + i + '</p><img src="img' + i + '.png"><script>track(' + i + ')<\\/script>';
add("--" + boundary + "\\r\\nContent-Type: text/html\\r\\nContent-Location: https://bench.example/\\r\\n\\r\\n" + page + "</body></html>\\r\\n");
let css = ""; for (let i = 0; i < 4; i++) css += ".p" + i + " { background: url(img" + i + ".png) }\\r\\n";
add("--" + boundary + "\\r\\nContent-Type: text/css\\r\\nContent-Location: https://bench.example/s.css\\r\\n\\r\\n" + css);
const alphabet = enc.encode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
for (let i = 0; i < images; i++) {
  add("--" + boundary + "\\r\\nContent-Type: image/png\\r\\nContent-Transfer-Encoding: base64\\r\\nContent-Location: https://bench.example/img" + i + ".png\\r\\n\\r\\n");
  const lines = 13684, body = new Uint8Array(lines * 78);
  for (let j = 0; j < body.length; j++) body[j] = (j %% 78) === 76 ? 13 : (j %% 78) === 77 ? 10 : alphabet[(Math.random() * 64) | 0];
  pieces.push(body);
}
add("--" + boundary + "--\\r\\n");
let size = 0; for (const p of pieces) size += p.length;
window.archive = new Uint8Array(size);
let at = 0; for (const p of pieces) { archive.set(p, at); at += p.length; }
pieces.length = 0;
document.title = "ready " + size;
</script>""" % bundle

folder = tempfile.mkdtemp(prefix="mrv-bench-jsc-")
page_path = os.path.join(folder, "page.html")
with open(page_path, "w") as f:
    f.write(PAGE)

view = WebKit2.WebView()
settings = view.get_settings()
settings.set_allow_file_access_from_file_urls(True)
window = Gtk.OffscreenWindow()
window.add(view)
window.show_all()


def web_processes():
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{pid}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == os.getpid():
                    found.append(pid)
        except OSError:
            pass
    return found


def kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


state = {}


def converted(v, result, _data):
    length = v.evaluate_javascript_finish(result).to_string()
    pids = state["pids"]
    growth = max(kib(p, "VmHWM") - state["before"][p] for p in pids)
    size = state["size"]
    print(f"archive {size / 1048576:.1f} MiB, page {int(length) / 1048576:.1f} MiB")
    print(f"JavaScriptCore web process peak resident growth {growth / 1048576:.1f} MiB = {growth / size:.2f}x the archive (goal <= 4x)")
    Gtk.main_quit()


def start():
    pids = web_processes()
    state["pids"] = pids
    state["before"] = {p: kib(p, "VmRSS") for p in pids}
    for p in pids:
        with open(f"/proc/{p}/clear_refs", "w") as f:
            f.write("5")
    view.evaluate_javascript(EXPRESSION, -1, None, None, None, converted, None)
    return False


def on_title(v, _param):
    title = v.get_title() or ""
    if title.startswith("ready "):
        state["size"] = int(title.split()[1])
        GLib.timeout_add(3000, start)  # let the collector settle first


view.connect("notify::title", on_title)
view.load_uri("file://" + page_path)
GLib.timeout_add_seconds(240, lambda: (print("timed out"), Gtk.main_quit()))
Gtk.main()
os.remove(page_path)
os.rmdir(folder)
