"""Tiny stand-ins of the Parakeet CTC model folder of the keyword spotter (MelSpectrogram and
AudioEncoder bundles, vocab.json, tokenizer.json), with the real file and feature names and the
fixed 15 s input window, built so that the audio chooses the tokens.

The script: frame t is the sample at 1600 * t (150 frames per 240000-sample window). A frame value
above 0.5 is the token id (the logits are -40 * (value - id)^2, so the nearest id wins); anything
else is the blank, id 5 (the vocabulary size).
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
WINDOW, HOP, BLANK, VOCAB = 240000, 1600, 5, 6
FRAMES = WINDOW // HOP
MARK = "\u2581"
PIECES = {0: "<unk>", 1: MARK + "zor", 2: "v", 3: "ex", 4: MARK + "tavro"}


def i64(name, values):
    return const(name, np.array(values, dtype=np.int64))


def mel(features="melspectrogram_features", floor_length=False):
    """audio [1, 240000] -> features [1, 1, 150] (every 1600th sample), mel_length = ceil(n / 1600)."""
    nodes = [
        helper.make_node("Reshape", ["audio", "hop_shape"], ["hops"]),
        helper.make_node("Slice", ["hops", "zero", "one", "axis2"], ["heads"]),
        helper.make_node("Transpose", ["heads"], [features], perm=[0, 2, 1]),
    ]
    if floor_length:
        nodes.append(helper.make_node("Div", ["audio_length", "hop"], ["mel_length"]))
    else:
        nodes += [helper.make_node("Add", ["audio_length", "hop_less_one"], ["rounded"]),
                  helper.make_node("Div", ["rounded", "hop"], ["mel_length"])]
    inits = [i64("hop_shape", [1, FRAMES, HOP]), i64("zero", [0]), i64("one", [1]), i64("axis2", [2]),
             const("hop", np.array([HOP], dtype=np.int32)), const("hop_less_one", np.array([HOP - 1], dtype=np.int32))]
    return make_model(nodes, [tensor("audio", F32, [1, WINDOW]), tensor("audio_length", I32, [1])],
                      [tensor(features, F32, [1, 1, FRAMES]), tensor("mel_length", I32, [1])], inits,
                      name="mel")


def encoder(output="ctc_head_raw_output", layout="time-major"):
    """features [1, 1, T] -> logits [1, T, V] (time-major), [1, V, 1, T] (rank4) or [T, V] (rank2)."""
    nodes = [
        helper.make_node("Transpose", ["melspectrogram_features"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("Greater", ["frames", "half"], ["is_token"]),
        helper.make_node("Where", ["is_token", "frames", "blank"], ["ids"]),
        helper.make_node("Sub", ["ids", "vocab_ids"], ["diff"]),
        helper.make_node("Mul", ["diff", "diff"], ["square"]),
        helper.make_node("Mul", ["square", "sharpness"], ["scaled"]),
        helper.make_node("Cast", ["input_1"], ["one_f32"], to=F32),
        helper.make_node("Reshape", ["one_f32", "scalar_shape"], ["one_scalar"]),
        helper.make_node("Mul", ["scaled", "one_scalar"], ["logits"]),
    ]
    inits = [const("half", np.array([0.5], dtype=np.float32)), const("blank", np.array([BLANK], dtype=np.float32)),
             const("vocab_ids", np.arange(VOCAB, dtype=np.float32).reshape(1, 1, VOCAB)),
             const("sharpness", np.array([-40.0], dtype=np.float32)), i64("scalar_shape", [1])]
    if layout == "rank4":
        nodes += [helper.make_node("Transpose", ["logits"], ["vt"], perm=[0, 2, 1]),
                  helper.make_node("Unsqueeze", ["vt", "axis2"], [output])]
        inits.append(i64("axis2", [2]))
        shape = [1, VOCAB, 1, FRAMES]
    elif layout == "rank2":
        nodes.append(helper.make_node("Reshape", ["logits", "flat"], [output]))
        inits.append(i64("flat", [FRAMES, VOCAB]))
        shape = [FRAMES, VOCAB]
    else:
        nodes.append(helper.make_node("Identity", ["logits"], [output]))
        shape = [1, FRAMES, VOCAB]
    return make_model(nodes, [tensor("melspectrogram_features", F32, [1, 1, FRAMES]), tensor("mel_length", I32, [1]),
                              tensor("input_1", F16, [1, 1, 1, 1])],
                      [tensor(output, F32, shape)], inits, name="encoder")


def tokenizer():
    vocab = {piece: i for i, piece in PIECES.items()}
    merges = [MARK + " z", MARK + "z o", MARK + "zo r", "e x", MARK + " t", MARK + "t a", MARK + "ta v",
              MARK + "tav r", MARK + "tavr o"]
    return {"version": "1.0", "added_tokens": [{"id": 0, "content": "<unk>", "special": True}],
            "model": {"type": "BPE", "vocab": vocab, "merges": merges, "unk_token": "<unk>"}}


def write_folder(folder, mel_model, encoder_model, vocab_text=None):
    save_bundle(mel_model, folder, "MelSpectrogram.mlmodelc")
    save_bundle(encoder_model, folder, "AudioEncoder.mlmodelc")
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        f.write(vocab_text if vocab_text is not None else json.dumps({str(i): p for i, p in PIECES.items()},
                                                                       ensure_ascii=False))
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer(), f, ensure_ascii=False)


def main():
    root = os.path.join(outdir(), "ctc")
    write_folder(os.path.join(root, "parakeet-ctc-110m-coreml"), mel(), encoder())
    write_folder(os.path.join(root, "rank4"), mel(), encoder("ctc_head_output", "rank4"))
    write_folder(os.path.join(root, "rank2"), mel(), encoder("ctc_head_output", "rank2"))
    write_folder(os.path.join(root, "no-head"), mel(), encoder("logits_out"))
    write_folder(os.path.join(root, "no-features"), mel(features="mel"), encoder())
    write_folder(os.path.join(root, "floor-length"), mel(floor_length=True), encoder())
    write_folder(os.path.join(root, "vocab-array"), mel(), encoder(), vocab_text='["<unk>", "a"]')


if __name__ == "__main__":
    main()
