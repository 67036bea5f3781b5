"""Tiny stand-ins of the Mandarin CTC model folder (preprocessor, encoder, CTC decoder and
vocab.json), with the real file names, feature names and the fixed 15 s input window, built so that
the text is chosen by the audio.

The script: frame t is the sample at 1600 * t (150 frames per 240000-sample window). A frame value
above 0.5 is the token id (rounded to the nearest id by the logits -(value - id)^2), anything else
the blank 7000. Frames at or past the valid length (audio_length / 1600) are blank, so the zero
padding of a short window never decodes to text.
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
WINDOW, HOP, BLANK, VOCAB = 240000, 1600, 7000, 7008
FRAMES = WINDOW // HOP
MARK = "\u2581"


def i64(name, values):
    return const(name, np.array(values, dtype=np.int64))


def preprocessor():
    """audio [1, 240000] -> mel [1, 1, 150] (every 1600th sample), mel_length = length / 1600."""
    nodes = [
        helper.make_node("Reshape", ["audio_signal", "hop_shape"], ["hops"]),
        helper.make_node("Slice", ["hops", "zero", "one", "axis2"], ["heads"]),
        helper.make_node("Transpose", ["heads"], ["mel"], perm=[0, 2, 1]),
        helper.make_node("Div", ["audio_length", "hop"], ["mel_length"]),
    ]
    inits = [i64("hop_shape", [1, FRAMES, HOP]), i64("zero", [0]), i64("one", [1]), i64("axis2", [2]),
             const("hop", np.array([HOP], dtype=np.int32))]
    return make_model(nodes, [tensor("audio_signal", F32, [1, WINDOW]), tensor("audio_length", I32, [1])],
                      [tensor("mel", F32, [1, 1, FRAMES]), tensor("mel_length", I32, [1])], inits,
                      name="preprocessor")


def encoder():
    """mel [1, 1, T], length -> encoder_output [1, 1, T] with the frames from `length` on zeroed."""
    nodes = [
        helper.make_node("Cast", ["length"], ["length_i64"], to=I64),
        helper.make_node("Less", ["positions", "length_i64"], ["valid"]),
        helper.make_node("Cast", ["valid"], ["valid_f"], to=F32),
        helper.make_node("Mul", ["audio_signal", "valid_f"], ["encoder_output"]),
    ]
    inits = [const("positions", np.arange(FRAMES, dtype=np.int64).reshape(1, 1, FRAMES))]
    return make_model(nodes, [tensor("audio_signal", F32, [1, 1, FRAMES]), tensor("length", I32, [1])],
                      [tensor("encoder_output", F32, [1, 1, FRAMES])], inits, name="encoder")


def decoder(output_name="ctc_logits", half=False):
    """encoder_output [1, 1, T] -> logits [1, T, V]: -(id - v)^2, id = value above 0.5, else blank."""
    raw = "logits_f32" if half else output_name
    nodes = [
        helper.make_node("Transpose", ["encoder_output"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("Greater", ["frames", "half"], ["is_token"]),
        helper.make_node("Where", ["is_token", "frames", "blank"], ["ids"]),
        helper.make_node("Sub", ["ids", "vocab_ids"], ["diff"]),
        helper.make_node("Mul", ["diff", "diff"], ["square"]),
        helper.make_node("Neg", ["square"], [raw]),
    ]
    if half:
        nodes.append(helper.make_node("Cast", [raw], [output_name], to=F16))
    inits = [const("half", np.array([0.5], dtype=np.float32)), const("blank", np.array([BLANK], dtype=np.float32)),
             const("vocab_ids", np.arange(VOCAB, dtype=np.float32).reshape(1, 1, VOCAB))]
    return make_model(nodes, [tensor("encoder_output", F32, [1, 1, FRAMES])],
                      [tensor(output_name, F16 if half else F32, [1, FRAMES, VOCAB])], inits, name="decoder")


PIECES = {1: "\u4f60", 2: "\u597d", 3: "\u4e16", 4: "\u754c", 5: MARK + "hello", 6: MARK + "world",
          7: "\u3002", 8: MARK}


def write_vocab(folder):
    pieces = [PIECES.get(i, f"<{i}>") for i in range(VOCAB)]
    pieces[BLANK] = "<blank>"
    # Ids 9..99 stay out of the vocabulary so that an unknown id can be tested.
    for i in range(9, 100):
        pieces[i] = None
    entries = {str(i): p for i, p in enumerate(pieces) if p is not None}
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(entries, f, ensure_ascii=False)


def main():
    root = os.path.join(outdir(), "mandarin")
    good = os.path.join(root, "mandarin-ctc")
    save_bundle(preprocessor(), good, "Preprocessor.mlmodelc")
    save_bundle(encoder(), good, "Encoder-v2-int8.mlmodelc")
    save_bundle(decoder(), good, "Decoder.mlmodelc")
    write_vocab(good)

    half = os.path.join(root, "mandarin-ctc-f16")
    save_bundle(preprocessor(), half, "Preprocessor.mlmodelc")
    save_bundle(encoder(), half, "Encoder-v2-int8.mlmodelc")
    save_bundle(decoder(half=True), half, "Decoder.mlmodelc")
    write_vocab(half)

    # A decoder whose output has another name: the recognizer must report the missing logits.
    renamed = os.path.join(root, "mandarin-ctc-no-logits")
    save_bundle(preprocessor(), renamed, "Preprocessor.mlmodelc")
    save_bundle(encoder(), renamed, "Encoder-v2-int8.mlmodelc")
    save_bundle(decoder(output_name="logits"), renamed, "Decoder.mlmodelc")
    write_vocab(renamed)


if __name__ == "__main__":
    main()
