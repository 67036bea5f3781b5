#!/usr/bin/python3
"""A GTK window at a given place for the drag-and-drop tests, run with /usr/bin/python3.

  gtk_drag.py source X Y KIND VALUE   drags VALUE: KIND "uri" (a file path, or a file:// URI sent as
                                      it is, offered as text/uri-list),
                                      "text" (GTK's text targets) or a MIME type of its own
  gtk_drag.py host X Y TYPE...        a drop target for these types, as a toolkit's window is

Prints "ready <window id>" once mapped; the host prints "got <type> <data as hex>" for each drop,
the source "end" when its drag is over. Ends at end of input.
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401


def say(*words):
    print(*words, flush=True)


def main():
    role, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    win = Gtk.Window(title=f"drag {role}")
    win.set_default_size(200, 150)
    win.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label=role))
    win.add(box)
    if role == "source":
        kind, value = sys.argv[4], sys.argv[5]
        targets = Gtk.TargetList.new([])
        if kind == "uri":
            targets.add_uri_targets(0)
        elif kind == "text":
            targets.add_text_targets(0)
        else:
            targets.add(Gdk.Atom.intern(kind, False), 0, 0)
        box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
        box.drag_source_set_target_list(targets)

        def get(widget, context, data, info, time):
            if kind == "uri":
                uri = value if value.startswith("file://") else GLib.filename_to_uri(os.path.abspath(value), None)
                data.set_uris([uri])
            elif kind == "text":
                data.set_text(value, -1)
            else:
                data.set(data.get_target(), 8, value.encode())

        box.connect("drag-data-get", get)
        box.connect("drag-end", lambda *a: say("end"))
    else:
        targets = Gtk.TargetList.new([])
        for t in sys.argv[4:]:
            targets.add(Gdk.Atom.intern(t, False), 0, 0)
        box.drag_dest_set(Gtk.DestDefaults.ALL, [], Gdk.DragAction.COPY)
        box.drag_dest_set_target_list(targets)

        def received(widget, context, x, y, data, info, time):
            say("got", data.get_target().name(), (data.get_data() or b"").hex())

        box.connect("drag-data-received", received)
    win.connect("map-event", lambda *a: say("ready", win.get_window().get_xid()))
    win.connect("destroy", Gtk.main_quit)
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_IN | GLib.IO_HUP,
                      lambda *a: (Gtk.main_quit(), False)[1] if not sys.stdin.readline() else True)
    win.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
