""""Pitch bend" in a real host, headless: the MIDI the LV2 sends through JACK carries the sung
line as pitch bend, set up for the receiver and centred for every note and after every note.

Cases (one per CTest test):
  jalv-bend  jalv runs the LV2 on a private JACK server, started from a state with "Pitch
             bend" on and a range of 12 semitones (jalv -l), on a line sung with a scoop into
             each note and a 6 Hz vibrato of +-50 cents. lummidi-render --pitch-bend 12 --events
             of the same file begins with the range announcement (RPN 0 = 12 semitones, then the
             null RPN) and repeats it just before the first note; the MIDI jalv sends carries
             that second announcement before its first note, the bend swings to both sides of the centre at
             the vibrato's rate while a note is held, every note-on finds the bend centred, every
             note-off that leaves nothing sounding leaves it centred (in lummidi-render's list
             too), and notes and bends are those lummidi-render lists.
  ardour-bend
             Ardour 7's session tool: an audio track with the VST3 and one with the LV2, both
             with the state above put into the saved session, each with a MIDI track recording
             its MIDI output. The line is recorded onto the audio tracks through JACK, then
             played back through the plug-ins while the MIDI tracks record: the MIDI files
             Ardour wrote hold the notes lummidi-render --pitch-bend 12 finds in the recorded
             audio and pitch bends that swing at the vibrato's rate.

Every process is started here and ended by its own process id (see apprig.Rig).
"""

import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import host_test  # noqa: E402
import aligned_live_test  # noqa: E402
import melody  # noqa: E402
from aligned_live_test import ANALYSIS_INTERVAL, compare_stream, lv2_state_dir, note_events, play_exact, render  # noqa: E402
from host_test import HarnessError, RATE, run_checked, step  # noqa: E402

# The sung line: (MIDI note, onset in seconds, duration in seconds). Long notes, so that the
# vibrato runs for several cycles at full depth; a rest between them, so that each note starts
# on its own.
LINE = [(62, 0.40, 1.10), (66, 1.80, 1.20), (59, 3.30, 1.00)]
LENGTH = 4.8
VIBRATO_HZ = 6.0
VIBRATO_CENTS = 50.0
SCOOP_CENTS = -150.0
BEND_SLACK_CENTS = 1.0
BEND_MISMATCH_SHARE = 0.04

RANGE_INDEX, RANGE = 1, 12  # "12 semitones", the second entry of "Bend range"
CONTROL_CHANGE, PITCH_BEND, CENTRE = 0xB0, 0xE0, 8192


def write_line(path):
    """A voice of falling harmonics that scoops up into each note from 150 cents below, then
    sings it with a vibrato that fades in to +-50 cents at 6 Hz, over a little breath noise;
    16-bit mono at 48 kHz."""
    harmonics = [1.0, 0.55, 0.35, 0.2, 0.12, 0.07]
    noise = random.Random(20261218)
    voiced = [0.0] * int(LENGTH * RATE)
    for pitch, onset, duration in LINE:
        hz = 440.0 * 2.0 ** ((pitch - 69) / 12.0)
        start, n = int(onset * RATE), int(duration * RATE)
        attack, release = int(0.03 * RATE), int(0.05 * RATE)
        phase = 0.0
        for i in range(n):
            t = i / RATE
            depth = VIBRATO_CENTS * min(1.0, max(0.0, (t - 0.15) / 0.2))
            cents = SCOOP_CENTS * math.exp(-t / 0.04) + depth * math.sin(2.0 * math.pi * VIBRATO_HZ * t)
            phase += 2.0 * math.pi * hz * 2.0 ** (cents / 1200.0) / RATE
            env = min(1.0, 0.5 - 0.5 * math.cos(math.pi * min(i, attack) / attack),
                      0.5 - 0.5 * math.cos(math.pi * min(n - i, release) / release))
            # sin(k x) for every harmonic from sin x and cos x (Chebyshev recurrence).
            previous, current, c2, total = 0.0, math.sin(phase), 2.0 * math.cos(phase), 0.0
            for a in harmonics:
                total += a * current
                previous, current = current, c2 * current - previous
            voiced[start + i] += env * total
    scale = 0.35 / max(abs(v) for v in voiced)
    return melody.write_mono16(path, (v * scale + noise.gauss(0.0, 0.004) for v in voiced), RATE)


# ---------------------------------------------------------------------------------------------
# What a stream of (position, status, data1, data2) says about pitch bend


def bends(events):
    """(position, 14-bit value) of every pitch bend on channel 1."""
    return [(pos, d1 | (d2 << 7)) for pos, status, d1, d2 in events if status == PITCH_BEND]


