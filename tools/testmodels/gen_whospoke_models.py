"""Tiny segmentation and speaker-embedding models for whospoke, with the metadata sherpa-onnx reads.

The test audio decides the speakers: the segmentation model takes the mean of each 10 ms frame of
samples and calls a positive offset speaker A, a negative one speaker B and anything near zero
silence. The embedding model summarises each log-mel bin by its spread over time (which survives
the global-mean feature normalisation of the voice-print copy), sums bands of 5 bins into 16 values
and centres them, so a pulsed low tone and a pulsed high tone give clearly different vectors.

Writes OUTDIR/whospoke/{segmentation,embedding}.onnx and the broken variants in
OUTDIR/whospoke/bad/.
"""
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_plain, tensor

SAMPLE_RATE = 16000
FRAME_SHIFT = 160          # samples per output frame of the segmentation model
WINDOW = 3 * SAMPLE_RATE   # samples per segmentation chunk
FRAMES = WINDOW // FRAME_SHIFT
BINS = 80
DIM = 16

SEG_META = {
    "model_type": "pyannote-segmentation-3.0",
    "sample_rate": SAMPLE_RATE,
    "window_size": WINDOW,
    "window_shift": WINDOW // 10,
    "receptive_field_size": FRAME_SHIFT,
    "receptive_field_shift": FRAME_SHIFT,
    "num_speakers": 2,
    "powerset_max_classes": 2,
    "num_classes": 4,
}

EMB_META = {
    "framework": "wespeaker",
    "output_dim": DIM,
    "sample_rate": SAMPLE_RATE,
    "normalize_samples": 1,
    "language": "English",
}


def segmentation(metadata):
    # x [N, 1, T] -> frame means m [N, F] -> logits [N, F, 4]: silence 0.5, A 10m, B -10m, both -100.
    nodes = [
        helper.make_node("Reshape", ["x", "frame_shape"], ["frames"]),
        helper.make_node("ReduceMean", ["frames"], ["m"], axes=[2], keepdims=1),
        helper.make_node("Mul", ["m", "gain"], ["a"]),
        helper.make_node("Neg", ["a"], ["b"]),
        helper.make_node("Mul", ["a", "zero"], ["a0"]),
        helper.make_node("Add", ["a0", "silence_logit"], ["sil"]),
        helper.make_node("Add", ["a0", "both_logit"], ["both"]),
        helper.make_node("Concat", ["sil", "a", "b", "both"], ["y"], axis=2),
    ]
    inits = [
        const("frame_shape", np.array([0, -1, FRAME_SHIFT], dtype=np.int64)),
        const("gain", np.array(10.0, dtype=np.float32)),
        const("zero", np.array(0.0, dtype=np.float32)),
        const("silence_logit", np.array(0.5, dtype=np.float32)),
        const("both_logit", np.array(-100.0, dtype=np.float32)),
    ]
    # The library feeds windows of window_size samples: the graph gives FRAMES frames for each, as
    # the receptive field's size and shift say.
    return make_model(nodes, [tensor("x", TensorProto.FLOAT, ["N", 1, "T"])],
                      [tensor("y", TensorProto.FLOAT, ["N", FRAMES, 4])], inits, metadata, "segmentation")


def embedding(metadata):
    # feats [N, T, 80] -> per-bin standard deviation over time -> bands of 5 bins -> centred [N, 16].
    band = np.zeros((BINS, DIM), dtype=np.float32)
    for i in range(BINS):
        band[i, i // (BINS // DIM)] = 1.0
    nodes = [
        helper.make_node("ReduceMean", ["feats"], ["mu"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["feats", "mu"], ["c"]),
        helper.make_node("Mul", ["c", "c"], ["c2"]),
        helper.make_node("ReduceMean", ["c2"], ["var"], axes=[1], keepdims=0),
        helper.make_node("Add", ["var", "eps"], ["var_eps"]),
        helper.make_node("Sqrt", ["var_eps"], ["sd"]),
        helper.make_node("MatMul", ["sd", "band"], ["e"]),
        helper.make_node("ReduceMean", ["e"], ["e_mean"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["e", "e_mean"], ["embs"]),
    ]
    inits = [const("eps", np.array(1e-6, dtype=np.float32)), const("band", band)]
    return make_model(nodes, [tensor("feats", TensorProto.FLOAT, ["N", "T", BINS])],
                      [tensor("embs", TensorProto.FLOAT, ["N", DIM])], inits, metadata, "embedding")


def without(meta, key):
    return {k: v for k, v in meta.items() if k != key}


def main():
    root = os.path.join(outdir(), "whospoke")
    bad = os.path.join(root, "bad")
    save_plain(segmentation(SEG_META), os.path.join(root, "segmentation.onnx"))
    save_plain(embedding(EMB_META), os.path.join(root, "embedding.onnx"))

    save_plain(segmentation(without(SEG_META, "num_classes")), os.path.join(bad, "seg-no-num-classes.onnx"))
    save_plain(segmentation(dict(SEG_META, window_size="many")), os.path.join(bad, "seg-bad-window.onnx"))
    save_plain(embedding(without(EMB_META, "language")), os.path.join(bad, "emb-no-language.onnx"))
    save_plain(embedding(dict(EMB_META, framework="kaldi")), os.path.join(bad, "emb-bad-framework.onnx"))
    save_plain(embedding(dict(EMB_META, feature_normalize_type="utterance")),
               os.path.join(bad, "emb-bad-normalize.onnx"))
    # Good metadata over a graph ONNX Runtime cannot build.
    graph = helper.make_graph([helper.make_node("NoSuchOperator", ["feats"], ["embs"])], "broken",
                              [tensor("feats", TensorProto.FLOAT, ["N", "T", BINS])],
                              [tensor("embs", TensorProto.FLOAT, ["N", DIM])])
    broken = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    broken.ir_version = 8
    for key, value in EMB_META.items():
        entry = broken.metadata_props.add()
        entry.key, entry.value = key, str(value)
    save_plain(broken, os.path.join(bad, "emb-bad-graph.onnx"))
    with open(os.path.join(bad, "corrupt.onnx"), "wb") as f:
        f.write(b"\x08\x08\x12\x05tavro" + bytes(range(256)) * 4)


if __name__ == "__main__":
    main()
