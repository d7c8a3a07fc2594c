"""Reads a Standard MIDI File with mido, an independent reader, and prints what it found as JSON:
file type, division, track count, track name, tempo changes, paired notes and the tick of the
end of the track. Used by the export tests: python3 read_midi.py FILE"""

import json
import sys

import mido


def main(path):
    midi = mido.MidiFile(path)
    result = {
        "type": midi.type,
        "ticks_per_beat": midi.ticks_per_beat,
        "tracks": len(midi.tracks),
        "name": None,
        "tempos": [],
        "notes": [],
        "end_of_track": None,
        "channels": [],
    }
    held = {}
    tick = 0
    for message in midi.tracks[0]:
        tick += message.time
        if message.type == "track_name":
            result["name"] = message.name
        elif message.type == "set_tempo":
            result["tempos"].append([tick, message.tempo])
        elif message.type == "end_of_track":
            result["end_of_track"] = tick
        elif message.type in ("note_on", "note_off"):
            result["channels"].append(message.channel)
            if message.type == "note_on" and message.velocity > 0:
                held.setdefault(message.note, []).append((tick, message.velocity))
            elif held.get(message.note):
                start, velocity = held[message.note].pop(0)
                result["notes"].append([message.note, velocity, start, tick])
    result["notes"].sort(key=lambda n: (n[2], n[0]))
    result["unmatched"] = sum(len(v) for v in held.values())
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv[1])
