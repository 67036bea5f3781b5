"""Stand-ins for the chunked diarizer's two models and the CAM++ pair, made so that the test audio
decides the result:

- pyannote_segmentation ("audio" [1, 1, 160000] -> "segments" [1, 589, 7]): the first 589 frames of
  270 samples (0.016875 s) each; the frame mean picks the powerset class, class k scoring
  -400 (mean - 0.1 k)^2. A DC level of 0.1 is local speaker 0, 0.2 speaker 1, 0.3 speaker 2,
  0.4 speakers 0+1, 0.5 speakers 0+2, 0.6 speakers 1+2; silence is class 0.
- wespeaker_v2 ("waveform" [3, 160000], "mask" [3, 589] -> "embedding" [3, 256]): per row, the
  mask-weighted mean power of the tones k x 16000/270 Hz (k = 10, 20, 30, 40; whole periods in a
  frame, so a tone does not move the frame mean) over the frames, square-rooted and projected by
  fixed unrelated directions times 400: a tone of amplitude 0.05 gives an embedding of norm 20 in
  its own direction. A voice is a tone; its DC level says where the segmentation puts it.
- CamPlusPreprocessor ("waveform" [1, n] -> "features" [1, 2]): the mean and the root mean square.
- CamPlusPlus ("feats" [1, 2] -> "embedding" [1, 192]): mean in dimension 0, RMS in dimension 1,
  and a constant 8192 in dimension 2 (a DC level of 0.25 in 16-bit scale gives three equal values).

Besides, variants with renamed outputs, a bias-free network and a source (.mlpackage) bundle.
"""
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32 = TensorProto.FLOAT
W = 160000
HOP = 270
FRAMES = 589
USED = FRAMES * HOP
TONE_KS = [10, 20, 30, 40]


def segmentation(output="segments"):
    centres = np.array([0.1 * k for k in range(7)], dtype=np.float32).reshape(1, 1, 7)
    nodes = [
        helper.make_node("Slice", ["audio", "zero", "used", "axis2"], ["head"]),
        helper.make_node("Reshape", ["head", "frame_shape"], ["frames"]),
        helper.make_node("ReduceMean", ["frames"], ["mean"], axes=[2], keepdims=1),
        helper.make_node("Sub", ["mean", "centres"], ["diff"]),
        helper.make_node("Mul", ["diff", "diff"], ["sq"]),
        helper.make_node("Mul", ["sq", "scale"], [output]),
    ]
    inits = [
        const("zero", np.array([0], dtype=np.int64)),
        const("used", np.array([USED], dtype=np.int64)),
        const("axis2", np.array([2], dtype=np.int64)),
        const("frame_shape", np.array([1, FRAMES, HOP], dtype=np.int64)),
        const("centres", centres),
        const("scale", np.array([-400.0], dtype=np.float32)),
    ]
    return make_model(nodes, [tensor("audio", F32, [1, 1, W])], [tensor(output, F32, [1, FRAMES, 7])],
                      initializers=inits, name="pyannote_stand_in")


def projection():
    rng = np.random.default_rng(11)
    p = rng.standard_normal((len(TONE_KS), 256))
    return (p / np.linalg.norm(p, axis=1, keepdims=True) * 400.0).astype(np.float32)


