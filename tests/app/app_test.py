"""End-to-end tests of the LumMIDI app as a person runs it: a real window on a private X display,
real audio through a private JACK server, the mouse on the buttons, files read back.

Usage: app_test.py --app BINARY --artefacts DIR CASE
Cases: session, bad-settings, no-audio-device, two-instances, audio-comes-and-goes, device-choice,
drop-file, step-back, jack-type-chosen. Each prints one line per check and ends with
"N passed, N failed".
"""

import argparse
import os
import random
import sys
import time
import traceback
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import apprig  # noqa: E402
import juceformats as jf  # noqa: E402
import melody  # noqa: E402
import xdnd  # noqa: E402
from apprig import (DRAG_MIDI, HELPER_LINE, NEW_TAKE, PLAY, RECORD, ROLL, SETTINGS, STATUS,  # noqa: E402
                    TRANSPORT_LINE, App, HarnessError, Part, Rig, left_part, press, wait_for)
from midi_file import read_midi_file as read_midi  # noqa: E402

TICKS_PER_BEAT = 960
TEMPO_BPM = 120.0
ONSET_TOLERANCE_S = 0.08  # note onsets, relative to the first note
ALIGNED_ONSET_TOLERANCE_S = 0.03  # the same with "Align notes to the voice" on
DURATION_TOLERANCE_S = 0.2
WINDOW_POS = (120, 90)
# Where the mouse rests between actions: the editor's own header, left of the Settings button
# and level with it. No control and no tooltip live there, so no button shows a hover look.
# (Parked outside the window, the pointer can leave the last button looking hovered: JUCE
# learns that the mouse left only from the next event it reads.)
REST = Part(derive=lambda L: (L.bounds(SETTINGS)[0] - 228, L.bounds(SETTINGS)[1] + 17, 0, 0))
# With the settings panel open: the gap between the "Fallback tempo" and "Key" captions, where
# the wheel scrolls the panel, and the left end of the "Preview sound" and "Align notes to the
# voice" switches (their boxes and the start of their text).
SETTINGS_GAP = Part(derive=lambda L: _gap_between(L, Part(type="juce::Label", text="Fallback tempo"),
                                                  Part(type="juce::Label", text="Key")))
PREVIEW_SWITCH = Part(derive=lambda L: left_part(L.component(Part(name="Preview sound"))["bounds"], 120))
ALIGN_SWITCH = Part(derive=lambda L: left_part(L.component(Part(name="Align notes to the voice"))["bounds"], 120))
# The "Audio device type" box inside the wrapper's Audio/MIDI Settings dialog.
DEVICE_TYPE_BOX = (326, 63)
# Mean per-channel difference (0..255) above which two captures of a button show different states.
CHANGED = 4.0
# The colour in which the transport line says why no audio runs.
PLUM = (185, 152, 182)
# A second instance opens this far down and to the right of the first.
INSTANCE_STEP = 32
# The green of the notices on the helper line.
GREEN = (130, 248, 178)
# Pixels of the piano roll that change when it draws the five notes of the sung melody: each
# note is a bar some 80 px long, so at least this many change.
NOTES_DRAWN = 1000

# The waits of these cases that are time, not a condition (apprig has those of every driver):
# - the app repaints a button's hover look on its own message loop after the pointer leaves it,
#   and reports no repaint;
SETTLE_S = 0.25
# - the picture of a recording in progress, taken in the middle of the melody;
RECORDING_PICTURE_S = 2.6
# - a recording that runs for a while before its audio goes away.
RECORDING_S = 1.0
# - a popup menu takes a choice only once it has been open this long (the press that opened it
#   must not choose);
MENU_OPEN_S = 0.3
# Two looks at a window this far apart that show the same picture: it has painted.
PAINTED_INTERVAL_S = 0.1


class Checks:
    def __init__(self):
        self.passed, self.failed = 0, 0
        self.started = time.monotonic()

    def check(self, condition, what, detail=""):
        stamp = f"[{time.monotonic() - self.started:5.1f} s]"
        if condition:
            self.passed += 1
            print(f"ok      {stamp} {what}")
        else:
            self.failed += 1
            print(f"FAILED  {stamp} {what}" + (f": {detail}" if detail else ""))
        sys.stdout.flush()
        return condition

    def require(self, condition, what, detail=""):
        if not self.check(condition, what, detail):
            raise HarnessError(what)


def settings_scrolled_to_end(layout):
    """The settings panel's body ends where its view ends."""
    body = layout.components[layout.component(Part(name="Preview sound"))["parent"]]
    _, vy, _, vh = layout.component(Part(type="lumui::SettingsPanel"))["bounds"]
    _, by, _, bh = body["bounds"]
    return by + bh == vy + vh


