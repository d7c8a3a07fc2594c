"""The app's own JACK MIDI port, LumMIDI:midi_out, on a private JACK server.

Cases (one per CTest test):
  midi-port      the app runs on JACK with "Align live MIDI" off, then on (its stored state);
                 a melody is played into LumMIDI:in_1 by jack-play and jack_midi_dump records
                 LumMIDI:midi_out. The note events lie where lummidi-render --events (off) and
                 --align-live --events (on) list them in the same audio, counted from the first
                 note-on, and jack_lsp -l shows the port's capture latency the app's inputs'
                 plus 0 (off) or the aligned-live latency (on)
  server-restart the JACK server goes away while the port is open and comes back: the app lives
                 on, and its port is there again with the audio ports, carrying notes

Every process is started here and ended by its own process id (see apprig.Rig).
"""

import argparse
import os
import re
import subprocess
import sys
import time
import traceback

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "hosts"))

import aligned_live_test as aligned  # noqa: E402
import apprig  # noqa: E402
import host_test  # noqa: E402
import juceformats as jf  # noqa: E402
from apprig import HarnessError, wait_for  # noqa: E402

PORT = "LumMIDI:midi_out"
RATE = 48000


def step(what):
    host_test.step(what)


def store_settings(rig, align_live):
    """A user's settings: the rig's JACK server chosen, the input unmuted, and a state whose
    "Align live MIDI" switch is on or off."""
    os.makedirs(os.path.dirname(rig.settings_path), exist_ok=True)
    state = jf.state_block([], params={"alignLive": 1.0 if align_live else 0.0})
    jf.write_settings(rig.settings_path, {"audioSetup": jf.jack_device_setup(), "shouldMuteInput": "0",
                                          "filterState": jf.encode_memory_block(state)})


def start_app(rig, args, name):
    app = apprig.App(rig, args.app, name=name)
    app.wait_for_window()
    host_test.find_port(rig, re.escape(PORT), 20)
    host_test.find_port(rig, r"LumMIDI:in_1")
    return app


def close_app(app):
    app.request_close()
    code = app.wait_exit(30)
    if code != 0:
        raise HarnessError(f"{app.name} exited with {code}:\n{app.log()}")


def capture_latencies(rig):
    """Each port's capture latency range, from jack_lsp -l."""
    r = subprocess.run(["jack_lsp", "-l"], env=rig.base_env(), capture_output=True, text=True, timeout=10)
    found, port = {}, None
    for line in r.stdout.splitlines():
        if not line.startswith((" ", "\t")):
            port = line.strip()
            continue
        m = re.search(r"port capture latency = \[ (\d+) (\d+) \]", line)
        if m and port:
            found[port] = (int(m.group(1)), int(m.group(2)))
    return found


def added_latency(rig):
    """How much later than what reaches LumMIDI:in_1 JACK says that midi_out's MIDI leaves."""
    found = capture_latencies(rig)
    if PORT not in found or "LumMIDI:in_1" not in found:
        raise HarnessError(f"jack_lsp -l shows no capture latency of {PORT} and LumMIDI:in_1: {found}")
    (out_min, out_max), (in_min, in_max) = found[PORT], found["LumMIDI:in_1"]
    return out_min - in_min, out_max - in_max


def record(rig, args, wav, name, latency):
    dump = host_test.MidiDump(rig, f"dump-{name}", PORT)
    host_test.wait_played(rig, [aligned.play_exact(rig, wav, "LumMIDI:in_%d", f"jack-play-{name}")])
    time.sleep(latency / RATE + 0.5)  # the last note-off, held back by the latency
    return dump.events()


