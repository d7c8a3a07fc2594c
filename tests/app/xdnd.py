"""Drops files on an X window the way a file manager does: an XDND source in Python.

drop_files() plays the source's side of the XDND protocol (version 5, spoken down to the
target's version) against a real window: it checks the window's XdndAware property, offers the
files as "text/uri-list" in XdndEnter, moves over the drop point with XdndPosition (root
coordinates) waiting for each XdndStatus, and on acceptance sends XdndDrop, serves the target's
conversion of XdndSelection with file:/// URIs and waits for XdndFinished. A refused drop ends
with XdndLeave. It runs on an X connection of its own, so its events never mix with the
caller's, and closing that connection removes its window and its selection ownership.

JUCE's Linux target answers every XdndPosition with "accepted" and asks for the data as soon as
a drag enters (already at XdndEnter); whether a component took the files shows only in what the
window does afterwards.
"""

import os
import select
import time
import urllib.parse

from Xlib import X, Xatom, display, error
from Xlib.protocol import event

from apprig import HarnessError

OUR_VERSION = 5
OLDEST_VERSION = 3  # XdndEnter names up to three types and XdndPosition carries a time from here on
URI_LIST = "text/uri-list"
# A real drag reaches the drop point through a few motions; each XdndPosition waits for its
# XdndStatus, as the protocol asks of a source.
APPROACH_STEPS = ((-24, -12), (-8, -4), (0, 0))
# A target may answer XdndEnter as well (JUCE does), so a status can arrive one message late;
# after the last one the source listens this long for a later answer.
QUIET_AFTER_STATUS_S = 0.3


def file_uri(path):
    """file:///absolute/path with everything but unreserved characters and '/' percent-encoded
    (a '+' too, which some targets would read as a space)."""
    return "file://" + urllib.parse.quote(os.path.abspath(path), safe="/")


def uri_list(paths):
    """The body of text/uri-list: one URI per line, each line ended by CR LF."""
    return "".join(file_uri(p) + "\r\n" for p in paths).encode("utf-8")


class _Source:
    """One drag on a private connection: the source window, the atoms, the event pump."""

    def __init__(self, display_name, target_id, deadline):
        self.d = display.Display(display_name)
        self.deadline = deadline
        self.errors = []
        self.d.set_error_handler(lambda err, request: self.errors.append(err))
        self.atom = {name: self.d.intern_atom(name) for name in (
            "XdndAware", "XdndProxy", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
            "XdndFinished", "XdndSelection", "XdndTypeList", "XdndActionCopy", "TARGETS", URI_LIST)}
        self.root = self.d.screen().root
        self.target = self.d.create_resource_object("window", target_id)
        # Never mapped: a source window only needs to exist to own the selection and to
        # receive the target's answers.
        self.window = self.root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent,
                                              event_mask=X.PropertyChangeMask)
        self.payload = b""
        self.requests_served = 0
        self.status = None  # (accepted, action) from the last XdndStatus
        self.statuses = 0
        self.finished = None  # (accepted, action) from XdndFinished
        self.stamp = None  # the time of the last property change on our window

    def close(self):
        try:
            self.d.close()
        except Exception:
            pass

    # -- sending ----------------------------------------------------------------------------

    def check_errors(self, what):
        self.d.sync()
        if self.errors:
            errors, self.errors = self.errors, []
            raise HarnessError(f"XDND: X error while {what}: {errors[0]}")

    def send(self, message_type, data):
        message = event.ClientMessage(window=self.target, client_type=self.atom[message_type],
                                      data=(32, [self.window.id, *data]))
        self.target.send_event(message, event_mask=X.NoEventMask, propagate=False)
        self.check_errors(f"sending {message_type} to window {self.target.id:#x}")

    # -- receiving --------------------------------------------------------------------------

    def pump(self, until, what):
        """Handles events until `until()` is true; raises when the deadline passes first."""
        if not self._pump(until, self.deadline):
            raise HarnessError(f"XDND: timed out waiting for {what} from window {self.target.id:#x}")

    def listen(self, seconds):
        """Handles whatever arrives during `seconds` (never past the deadline)."""
        self._pump(lambda: False, min(self.deadline, time.monotonic() + seconds))

    def _pump(self, until, deadline):
        while not until():
            if self.d.pending_events():
                self.handle(self.d.next_event())
                continue
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            select.select([self.d.fileno()], [], [], min(left, 0.05))
        return True

    def handle(self, ev):
        if ev.type == X.PropertyNotify and ev.window.id == self.window.id:
            self.stamp = ev.time
        elif ev.type == X.SelectionRequest:
            self.serve(ev)
        elif ev.type == X.ClientMessage and ev.window.id == self.window.id:
            _, values = ev.data
            if values[0] != self.target.id:
                return  # an answer from some other window
            if ev.client_type == self.atom["XdndStatus"]:
                self.status = (bool(values[1] & 1), values[4])
                self.statuses += 1
            elif ev.client_type == self.atom["XdndFinished"]:
                self.finished = (bool(values[1] & 1), values[2])

    def serve(self, request):
        """Answers a conversion of XdndSelection: the URI list, the list of targets, or a refusal."""
        prop = request.property or request.target  # a pre-ICCCM requestor names no property
        requestor = request.requestor
        if request.selection != self.atom["XdndSelection"]:
            prop = X.NONE
        elif request.target == self.atom[URI_LIST]:
            requestor.change_property(prop, request.target, 8, self.payload)
            self.requests_served += 1
        elif request.target == self.atom["TARGETS"]:
            requestor.change_property(prop, Xatom.ATOM, 32, [self.atom["TARGETS"], self.atom[URI_LIST]])
        else:
            prop = X.NONE
        reply = event.SelectionNotify(time=request.time, requestor=requestor, selection=request.selection,
                                      target=request.target, property=prop)
        requestor.send_event(reply, event_mask=X.NoEventMask, propagate=False)
        self.check_errors(f"answering window {requestor.id:#x}'s request for the dropped files")

    # -- steps ------------------------------------------------------------------------------

    def server_time(self):
        """A timestamp from the X server, for the selection and the messages: the time of a
        property change on our own window (the type list, which a target may read)."""
        self.stamp = None
        self.window.change_property(self.atom["XdndTypeList"], Xatom.ATOM, 32, [self.atom[URI_LIST]])
        self.d.flush()
        self.pump(lambda: self.stamp is not None, "the X server's timestamp")
        return self.stamp

    def target_version(self):
        try:
            prop = self.target.get_full_property(self.atom["XdndAware"], X.AnyPropertyType)
        except error.BadWindow:
            raise HarnessError(f"XDND: window {self.target.id:#x} does not exist")
        if prop is None or prop.format != 32 or len(prop.value) < 1:
            raise HarnessError(f"XDND: window {self.target.id:#x} has no XdndAware property: it takes no drops")
        if self.target.get_full_property(self.atom["XdndProxy"], X.AnyPropertyType) is not None:
            raise HarnessError(f"XDND: window {self.target.id:#x} names an XdndProxy, which this source does not follow")
        version = min(OUR_VERSION, int(prop.value[0]))
        if version < OLDEST_VERSION:
            raise HarnessError(f"XDND: window {self.target.id:#x} speaks version {prop.value[0]}, older than 3")
        return version


