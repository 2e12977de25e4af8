#!/usr/bin/python3
"""A stand-in desktop file manager on the session bus for tests.

Owns org.freedesktop.FileManager1, answers ShowItems and ShowFolders, and
appends one line per call to the log file: the method, a tab, and the URIs
joined by tabs. Prints "ready" once the name is owned; exits when stdin
closes, so it never outlives the test that started it.

    file_manager.py LOG
"""
import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.log = log

    def record(self, method, uris):
        with open(self.log, "a", encoding="utf-8") as out:
            out.write(method + "\t" + "\t".join(uris) + "\n")

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        self.record("ShowItems", [str(u) for u in uris])

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        self.record("ShowFolders", [str(u) for u in uris])


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    FileManager(bus, sys.argv[1])
    loop = GLib.MainLoop()

    def watch_stdin():
        sys.stdin.read()
        GLib.idle_add(loop.quit)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
