"""Writes the demo's default clip: a 16 kHz mono float WAV for the tiny generated Parakeet v3 set.

The tiny models read their answer straight from the samples: every 1280-sample frame that starts
with (token id + 1, duration class, probability, ..., once flag at value 11) makes the joint emit
that token; zeros decode to blanks. So this clip "says" the words below, and the transcript shows
the whole batch path (file reading, features, encoder, TDT decoding, vocabulary, timings) at work.

usage: scripted_clip.py OUT.wav
"""
import struct
import sys

RATE, FRAME = 16000, 1280
# (frame, v3 token id): "hello world." then "and the hello world!" about a second later.
WORDS = [(4, 100), (8, 101), (10, 7883), (22, 575), (25, 506), (28, 100), (31, 101), (33, 8020)]


def main(path):
    samples = [0.0] * (RATE * 3)
    for frame, token in WORDS:
        at = frame * FRAME
        samples[at] = float(token + 1)
        samples[at + 1] = 1.0  # duration class: advance one frame
        samples[at + 2] = 0.9  # probability
        samples[at + 11] = 1.0  # once: blank when the token was just fed back
    data = struct.pack("<%df" % len(samples), *samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 3, 1, RATE, RATE * 4, 4, 32) + b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as out:
        out.write(header + data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
