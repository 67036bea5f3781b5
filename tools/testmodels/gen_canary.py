"""Stand-ins for the four Canary models, with the real names, shapes and types.

The audio scripts the tokens of a window: sample 1024 * t + h of the window set to 1 makes token h
the one emitted at decoding step t (h below the stand-in vocabulary of 32 ids).
- preprocessor: "processed" [1, 188, 1024] = the first 188 * 1024 samples, "processed_length" =
  audio_length // 1024;
- encoder: "encoder" [1, 1024, 188] (hidden on axis 1, time on axis 2) = the transposed features,
  "encoder_length" = features_length;
- decoder: "decoder" [1, L, 1024]: position i holds encoder frame i - 9 (the prompt's last position
  is 9), scaled by decoder_mask[i] and by the encoder mask of that frame, so a wrong read position, a
  mask not advanced or a masked frame reads as zeros;
- projection: "logits" [1, 32] = the first 32 hidden values plus 0.5 on the end id 3, so zeros
  (silence, masked frames) end the window.

Variants: a float16 encoder output, no "encoder_length", an encoder output too narrow in time, a
decoder of 12 positions, one of 4097 positions, a decoder without "decoder".
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
SAMPLES, FRAMES, HIDDEN, VOCAB, EOS = 240000, 188, 1024, 32, 3
MARK = "\u2581"
PIECES = {0: "<unk>", 1: "<|nospeech|>", 2: "<pad>", 3: "<|endoftext|>", 4: "<|startoftranscript|>",
          5: MARK + "hello", 6: MARK + "world", 7: "<|en|>", 8: MARK + "the", 9: MARK + "cat", 10: MARK + "sat",
          11: MARK + "on", 12: MARK + "mat", 13: ",", 14: ".", 15: MARK + "a", 16: "b", 17: MARK + "<|nopnc|>"}
for i in range(18, VOCAB):
    PIECES[i] = MARK + "w" + str(i)


def i64(name, values):
    return const(name, np.array(values, dtype=np.int64))


def preprocessor():
    nodes = [
        helper.make_node("Slice", ["audio_signal", "zero", "used", "one"], ["head"]),
        helper.make_node("Reshape", ["head", "shape"], ["processed"]),
        helper.make_node("Div", ["audio_length", "hop"], ["processed_length"]),
    ]
    inits = [i64("zero", [0]), i64("one", [1]), i64("used", [FRAMES * HIDDEN]), i64("shape", [1, FRAMES, HIDDEN]),
             const("hop", np.array([HIDDEN], dtype=np.int32))]
    return make_model(nodes, [tensor("audio_signal", F32, [1, SAMPLES]), tensor("audio_length", I32, [1])],
                      [tensor("processed", F32, [1, FRAMES, HIDDEN]), tensor("processed_length", I32, [1])],
                      inits, name="canary_pre_stand_in")


def encoder(half=False, with_length=True, frames=FRAMES):
    out = "enc_f32" if half else "encoder"
    nodes = [helper.make_node("Transpose", ["features"], ["all" if frames != FRAMES else out], perm=[0, 2, 1])]
    if frames != FRAMES:
        nodes.append(helper.make_node("Slice", ["all", "zero", "keep", "two"], [out]))
    if half:
        nodes.append(helper.make_node("Cast", ["enc_f32"], ["encoder"], to=F16))
    outputs = [tensor("encoder", F16 if half else F32, [1, HIDDEN, frames])]
    if with_length:
        nodes.append(helper.make_node("Identity", ["features_length"], ["encoder_length"]))
        outputs.append(tensor("encoder_length", I32, [1]))
    inits = [i64("zero", [0]), i64("keep", [frames]), i64("two", [2])]
    return make_model(nodes, [tensor("features", F32, [1, FRAMES, HIDDEN]), tensor("features_length", I32, [1])],
                      outputs, inits, name="canary_enc_stand_in")


def decoder(length=128, out_name="decoder"):
    rows = np.clip(np.arange(length) - 9, 0, FRAMES - 1).astype(np.int64)
    nodes = [
        helper.make_node("Gather", ["encoder_embeddings", "rows"], ["picked"], axis=1),    # [1, L, 1024]
        helper.make_node("Gather", ["encoder_mask", "rows"], ["frame_valid"], axis=1),     # [1, L]
        helper.make_node("Mul", ["decoder_mask", "frame_valid"], ["weight"]),
        helper.make_node("Unsqueeze", ["weight", "axis2"], ["weight3"]),
        helper.make_node("Cast", ["input_ids"], ["ids_f"], to=F32),                      # read, so it must be fed
        helper.make_node("ReduceMin", ["ids_f"], ["ids_min"], keepdims=0),
        helper.make_node("Mul", ["ids_min", "zero_f"], ["nothing"]),
        helper.make_node("Mul", ["picked", "weight3"], ["scaled"]),
        helper.make_node("Add", ["scaled", "nothing"], [out_name]),
    ]
    inits = [const("rows", rows), i64("axis2", [2]), const("zero_f", np.array(0.0, dtype=np.float32))]
    return make_model(nodes, [tensor("input_ids", I32, [1, length]), tensor("decoder_mask", F32, [1, length]),
                              tensor("encoder_embeddings", F32, [1, FRAMES, HIDDEN]),
                              tensor("encoder_mask", F32, [1, FRAMES])],
                      [tensor(out_name, F32, [1, length, HIDDEN])], inits, name="canary_dec_stand_in")


def projection():
    bias = np.zeros((1, VOCAB), dtype=np.float32)
    bias[0, EOS] = 0.5
    nodes = [helper.make_node("Slice", ["hidden", "zero", "vocab", "one"], ["head"]),
             helper.make_node("Add", ["head", "bias"], ["logits"])]
    inits = [i64("zero", [0]), i64("vocab", [VOCAB]), i64("one", [1]), const("bias", bias)]
    return make_model(nodes, [tensor("hidden", F32, [1, HIDDEN])], [tensor("logits", F32, [1, VOCAB])], inits,
                      name="canary_proj_stand_in")


def write_set(folder, enc=None, dec=None):
    save_bundle(preprocessor(), folder, "Preprocessor.mlmodelc")
    save_bundle(projection(), folder, "Projection.mlmodelc")
    for suffix in ("", "Int4", "Int8"):
        save_bundle(enc or encoder(), folder, f"Encoder{suffix}.mlmodelc")
        save_bundle(dec or decoder(), folder, f"Decoder{suffix}.mlmodelc")
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump({str(k): v for k, v in PIECES.items()}, f, ensure_ascii=False)


def main():
    root = os.path.join(outdir(), "canary")
    write_set(os.path.join(root, "good"))
    write_set(os.path.join(root, "halfenc"), enc=encoder(half=True))
    write_set(os.path.join(root, "nolength"), enc=encoder(with_length=False))
    write_set(os.path.join(root, "shortenc"), enc=encoder(frames=100))
    write_set(os.path.join(root, "shortdec"), dec=decoder(length=12))
    write_set(os.path.join(root, "nodecoder"), dec=decoder(out_name="states"))
    write_set(os.path.join(root, "longdec"), dec=decoder(length=4097))


if __name__ == "__main__":
    main()
