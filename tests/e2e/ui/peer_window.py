"""Another program's window for the tests: a GTK 3 window at the given place and size that
prints "ready" once it is on the screen and "press" for each press in it (and, with --motion,
"motion X Y" for each place the pointer crosses in it), and, given file URIs, offers them for
dragging (text/uri-list), as a file manager does.
    peer_window.py X Y WIDTH HEIGHT [--maximize] [--motion] [URI...]"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    rest = sys.argv[5:]
    maximize = "--maximize" in rest
    motion = "--motion" in rest
    uris = [u for u in rest if not u.startswith("--")]
    window = Gtk.Window(title="peer")
    window.set_default_size(width, height)
    window.move(x, y)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="files" if uris else "another program"))
    window.add(area)
    area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)

    def pressed(*_):
        print("press", flush=True)
        return False
    area.connect("button-press-event", pressed)
    if motion:
        area.add_events(Gdk.EventMask.POINTER_MOTION_MASK)
        area.connect("motion-notify-event", lambda _w, e: print(
            f"motion {int(e.x_root)} {int(e.y_root)}", flush=True) or False)
    if uris:
        area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
        area.drag_source_add_uri_targets()
        area.connect("drag-data-get",
                     lambda _w, _c, data, _i, _t: data.set_uris(uris))
    window.connect("map-event", lambda *_: print("ready", flush=True) or False)
    window.connect("destroy", Gtk.main_quit)
    if maximize:
        window.maximize()
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
