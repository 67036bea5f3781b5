"""Stand-ins for the Parakeet Unified model set (offline and streaming encoders, prediction
network, single-step joint decision, vocab.json) with the real names, shapes and element types.

Encoder: "mel" [1, 128, T] float, "mel_length" [1] int32 -> "encoder" [1, 2, (T - 1) / 8] whose
channel 0 is the frame index within the window and channel 1 is 0; "encoder_length" [1] int32 =
mel_length / 8. Every encoder file (offline, and streaming for each context suffix and precision)
is this same graph.
Prediction network: "decoder" [1, 1, 1] = the target token as float; h_out = h_in + 1 (so h
counts decoder runs), c_out = c_in.
Joint decision: candidate = frame index + 1; "token_id" = blank (1024) when the decoder already
holds the candidate, else the candidate; "token_prob" = 0.5. So each frame of a window emits the
token (local frame + 1) once.
A second folder holds a joint that never decides blank (token 7), for the per-frame symbol cap.
vocab.json maps ids 0..1023 to "\u2581t<id>".
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

BLANK = 1024
HIDDEN = 640
LAYERS = 2
SUFFIXES = ["70_13_13", "70_7_7", "70_7_1", "70_2_2"]


def encoder():
    nodes = [
        helper.make_node("Shape", ["mel"], ["mel_shape"]),
        helper.make_node("Gather", ["mel_shape", "two"], ["t"], axis=0),
        helper.make_node("Sub", ["t", "one64"], ["t1"]),
        helper.make_node("Div", ["t1", "eight64"], ["frames"]),
        helper.make_node("Range", ["zero64", "frames", "one64"], ["idx"]),
        helper.make_node("Cast", ["idx"], ["idxf"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["idxf", "row_shape"], ["row"]),
        helper.make_node("Mul", ["row", "zerof"], ["zeros_row"]),
        helper.make_node("Concat", ["row", "zeros_row"], ["encoder"], axis=1),
        helper.make_node("Div", ["mel_length", "eight32"], ["encoder_length"]),
    ]
    inits = [
        const("two", np.array(2, dtype=np.int64)),
        const("one64", np.array(1, dtype=np.int64)),
        const("zero64", np.array(0, dtype=np.int64)),
        const("eight64", np.array(8, dtype=np.int64)),
        const("eight32", np.array([8], dtype=np.int32)),
        const("row_shape", np.array([1, 1, -1], dtype=np.int64)),
        const("zerof", np.array(0.0, dtype=np.float32)),
    ]
    return make_model(
        nodes,
        [tensor("mel", TensorProto.FLOAT, [1, 128, "T"]), tensor("mel_length", TensorProto.INT32, [1])],
        [tensor("encoder", TensorProto.FLOAT, [1, 2, "F"]), tensor("encoder_length", TensorProto.INT32, [1])],
        inits,
        name="unified_encoder",
    )


def decoder():
    nodes = [
        helper.make_node("Cast", ["targets"], ["tf"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["tf", "dec_shape"], ["decoder"]),
        helper.make_node("Add", ["h_in", "onef"], ["h_out"]),
        helper.make_node("Identity", ["c_in"], ["c_out"]),
    ]
    inits = [const("dec_shape", np.array([1, 1, 1], dtype=np.int64)), const("onef", np.array(1.0, dtype=np.float32))]
    state = [LAYERS, 1, HIDDEN]
    return make_model(
        nodes,
        [
            tensor("targets", TensorProto.INT32, [1, 1]),
            tensor("target_length", TensorProto.INT32, [1]),
            tensor("h_in", TensorProto.FLOAT, state),
            tensor("c_in", TensorProto.FLOAT, state),
        ],
        [
            tensor("decoder", TensorProto.FLOAT, [1, 1, 1]),
            tensor("h_out", TensorProto.FLOAT, state),
            tensor("c_out", TensorProto.FLOAT, state),
        ],
        inits,
        name="unified_decoder",
    )


def joint(always=None):
    if always is None:
        nodes = [
            helper.make_node("Slice", ["encoder_step", "s0", "s1", "ax1"], ["frame"]),
            helper.make_node("Add", ["frame", "onef"], ["cand"]),
            helper.make_node("Equal", ["cand", "decoder_step"], ["same"]),
            helper.make_node("Where", ["same", "blankf", "cand"], ["chosen"]),
        ]
    else:
        nodes = [
            helper.make_node("Mul", ["decoder_step", "zerof"], ["z"]),
            helper.make_node("Add", ["z", "alwaysf"], ["chosen"]),
        ]
    nodes += [
        helper.make_node("Cast", ["chosen"], ["chosen_i"], to=TensorProto.INT32),
        helper.make_node("Reshape", ["chosen_i", "one_shape"], ["token_id"]),
        helper.make_node("Mul", ["decoder_step", "zerof"], ["zp"]),
        helper.make_node("Add", ["zp", "halff"], ["p3"]),
        helper.make_node("Reshape", ["p3", "one_shape"], ["token_prob"]),
    ]
    inits = [
        const("s0", np.array([0], dtype=np.int64)),
        const("s1", np.array([1], dtype=np.int64)),
        const("ax1", np.array([1], dtype=np.int64)),
        const("onef", np.array(1.0, dtype=np.float32)),
        const("zerof", np.array(0.0, dtype=np.float32)),
        const("halff", np.array(0.5, dtype=np.float32)),
        const("blankf", np.array(float(BLANK), dtype=np.float32)),
        const("alwaysf", np.array(float(always or 0), dtype=np.float32)),
        const("one_shape", np.array([1], dtype=np.int64)),
    ]
    return make_model(
        nodes,
        [tensor("encoder_step", TensorProto.FLOAT, [1, 2, 1]), tensor("decoder_step", TensorProto.FLOAT, [1, 1, 1])],
        [tensor("token_id", TensorProto.INT32, [1]), tensor("token_prob", TensorProto.FLOAT, [1])],
        inits,
        name="unified_joint",
    )


def main():
    root = outdir()
    folder = os.path.join(root, "parakeet-unified-en-0.6b")
    enc = encoder()
    names = ["parakeet_unified_encoder_int8.mlmodelc", "parakeet_unified_encoder.mlmodelc"]
    for suffix in SUFFIXES:
        names.append(f"parakeet_unified_encoder_streaming_{suffix}_int8.mlmodelc")
        names.append(f"parakeet_unified_encoder_streaming_{suffix}.mlmodelc")
    for name in names:
        save_bundle(enc, folder, name)
    save_bundle(decoder(), folder, "parakeet_unified_decoder.mlmodelc")
    save_bundle(joint(), folder, "parakeet_unified_joint_decision_single_step.mlmodelc")
    vocab = {str(i): "\u2581t" + str(i) for i in range(BLANK)}
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(vocab, f, ensure_ascii=False)

    always = os.path.join(root, "parakeet-unified-always-emit")
    save_bundle(decoder(), always, "parakeet_unified_decoder.mlmodelc")
    save_bundle(joint(always=7), always, "parakeet_unified_joint_decision_single_step.mlmodelc")


if __name__ == "__main__":
    main()
