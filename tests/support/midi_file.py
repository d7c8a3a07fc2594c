"""The tests' one reader of Standard MIDI Files: mido (Debian's python3-mido), a reader that
shares nothing with the code that wrote the file.

Imported by the app and host tests; run as a program (python3 midi_file.py FILE) it prints what
it read as JSON, for the C++ export tests."""

import collections
import json
import sys

# A note-on paired with the note-off (or note-on of velocity 0) that ends it, in ticks.
Note = collections.namedtuple("Note", "note velocity start end channel")


def read_midi_file(path):
    """Everything the tests check of a file:
    type, ticks_per_beat, tracks (count), names (every track name, in order), tempos
    [(tick, microseconds per beat)], notes [Note] sorted by start then pitch, note_ons
    [(tick, note, velocity, channel)], channels (of every note message, counted from 0),
    end_of_track (tick of the first track's end), unmatched (note-ons never ended) and messages
    [(tick, type, channel, values...)]: every note, controller and pitch-wheel message in file
    order (note and velocity, controller and value, the wheel's pitch from -8192 to 8191).
    Ticks count from each track's start; a note-off ends the earliest open note of its pitch
    and channel."""
    import mido

    midi = mido.MidiFile(path)
    result = {"type": midi.type, "ticks_per_beat": midi.ticks_per_beat, "tracks": len(midi.tracks), "names": [],
              "tempos": [], "notes": [], "note_ons": [], "channels": [], "end_of_track": None, "unmatched": 0,
              "messages": []}
    for index, track in enumerate(midi.tracks):
        open_notes = {}
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "track_name":
                result["names"].append(message.name)
            elif message.type == "set_tempo":
                result["tempos"].append((tick, message.tempo))
            elif message.type == "end_of_track" and index == 0:
                result["end_of_track"] = tick
            elif message.type == "control_change":
                result["messages"].append((tick, message.type, message.channel, message.control, message.value))
            elif message.type == "pitchwheel":
                result["messages"].append((tick, message.type, message.channel, message.pitch))
            elif message.type in ("note_on", "note_off"):
                result["messages"].append((tick, message.type, message.channel, message.note, message.velocity))
                result["channels"].append(message.channel)
                key = (message.channel, message.note)
                if message.type == "note_on" and message.velocity > 0:
                    result["note_ons"].append((tick, message.note, message.velocity, message.channel))
                    open_notes.setdefault(key, []).append((tick, message.velocity))
                elif open_notes.get(key):
                    start, velocity = open_notes[key].pop(0)
                    result["notes"].append(Note(message.note, velocity, start, tick, message.channel))
        result["unmatched"] += sum(len(v) for v in open_notes.values())
    result["notes"].sort(key=lambda n: (n.start, n.note))
    return result


def main(path):
    midi = read_midi_file(path)
    midi["name"] = midi["names"][0] if midi["names"] else None
    print(json.dumps(midi))


if __name__ == "__main__":
    main(sys.argv[1])
