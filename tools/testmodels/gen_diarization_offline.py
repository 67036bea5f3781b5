"""Stand-ins for the batch diarizer's four models and its PLDA parameters, made so that the test
audio decides the result:

- Segmentation ("audio" [N, 1, 160000] -> "segments" [N, 100, 7]): the mean of each 0.1 s frame
  picks the powerset class, class k scoring -400 (mean - 0.1 k)^2. A DC level of 0.1 is local
  speaker 0, 0.2 speaker 1, 0.3 speaker 2, 0.4 speakers 0+1, and silence is class 0.
- FBank ("audio" [1, 1, 160000] -> "fbank_features" [1, 100, 8]): per 0.1 s frame the power of
  the tones 250, 500, ..., 2000 Hz (a unit sine scores 1 in its band).
- Embedding ("fbank_features" [1, 100, 8], "weights" [1, 200] -> "embedding" [1, 256]): the
  weighted mean of the band amplitudes over the frames (weights taken in pairs), projected by a
  fixed matrix whose rows are unrelated directions, so each tone maps to its own fixed vector.
- PldaRho ("embeddings" [N, 256] -> "rho" [N, 128]): length-normalised, then projected onto the
  eight tone directions (times 10) in the first eight dimensions, zeros in the rest; psi gives those
  eight dimensions a between-speaker variance of 100 and the rest 0.01, as a trained PLDA puts
  its speaker information into few leading dimensions.

Besides, variants with a renamed, float16, short or integer output and missing inputs.
"""
import base64
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32 = TensorProto.FLOAT
W = 160000
FRAMES = 100
HOP = W // FRAMES
BANDS = 8
TONES = [250.0 * (k + 1) for k in range(BANDS)]
WEIGHT_FRAMES = 200


def segmentation(output="segments", log_softmax=False, classes=7):
    centres = np.array([0.1 * k for k in range(classes)], dtype=np.float32).reshape(1, 1, classes)
    nodes = [
        helper.make_node("Reshape", ["audio", "frame_shape"], ["frames"]),
        helper.make_node("ReduceMean", ["frames"], ["mean"], axes=[2], keepdims=1),
        helper.make_node("Sub", ["mean", "centres"], ["diff"]),
        helper.make_node("Mul", ["diff", "diff"], ["sq"]),
        helper.make_node("Mul", ["sq", "scale"], ["scores" if log_softmax else output]),
    ]
    if log_softmax:
        nodes.append(helper.make_node("LogSoftmax", ["scores"], [output], axis=2))
    inits = [
        const("frame_shape", np.array([-1, FRAMES, HOP], dtype=np.int64)),
        const("centres", centres),
        const("scale", np.array([-400.0], dtype=np.float32)),
    ]
    return make_model(nodes, [tensor("audio", F32, ["N", 1, W])], [tensor(output, F32, ["N", FRAMES, classes])],
                      initializers=inits, name="segmentation_stand_in")


def fbank(output="fbank_features"):
    t = np.arange(HOP, dtype=np.float64) / 16000.0
    cos = np.stack([np.cos(2 * np.pi * f * t) for f in TONES], axis=1) * (2.0 / HOP)
    sin = np.stack([np.sin(2 * np.pi * f * t) for f in TONES], axis=1) * (2.0 / HOP)
    nodes = [
        helper.make_node("Reshape", ["audio", "frame_shape"], ["frames"]),
        helper.make_node("MatMul", ["frames", "cos"], ["re"]),
        helper.make_node("MatMul", ["frames", "sin"], ["im"]),
        helper.make_node("Mul", ["re", "re"], ["re2"]),
        helper.make_node("Mul", ["im", "im"], ["im2"]),
        helper.make_node("Add", ["re2", "im2"], [output]),
    ]
    inits = [
        const("frame_shape", np.array([1, FRAMES, HOP], dtype=np.int64)),
        const("cos", cos.astype(np.float32)),
        const("sin", sin.astype(np.float32)),
    ]
    return make_model(nodes, [tensor("audio", F32, [1, 1, W])], [tensor(output, F32, [1, FRAMES, BANDS])],
                      initializers=inits, name="fbank_stand_in")


def projection():
    rng = np.random.default_rng(7)
    p = rng.standard_normal((BANDS, 256))
    return (p / np.linalg.norm(p, axis=1, keepdims=True)).astype(np.float32)