ANNOUNCEMENT = [(101, 0), (100, 0), (6, RANGE), (38, 0), (101, 127), (100, 127)]


def announced_before_first_note(events):
    """Whether the six messages just before the first note-on are the range announcement."""
    first = next((i for i, e in enumerate(events) if e[1] & 0xF0 == 0x90 and e[3] > 0), None)
    if first is None or first < len(ANNOUNCEMENT):
        return False
    return [(d1, d2) for _, status, d1, d2 in events[first - len(ANNOUNCEMENT):first]
            if status == CONTROL_CHANGE] == ANNOUNCEMENT


def check_announcement(what, events):
    """The stream begins with the range announcement on channel 1, and announces it once more
    just before the first note (for a receiver connected after the start), never elsewhere."""
    want = ANNOUNCEMENT
    got = [(d1, d2) for _, status, d1, d2 in events[:len(want)] if status == CONTROL_CHANGE]
    if got != want:
        raise HarnessError(f"{what}: the MIDI output begins with {events[:len(want)]}, not the announcement of "
                           f"{RANGE} semitones {want} on channel 1")
    if not announced_before_first_note(events):
        raise HarnessError(f"{what}: the range is not announced again just before the first note")
    later = [e for e in events if e[1] == CONTROL_CHANGE and e[2] in (101, 100, 6, 38)]
    if len(later) != 2 * len(want):
        raise HarnessError(f"{what}: the range is announced more often than at the start and before the "
                           f"first note: {later}")
    print(f"{what}: the output begins with the announcement of {RANGE} semitones and repeats it before "
          "the first note")


def check_announced_to_the_host(what, events):
    """What the host passed on announces the range just before the first note: the announcement
    at the start went out before JACK could connect anything to the plug-in."""
    if not announced_before_first_note(events):
        raise HarnessError(f"{what}: no range announcement just before the first note")
    print(f"{what}: the range of {RANGE} semitones is announced just before the first note")


def check_centred_at_note_ons(what, events):
    """The bend channel 1 holds when each note-on leaves is the centre."""
    held, ons = CENTRE, 0
    for pos, status, d1, d2 in events:
        if status == PITCH_BEND:
            held = d1 | (d2 << 7)
        elif status == 0x90 and d2 > 0:
            ons += 1
            if held != CENTRE:
                raise HarnessError(f"{what}: the note-on of {d1} at {pos} finds the bend at {held}, not centred")
    if ons == 0:
        raise HarnessError(f"{what}: no notes")
    print(f"{what}: all {ons} note-ons find the bend centred")


def check_centred_after_note_offs(what, events):
    """Once the events at one position leave channel 1 with no note sounding, its bend is the
    centre: a synth's release tail is not left bent until the next note."""
    held, sounding, ends = CENTRE, set(), 0
    for i, (pos, status, d1, d2) in enumerate(events):
        if status == PITCH_BEND:
            held = d1 | (d2 << 7)
        elif status == 0x90 and d2 > 0:
            sounding.add(d1)
        elif status in (0x80, 0x90):
            sounding.discard(d1)
            ends += 1
        last_at_pos = i + 1 == len(events) or events[i + 1][0] != pos
        if last_at_pos and not sounding and held != CENTRE:
            raise HarnessError(f"{what}: after the events at {pos} no note sounds and the bend is left at {held}")
    if ends == 0:
        raise HarnessError(f"{what}: no note ends")
    print(f"{what}: after each of the {ends} note-offs that leave nothing sounding the bend is centred")


def held_notes(events):
    """(on position, off position, pitch) of every note, in order."""
    found, sounding = [], {}
    for pos, kind, pitch in note_events(events):
        if kind == "on":
            sounding[pitch] = pos
        elif pitch in sounding:
            found.append((sounding.pop(pitch), pos, pitch))
    return sorted(found)