def _gap_between(layout, left, right):
    """The strip between two components side by side, 6 px high at the right one's middle."""
    lx, _, lw, _ = layout.bounds(left)
    rx, ry, _, rh = layout.bounds(right)
    return (lx + lw, ry + rh // 2 - 3, rx - lx - lw, 6)


# ---------------------------------------------------------------------------------------------
# Reading what the app wrote


def check_melody(checks, midi, label, onset_tolerance=ONSET_TOLERANCE_S):
    """The drag file holds the sung melody: same pitches, onsets and lengths within tolerance."""
    checks.check(midi["type"] == 0 and midi["tracks"] == 1, f"{label}: format 0, one track",
                 f"type {midi['type']}, {midi['tracks']} tracks")
    checks.check(midi["ticks_per_beat"] == TICKS_PER_BEAT, f"{label}: 960 ticks per quarter note",
                 str(midi["ticks_per_beat"]))
    checks.check(midi["tempos"] == [(0, 500000)], f"{label}: one tempo event, 120 BPM at tick 0",
                 str(midi["tempos"]))
    sung = [n[0] for n in melody.NOTES]
    got = [n.note for n in midi["notes"]]
    if not checks.check(got == sung, f"{label}: the notes are the sung pitches {sung}", f"got {got}"):
        return
    seconds_per_tick = 60.0 / TEMPO_BPM / TICKS_PER_BEAT
    first = midi["notes"][0].start
    onset_errors = [abs((n.start - first) * seconds_per_tick - (m[1] - melody.NOTES[0][1]))
                    for n, m in zip(midi["notes"], melody.NOTES)]
    checks.check(max(onset_errors) <= onset_tolerance,
                 f"{label}: onsets within {onset_tolerance * 1000:.0f} ms of the sung ones"
                 f" (largest error {max(onset_errors) * 1000:.0f} ms)",
                 f"errors {[round(e, 3) for e in onset_errors]} s")
    length_errors = [abs((n.end - n.start) * seconds_per_tick - m[2]) for n, m in zip(midi["notes"], melody.NOTES)]
    checks.check(max(length_errors) <= DURATION_TOLERANCE_S,
                 f"{label}: note lengths within {DURATION_TOLERANCE_S * 1000:.0f} ms of the sung ones"
                 f" (largest error {max(length_errors) * 1000:.0f} ms)",
                 f"errors {[round(e, 3) for e in length_errors]} s")
    checks.check(all(n.channel == 0 and 1 <= n.velocity <= 127 for n in midi["notes"]),
                 f"{label}: channel 1, velocities 1..127",
                 str(midi["notes"]))


def midi_notes_as_beats(midi):
    return [(n.note, n.start / TICKS_PER_BEAT, (n.end - n.start) / TICKS_PER_BEAT) for n in midi["notes"]]


def same_take(state_notes, midi, tolerance=1.0 / TICKS_PER_BEAT):
    """A state block's take and a MIDI file hold the same notes (the file rounds to ticks)."""
    beats = midi_notes_as_beats(midi)
    if len(state_notes) != len(beats):
        return False
    return all(p == q and abs(s - t) <= tolerance and abs(l - m) <= 2 * tolerance
               for (p, _, s, l), (q, t, m) in zip(state_notes, beats))


def filter_state(settings):
    text = settings.get("filterState")
    if not isinstance(text, str) or not text:
        return None
    return jf.read_tree(jf.decode_memory_block(text))


# ---------------------------------------------------------------------------------------------
# Driving the window


def settle(app):
    apprig.move_to(app.rig, *app.screen_point(REST))
    time.sleep(SETTLE_S)


def click(app, bounds):
    press(app.rig, *app.screen_point(bounds))
    settle(app)


def face(bounds, inset=8):
    """The inside of a button: its text and fill without the border, which also shows keyboard
    focus after a click."""
    if isinstance(bounds, Part):
        return Part(derive=lambda layout: face(layout.bounds(bounds), inset))
    x, y, w, h = bounds
    return (x + inset, y + inset, w - 2 * inset, h - 2 * inset)


def _wait_look(app, bounds, reference, what, timeout, changed):
    def looks_right():
        return (app.capture_area(bounds).difference(reference) > CHANGED) == changed

    try:
        return apprig.wait_nudging(app.rig, what, looks_right, timeout)
    except HarnessError:
        # Keep what the window showed, and what was expected, for whoever reads the failure.
        slug = "".join(c if c.isalnum() else "-" for c in what)[:60]
        app.rig.screenshot(app.capture(), f"failed-{slug}")
        app.rig.screenshot(reference, f"failed-{slug}-reference")
        raise


def looks_changed(app, bounds, reference, timeout):
    """Waits until the area looks different from the reference, for at most `timeout` seconds;
    the check after it says what it should show."""
    return bool(wait_for("a change", lambda: app.capture_area(bounds).difference(reference) > CHANGED, timeout,
                         optional=True))


def wait_changed(app, bounds, reference, what, timeout=5.0):
    return _wait_look(app, bounds, reference, what, timeout, True)


def wait_same(app, bounds, reference, what, timeout=5.0):
    return _wait_look(app, bounds, reference, what, timeout, False)


def new_windows(rig, before):
    return [w for w in rig.desktop.viewable_windows() if w.id not in before]


def open_options_menu(app):
    rig = app.rig
    before = {w.id for w in rig.desktop.viewable_windows()}
    x, y, _, _ = app.geometry()
    # The wrapper's "Options" button sits at the left end of its title bar and opens its menu
    # under the mouse on press. Press and release go out together (a quick click), so the
    # release reaches the button before the menu could take it as a choice of its first item.
    apprig.move_to(rig, x + 8 + 30, y + app.frame[1] // 2 - 1)
    apprig.xdotool(rig, "click", 1)
    menu = apprig.wait_nudging(rig, "the Options menu", lambda: new_windows(rig, before), 5.0)[0]
    opened = time.monotonic()
    # Painted once it shows its items (one fewer when the greyed one is too dim to count); the
    # choice that follows names a menu that shows something else.
    wait_for("the Options menu to show its items",
             lambda: len(menu_rows(rig.desktop.capture_window(menu))) in (len(MENU_ITEMS) - 1, len(MENU_ITEMS)),
             5.0, optional=True)
    wait_menu_open(opened)
    return menu


def wait_menu_open(opened):
    """Lets a popup menu that opened at `opened` (time.monotonic()) be open long enough to take a choice."""
    time.sleep(max(0.0, opened + MENU_OPEN_S - time.monotonic()))


def menu_rows(image):
    """Vertical centres of the text rows of a popup menu image, top to bottom."""
    rows, band = [], None
    for yy in range(image.height):
        bright = sum(1 for xx in range(image.width) if sum(image.pixel(xx, yy)) > 540)
        if bright and band is None:
            band = yy
        elif not bright and band is not None:
            if yy - band >= 5:
                rows.append((band + yy) // 2)
            band = None
    return rows


MENU_ITEMS = ["Audio/MIDI Settings...", "Save current state...", "Load a saved state...",
              "Transcribe an audio file...", "Bring back the last take", "Reset to default state"]


def choose_menu_item(app, item):
    rig = app.rig
    menu = open_options_menu(app)
    mx, my, mw, mh = rig.desktop.geometry(menu)
    rows = menu_rows(rig.desktop.capture(mx, my, mw, mh))
    # A greyed entry (nothing to bring back) is too dim to count as a row.
    items = MENU_ITEMS if len(rows) == len(MENU_ITEMS) else [i for i in MENU_ITEMS if i != "Bring back the last take"]
    if len(rows) != len(items):
        rig.screenshot(rig.desktop.capture(mx, my, mw, mh), "unexpected-menu")
        raise HarnessError(f"the Options menu shows {len(rows)} rows, expected {len(MENU_ITEMS)}")
    before = {w.id for w in rig.desktop.viewable_windows()}
    press(rig, mx + mw // 2, my + rows[items.index(item)])
    settle(app)
    apprig.wait_nudging(rig, "the menu to close",
                        lambda: menu.id not in {w.id for w in rig.desktop.viewable_windows()}, 5.0)
    return before


def titled_windows(rig, title):
    return [w for w in rig.desktop.viewable_windows() if rig.desktop.title(w) == title]


def file_dialog(app, before, title):
    """The one window with this title that opened since `before`, once the app reports the
    dialog's contents."""
    rig = app.rig

    def opened():
        found = [w for w in new_windows(rig, before) if rig.desktop.title(w) == title]
        return found[0] if len(found) == 1 else None

    dialog = apprig.wait_nudging(rig, f"the {title!r} dialog", opened, 10.0)
    wait_for(f"the app to report what the {title!r} dialog shows", lambda: app.dialog_texts(title), 10.0)
    return dialog


def wait_closed(rig, title, what):
    apprig.wait_nudging(rig, what, lambda: not titled_windows(rig, title), 10.0)


def close_dialog(app, dialog, title):
    rig = app.rig
    rig.desktop.request_close(dialog)
    try:
        wait_closed(rig, title, f"the {title!r} dialog to close")
    except HarnessError as e:
        rig.screenshot(rig.desktop.capture(0, 0, 1600, 1200), "failed-dialog-close")
        windows = [(hex(w.id), rig.desktop.title(w)) for w in rig.desktop.viewable_windows()]
        raise HarnessError(f"{e}; closed {hex(dialog.id)}, windows now {windows}{app.stacks()}")


def answer_file_dialog(app, dialog, title, path):
    """Types a full path into JUCE's file dialog and confirms it, as a keyboard user would."""
    rig = app.rig
    x, y, w, h = rig.desktop.geometry(dialog)
    press(rig, x + w // 2, y + h - 64)  # the "file:" box above the buttons
    wait_for(f"the keyboard to go to the {title!r} dialog", lambda: has_keyboard(rig, dialog), 5.0)
    apprig.key(rig, "ctrl+a")
    apprig.type_text(rig, path)
    apprig.key(rig, "Return")  # takes the typed path (folder + file name)
    folder = os.path.dirname(path)
    wait_for(f"the {title!r} dialog to show the folder {folder}",
             lambda: folder in (app.dialog_texts(title) or []), 5.0)
    apprig.key(rig, "Return")  # confirms it
    settle(app)
    wait_closed(rig, title, f"the {title!r} dialog to close")


def has_keyboard(rig, window):
    """Whether keys go to the window: the X input focus is on it or inside it, or follows the
    pointer (X's PointerRoot), which the caller has just pressed on it."""
    focus = rig.desktop.d.get_input_focus().focus
    if isinstance(focus, int):
        return focus == apprig.X.PointerRoot
    try:
        while focus.id != rig.desktop.root.id:
            if focus.id == window.id:
                return True
            focus = focus.query_tree().parent
    except Exception:  # the focused window went away meanwhile
        pass
    return False


def save_state_via_menu(app, path):
    before = choose_menu_item(app, "Save current state...")
    answer_file_dialog(app, file_dialog(app, before, "Save current state"), "Save current state", path)


def load_state_via_menu(app, path):
    before = choose_menu_item(app, "Load a saved state...")
    answer_file_dialog(app, file_dialog(app, before, "Load a saved state"), "Load a saved state", path)
    return before


def device_types_popup(app, dialog):
    """Opens the dialog's "Audio device type" list, captures it, and closes it again by
    choosing the second entry, JACK, which is the type in use."""
    rig = app.rig
    x, y, _, _ = rig.desktop.geometry(dialog)
    before = {w.id for w in rig.desktop.viewable_windows()}
    apprig.move_to(rig, x + DEVICE_TYPE_BOX[0], y + DEVICE_TYPE_BOX[1])
    apprig.xdotool(rig, "click", 1)
    popup = apprig.wait_nudging(rig, "the device type list", lambda: new_windows(rig, before), 5.0)[0]
    opened = time.monotonic()
    # Painted once it shows its entries; what it shows then is what the caller checks.
    wait_for("the device type list to show its entries",
             lambda: len(menu_rows(rig.desktop.capture_window(popup))) >= 2, 5.0, optional=True)
    wait_menu_open(opened)
    image = rig.desktop.capture_window(popup)
    rows = menu_rows(image)
    px, py, pw, _ = rig.desktop.geometry(popup)
    if len(rows) >= 2:
        press(rig, px + pw // 2, py + rows[1])
    else:
        apprig.key(rig, "Escape")
    apprig.wait_nudging(rig, "the device type list to close",
                        lambda: popup.id not in {w.id for w in rig.desktop.viewable_windows()}, 5.0)
    return image


def press_drag(app, previous):
    """Presses Drag MIDI (a press writes the drag file) and returns the file written, or None."""
    rig = app.rig
    press(rig, *app.screen_point(DRAG_MIDI))
    settle(app)
    try:
        def written():
            now = rig.drag_files()
            return [n for n, t in now.items() if previous.get(n) != t]

        names = apprig.wait_nudging(rig, "the drag file", written, 1.5)
    except HarnessError:
        return None
    return os.path.join(rig.drag_folder, sorted(names)[0])


def notice_shown(app):
    """The wrapper's "Audio input is muted" notice sits between the title bar and the editor
    and is painted light goldenrod yellow."""
    x, y, w, h = app.geometry()
    strip = app.rig.desktop.capture(x, app.origin[1] - 15, w, 1)
    return sum(1 for i in range(w) if strip.pixel(i, 0) == (250, 250, 210)) > w // 4


def problem_shown(app):
    """The window says why no audio runs: plum text in the first line of the transport area."""
    image = app.capture_area(TRANSPORT_LINE)
    inked = sum(1 for yy in range(image.height) for xx in range(image.width)
                if all(abs(a - b) <= 24 for a, b in zip(image.pixel(xx, yy), PLUM)))
    return inked > 20


def wait_problem(app, shown, what, timeout=10.0):
    try:
        return apprig.wait_nudging(app.rig, what, lambda: problem_shown(app) == shown, timeout)
    except HarnessError:
        app.rig.screenshot(app.capture(), "failed-" + "".join(c if c.isalnum() else "-" for c in what)[:60])
        raise


def jack_returns(app, joined, status_back):
    """Starts the JACK server again and waits for the running app to join it and show its usual status."""
    rig = app.rig
    rig.restart_jack()
    wait_for(joined, lambda: "LumMIDI:in_1" in rig.jack_ports(), 20.0, 0.2)
    wait_problem(app, False, status_back)


def green_ink(image):
    """Pixels in the editor's green, as the helper line's notices are drawn."""
    return sum(1 for yy in range(image.height) for xx in range(image.width)
               if all(abs(a - b) <= 24 for a, b in zip(image.pixel(xx, yy), GREEN)))


def wait_steady(app, bounds, what, timeout=10.0):
    """Waits until an area shows the same picture twice, half a second apart."""
    return apprig.wait_steady(what, lambda: app.capture_area(bounds), timeout, 0.5)


def wait_window_painted(rig, window, what, timeout=10.0):
    """Waits until a window (a dialog, say) shows the same picture twice in a row, and returns it."""
    return apprig.wait_steady(what, lambda: rig.desktop.capture_window(window), timeout, PAINTED_INTERVAL_S)


# A patch of the roll as large as Record's face: where an editor that has painted shows no button.
ROLL_PATCH = Part(derive=lambda L: (L.bounds(ROLL)[0] + 8, L.bounds(ROLL)[1] + 8, *face(L.bounds(RECORD))[2:]))


def wait_painted(editor, what, timeout=10.0, optional=False):
    """Waits until the editor has painted: Record's face stands out from the roll, and the editor
    shows the same picture twice in a row. Returns whether it has."""
    steady = apprig.steadiness(editor.capture_editor)

    def painted():
        return steady() and editor.capture_area(face(RECORD)).difference(editor.capture_area(ROLL_PATCH)) >= CHANGED

    return bool(wait_for(what, painted, timeout, PAINTED_INTERVAL_S, optional=optional))


def drag_notes(app):
    drag = press_drag(app, app.rig.drag_files())
    return read_midi(drag)["notes"] if drag is not None else []


def store_jack_settings(rig):
    """The app's settings of a user who chose the rig's JACK server, with the input unmuted and
    the window at WINDOW_POS."""
    os.makedirs(os.path.dirname(rig.settings_path))
    jf.write_settings(rig.settings_path, {"audioSetup": jf.jack_device_setup(), "shouldMuteInput": "0",
                                          "windowX": str(WINDOW_POS[0]), "windowY": str(WINDOW_POS[1])})


def stored_position(app):
    """Where a window stored at WINDOW_POS opens: as many steps aside as the slot it holds, which
    other LumMIDI windows on the machine (outside the rig) may have pushed up from 0."""
    slot = apprig.window_slot(app.pid)
    if slot is None:
        raise HarnessError(f"the app (process {app.pid}) holds no window slot")
    return (WINDOW_POS[0] + slot * INSTANCE_STEP, WINDOW_POS[1] + slot * INSTANCE_STEP)


def start_app(rig, binary, checks, label, expect_jack=True):
    app = App(rig, binary, name=label)
    app.wait_for_window()
    if expect_jack:
        wait_for("the app's JACK ports", lambda: "LumMIDI:in_1" in rig.jack_ports(), 20.0, 0.2)
    settle(app)
    wait_painted(app, f"the window of the {label} to paint")
    return app


def close_app(app, checks, label):
    app.request_close()
    code = app.wait_exit(30)
    checks.check(code == 0, f"{label}: closing the window quits the app cleanly", f"exit code {code}\n{app.log()}")
    return code


# ---------------------------------------------------------------------------------------------
# Cases


def case_session(args, checks):
    rig = Rig(args.artefacts, "session")
    try:
        rig.start_xvfb()
        rig.start_jack()
        store_jack_settings(rig)
        wav = melody.write_wav(os.path.join(rig.root, "melody.wav"))

        # ---- first run: record, stop, drag -------------------------------------------------
        app = start_app(rig, args.app, checks, "first run")
        x, y, _, _ = app.geometry()
        checks.check((x, y) == stored_position(app), "the window opens at the stored position",
                     f"at {(x, y)}, slot {apprig.window_slot(app.pid)}")
        checks.check(not notice_shown(app), "with input unmuted there is no mute notice")
        ports = rig.jack_ports()
        ours = sorted(p for p in ports if p.startswith("LumMIDI"))
        checks.check(ours == ["LumMIDI:in_1", "LumMIDI:in_2", "LumMIDI:midi_out", "LumMIDI:out_1", "LumMIDI:out_2"],
                     f"the JACK client is named after the app, with its own MIDI port: {ours}")
        links = rig.jack_connections()
        checks.check("LumMIDI:in_1\n   system:capture_1" in links and "LumMIDI:out_1\n   system:playback_1" in links,
                     "the app's ports are connected to the chosen JACK client (system)", links)

        empty = app.capture()
        rig.screenshot(empty, "1-empty")
        play_disabled = app.capture_area(face(PLAY))
        record_idle = app.capture_area(face(RECORD))
        checks.check(press_drag(app, rig.drag_files()) is None, "Drag MIDI on an empty take writes no file")

        click(app, RECORD)
        wait_changed(app, face(RECORD), record_idle, "the Record button to turn into Stop")
        record_stop = app.capture_area(face(RECORD))
        singer = rig.spawn("jack-play", ["jack-play", wav], dict(rig.base_env(), JACK_PLAY_CONNECT_TO="LumMIDI:in_%d"))
        time.sleep(RECORDING_PICTURE_S)
        rig.screenshot(app.capture(), "2-recording")
        singer.wait(20)
        checks.require(singer.returncode == 0, "jack-play sang the melody into LumMIDI:in_1", rig.read_log("jack-play"))
        time.sleep(apprig.MELODY_TAIL_S)
        click(app, RECORD)
        wait_changed(app, face(RECORD), record_stop, "the Stop button to turn back into Record")
        wait_same(app, face(RECORD), record_idle, "the button to read Record again")
        checks.check(app.capture_area(face(PLAY)).difference(play_disabled) > CHANGED, "after recording, Play is enabled")
        rig.screenshot(app.capture(), "3-take-ready")

        drag = press_drag(app, rig.drag_files())
        checks.require(drag is not None, "pressing Drag MIDI writes the drag file")
        name = os.path.basename(drag)
        checks.check(name.startswith("LumMIDI-") and name.endswith(".mid") and len(name) == len("LumMIDI-.mid") + 32,
                     "the drag file is LumMIDI-<instance id>.mid in <temp>/Orbelle Co/LumMIDI exports", drag)
        take = read_midi(drag)
        check_melody(checks, take, "drag file")
        checks.check("LumMIDI - Orbelle Co: Project Solvane" in take["names"], "drag file: track name", str(take["names"]))

        # ---- editor settings panel, a parameter changed with the mouse ---------------------
        click(app, SETTINGS)
        app.wait_layout("the settings panel to open", lambda L: L.component(Part(name="Preview sound"))["showing"])
        rig.screenshot(wait_window_painted(rig, app.window, "the settings panel to paint"), "4-settings-open")
        # The panel's body is taller than its view: scroll to its end with the wheel, over a gap
        # between the captions, to reach the switches.
        apprig.move_to(rig, *app.screen_point(SETTINGS_GAP))
        for _ in range(12):
            apprig.xdotool(rig, "click", 5)
        settle(app)
        app.wait_layout("the settings panel to scroll to its end", settings_scrolled_to_end)
        click(app, PREVIEW_SWITCH)
        click(app, ALIGN_SWITCH)
        rig.screenshot(app.capture(), "4b-preview-off-align-on")

        # ---- Options menu: save state, reset, load it back, load random bytes --------------
        states = os.path.join(rig.home, "states")
        os.makedirs(states)
        state_path = os.path.join(states, "my take.state")
        save_state_via_menu(app, state_path)
        # The file is flushed to disk before it is renamed into place, which a busy disk can
        # take seconds over; the wait ends as soon as it is there.
        wait_for("the state file", lambda: os.path.exists(state_path) and os.path.getsize(state_path) > 0, 20.0)
        saved = jf.read_tree(open(state_path, "rb").read())
        checks.check(saved.type == "LumMIDIState" and saved.props.get("brand") == "Orbelle Co: Project Solvane",
                     "Save current state writes the raw state block", saved.type)
        checks.check(saved.param("preview") == 0.0 and saved.param("align") == 1.0,
                     "the saved state holds the parameters changed in the panel",
                     f"preview = {saved.param('preview')}, align = {saved.param('align')}")
        checks.check(same_take(saved.take_notes(), take), "the saved state holds the take", str(saved.take_notes()))

        choose_menu_item(app, "Reset to default state")
        wait_same(app, face(PLAY), play_disabled, "Reset to default state to empty the take (Play disabled)")
        checks.check(press_drag(app, rig.drag_files()) is None, "after the reset Drag MIDI writes nothing")
        rig.screenshot(app.capture(), "5-after-reset")

        load_state_via_menu(app, state_path)
        wait_changed(app, face(PLAY), play_disabled, "Play to be enabled by the loaded take")
        drag = press_drag(app, rig.drag_files())
        checks.require(drag is not None, "after loading the state Drag MIDI writes a file")
        checks.check(read_midi(drag)["notes"] == take["notes"], "the loaded state brings back the same take")

        noise_path = os.path.join(states, "noise.bin")
        with open(noise_path, "wb") as f:
            f.write(random.Random(7).randbytes(4096))
        before = load_state_via_menu(app, noise_path)
        time.sleep(apprig.NOTHING_HAPPENS_S)
        popups = new_windows(rig, before)
        checks.check(not popups, "loading random bytes shows no message",
                     str([rig.desktop.title(w) for w in popups]))
        checks.check(app.alive(), "loading random bytes keeps the app running")
        again = press_drag(app, rig.drag_files())
        checks.check(again is not None and read_midi(again)["notes"] == take["notes"],
                     "loading random bytes leaves the take as it was")

        # ---- close: the wrapper stores state, devices and position -------------------------
        window_size = app.geometry()[2:]
        close_app(app, checks, "first run")
        settings = jf.read_settings(rig.settings_path)
        state = filter_state(settings)
        checks.require(state is not None and state.type == "LumMIDIState", "closing stores filterState",
                       str(settings.get("filterState"))[:80])
        checks.check(same_take(state.take_notes(), take), "filterState holds the take")
        checks.check(state.param("preview") == 0.0,
                     "filterState holds the parameters loaded from the state file (the random bytes changed none)",
                     f"preview = {state.param('preview')}")
        checks.check(settings.get("lastStateFile") == noise_path, "lastStateFile names the last state file chosen",
                     str(settings.get("lastStateFile")))
        checks.check(settings.get("shouldMuteInput") == "0", "shouldMuteInput is kept (off)",
                     str(settings.get("shouldMuteInput")))
        setup = settings.get("audioSetup")
        checks.check(isinstance(setup, ET.Element) and setup.tag == "DEVICESETUP"
                     and setup.get("deviceType") == "JACK" and setup.get("audioInputDeviceName") == "system"
                     and setup.get("audioOutputDeviceName") == "system",
                     "audioSetup is kept (JACK, system in and out)",
                     ET.tostring(setup).decode() if isinstance(setup, ET.Element) else str(setup))
        checks.check((settings.get("windowX"), settings.get("windowY")) == tuple(map(str, WINDOW_POS)),
                     "the window position is kept", f"{settings.get('windowX')}, {settings.get('windowY')}")
        checks.check((settings.get("windowWidth"), settings.get("windowHeight")) == tuple(map(str, window_size)),
                     "the window size is kept with it", f"{settings.get('windowWidth')}, {settings.get('windowHeight')}")

        # ---- second run: the same take is back ---------------------------------------------
        app = start_app(rig, args.app, checks, "second run")
        x, y, _, _ = app.geometry()
        checks.check((x, y) == stored_position(app), "the restarted window opens at the kept position",
                     f"at {(x, y)}, slot {apprig.window_slot(app.pid)}")
        checks.check(not notice_shown(app), "the restarted app keeps the input unmuted")
        rig.screenshot(app.capture(), "6-restarted")
        checks.check(app.capture_area(face(PLAY)).difference(play_disabled) > CHANGED, "after a restart Play is enabled")
        play_idle = app.capture_area(face(PLAY))
        click(app, PLAY)
        wait_changed(app, face(PLAY), play_idle, "Play to turn into Stop while the take plays")
        play_stop = app.capture_area(face(PLAY))
        click(app, PLAY)
        wait_changed(app, face(PLAY), play_stop, "Stop to turn back into Play")
        drag = press_drag(app, rig.drag_files())
        checks.require(drag is not None, "after a restart Drag MIDI writes a file")
        checks.check(read_midi(drag)["notes"] == take["notes"], "after a restart the drag file holds the same notes")

        # ---- the melody again, recorded with "Align notes to the voice" on (kept in the state)
        record_idle = app.capture_area(face(RECORD))
        click(app, RECORD)
        wait_changed(app, face(RECORD), record_idle, "the Record button to turn into Stop (aligned take)")
        record_stop = app.capture_area(face(RECORD))
        singer = rig.spawn("jack-play", ["jack-play", wav], dict(rig.base_env(), JACK_PLAY_CONNECT_TO="LumMIDI:in_%d"))
        singer.wait(20)
        checks.require(singer.returncode == 0, "jack-play sang the melody again", rig.read_log("jack-play"))
        time.sleep(apprig.MELODY_TAIL_S)
        click(app, RECORD)
        wait_changed(app, face(RECORD), record_stop, "Stop to turn back into Record (aligned take)")
        drag = press_drag(app, rig.drag_files())
        checks.require(drag is not None, "the aligned take gives a drag file")
        take = read_midi(drag)
        check_melody(checks, take, "aligned drag file", ALIGNED_ONSET_TOLERANCE_S)

        before = choose_menu_item(app, "Audio/MIDI Settings...")
        dialog = file_dialog(app, before, "Audio/MIDI Settings")
        rig.screenshot(wait_window_painted(rig, dialog, "the Audio/MIDI Settings dialog to paint"),
                       "7-audio-midi-settings")
        types = device_types_popup(app, dialog)
        rig.screenshot(types, "7b-audio-device-types")
        checks.check(len(menu_rows(types)) == 2, "the Audio/MIDI Settings dialog offers two device types (ALSA, JACK)",
                     f"{len(menu_rows(types))} rows")
        close_dialog(app, dialog, "Audio/MIDI Settings")

        close_app(app, checks, "second run")
        state = filter_state(jf.read_settings(rig.settings_path))
        checks.check(state is not None and same_take(state.take_notes(), take), "the take survives a second close")
    finally:
        rig.close(keep_files=args.keep)


def _bad_settings_variants():
    """(label, file contents or None for no file, whether the input starts muted). A value the
    wrapper cannot read as a number, like "maybe", reads as false: JUCE's getBoolValue rule."""
    return [
        ("missing", None, True),
        ("empty", b"", True),
        ("random bytes", random.Random(3).randbytes(2000), True),
        ("truncated XML", b'<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="filterState" val="12', True),
        ("bad values", (b'<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                        b'  <VALUE name="filterState" val="99999.%%%%not base64"/>\n'
                        b'  <VALUE name="audioSetup" val="&lt;DEVICESETUP deviceType=&quot;nope"/>\n'
                        b'  <VALUE name="shouldMuteInput" val="maybe"/>\n'
                        b'  <VALUE name="windowX" val="-99999"/>\n  <VALUE name="windowY" val="abc"/>\n'
                        b'</PROPERTIES>\n'), False),
    ]


def case_bad_settings(args, checks):
    """A missing, empty or corrupt settings file starts the app with defaults: the input muted
    (so the wrapper's notice shows), an empty take; it stays up and quits cleanly."""
    rig = Rig(args.artefacts, "badsettings")
    try:
        rig.start_xvfb()
        rig.start_jack()
        config = os.path.dirname(rig.settings_path)
        os.makedirs(config)
        for label, content, muted in _bad_settings_variants():
            if os.path.exists(rig.settings_path):
                os.remove(rig.settings_path)
            if content is not None:
                with open(rig.settings_path, "wb") as f:
                    f.write(content)
            app = start_app(rig, args.app, checks, f"settings {label}", expect_jack=False)
            checks.check(notice_shown(app) == muted,
                         f"settings {label}: the input-muted notice " + ("shows" if muted else "does not show"))
            checks.check(press_drag(app, rig.drag_files()) is None, f"settings {label}: the take is empty")
            checks.check(app.alive(), f"settings {label}: the app comes up and stays up")
            if label == "missing":
                rig.screenshot(app.capture(), "8-first-start-muted")
            close_app(app, checks, f"settings {label}")
            settings = jf.read_settings(rig.settings_path)
            checks.check(settings.get("shouldMuteInput") == ("1" if muted else "0") and "filterState" in settings,
                         f"settings {label}: a clean settings file is written", str(settings))
    finally:
        rig.close(keep_files=args.keep)


def case_no_audio_device(args, checks):
    """JACK selected but no JACK server (and no sound card): the editor, the stored take and its
    export still work, and the settings dialog shows that there is no device."""
    rig = Rig(args.artefacts, "nodevice")
    try:
        rig.start_xvfb()
        rig.jack_server = f"lummidi-absent-{os.getpid()}"  # nobody serves this name
        os.makedirs(os.path.dirname(rig.settings_path))
        stored = [(64, 100 / 127, 0.0, 1.0), (67, 90 / 127, 1.0, 0.5), (72, 110 / 127, 2.0, 1.5)]
        block = jf.state_block(stored, tempo=120.0)
        jf.write_settings(rig.settings_path, {"audioSetup": jf.jack_device_setup(), "shouldMuteInput": "0",
                                              "filterState": jf.encode_memory_block(block)})
        app = start_app(rig, args.app, checks, "no device", expect_jack=False)
        time.sleep(apprig.NOTHING_HAPPENS_S)
        checks.check(app.alive(), "without an audio device the app comes up and stays up")
        rig.screenshot(app.capture(), "9-no-audio-device")
        drag = press_drag(app, rig.drag_files())
        checks.require(drag is not None, "without an audio device Drag MIDI still writes the stored take")
        notes = read_midi(drag)["notes"]
        expected = [(p, round(v * 127), round(s * TICKS_PER_BEAT), round((s + l) * TICKS_PER_BEAT), 0)
                    for p, v, s, l in stored]
        checks.check(notes == expected, "the exported take is the stored one", f"{notes} != {expected}")

        before = choose_menu_item(app, "Audio/MIDI Settings...")
        dialog = file_dialog(app, before, "Audio/MIDI Settings")
        rig.screenshot(wait_window_painted(rig, dialog, "the Audio/MIDI Settings dialog to paint"),
                       "9b-no-device-settings")
        # Closing the main window while one of its dialogs is open closes the dialog first,
        # then quits cleanly (the dialog must not outlive the device manager it shows).
        close_app(app, checks, "no device, settings dialog open")
        state = filter_state(jf.read_settings(rig.settings_path))
        checks.check(state is not None and len(state.take_notes()) == len(stored),
                     "without an audio device the take is still stored on close")
    finally:
        rig.close(keep_files=args.keep)


def case_two_instances(args, checks):
    """A second launch starts a second, independent app: its own window and its own JACK
    client (JACK gives the second "LumMIDI" client a numbered name)."""
    rig = Rig(args.artefacts, "instances")
    try:
        rig.start_xvfb()
        rig.start_jack()
        os.makedirs(os.path.dirname(rig.settings_path))
        jf.write_settings(rig.settings_path, {"audioSetup": jf.jack_device_setup(), "shouldMuteInput": "0"})
        first = start_app(rig, args.app, checks, "first instance")
        second = App(rig, args.app, name="second instance")
        second.wait_for_window()
        wait_for("the second instance's JACK ports",
                 lambda: [p for p in rig.jack_ports() if p.endswith(":in_1") and not p.startswith("LumMIDI:")], 20.0, 0.2)
        clients = sorted({p.split(":")[0] for p in rig.jack_ports() if p.startswith("LumMIDI")})
        checks.check(first.alive() and second.alive() and first.window.id != second.window.id,
                     "a second launch opens a second window while the first stays")
        fx, fy, _, _ = first.geometry()
        sx, sy, _, _ = second.geometry()
        # Windows of LumMIDI outside the rig hold slots too: one of them between the two makes
        # the step longer.
        steps = apprig.window_slot(second.pid) - apprig.window_slot(first.pid)
        checks.check(steps >= 1 and (sx - fx, sy - fy) == (steps * INSTANCE_STEP, steps * INSTANCE_STEP),
                     "the second window opens a step down and to the right of the first",
                     f"{(fx, fy)}, {(sx, sy)}, {steps} steps")
        checks.check(len(clients) == 2 and clients[0] == "LumMIDI", f"each instance has its own JACK client: {clients}")
        close_app(second, checks, "second instance")
        checks.check(first.alive(), "closing the second instance leaves the first running")
        close_app(first, checks, "first instance")
    finally:
        rig.close(keep_files=args.keep)


STORED_TAKE = [(64, 100 / 127, 0.0, 1.0), (67, 90 / 127, 1.0, 0.5), (72, 110 / 127, 2.0, 1.5)]


def stored_take_notes():
    return [(p, round(v * 127), round(s * TICKS_PER_BEAT), round((s + l) * TICKS_PER_BEAT), 0)
            for p, v, s, l in STORED_TAKE]


def case_audio_comes_and_goes(args, checks):
    """No audio at start, then JACK comes; JACK dies during a recording and comes back. Clicks
    while there is no audio do nothing later, nothing records by itself, the take stays, and the
    window says what is going on."""
    rig = Rig(args.artefacts, "audiogoes")
    try:
        rig.start_xvfb()
        rig.start_jack()  # finds a free server name ...
        rig.stop_jack()   # ... and the app starts without the server
        os.makedirs(os.path.dirname(rig.settings_path))
        block = jf.state_block(STORED_TAKE, tempo=120.0)
        jf.write_settings(rig.settings_path, {"audioSetup": jf.jack_device_setup(), "shouldMuteInput": "0",
                                              "filterState": jf.encode_memory_block(block)})
        stored = stored_take_notes()

        # ---- no audio at start: say so, refuse, keep nothing queued -------------------------
        app = start_app(rig, args.app, checks, "no JACK yet", expect_jack=False)
        wait_problem(app, True, "the window to say that no audio runs")
        rig.screenshot(app.capture(), "10-no-audio-at-start")
        record_disabled = app.capture_area(face(RECORD))
        play_disabled = app.capture_area(face(PLAY))
        click(app, RECORD)
        click(app, PLAY)
        checks.check(app.capture_area(face(RECORD)).difference(record_disabled) <= CHANGED,
                     "without audio Record is disabled and a click changes nothing")
        checks.check(drag_notes(app) == stored, "without audio the stored take is there to drag")

        click(app, NEW_TAKE)
        checks.check(drag_notes(app) == [], "without audio New take clears the take at once")
        rig.screenshot(app.capture(), "10b-take-cleared")
        apprig.key(rig, "ctrl+z")
        settle(app)
        checks.check(drag_notes(app) == stored, "Ctrl+Z brings the cleared take back")

        # ---- JACK comes: audio runs, nothing clicked before acts ---------------------------
        jack_returns(app, "the app to join the JACK server that came", "the usual status to come back")
        looks_changed(app, face(PLAY), play_disabled, 5.0)
        looks_changed(app, face(RECORD), record_disabled, 5.0)
        time.sleep(apprig.NOTHING_HAPPENS_S)  # for the clicks made without audio
        rig.screenshot(app.capture(), "11-audio-came")
        checks.check(app.capture_area(face(PLAY)).difference(play_disabled) > CHANGED,
                     "with audio Play is enabled again")
        record_idle = app.capture_area(face(RECORD))
        checks.check(record_idle.difference(record_disabled) > CHANGED, "with audio Record is enabled again")
        checks.check(drag_notes(app) == stored, "the clicks made without audio did not act when it came")

        # ---- JACK dies while recording -----------------------------------------------------
        click(app, RECORD)
        wait_changed(app, face(RECORD), record_idle, "Record to turn into Stop")
        time.sleep(RECORDING_S)
        rig.stop_jack()
        wait_problem(app, True, "the window to say that the JACK server went away")
        rig.screenshot(app.capture(), "12-jack-went-away")
        wait_same(app, face(RECORD), record_disabled, "Record to show disabled once audio stopped")
        click(app, RECORD)
        apprig.key(rig, "ctrl+z")
        settle(app)
        checks.check(drag_notes(app) == stored, "Ctrl+Z brings back the take the recording replaced")

        jack_returns(app, "the app to join the JACK server again", "the usual status to come back after JACK returned")
        time.sleep(apprig.NOTHING_HAPPENS_S)
        checks.check(app.capture_area(face(RECORD)).difference(record_idle) <= CHANGED,
                     "when JACK returns nothing records by itself (the button reads Record)")
        checks.check(drag_notes(app) == stored, "when JACK returns the take is unchanged")
        close_app(app, checks, "audio comes and goes")
        state = filter_state(jf.read_settings(rig.settings_path))
        checks.check(state is not None and len(state.take_notes()) == len(STORED_TAKE),
                     "the take stored on close is the one the window showed")
    finally:
        rig.close(keep_files=args.keep)


def case_device_choice(args, checks):
    """With no stored device the app opens JACK's (a server runs) and stores it; a later start
    without the server keeps that choice and says so; a start with the server uses it again."""
    rig = Rig(args.artefacts, "devicechoice")
    try:
        rig.start_xvfb()
        rig.start_jack()
        os.makedirs(os.path.dirname(rig.settings_path))
        jf.write_settings(rig.settings_path, {"shouldMuteInput": "0"})

        def stored_device():
            setup = jf.read_settings(rig.settings_path).get("audioSetup")
            if not isinstance(setup, ET.Element):
                return None
            return setup.get("deviceType"), setup.get("audioOutputDeviceName")

        app = start_app(rig, args.app, checks, "first start, JACK running")
        checks.check(stored_device() == ("JACK", "system"), "the device opened at a first start is stored at once",
                     str(stored_device()))
        close_app(app, checks, "first start")
        checks.check(stored_device() == ("JACK", "system"), "and kept on close", str(stored_device()))

        rig.stop_jack()
        app = start_app(rig, args.app, checks, "start without JACK", expect_jack=False)
        wait_problem(app, True, "the window to say that the stored device is missing")
        rig.screenshot(app.capture(), "13-stored-device-missing")
        close_app(app, checks, "start without JACK")
        checks.check(stored_device() == ("JACK", "system"), "a missing device stays the stored choice",
                     str(stored_device()))

        rig.restart_jack()
        app = start_app(rig, args.app, checks, "start with JACK again")
        checks.check(not problem_shown(app), "with the server back the stored device is used")
        close_app(app, checks, "start with JACK again")
    finally:
        rig.close(keep_files=args.keep)


def case_drop_file(args, checks):
    """A sung recording dropped from a file manager onto the window becomes the take: the real
    XDND protocol on the app's window, the piano roll, helper line and status show it, and Drag
    MIDI carries the sung notes."""
    rig = Rig(args.artefacts, "dropfile")
    try:
        rig.start_xvfb()
        rig.start_jack()
        store_jack_settings(rig)
        # A space and a '+' in the name: the URI carries them percent-encoded.
        recordings = os.path.join(rig.home, "Recordings")
        os.makedirs(recordings)
        wav = melody.write_wav(os.path.join(recordings, "sung melody+take 1.wav"))

        app = start_app(rig, args.app, checks, "drop")
        play_disabled = app.capture_area(face(PLAY))
        roll_empty = app.capture_area(ROLL)
        status_empty = app.capture_area(STATUS)

        checks.check(green_ink(app.capture_area(HELPER_LINE)) == 0, "before the drop the helper line shows the hint")
        started = time.monotonic()
        accepted = xdnd.drop_files(rig.desktop, app.window, *app.screen_point(ROLL), [wav], timeout=10.0)
        checks.require(accepted, "the window takes the dropped file (XdndStatus accepts, XdndFinished follows)")
        # Play stays disabled while the file is transcribed and comes on with the new take.
        wait_changed(app, face(PLAY), play_disabled, "Play to be enabled by the dropped take", timeout=60.0)
        print(f"        the dropped recording became the take in {time.monotonic() - started:.1f} s")
        # The result shows for a few seconds in green where the hint was.
        checks.check(green_ink(app.capture_area(HELPER_LINE)) > 50, "the helper line reports the file's notes")
        checks.check(app.capture_area(STATUS).difference(status_empty) > 0.0,
                     "the status changes from waiting for input to the take")
        wait_steady(app, ROLL, "the piano roll to settle")
        checks.check(app.capture_area(ROLL).changed_pixels(roll_empty) > NOTES_DRAWN, "the piano roll draws the notes")
        rig.screenshot(app.capture(), "drop-1-roll-after-drop")

        drag = press_drag(app, rig.drag_files())
        checks.require(drag is not None, "after the drop Drag MIDI writes the drag file")
        take = read_midi(drag)
        check_melody(checks, take, "dropped file")

        close_app(app, checks, "drop")
        state = filter_state(jf.read_settings(rig.settings_path))
        checks.check(state is not None and same_take(state.take_notes(), take), "the dropped take is stored on close")
    finally:
        rig.close(keep_files=args.keep)


OTHER_TAKE = [(60, 100 / 127, 0.0, 0.5), (62, 100 / 127, 0.5, 0.5), (65, 100 / 127, 1.0, 1.0), (69, 80 / 127, 2.0, 2.0)]


def as_drag_notes(take):
    return [(p, round(v * 127), round(s * TICKS_PER_BEAT), round((s + l) * TICKS_PER_BEAT), 0) for p, v, s, l in take]


def case_step_back(args, checks):
    """One step back for every way a take is replaced: Reset to default state and Load a saved
    state keep the take they replace, and Ctrl+Z (or Options > Bring back the last take) swaps
    the two takes every time, the empty one after New take too."""
    rig = Rig(args.artefacts, "stepback")
    try:
        rig.start_xvfb()
        rig.start_jack()
        os.makedirs(os.path.dirname(rig.settings_path))
        jf.write_settings(rig.settings_path, {"audioSetup": jf.jack_device_setup(), "shouldMuteInput": "0",
                                              "windowX": str(WINDOW_POS[0]), "windowY": str(WINDOW_POS[1]),
                                              "filterState": jf.encode_memory_block(jf.state_block(STORED_TAKE))})
        other_path = os.path.join(rig.home, "other take.state")
        with open(other_path, "wb") as f:
            f.write(jf.state_block(OTHER_TAKE, tempo=100.0))
        stored, other = stored_take_notes(), as_drag_notes(OTHER_TAKE)

        app = start_app(rig, args.app, checks, "step back")
        checks.require(drag_notes(app) == stored, "the stored take is there")

        def ctrl_z():
            apprig.key(rig, "ctrl+z")
            settle(app)

        choose_menu_item(app, "Reset to default state")
        checks.check(drag_notes(app) == [], "Reset to default state empties the take")
        checks.check(green_ink(app.capture_area(HELPER_LINE)) > 50, "and a notice tells how to get it back")
        rig.screenshot(app.capture(), "stepback-1-after-reset")
        ctrl_z()
        checks.check(drag_notes(app) == stored, "Ctrl+Z brings back the take the reset replaced")

        load_state_via_menu(app, other_path)
        checks.check(drag_notes(app) == other, "Load a saved state... loads the state's take")
        rig.screenshot(app.capture(), "stepback-2-after-load")
        ctrl_z()
        checks.check(drag_notes(app) == stored, "Ctrl+Z brings back the take the loaded state replaced")
        ctrl_z()
        checks.check(drag_notes(app) == other, "Ctrl+Z again swaps back to the loaded take")

        click(app, NEW_TAKE)
        checks.check(drag_notes(app) == [], "New take empties the take")
        ctrl_z()
        checks.check(drag_notes(app) == other, "Ctrl+Z brings back the take New take replaced")
        ctrl_z()
        checks.check(drag_notes(app) == [], "Ctrl+Z again swaps back to the empty take")
        choose_menu_item(app, "Bring back the last take")
        checks.check(drag_notes(app) == other, "and Options > Bring back the last take swaps once more")
        rig.screenshot(app.capture(), "stepback-3-swapped")
        close_app(app, checks, "step back")
    finally:
        rig.close(keep_files=args.keep)


def case_jack_type_chosen(args, checks):
    """The app starts without audio (its stored sound card is missing, no JACK server runs); then
    a JACK server starts and the user chooses the JACK type in Audio/MIDI Settings: LumMIDI
    opens JACK's default ports by itself, and audio runs."""
    rig = Rig(args.artefacts, "jacktype")
    try:
        rig.start_xvfb()
        rig.start_jack()  # finds a free server name ...
        rig.stop_jack()   # ... and the app starts without the server
        os.makedirs(os.path.dirname(rig.settings_path))
        missing = ET.Element("DEVICESETUP", {"deviceType": "ALSA", "audioOutputDeviceName": "Missing card",
                                             "audioInputDeviceName": "Missing card"})
        jf.write_settings(rig.settings_path, {"audioSetup": missing, "shouldMuteInput": "0",
                                              "windowX": str(WINDOW_POS[0]), "windowY": str(WINDOW_POS[1])})
        app = start_app(rig, args.app, checks, "jack type", expect_jack=False)
        wait_problem(app, True, "the window to say that the stored device is missing")
        rig.restart_jack()

        before = choose_menu_item(app, "Audio/MIDI Settings...")
        dialog = file_dialog(app, before, "Audio/MIDI Settings")
        device_types_popup(app, dialog)  # chooses JACK
        joined = bool(wait_for("the app's JACK ports", lambda: "LumMIDI:in_1" in rig.jack_ports(), 10.0, 0.2,
                               optional=True))
        rig.screenshot(wait_window_painted(rig, dialog, "the Audio/MIDI Settings dialog to paint"),
                       "jacktype-1-settings")
        checks.check(joined, "choosing the JACK type opens JACK's ports by itself", str(rig.jack_ports()))
        close_dialog(app, dialog, "Audio/MIDI Settings")
        try:
            wait_problem(app, False, "the usual status once JACK runs")
            checks.check(True, "the window no longer says that audio is missing")
        except HarnessError as e:
            checks.check(False, "the window no longer says that audio is missing", str(e))
        rig.screenshot(app.capture(), "jacktype-2-window")
        close_app(app, checks, "jack type")
        setup = jf.read_settings(rig.settings_path).get("audioSetup")
        checks.check(isinstance(setup, ET.Element) and setup.get("deviceType") == "JACK"
                     and setup.get("audioOutputDeviceName") == "system",
                     "the JACK choice is stored", ET.tostring(setup).decode() if isinstance(setup, ET.Element) else "")
    finally:
        rig.close(keep_files=args.keep)


CASES = {"session": case_session, "bad-settings": case_bad_settings, "no-audio-device": case_no_audio_device,
         "two-instances": case_two_instances, "audio-comes-and-goes": case_audio_comes_and_goes,
         "device-choice": case_device_choice, "drop-file": case_drop_file, "step-back": case_step_back,
         "jack-type-chosen": case_jack_type_chosen}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary HOME/TMPDIR and logs")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    args.artefacts = os.path.abspath(args.artefacts)
    os.makedirs(args.artefacts, exist_ok=True)

    checks = Checks()
    started = time.monotonic()
    try:
        CASES[args.case](args, checks)
    except Exception as e:  # a failed requirement or a harness problem ends the case
        checks.failed += 1
        print(f"FAILED  {args.case} stopped: {e}")
        traceback.print_exc()
    print(f"{args.case}: {time.monotonic() - started:.1f} s, screenshots in {args.artefacts}")
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed or not checks.passed else 0


if __name__ == "__main__":
    sys.exit(main())