def wespeaker(output="embedding"):
    t = np.arange(HOP, dtype=np.float64)
    cos = np.stack([np.cos(2 * np.pi * k * t / HOP) for k in TONE_KS], axis=1) * (2.0 / HOP)
    sin = np.stack([np.sin(2 * np.pi * k * t / HOP) for k in TONE_KS], axis=1) * (2.0 / HOP)
    nodes = [
        helper.make_node("Slice", ["waveform", "zero", "used", "axis1"], ["head"]),
        helper.make_node("Reshape", ["head", "frame_shape"], ["frames"]),
        helper.make_node("MatMul", ["frames", "cos"], ["re"]),
        helper.make_node("MatMul", ["frames", "sin"], ["im"]),
        helper.make_node("Mul", ["re", "re"], ["re2"]),
        helper.make_node("Mul", ["im", "im"], ["im2"]),
        helper.make_node("Add", ["re2", "im2"], ["power"]),
        helper.make_node("Unsqueeze", ["mask", "axis2"], ["m"]),
        helper.make_node("Mul", ["power", "m"], ["weighted"]),
        helper.make_node("ReduceSum", ["weighted", "axis1"], ["num"], keepdims=0),
        helper.make_node("ReduceSum", ["m", "axis1"], ["den0"], keepdims=0),
        helper.make_node("Add", ["den0", "eps"], ["den"]),
        helper.make_node("Div", ["num", "den"], ["mean_power"]),
        helper.make_node("Sqrt", ["mean_power"], ["amplitude"]),
        helper.make_node("MatMul", ["amplitude", "proj"], [output]),
    ]
    inits = [
        const("zero", np.array([0], dtype=np.int64)),
        const("used", np.array([USED], dtype=np.int64)),
        const("axis1", np.array([1], dtype=np.int64)),
        const("axis2", np.array([2], dtype=np.int64)),
        const("frame_shape", np.array([3, FRAMES, HOP], dtype=np.int64)),
        const("cos", cos.astype(np.float32)),
        const("sin", sin.astype(np.float32)),
        const("eps", np.array([1e-6], dtype=np.float32)),
        const("proj", projection()),
    ]
    return make_model(nodes, [tensor("waveform", F32, [3, W]), tensor("mask", F32, [3, FRAMES])],
                      [tensor(output, F32, [3, 256])], initializers=inits, name="wespeaker_stand_in")


def camplus_preprocessor(output="features"):
    nodes = [
        helper.make_node("ReduceMean", ["waveform"], ["mean"], axes=[1], keepdims=1),
        helper.make_node("Mul", ["waveform", "waveform"], ["sq"]),
        helper.make_node("ReduceMean", ["sq"], ["ms"], axes=[1], keepdims=1),
        helper.make_node("Sqrt", ["ms"], ["rms"]),
        helper.make_node("Concat", ["mean", "rms"], [output], axis=1),
    ]
    return make_model(nodes, [tensor("waveform", F32, [1, "n"])], [tensor(output, F32, [1, 2])],
                      name="camplus_preprocessor_stand_in")


def camplus(output="embedding", bias=8192.0):
    p = np.zeros((2, 192), dtype=np.float32)
    p[0, 0] = 1.0
    p[1, 1] = 1.0
    b = np.zeros((1, 192), dtype=np.float32)
    b[0, 2] = bias
    nodes = [
        helper.make_node("MatMul", ["feats", "p"], ["projected"]),
        helper.make_node("Add", ["projected", "b"], [output]),
    ]
    return make_model(nodes, [tensor("feats", F32, [1, 2])], [tensor(output, F32, [1, 192])],
                      initializers=[const("p", p), const("b", b)], name="camplus_stand_in")


def main():
    out = os.path.join(outdir(), "diarization")
    online = os.path.join(out, "online")
    save_bundle(segmentation(), online, "pyannote_segmentation.mlmodelc")
    save_bundle(wespeaker(), online, "wespeaker_v2.mlmodelc")
    variants = os.path.join(out, "online-variants")
    save_bundle(segmentation(output="scores"), variants, "SegmentationNoSegments.mlmodelc")
    save_bundle(wespeaker(output="vector"), variants, "WespeakerNoEmbedding.mlmodelc")

    camp = os.path.join(out, "campplus")
    save_bundle(camplus_preprocessor(), camp, "CamPlusPreprocessor.mlmodelc")
    save_bundle(camplus(), camp, "CamPlusPlus.mlmodelc")
    camp_zero = os.path.join(out, "campplus-nobias")
    save_bundle(camplus_preprocessor(), camp_zero, "CamPlusPreprocessor.mlmodelc")
    save_bundle(camplus(bias=0.0), camp_zero, "CamPlusPlus.mlmodelc")
    camp_src = os.path.join(out, "campplus-source")
    save_bundle(camplus_preprocessor(), camp_src, "CamPlusPreprocessor.mlpackage")
    save_bundle(camplus(), camp_src, "CamPlusPlus.mlmodelc")
    camp_bad = os.path.join(out, "campplus-nooutputs")
    save_bundle(camplus_preprocessor(output="fbank"), camp_bad, "CamPlusPreprocessor.mlmodelc")
    save_bundle(camplus(output="vector"), camp_bad, "CamPlusPlus.mlmodelc")


if __name__ == "__main__":
    main()