def check_vibrato(what, events):
    """While the longest note is held, past its scoop, the bend swings above and below the
    centre at about the vibrato's rate: counted by its crossings of the centre, each a swing
    of at least a fifth of the vibrato's depth to the other side."""
    on, off, pitch = max(held_notes(events), key=lambda n: n[1] - n[0])
    settled = on + int(0.4 * RATE)
    swing = round(VIBRATO_CENTS / 5.0 * CENTRE / (100.0 * RANGE))
    values = [(pos, v) for pos, v in bends(events) if settled <= pos < off]
    if len(values) < 10:
        raise HarnessError(f"{what}: only {len(values)} bends while note {pitch} is held: {values}")
    side, turns = 0, []
    for pos, v in values:
        now = 1 if v > CENTRE + swing else (-1 if v < CENTRE - swing else side)
        if side and now != side:
            turns.append(pos)
        side = now
    if len(turns) < 4:
        raise HarnessError(f"{what}: the bend crosses the centre {len(turns)} times while note {pitch} is held "
                           f"({[v for _, v in values]})")
    rate = (len(turns) - 1) / 2.0 / ((turns[-1] - turns[0]) / RATE)
    lowest, highest = min(v for _, v in values), max(v for _, v in values)
    print(f"{what}: note {pitch} held {ms(off - on):.0f} ms; past its scoop {len(values)} bends from {lowest} to "
          f"{highest} swing around the centre at {rate:.2f} Hz")
    if abs(rate - VIBRATO_HZ) > 1.0:
        raise HarnessError(f"{what}: the bend swings at {rate:.2f} Hz, the voice at {VIBRATO_HZ} Hz")


def compare_bends(what, expected, got):
    """The bend each stream holds, read once per reading of the detector from the first note-on
    to the last note-off (positions counted from each stream's first note-on): at nearly every
    reading the host's is within a cent of the one lummidi-render's holds at that reading or
    the one before or after it, as compare_stream allows notes a reading's difference (the
    host's periods of 1024 samples round the detector's sums a little differently from
    lummidi-render's blocks of 512)."""
    def held(events, end=None):
        first = note_events(events)[0][0]
        end = note_events(events)[-1][0] - first if end is None else end
        line, value, i, listed = [], CENTRE, 0, bends(events)
        for at in range(0, end, ANALYSIS_INTERVAL):
            while i < len(listed) and listed[i][0] - first <= at:
                value = listed[i][1]
                i += 1
            line.append(value)
        return line, end

    want, end = held(expected)
    seen, _ = held(got, end)
    slack = BEND_SLACK_CENTS * CENTRE / (100.0 * RANGE)
    wrong = [(k * ANALYSIS_INTERVAL, v, want[max(k - 1, 0):k + 2]) for k, v in enumerate(seen)
             if all(abs(v - w) > slack for w in want[max(k - 1, 0):k + 2])]
    print(f"{what}: {len(bends(got))} bends, lummidi-render {len(bends(expected))}; the bend held is more than "
          f"{BEND_SLACK_CENTS} cent from lummidi-render's at {len(wrong)} of {len(seen)} readings")
    if len(wrong) > len(seen) * BEND_MISMATCH_SHARE:
        raise HarnessError(f"{what}: the bend held differs from lummidi-render's at {len(wrong)} of {len(seen)} "
                           f"readings (position, host, lummidi-render's around it): {wrong[:10]}")


def ms(samples):
    return samples * 1000.0 / RATE


# ---------------------------------------------------------------------------------------------
# The case


def bend_state(args, path):
    """A fresh processor's state block with "Pitch bend" on and "Bend range" at 12 semitones."""
    run_checked([args.state_tool, "blank", path], None, 30, "lum-host-state blank")
    for parameter, value in (("pitchBend", 1), ("bendRange", RANGE_INDEX)):
        run_checked([args.state_tool, "set", path, parameter, str(value), path], None, 30, "lum-host-state set")
        got = float(run_checked([args.state_tool, "parameter", path, parameter], None, 30, "lum-host-state"))
        if got != value:
            raise HarnessError(f"the state written with {parameter} {value} loads with {got}")
    return path


def case_jalv_bend(args, rig):
    wav = write_line(os.path.join(rig.root, "line.wav"))
    expected = render(args, wav, "--pitch-bend", str(RANGE))[0]
    check_announcement("lummidi-render --pitch-bend 12", expected)
    state = bend_state(args, os.path.join(rig.root, "bend.state"))
    rig.start_xvfb()
    # The MIDI is compared with lummidi-render's to the sample: no period may be lost.
    rig.start_jack(synchronous=True)
    step("line written and rendered")

    client, label = "lum-bend", "jalv, started from the state"
    jalv = host_test.start_jalv(rig, args, client, extra=["-l", lv2_state_dir(args, rig, "bend", state)],
                                name="jalv-bend")
    dump = host_test.MidiDump(rig, "dump-bend", host_test.find_port(rig, rf"{client}:out", 20))
    host_test.find_port(rig, rf"{client}:audio_in_1")
    step("jalv runs the LV2 from the state")
    host_test.wait_played(rig, [play_exact(rig, wav, f"{client}:audio_in_%d", "jack-play")])
    dump.wait_notes_ended(len(host_test.note_ons(expected)), host_test.NOTE_OFF_TIMEOUT_S)
    step("line played")
    host_test.stop_jalv(rig, jalv, "jalv-bend")
    got = dump.events()
    # The first announcement goes out in the plug-in's first period, before any port of a JACK
    # client can be connected (JACK connects active clients only); the one before the first note
    # reaches the dump.
    check_centred_after_note_offs("lummidi-render --pitch-bend 12", expected)
    for check in (check_announced_to_the_host, check_centred_at_note_ons, check_centred_after_note_offs,
                  check_vibrato):
        check(label, got)
    compare_stream(label, expected, got)
    compare_bends(label, expected, got)


