"""Stand-ins for the four Paraformer models, with the real names, shapes and types.

A test scripts each frame of audio directly:
- preprocessor: one frame per 60 ms (960 samples), as the real model's stacked frames:
  "features" [1, N // 960, 560] = the first 560 samples of the frame (un-scaled);
- encoder: "enc_out" [1, B, 512] = the first 512 feature values of each frame;
- alpha predictor: "alphas" [1, B] = value 0 of each encoder frame, so sample 0 of a frame is its alpha;
- decoder: "logits" [1, 128, 16] = values 1..16 of each acoustic embedding, so sample 1 + k of a
  frame set to 1 votes for token k.

Variants whose outputs are too small for what the recognizer reads: alphas for 4 frames only,
encoder rows of 256 values, logits for 2 tokens; one decoder without "logits"; and an encoder
whose output is float16.
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, I32 = TensorProto.FLOAT, TensorProto.INT32
VOCAB = ["<blank>", "<s>", "</s>", "\u2581你", "好", "hel@@", "lo", "\u2581world", "\u2581", "\u2581hello",
         "end@@", "x", "y", "z", "q", "r"]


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
                      initializers=inits, name="paraformer_pre_stand_in")


def encoder(width=512, half=False):
    nodes = [helper.make_node("Slice", ["speech", "zero", "width", "two"], ["enc_f32" if half else "enc_out"])]
    if half:
        nodes.append(helper.make_node("Cast", ["enc_f32"], ["enc_out"], to=TensorProto.FLOAT16))
    inits = [ints("zero", [0]), ints("width", [width]), ints("two", [2])]
    return make_model(nodes, [tensor("speech", F32, [1, "b", 560]), tensor("speech_lengths", I32, [1])],
                      [tensor("enc_out", TensorProto.FLOAT16 if half else F32, [1, "b", width])], initializers=inits, name="paraformer_enc_stand_in")


def cif_alphas(frames=None):
    nodes = [helper.make_node("Slice", ["enc_out", "zero", "one", "two"], ["first"]),
             helper.make_node("Squeeze", ["first", "two"], ["all" if frames else "alphas"])]
    if frames:
        nodes.append(helper.make_node("Slice", ["all", "zero", "keep", "one"], ["alphas"]))
    inits = [ints("zero", [0]), ints("one", [1]), ints("two", [2]), ints("keep", [frames or 1])]
    return make_model(nodes, [tensor("enc_out", F32, [1, "b", "d"])], [tensor("alphas", F32, [1, "t"])],
                      initializers=inits, name="paraformer_cif_stand_in")


def decoder(tokens=128, out_name="logits"):
    nodes = [helper.make_node("Slice", ["ac", "starts", "ends", "axes"], [out_name])]
    inits = [ints("starts", [0, 1]), ints("ends", [tokens, 1 + len(VOCAB)]), ints("axes", [1, 2])]
    return make_model(nodes, [tensor("enc", F32, [1, 512, 512]), tensor("elen", I32, [1]),
                              tensor("ac", F32, [1, 128, 512]), tensor("tn", I32, [1])],
                      [tensor(out_name, F32, [1, tokens, len(VOCAB)])], initializers=inits,
                      name="paraformer_dec_stand_in")


def write_set(folder, enc=None, cif=None, dec=None):
    save_bundle(preprocessor(), folder, "ParaformerPreprocessor.mlmodelc")
    for suffix in ("", "_int8"):
        save_bundle(enc or encoder(), folder, f"ParaformerEncoder{suffix}.mlmodelc")
        save_bundle(dec or decoder(), folder, f"ParaformerDecoder{suffix}.mlmodelc")
    save_bundle(cif or cif_alphas(), folder, "ParaformerCifAlphas.mlmodelc")
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(VOCAB, f, ensure_ascii=False)


def main():
    root = os.path.join(outdir(), "paraformer")
    write_set(os.path.join(root, "good"))
    write_set(os.path.join(root, "shortalphas"), cif=cif_alphas(frames=4))
    write_set(os.path.join(root, "narrowenc"), enc=encoder(width=256))
    write_set(os.path.join(root, "shortlogits"), dec=decoder(tokens=2))
    write_set(os.path.join(root, "nologits"), dec=decoder(out_name="logit"))
    write_set(os.path.join(root, "halfenc"), enc=encoder(half=True))


if __name__ == "__main__":
    main()
