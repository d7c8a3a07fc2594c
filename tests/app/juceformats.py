"""Readers and writers for the JUCE file formats the standalone app keeps on disk.

- The settings file: a PROPERTIES XML document of VALUE elements (a value that is itself XML
  is stored as a child element, anything else in the "val" attribute).
- MemoryBlock::toBase64Encoding: "<size>." followed by JUCE's own 6-bit alphabet, bits taken
  little-endian from the block (this is not RFC 4648 base64).
- ValueTree::writeToStream: type name, properties (name + var), children, recursively, with
  JUCE's compressed ints.

Only the standard library is used so that the harness runs on Debian's python3 as installed.
"""

import struct
import xml.etree.ElementTree as ET

_ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
_DECODE = {c: i for i, c in enumerate(_ALPHABET)}


# ---------------------------------------------------------------------------------------------
# Settings file


def read_settings(path):
    """Returns {key: str-or-Element}: XML values as parsed elements, others as strings."""
    root = ET.parse(path).getroot()
    if root.tag != "PROPERTIES":
        raise ValueError(f"{path}: root element is {root.tag}, not PROPERTIES")
    values = {}
    for e in root.findall("VALUE"):
        name = e.get("name", "")
        if not name:
            continue
        children = list(e)
        values[name] = children[0] if children else e.get("val", "")
    return values


def write_settings(path, values):
    """values: {key: str, or an ET.Element stored as a child element}."""
    root = ET.Element("PROPERTIES")
    for name, value in values.items():
        e = ET.SubElement(root, "VALUE", {"name": name})
        if isinstance(value, ET.Element):
            e.append(value)
        else:
            e.set("val", str(value))
    ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)


def jack_device_setup(rate=48000, buffer_size=1024):
    """The audio device manager's state selecting the JACK server's "system" client."""
    return ET.Element("DEVICESETUP", {
        "deviceType": "JACK",
        "audioOutputDeviceName": "system",
        "audioInputDeviceName": "system",
        "audioDeviceRate": f"{float(rate)}",
        "audioDeviceBufferSize": str(buffer_size),
    })


# ---------------------------------------------------------------------------------------------
# MemoryBlock base64


def decode_memory_block(text):
    size_text, dot, body = text.partition(".")
    if not dot:
        raise ValueError("no '.' in a MemoryBlock base64 string")
    size = int(size_text)
    bits, pos = 0, 0
    for c in body:
        if c in _DECODE:
            bits |= _DECODE[c] << pos
            pos += 6
    return (bits & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def encode_memory_block(data):
    bits = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(_ALPHABET[(bits >> (6 * i)) & 63] for i in range(count))


# ---------------------------------------------------------------------------------------------
# ValueTree binary form


class Tree:
    def __init__(self, type_name, props=None, children=None):
        self.type = type_name
        self.props = dict(props or {})
        self.children = list(children or [])

    def child(self, type_name):
        return next((c for c in self.children if c.type == type_name), None)

    def param(self, param_id):
        """The "value" of the PARAM child whose "id" is param_id, or None."""
        for c in self.children:
            if c.type == "PARAM" and c.props.get("id") == param_id:
                return c.props.get("value")
        return None

    def take_notes(self):
        take = self.child("Take")
        if take is None:
            return []
        return [(c.props["pitch"], c.props["velocity"], c.props["startBeat"], c.props["lengthBeats"])
                for c in take.children if c.type == "Note"]


class _Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("truncated ValueTree data")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def string(self):
        end = self.data.index(b"\0", self.pos)
        s = self.data[self.pos:end].decode("utf-8")
        self.pos = end + 1
        return s

    def compressed_int(self):
        head = self.take(1)[0]
        n = head & 0x7F
        if n > 4:
            raise ValueError("bad compressed int")
        value = int.from_bytes(self.take(n), "little")
        return -value if head & 0x80 else value

    def var(self):
        size = self.compressed_int()
        if size <= 0:
            return None
        payload = _Reader(self.take(size))
        marker = payload.take(1)[0]
        if marker == 1:
            return struct.unpack("<i", payload.take(4))[0]
        if marker == 2:
            return True
        if marker == 3:
            return False
        if marker == 4:
            return struct.unpack("<d", payload.take(8))[0]
        if marker == 5:
            return payload.data[1:].split(b"\0", 1)[0].decode("utf-8")
        if marker == 6:
            return struct.unpack("<q", payload.take(8))[0]
        return payload.data[1:]

    def tree(self):
        type_name = self.string()
        props = {}
        for _ in range(self.compressed_int()):
            name = self.string()
            props[name] = self.var()
        children = [self.tree() for _ in range(self.compressed_int())]
        return Tree(type_name, props, children)


def read_tree(data):
    return _Reader(bytes(data)).tree()


def _compressed_int(value):
    magnitude = abs(value)
    body = magnitude.to_bytes((magnitude.bit_length() + 7) // 8, "little") if magnitude else b""
    return bytes([len(body) | (0x80 if value < 0 else 0)]) + body


def _var(value):
    if isinstance(value, bool):
        payload = bytes([2 if value else 3])
    elif isinstance(value, int):
        payload = b"\x01" + struct.pack("<i", value)
    elif isinstance(value, float):
        payload = b"\x04" + struct.pack("<d", value)
    else:
        payload = b"\x05" + str(value).encode("utf-8") + b"\0"
    return _compressed_int(len(payload)) + payload


def write_tree(tree):
    out = tree.type.encode("utf-8") + b"\0" + _compressed_int(len(tree.props))
    for name, value in tree.props.items():
        out += name.encode("utf-8") + b"\0" + _var(value)
    out += _compressed_int(len(tree.children))
    for c in tree.children:
        out += write_tree(c)
    return out


def state_block(notes, tempo=120.0, params=None):
    """A processor state block: the given PARAM values and a take of (pitch, velocity 0..1,
    startBeat, lengthBeats) notes."""
    children = [Tree("PARAM", {"id": k, "value": float(v)}) for k, v in (params or {}).items()]
    length = max((s + l for _, _, s, l in notes), default=0.0)
    take = Tree("Take", {"lengthBeats": float(length), "tempo": float(tempo), "overflow": False},
                [Tree("Note", {"pitch": p, "velocity": float(v), "startBeat": float(s), "lengthBeats": float(l)})
                 for p, v, s, l in notes])
    return write_tree(Tree("LumMIDIState", {"brand": "Orbelle Co: Project Solvane"}, children + [take]))
