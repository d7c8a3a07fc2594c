"""Writes a few valid state blocks into the folder given, as seeds for the state fuzzer:
python3 make_seeds.py FOLDER

The layout is the binary tree form the processor saves: a node is its type (zero-terminated
UTF-8), a property count, name/value pairs and a child count followed by the children. Counts
are compressed ints (a byte count, then the magnitude little-endian); every value starts with
its own size in bytes and a type marker (1 int, 2 true, 3 false, 4 double, 5 string)."""

import math
import os
import struct
import sys


def count(n):
    magnitude = abs(n).to_bytes(4, "little").rstrip(b"\0")
    return bytes([len(magnitude) | (0x80 if n < 0 else 0)]) + magnitude


def name(text):
    return text.encode("utf-8") + b"\0"


def value(v):
    if isinstance(v, bool):
        return count(1) + bytes([2 if v else 3])
    if isinstance(v, int):
        return count(5) + b"\x01" + struct.pack("<i", v)
    if isinstance(v, float):
        return count(9) + b"\x04" + struct.pack("<d", v)
    data = v.encode("utf-8") + b"\0"
    return count(len(data) + 1) + b"\x05" + data


def node(kind, properties=(), children=()):
    out = name(kind) + count(len(properties))
    for key, v in properties:
        out += name(key) + value(v)
    out += count(len(children))
    for child in children:
        out += child
    return out


PARAMETERS = [("inputGain", 3.0), ("threshold", -45.0), ("confidence", 0.6), ("smoothing", 20.0),
              ("release", 90.0), ("tempo", 128.0), ("key", 2.0), ("scale", 1.0), ("monitor", 0.0),
              ("preview", 1.0), ("stability", 70.0)]


def param(pid, v):
    return node("PARAM", [("id", pid), ("value", v)])


def note(pitch, velocity, start, length):
    return node("Note", [("pitch", pitch), ("velocity", velocity), ("startBeat", start), ("lengthBeats", length)])


def take(notes, length=0.0, tempo=120.0, overflow=False, bends=None):
    properties = [("lengthBeats", length), ("tempo", tempo), ("overflow", overflow)]
    if bends is not None:
        properties.append(("bends", bends))
    return node("Take", properties, notes)


def state(children, brand=True):
    props = [("brand", "Orbelle Co: Project Solvane")] if brand else []
    return node("LumMIDIState", props, children)


def seeds():
    params = [param(p, v) for p, v in PARAMETERS]
    notes = [note(60 + i, (1 + i * 9) / 127.0, i * 0.5, 0.25) for i in range(6)]
    odd_notes = [note(128, 0.5, 0.0, 1.0), note(60, math.nan, 0.0, 1.0), note(60, 0.5, -1.0, 1.0),
                 note(60, 0.5, 999999.5, 1.0), note(61, 1.0, 0.0, math.inf), note(62, 0.5, 1.0, 0.5)]
    return {
        "seed-full.state": state(params + [take(notes, 4.0, 120.0)]),
        "seed-parameters-only.state": state(params),
        "seed-old-without-stability.state": state(params[:-1] + [take(notes[:2], 1.0, 96.0)]),
        "seed-odd-notes.state": state([take(odd_notes, -3.0, math.nan, True)]),
        "seed-odd-parameters.state": state([param("tempo", math.nan), param("key", 1e300), param("scale", "nan"),
                                            param("monitor", True), param("unknown", 1.0), param("tempo", 99.0)]),
        "seed-empty.state": state([], brand=False),
        "seed-bends.state": state(params + [param("pitchBend", 1.0), param("bendRange", 1.0),
                                            take(notes, 4.0, 120.0, bends="0.1,12.5 0.3,-40 0.6,3 1.1,100.25")]),
        "seed-odd-bends.state": state([take(notes, 4.0, 120.0,
                                            bends="0.3,1e9 0.2,5 9,1 x,y 0.4,nan  0.45,-7e 0.5,-4800.5")]),
    }


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for filename, data in seeds().items():
        with open(os.path.join(folder, filename), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
