"""Stand-ins for the FSMN voice activity models, with the real names, shapes and types.

- FsmnVadPreprocessor: "waveform" [1, N] -> "features" [1, N // 160, 400]; every value of frame f
  is the largest |sample| / 32768 of samples [160 f, 160 f + 160), so a test scripts each 10 ms
  frame by its amplitude.
- FsmnVad: "feats" [1, B, 400] -> "scores" [1, B, 2]; column 0 (silence) = 1 - min(feats[..., 0], 1),
  column 1 its complement.

Variants: a preprocessor that yields one frame per 80 samples (more frames than the largest
bucket for a full chunk), one without "features", a scorer without "scores" and a scorer whose
scores hold only 8 frames.
"""
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32 = TensorProto.FLOAT


def preprocessor(hop=160, out_name="features"):
    nodes = [
        helper.make_node("Shape", ["waveform"], ["shape"]),
        helper.make_node("Gather", ["shape", "one_i"], ["n"], axis=0),
        helper.make_node("Div", ["n", "hop"], ["frames"]),
        helper.make_node("Mul", ["frames", "hop"], ["used"]),
        helper.make_node("Slice", ["waveform", "zero_1", "used", "axis1"], ["trimmed"]),
        helper.make_node("Reshape", ["trimmed", "frame_shape"], ["framed"]),
        helper.make_node("Abs", ["framed"], ["mag"]),
        helper.make_node("ReduceMax", ["mag"], ["peak"], axes=[2], keepdims=1),
        helper.make_node("Div", ["peak", "scale"], ["level"]),
        helper.make_node("Expand", ["level", "wide"], [out_name]),
    ]
    inits = [
        const("one_i", np.array([1], dtype=np.int64)),
        const("zero_1", np.array([0], dtype=np.int64)),
        const("axis1", np.array([1], dtype=np.int64)),
        const("hop", np.array([hop], dtype=np.int64)),
        const("frame_shape", np.array([1, -1, hop], dtype=np.int64)),
        const("scale", np.array(32768.0, dtype=np.float32)),
        const("wide", np.array([1, 1, 400], dtype=np.int64)),
    ]
    return make_model(nodes, [tensor("waveform", F32, [1, "n"])], [tensor(out_name, F32, [1, "f", 400])],
                      initializers=inits, name="fsmn_pre_stand_in")


def scorer(out_name="scores", keep_frames=None):
    nodes = [
        helper.make_node("Slice", ["feats", "zero_1", "one_1", "axis2"], ["first"]),
        helper.make_node("Min", ["first", "one_f"], ["speech"]),
        helper.make_node("Sub", ["one_f", "speech"], ["silence"]),
        helper.make_node("Concat", ["silence", "speech"], ["all" if keep_frames else out_name], axis=2),
    ]
    if keep_frames:
        nodes.append(helper.make_node("Slice", ["all", "zero_1", "keep", "axis1"], [out_name]))
    inits = [
        const("zero_1", np.array([0], dtype=np.int64)),
        const("one_1", np.array([1], dtype=np.int64)),
        const("axis1", np.array([1], dtype=np.int64)),
        const("axis2", np.array([2], dtype=np.int64)),
        const("keep", np.array([keep_frames or 1], dtype=np.int64)),
        const("one_f", np.array(1.0, dtype=np.float32)),
    ]
    return make_model(nodes, [tensor("feats", F32, [1, "b", 400])], [tensor(out_name, F32, [1, "b2", 2])],
                      initializers=inits, name="fsmn_scorer_stand_in")


def main():
    root = os.path.join(outdir(), "fsmn")
    good = os.path.join(root, "good")
    save_bundle(preprocessor(), good, "FsmnVadPreprocessor.mlmodelc")
    save_bundle(scorer(), good, "FsmnVad.mlmodelc")
    # Source bundles only: loading compiles them.
    pkg = os.path.join(root, "package")
    save_bundle(preprocessor(), pkg, "FsmnVadPreprocessor.mlpackage")
    save_bundle(scorer(), pkg, "FsmnVad.mlpackage")
    for name, pre, sc in [
        ("dense", preprocessor(hop=80), scorer()),
        ("nofeatures", preprocessor(out_name="feature"), scorer()),
        ("noscores", preprocessor(), scorer(out_name="score")),
        ("shortscores", preprocessor(), scorer(keep_frames=8)),
    ]:
        save_bundle(pre, os.path.join(root, name), "FsmnVadPreprocessor.mlmodelc")
        save_bundle(sc, os.path.join(root, name), "FsmnVad.mlmodelc")


if __name__ == "__main__":
    main()
