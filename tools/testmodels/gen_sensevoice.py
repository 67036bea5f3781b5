"""Stand-ins for the SenseVoice preprocessor and CTC encoder, with the real names, shapes and types.

- preprocessor: one frame per 60 ms (960 samples); "features" [1, N // 960, 560] = the first 560
  samples of the frame (un-scaled);
- encoder: "ctc_logits" [1, B + 4, 16]: four query frames, then values 1..16 of each speech frame
  (sample 1 + k of a frame set to 1 emits token k; a silent frame is blank). Query frame 0 emits
  token `language` (blank for 0), frames 1 and 2 are blank, frame 3 emits "<|withitn|>" for
  textnorm 15, "<|woitn|>" for 14 and blank otherwise.

Variants: an encoder without "ctc_logits" and one whose logits lack the vocabulary dimension.
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, I32 = TensorProto.FLOAT, TensorProto.INT32
VOCAB = ["<blank>", "<|zh|>", "<|en|>", "<|ja|>", "<|NEUTRAL|>", "<|Speech|>", "<|withitn|>", "<|woitn|>",
         "\u2581hello", "\u2581world", "你好", "<|tagA|>", "<|tagB|>", "x", "\u2581", "y"]
V = len(VOCAB)


def ints(name, values):
    return const(name, np.array(values, dtype=np.int64))


def preprocessor():
    nodes = [
        helper.make_node("Shape", ["waveform"], ["shape"]),
        helper.make_node("Gather", ["shape", "one"], ["n"], axis=0),
        helper.make_node("Div", ["n", "hop"], ["frames"]),
        helper.make_node("Mul", ["frames", "hop"], ["used"]),
        helper.make_node("Slice", ["waveform", "zero", "used", "one"], ["trimmed"]),
        helper.make_node("Reshape", ["trimmed", "frame_shape"], ["framed"]),
        helper.make_node("Div", ["framed", "scale"], ["unscaled"]),
        helper.make_node("Slice", ["unscaled", "zero", "width", "two"], ["features"]),
    ]
    inits = [ints("one", [1]), ints("zero", [0]), ints("two", [2]), ints("hop", [960]),
             ints("frame_shape", [1, -1, 960]), ints("width", [560]),
             const("scale", np.array(32768.0, dtype=np.float32))]
    return make_model(nodes, [tensor("waveform", F32, [1, "n"])], [tensor("features", F32, [1, "f", 560])],
                      initializers=inits, name="sensevoice_pre_stand_in")


def one_hot_rows(mapping, rows):
    table = np.zeros([rows, 1, V], dtype=np.float32)
    for row in range(rows):
        table[row, 0, mapping.get(row, 0)] = 1.0
    return table


def encoder(out_name="ctc_logits", flat=False):
    lang = one_hot_rows({k: k for k in range(1, V)}, V)
    norm = one_hot_rows({15: 6, 14: 7}, 16)
    blank2 = np.zeros([1, 2, V], dtype=np.float32)
    blank2[0, :, 0] = 1.0
    final = "logits_full" if flat else out_name
    nodes = [
        helper.make_node("Gather", ["lang_table", "language"], ["q_lang"], axis=0),
        helper.make_node("Gather", ["norm_table", "textnorm"], ["q_norm"], axis=0),
        helper.make_node("Slice", ["speech", "start", "end", "two"], ["speech_logits"]),
        helper.make_node("Concat", ["q_lang", "blank2", "q_norm", "speech_logits"], [final], axis=1),
    ]
    if flat:
        nodes.append(helper.make_node("ReduceMax", [final], [out_name], axes=[2], keepdims=0))
    inits = [const("lang_table", lang), const("norm_table", norm), const("blank2", blank2),
             ints("start", [1]), ints("end", [1 + V]), ints("two", [2])]
    shape = [1, "t"] if flat else [1, "t", V]
    return make_model(nodes, [tensor("speech", F32, [1, "b", 560]), tensor("speech_lengths", I32, [1]),
                              tensor("language", I32, [1]), tensor("textnorm", I32, [1])],
                      [tensor(out_name, F32, shape)], initializers=inits, name="sensevoice_enc_stand_in")


def write_set(folder, enc):
    save_bundle(preprocessor(), folder, "SenseVoicePreprocessor.mlmodelc")
    for suffix in ("", "_int8", "_fp32"):
        save_bundle(enc, folder, f"SenseVoiceSmall{suffix}.mlmodelc")
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump({str(i): piece for i, piece in enumerate(VOCAB)}, f, ensure_ascii=False)


def main():
    root = os.path.join(outdir(), "sensevoice")
    write_set(os.path.join(root, "good"), encoder())
    write_set(os.path.join(root, "nologits"), encoder(out_name="logits"))
    write_set(os.path.join(root, "flatlogits"), encoder(flat=True))


if __name__ == "__main__":
    main()
