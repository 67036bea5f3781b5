"""Stand-ins for the Paraformer and SenseVoice recognizers, with the real names, shapes and types. Both
take their audio through the same stand-in preprocessor: one frame per 60 ms (960 samples), as the real
models' stacked frames, "features" [1, N // 960, 560] = the first 560 samples of the frame (un-scaled).

paraformer/ (the four models), each frame of audio scripted directly:
- encoder: "enc_out" [1, B, 512] = the first 512 feature values of each frame;
- alpha predictor: "alphas" [1, B] = value 0 of each encoder frame, so sample 0 of a frame is its alpha;
- decoder: "logits" [1, 128, 16] = values 1..16 of each acoustic embedding, so sample 1 + k of a
  frame set to 1 votes for token k.
Variants whose outputs are too small for what the recognizer reads: alphas for 4 frames only,
encoder rows of 256 values, logits for 2 tokens; one decoder without "logits"; and an encoder
whose output is float16.

sensevoice/ (the preprocessor and the CTC encoder):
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
PARAFORMER_VOCAB = ["<blank>", "<s>", "</s>", "\u2581你", "好", "hel@@", "lo", "\u2581world", "\u2581", "\u2581hello",
                    "end@@", "x", "y", "z", "q", "r"]
SENSEVOICE_VOCAB = ["<blank>", "<|zh|>", "<|en|>", "<|ja|>", "<|NEUTRAL|>", "<|Speech|>", "<|withitn|>", "<|woitn|>",
                    "\u2581hello", "\u2581world", "你好", "<|tagA|>", "<|tagB|>", "x", "\u2581", "y"]
SV = len(SENSEVOICE_VOCAB)


def ints(name, values):
    return const(name, np.array(values, dtype=np.int64))


def preprocessor(family):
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
                      initializers=inits, name=f"{family}_pre_stand_in")


def paraformer_encoder(width=512, half=False):
    nodes = [helper.make_node("Slice", ["speech", "zero", "width", "two"], ["enc_f32" if half else "enc_out"])]
    if half:
        nodes.append(helper.make_node("Cast", ["enc_f32"], ["enc_out"], to=TensorProto.FLOAT16))
    inits = [ints("zero", [0]), ints("width", [width]), ints("two", [2])]
    return make_model(nodes, [tensor("speech", F32, [1, "b", 560]), tensor("speech_lengths", I32, [1])],
                      [tensor("enc_out", TensorProto.FLOAT16 if half else F32, [1, "b", width])], initializers=inits, name="paraformer_enc_stand_in")


def paraformer_cif_alphas(frames=None):
    nodes = [helper.make_node("Slice", ["enc_out", "zero", "one", "two"], ["first"]),
             helper.make_node("Squeeze", ["first", "two"], ["all" if frames else "alphas"])]
    if frames:
        nodes.append(helper.make_node("Slice", ["all", "zero", "keep", "one"], ["alphas"]))
    inits = [ints("zero", [0]), ints("one", [1]), ints("two", [2]), ints("keep", [frames or 1])]
    return make_model(nodes, [tensor("enc_out", F32, [1, "b", "d"])], [tensor("alphas", F32, [1, "t"])],
                      initializers=inits, name="paraformer_cif_stand_in")


def paraformer_decoder(tokens=128, out_name="logits"):
    nodes = [helper.make_node("Slice", ["ac", "starts", "ends", "axes"], [out_name])]
    inits = [ints("starts", [0, 1]), ints("ends", [tokens, 1 + len(PARAFORMER_VOCAB)]), ints("axes", [1, 2])]
    return make_model(nodes, [tensor("enc", F32, [1, 512, 512]), tensor("elen", I32, [1]),
                              tensor("ac", F32, [1, 128, 512]), tensor("tn", I32, [1])],
                      [tensor(out_name, F32, [1, tokens, len(PARAFORMER_VOCAB)])], initializers=inits,
                      name="paraformer_dec_stand_in")


def write_paraformer_set(folder, enc=None, cif=None, dec=None):
    save_bundle(preprocessor("paraformer"), folder, "ParaformerPreprocessor.mlmodelc")
    for suffix in ("", "_int8"):
        save_bundle(enc or paraformer_encoder(), folder, f"ParaformerEncoder{suffix}.mlmodelc")
        save_bundle(dec or paraformer_decoder(), folder, f"ParaformerDecoder{suffix}.mlmodelc")
    save_bundle(cif or paraformer_cif_alphas(), folder, "ParaformerCifAlphas.mlmodelc")
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(PARAFORMER_VOCAB, f, ensure_ascii=False)


def one_hot_rows(mapping, rows):
    table = np.zeros([rows, 1, SV], dtype=np.float32)
    for row in range(rows):
        table[row, 0, mapping.get(row, 0)] = 1.0
    return table


def sensevoice_encoder(out_name="ctc_logits", flat=False):
    lang = one_hot_rows({k: k for k in range(1, SV)}, SV)
    norm = one_hot_rows({15: 6, 14: 7}, 16)
    blank2 = np.zeros([1, 2, SV], dtype=np.float32)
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
             ints("start", [1]), ints("end", [1 + SV]), ints("two", [2])]
    shape = [1, "t"] if flat else [1, "t", SV]
    return make_model(nodes, [tensor("speech", F32, [1, "b", 560]), tensor("speech_lengths", I32, [1]),
                              tensor("language", I32, [1]), tensor("textnorm", I32, [1])],
                      [tensor(out_name, F32, shape)], initializers=inits, name="sensevoice_enc_stand_in")


def write_sensevoice_set(folder, enc):
    save_bundle(preprocessor("sensevoice"), folder, "SenseVoicePreprocessor.mlmodelc")
    for suffix in ("", "_int8", "_fp32"):
        save_bundle(enc, folder, f"SenseVoiceSmall{suffix}.mlmodelc")
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump({str(i): piece for i, piece in enumerate(SENSEVOICE_VOCAB)}, f, ensure_ascii=False)


def main():
    root = os.path.join(outdir(), "paraformer")
    write_paraformer_set(os.path.join(root, "good"))
    write_paraformer_set(os.path.join(root, "shortalphas"), cif=paraformer_cif_alphas(frames=4))
    write_paraformer_set(os.path.join(root, "narrowenc"), enc=paraformer_encoder(width=256))
    write_paraformer_set(os.path.join(root, "shortlogits"), dec=paraformer_decoder(tokens=2))
    write_paraformer_set(os.path.join(root, "nologits"), dec=paraformer_decoder(out_name="logit"))
    write_paraformer_set(os.path.join(root, "halfenc"), enc=paraformer_encoder(half=True))

    root = os.path.join(outdir(), "sensevoice")
    write_sensevoice_set(os.path.join(root, "good"), sensevoice_encoder())
    write_sensevoice_set(os.path.join(root, "nologits"), sensevoice_encoder(out_name="logits"))
    write_sensevoice_set(os.path.join(root, "flatlogits"), sensevoice_encoder(flat=True))


if __name__ == "__main__":
    main()