def case_midi_port(args, rig):
    wav = host_test.write_melody(os.path.join(rig.root, "melody.wav"), host_test.MELODY_A)
    latency = aligned.aligned_latency(argparse.Namespace(render=args.render), wav)
    render_args = argparse.Namespace(render=args.render)
    streams = {False: aligned.render(render_args, wav)[0], True: aligned.render(render_args, wav, "--align-live")[0]}
    rig.start_xvfb()
    # The MIDI is compared with lummidi-render's to the frame: no period may be lost.
    rig.start_jack(synchronous=True)
    step(f"melody rendered; the switch asks for {latency} samples")

    failures = []
    for on in (False, True):
        label = f"switch {'on' if on else 'off'}"
        store_settings(rig, on)
        app = start_app(rig, args, f"app-{'on' if on else 'off'}")
        want = (latency, latency) if on else (0, 0)
        try:
            wait_for(f"{PORT}'s latency", lambda: added_latency(rig) == want, 10, 0.1)
        except HarnessError:
            pass
        reported = added_latency(rig)
        print(f"{label}: jack_lsp -l shows {PORT}'s capture latency {reported[0]}..{reported[1]} samples "
              f"after LumMIDI:in_1's (capture latencies {capture_latencies(rig)})")
        if reported != want:
            failures.append(f"{label}: {PORT} reports {reported} samples of latency, expected {want}")
        step(f"app runs with the {label}")
        events = record(rig, args, wav, "on" if on else "off", latency if on else 0)
        step("melody played")
        close_app(app)
        try:
            compare_exact(f"{PORT}, {label}", streams[on], events)
        except HarnessError as e:
            failures.append(str(e))
    if failures:
        raise HarnessError("\n".join(failures))


def compare_exact(what, expected, got):
    """The note events lummidi-render lists, in order, each at the same frame counted from the
    first note-on: the port keeps every event's place within its period. (jack-play starts the
    melody at the start of a period, and the period is a multiple of the detector's reading
    interval, so the app decides on the same samples as lummidi-render.)"""
    aligned.compare_stream(what, expected, got)
    want, seen = aligned.note_events(expected), aligned.note_events(got)
    differences = [(g - seen[0][0]) - (w - want[0][0]) for (g, _, _), (w, _, _) in zip(seen, want)]
    print(f"{what}: frame differences {differences}")
    if any(differences):
        raise HarnessError(f"{what}: note events off by {differences} frames")


def case_server_restart(args, rig):
    wav = host_test.write_melody(os.path.join(rig.root, "melody.wav"), host_test.MELODY_A)
    expected = host_test.note_ons(host_test.render_events(argparse.Namespace(render=args.render), wav, rig.root))
    rig.start_xvfb()
    rig.start_jack()
    store_settings(rig, False)
    app = start_app(rig, args, "app")
    step("app runs on JACK")
    rig.stop_jack()
    time.sleep(1.0)
    if not app.alive():
        raise HarnessError(f"the app ended when the JACK server went:\n{app.log()}")
    step("JACK server gone")
    rig.restart_jack()
    host_test.find_port(rig, re.escape(PORT), 30)
    host_test.find_port(rig, r"LumMIDI:in_1")
    step("the app's ports are back")
    events = record(rig, args, wav, "after", 0)
    host_test.compare_notes(f"{PORT} after the server came back", expected, host_test.note_ons(events))
    close_app(app)


CASES = {"midi-port": case_midi_port, "server-restart": case_server_restart}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--render", required=True, help="lummidi-render of the same build")
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder and its logs")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)

    started = time.monotonic()
    rig = apprig.Rig(args.artefacts, f"jack-{args.case}")
    ok = False
    try:
        CASES[args.case](args, rig)
        ok = True
    except Exception as e:
        if isinstance(e, HarnessError):
            print(f"FAILED: {e}", file=sys.stderr)
        else:
            traceback.print_exc()
        for name, _ in rig.processes:
            log = rig.read_log(name)
            if log:
                print(f"--- {name} log (last lines) ---\n" + "\n".join(log.splitlines()[-25:]), file=sys.stderr)
    finally:
        rig.close(keep_files=args.keep)
    print(f"{args.case}: {time.monotonic() - started:.1f} s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
