"""WebKitGTK itself, for the web-archive tests: saves a page as MHTML the
way the browser engine does, or loads a file and reports what its scripts
could have changed.

    webkit_page.py save URL OUT.mhtml
    webkit_page.py load FILE.html     -> prints {"title", "ran"} as JSON
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

mode, target = sys.argv[1], sys.argv[2]
out = sys.argv[3] if len(sys.argv) > 3 else None
view = WebKit2.WebView()
window = Gtk.OffscreenWindow()
window.add(view)
window.show_all()
status = {"code": 0}


def finish(code=0):
    status["code"] = code
    Gtk.main_quit()
    return False


def saved(v, result, _data):
    v.save_to_file_finish(result)
    finish()


def evaluated(v, result, _data):
    print(v.evaluate_javascript_finish(result).to_string())
    finish()


def evaluate():
    script = "JSON.stringify({title: document.title, ran: window.__ran || null})"
    view.evaluate_javascript(script, -1, None, None, None, evaluated, None)
    return False


def on_load(v, event):
    if event != WebKit2.LoadEvent.FINISHED:
        return
    if mode == "save":
        GLib.timeout_add(500, lambda: v.save_to_file(Gio.File.new_for_path(out), WebKit2.SaveMode.MHTML, None, saved, None) and False)
    else:
        # Time for timers, handlers and late loads to act.
        GLib.timeout_add(1500, evaluate)


view.connect("load-changed", on_load)
view.load_uri(target if "://" in target else Gio.File.new_for_path(target).get_uri())
GLib.timeout_add_seconds(30, lambda: (print(json.dumps({"error": "timed out"})), finish(2))[1])
Gtk.main()
sys.exit(status["code"])
