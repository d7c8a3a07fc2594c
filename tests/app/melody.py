"""A short sung-like melody as a WAV file, with the notes it contains.

Each note has a voice-like spectrum (a fundamental and falling harmonics), a small scoop into
the pitch at the onset, a vibrato that fades in, a soft attack and release, and a little breath
noise under everything. It is generated, not recorded, so the expected notes are exact.
"""

import array
import math
import random
import sys
import wave

RATE = 48000

# (MIDI note, onset in seconds, duration in seconds)
NOTES = [
    (62, 0.30, 0.50),
    (64, 0.95, 0.50),
    (67, 1.60, 0.60),
    (65, 2.35, 0.45),
    (60, 2.95, 0.70),
]
LENGTH = 4.0

_HARMONICS = [1.0, 0.55, 0.35, 0.2, 0.12, 0.07]


def _note_samples(pitch, duration, rate):
    hz = 440.0 * 2.0 ** ((pitch - 69) / 12.0)
    n = int(duration * rate)
    attack, release = int(0.035 * rate), int(0.05 * rate)
    phase = 0.0
    out = [0.0] * n
    for i in range(n):
        t = i / rate
        scoop = -30.0 * math.exp(-t / 0.025)
        vibrato_depth = 20.0 * min(1.0, max(0.0, (t - 0.12) / 0.15))
        cents = scoop + vibrato_depth * math.sin(2.0 * math.pi * 5.5 * t)
        phase += 2.0 * math.pi * hz * 2.0 ** (cents / 1200.0) / rate
        if i < attack:
            env = 0.5 - 0.5 * math.cos(math.pi * i / attack)
        elif i >= n - release:
            env = 0.5 - 0.5 * math.cos(math.pi * (n - i) / release)
        else:
            env = 1.0
        env *= 1.0 + 0.03 * math.sin(2.0 * math.pi * 3.1 * t)
        # sin(k x) for every harmonic from sin x and cos x (Chebyshev recurrence).
        s1, c2 = math.sin(phase), 2.0 * math.cos(phase)
        previous, current, total = 0.0, s1, 0.0
        for a in _HARMONICS:
            total += a * current
            previous, current = current, c2 * current - previous
        out[i] = env * total
    return out


def write_wav(path, rate=RATE, peak=0.35, notes=NOTES, length=LENGTH, seed=20240521):
    """Sings `notes` ((MIDI note, onset s, duration s), by default the melody above) over a
    little breath noise into a 16-bit mono WAV file."""
    noise = random.Random(seed)
    total = int(length * rate)
    signal = [noise.gauss(0.0, 0.004) for _ in range(total)]
    voiced = [0.0] * total
    for pitch, onset, duration in notes:
        start = int(onset * rate)
        for i, x in enumerate(_note_samples(pitch, duration, rate)):
            voiced[start + i] += x
    scale = peak / max(abs(x) for x in voiced)
    return write_mono16(path, (v * scale + s for v, s in zip(voiced, signal)), rate)


def write_mono16(path, samples, rate):
    """Writes samples (floats, full scale 1.0, clipped) as a 16-bit mono WAV file."""
    frames = array.array("h", (max(-32767, min(32767, int(round(x * 32767)))) for x in samples))
    if sys.byteorder != "little":
        frames.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames.tobytes())
    return path