ARDOUR_TRACKS = [("vst3-bend", "VST3", True), ("lv2-bend", "LV2", True)]


def read_recorded_midi(path, samples_per_beat):
    """A MIDI file Ardour recorded as (position in samples from the file's start, status,
    data1, data2) of its notes, controllers and pitch bends, read with mido."""
    import mido

    midi = mido.MidiFile(path)
    events = []
    for track in midi.tracks:
        tick = 0
        for m in track:
            tick += m.time
            at = round(tick * samples_per_beat / midi.ticks_per_beat)
            if m.type == "note_on":
                events.append((at, 0x90 | m.channel, m.note, m.velocity))
            elif m.type == "note_off":
                events.append((at, 0x80 | m.channel, m.note, m.velocity))
            elif m.type == "control_change":
                events.append((at, CONTROL_CHANGE | m.channel, m.control, m.value))
            elif m.type == "pitchwheel":
                value = m.pitch + CENTRE
                events.append((at, PITCH_BEND | m.channel, value & 0x7F, value >> 7))
    return sorted(events, key=lambda e: e[0])


def case_ardour_bend(args, rig):
    wav = write_line(os.path.join(rig.root, "line.wav"))
    rig.start_xvfb()
    env = host_test.plugin_env(rig, args)
    host_test.scan_vst3(rig, args, env)
    session = os.path.join(rig.root, "session")
    tracks = ", ".join(f'{{"{name}", "{kind}"}}' for name, kind, _ in ARDOUR_TRACKS)
    build = host_test.run_lua(rig, env, "ardour-build",
                              aligned_live_test.ARDOUR_BUILD.format(session=session, tracks=tracks), 60)
    host_test.wait_lua(rig, "ardour-build", build, 60)
    state = bend_state(args, os.path.join(rig.root, "bend.state"))
    for name, _, _ in ARDOUR_TRACKS:
        host_test.put_state(args, session, name, state)
    step("session made, the plug-ins' saved states have pitch bend on at 12 semitones")

    report = aligned_live_test.run_ardour_session(rig, args, env, session, wav, tracks=ARDOUR_TRACKS)
    _, regions, tempo = aligned_live_test.read_report(report)
    step("line recorded and played back through the plug-ins")

    failures = []
    for name, kind, _ in ARDOUR_TRACKS:
        label = f"Ardour {kind}"
        try:
            audio = aligned_live_test.only_region(regions, name)
            midi = aligned_live_test.only_region(regions, name + "-midi")
            recorded_audio = aligned_live_test.session_media(session, "audiofiles", audio["source"])
            got = read_recorded_midi(aligned_live_test.session_media(session, "midifiles", midi["source"]),
                                     RATE * 60.0 / tempo)
            expected = render(args, recorded_audio, "--pitch-bend", str(RANGE))[0]
            want_notes = [(k, p) for _, k, p in note_events(expected)]
            got_notes = [(k, p) for _, k, p in note_events(got)]
            if got_notes != want_notes:
                raise HarnessError(f"{label}: the MIDI track recorded {got_notes}, lummidi-render finds {want_notes} "
                                   f"in the recorded audio")
            print(f"{label}: the MIDI track recorded {len(bends(got))} pitch bends with its {len(got_notes)} note "
                  f"events (lummidi-render: {len(bends(expected))})")
            if not bends(got):
                raise HarnessError(f"{label}: the MIDI track recorded no pitch bend")
            # Not checked here: a centred bend at each note-on. The plug-in sends the centre,
            # the note-on and the note's first bend at the same sample; Ardour's recording keeps
            # one bend per tick (the later) and files it before the note-on.
            check_vibrato(label, got)
        except HarnessError as e:
            failures.append(str(e))
    if failures:
        raise HarnessError("\n".join(failures))


CASES = {
    "jalv-bend": case_jalv_bend,
    "ardour-bend": case_ardour_bend,
}


if __name__ == "__main__":
    sys.exit(host_test.main(CASES, __doc__))