def embedding(output="embedding", with_weights=True, out_type=None):
    nodes = [
        helper.make_node("Reshape", ["weights", "pair_shape"], ["pairs"]),
        helper.make_node("ReduceMean", ["pairs"], ["w"], axes=[2], keepdims=1),
        helper.make_node("Mul", ["fbank_features", "w"], ["weighted"]),
        helper.make_node("ReduceSum", ["weighted", "axis1"], ["num"], keepdims=0),
        helper.make_node("ReduceSum", ["w", "axis1"], ["den0"], keepdims=0),
        helper.make_node("Add", ["den0", "eps"], ["den"]),
        helper.make_node("Div", ["num", "den"], ["power"]),
        helper.make_node("Sqrt", ["power"], ["amplitude"]),
        helper.make_node("MatMul", ["amplitude", "proj"], ["projected" if out_type else output]),
    ]
    if out_type:
        nodes.append(helper.make_node("Cast", ["projected"], [output], to=out_type))
    inits = [
        const("pair_shape", np.array([1, FRAMES, 2], dtype=np.int64)),
        const("axis1", np.array([1], dtype=np.int64)),
        const("eps", np.array([1e-6], dtype=np.float32)),
        const("proj", projection()),
    ]
    inputs = [tensor("fbank_features", F32, [1, FRAMES, BANDS])]
    if with_weights:
        inputs.append(tensor("weights", F32, [1, WEIGHT_FRAMES]))
    else:
        nodes[0] = helper.make_node("Expand", ["one", "weight_shape"], ["pairs"])
        inits += [const("one", np.array([1.0], dtype=np.float32)),
                  const("weight_shape", np.array([1, FRAMES, 2], dtype=np.int64))]
    return make_model(nodes, inputs, [tensor(output, out_type or F32, [1, 256])], initializers=inits,
                      name="embedding_stand_in")


def plda_matrix():
    q = np.zeros((256, 128), dtype=np.float32)
    q[:, :BANDS] = projection().T * 10.0
    return q


def plda(output="rho", rho_dim=128, out_type=None):
    matrix = plda_matrix()[:, :rho_dim]
    nodes = [
        helper.make_node("LpNormalization", ["embeddings"], ["unit"], axis=1, p=2),
        helper.make_node("MatMul", ["unit", "q"], ["projected" if out_type else output]),
    ]
    if out_type:
        nodes.append(helper.make_node("Cast", ["projected"], [output], to=out_type))
    return make_model(nodes, [tensor("embeddings", F32, ["N", 256])], [tensor(output, out_type or F32, ["N", rho_dim])],
                      initializers=[const("q", matrix)], name="plda_stand_in")


def plda_parameters(psi):
    raw = np.asarray(psi, dtype="<f4").tobytes()
    return {"tensors": {"psi": {"data_base64": base64.b64encode(raw).decode("ascii"), "shape": [len(psi)]}},
            "note": "test stand-in"}


def write_set(folder):
    save_bundle(segmentation(), folder, "Segmentation.mlmodelc")
    save_bundle(fbank(), folder, "FBank.mlmodelc")
    save_bundle(embedding(), folder, "Embedding.mlmodelc")
    save_bundle(plda(), folder, "PldaRho.mlmodelc")
    with open(os.path.join(folder, "plda-parameters.json"), "w") as f:
        json.dump(plda_parameters([100.0] * BANDS + [0.01] * (128 - BANDS)), f)


def main():
    out = os.path.join(outdir(), "diarization")
    write_set(os.path.join(out, "offline"))
    variants = os.path.join(out, "variants")
    save_bundle(segmentation(output="log_probs", log_softmax=True), variants, "SegmentationLogProbs.mlmodelc")
    save_bundle(segmentation(classes=9), variants, "SegmentationNineClasses.mlmodelc")
    save_bundle(fbank(output="features"), variants, "FBankNoFeatures.mlmodelc")
    save_bundle(embedding(with_weights=False), variants, "EmbeddingNoWeights.mlmodelc")
    save_bundle(embedding(out_type=TensorProto.INT32), variants, "EmbeddingInt.mlmodelc")
    save_bundle(plda(output="projection"), variants, "PldaRhoNoRho.mlmodelc")
    save_bundle(plda(out_type=TensorProto.FLOAT16), variants, "PldaRhoHalf.mlmodelc")
    save_bundle(plda(rho_dim=64), variants, "PldaRhoShort.mlmodelc")


if __name__ == "__main__":
    main()