def drop_files(display_or_desktop, target_window, x, y, paths, timeout=10.0):
    """Drags `paths` onto `target_window` and drops them at root coordinates (x, y).

    `display_or_desktop` is an X display name (":93") or anything with a `name` attribute
    holding one (apprig.Desktop); `target_window` a window id or an Xlib window. Returns True
    when the target accepted the drop and confirmed it with XdndFinished, False when it refused
    (the drag then ends with XdndLeave). Raises HarnessError when the window takes no drops,
    does not answer within `timeout` seconds, or an X error occurs.
    """
    if not paths:
        raise HarnessError("XDND: nothing to drop")
    if not (0 <= x < 0x8000 and 0 <= y < 0x8000):
        raise HarnessError(f"XDND: drop point {(x, y)} is off any screen")
    name = display_or_desktop if isinstance(display_or_desktop, str) else display_or_desktop.name
    target_id = target_window if isinstance(target_window, int) else target_window.id
    source = _Source(name, target_id, time.monotonic() + timeout)
    try:
        return _drag(source, x, y, paths)
    finally:
        source.close()


def _drag(s, x, y, paths):
    version = s.target_version()
    s.payload = uri_list(paths)
    now = s.server_time()
    s.window.set_selection_owner(s.atom["XdndSelection"], now)
    s.d.sync()
    if s.d.get_selection_owner(s.atom["XdndSelection"]).id != s.window.id:
        raise HarnessError("XDND: could not take ownership of XdndSelection")

    # One type, so it travels in the message itself (bit 0 clear: no need to read XdndTypeList).
    s.send("XdndEnter", [version << 24, s.atom[URI_LIST], X.NONE, X.NONE])
    for dx, dy in APPROACH_STEPS:
        px, py = max(0, x + dx), max(0, y + dy)
        seen = s.statuses
        s.send("XdndPosition", [0, (px << 16) | py, now, s.atom["XdndActionCopy"]])
        s.pump(lambda: s.statuses > seen, "XdndStatus")
    s.listen(QUIET_AFTER_STATUS_S)

    accepted, action = s.status
    if not accepted:
        s.send("XdndLeave", [0, 0, 0, 0])
        return False
    s.send("XdndDrop", [0, now, 0, 0])
    s.pump(lambda: s.finished is not None, "XdndFinished after XdndDrop")
    if s.requests_served == 0:
        raise HarnessError("XDND: the target finished the drop without asking for the files")
    # From version 5 on, XdndFinished says whether the target took the drop.
    return s.finished[0] if version >= 5 else True
