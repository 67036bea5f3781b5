"""Stand-ins for LS-EEND bundles with the real input and output names: "features" [1, 9, 8],
"valid_mask" [4] and six state inputs, each with a "_new" output of the same shape, plus "probs"
[1, 4, 2]. The "config" metadata is JSON (chunk 4, subsampling 2, context 1, 8 mel bins, width 8,
2 heads, one encoder and one decoder layer, 3 decoder speakers, kernel 3, conv delay 1).

Every state output is its input plus 1, so the states count the chunks run. Slot 0 of "probs" is
the mean of the chunk's features, slot 1 the encoder scale before the update divided by 10.

Variants: the config with snake-case keys, one lacking "conv_delay", and one without "config".

"ls_eend_speakers" follows the audio instead: per output frame (two mel frames), slot 0 is the
sigmoid of the low mel bins' mean, slot 1 that of the high bins', so a low tone is speaker 0 and a
high tone speaker 1 (after leading silence, given the running mean normalisation). Its output lags
the input by one frame through "cnn_window", as the real model's convolution does (conv delay 1);
the other states count chunks as above. Frames are 20 ms (hop 80 at 8 kHz, subsampling 2).
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32 = TensorProto.FLOAT
CONFIG = {"chunkSize": 4, "frameDurationSeconds": 0.1, "maxSpeakers": 2, "sampleRate": 8000, "maxNspks": 3,
          "hopLength": 80, "winLength": 200, "nMels": 8, "contextSize": 1, "subsampling": 2, "convDelay": 1,
          "nUnits": 8, "nHeads": 2, "encNLayers": 1, "decNLayers": 1, "convKernelSize": 3}
STATES = [("enc_kv", [1, 1, 2, 4, 4]), ("enc_scale", [1, 1]), ("enc_conv_cache", [1, 1, 3, 8]),
          ("cnn_window", [1, 8, 2]), ("dec_kv", [1, 3, 2, 4, 4]), ("dec_scale", [1, 1])]


def snake(key):
    return "".join("_" + c.lower() if c.isupper() else c for c in key)


def lseend(config):
    nodes = [helper.make_node("Add", [name, "one"], [name + "_new"]) for name, _ in STATES]
    nodes += [
        helper.make_node("ReduceMean", ["features"], ["level"], axes=[1, 2], keepdims=1),   # [1, 1, 1]
        helper.make_node("Expand", ["level", "col_shape"], ["slot0"]),                     # [1, 4, 1]
        helper.make_node("Reshape", ["enc_scale", "one_shape"], ["scale3"]),
        helper.make_node("Mul", ["scale3", "tenth"], ["count"]),
        helper.make_node("Expand", ["count", "col_shape"], ["slot1"]),
        helper.make_node("Concat", ["slot0", "slot1"], ["probs_raw"], axis=2),
        helper.make_node("Unsqueeze", ["valid_mask", "axes02"], ["mask3"]),                 # [1, 4, 1]
        helper.make_node("Mul", ["probs_raw", "mask3"], ["probs"]),
    ]
    inits = [const("one", np.array([1.0], dtype=np.float32)), const("tenth", np.array([0.1], dtype=np.float32)),
             const("col_shape", np.array([1, 4, 1], dtype=np.int64)),
             const("one_shape", np.array([1, 1, 1], dtype=np.int64)),
             const("axes02", np.array([0, 2], dtype=np.int64))]
    inputs = [tensor("features", F32, [1, 9, 8]), tensor("valid_mask", F32, [4])]
    inputs += [tensor(name, F32, shape) for name, shape in STATES]
    outputs = [tensor("probs", F32, [1, 4, 2])] + [tensor(name + "_new", F32, shape) for name, shape in STATES]
    meta = {"config": json.dumps(config)} if config is not None else {}
    return make_model(nodes, inputs, outputs, initializers=inits, metadata=meta, name="lseend_stand_in")


def speakers(config):
    nodes = [helper.make_node("Add", [name, "one"], [name + "_new"]) for name, _ in STATES if name != "cnn_window"]
    nodes += [
        helper.make_node("Slice", ["features", "s_start", "s_end", "s_axis"], ["center"]),        # [1, 8, 8]
        helper.make_node("Reshape", ["center", "pair_shape"], ["pairs"]),                         # [1, 4, 2, 8]
        helper.make_node("ReduceMean", ["pairs"], ["frames"], axes=[2], keepdims=0),              # [1, 4, 8]
        helper.make_node("MatMul", ["frames", "bands"], ["level"]),                               # [1, 4, 2]
        # The previous chunk's last frame leads this chunk; this chunk's last frame waits.
        helper.make_node("Slice", ["cnn_window", "z1", "o1", "a1"], ["prev"]),                    # [1, 1, 2]
        helper.make_node("Slice", ["level", "z0", "o3", "a1"], ["head3"]),                        # [1, 3, 2]
        helper.make_node("Slice", ["level", "o3", "o4", "a1"], ["last"]),                         # [1, 1, 2]
        helper.make_node("Concat", ["prev", "head3"], ["delayed"], axis=1),
        helper.make_node("Concat", ["last", "pad7"], ["cnn_window_new"], axis=1),                 # [1, 8, 2]
        helper.make_node("Sub", ["delayed", "offset"], ["shifted"]),
        helper.make_node("Mul", ["shifted", "gain"], ["scaled"]),
        helper.make_node("Sigmoid", ["scaled"], ["sig"]),
        helper.make_node("Unsqueeze", ["valid_mask", "axes02"], ["mask3"]),
        helper.make_node("Mul", ["sig", "mask3"], ["probs"]),
    ]
    bands = np.zeros((8, 2), dtype=np.float32)
    bands[0:3, 0] = 1.0 / 3
    bands[5:8, 1] = 1.0 / 3
    i64 = lambda name, v: const(name, np.array(v, dtype=np.int64))
    inits = [const("one", np.array([1.0], dtype=np.float32)), const("bands", bands),
             const("offset", np.array([1.0], dtype=np.float32)), const("gain", np.array([4.0], dtype=np.float32)),
             const("pad7", np.zeros((1, 7, 2), dtype=np.float32)),
             i64("s_start", [1]), i64("s_end", [9]), i64("s_axis", [1]), i64("pair_shape", [1, 4, 2, 8]),
             i64("z0", [0]), i64("z1", [0]), i64("o1", [1]), i64("o3", [3]), i64("o4", [4]), i64("a1", [1]),
             i64("axes02", [0, 2])]
    inputs = [tensor("features", F32, [1, 9, 8]), tensor("valid_mask", F32, [4])]
    inputs += [tensor(name, F32, shape) for name, shape in STATES]
    outputs = [tensor("probs", F32, [1, 4, 2])] + [tensor(name + "_new", F32, shape) for name, shape in STATES]
    return make_model(nodes, inputs, outputs, initializers=inits, metadata={"config": json.dumps(config)},
                      name="lseend_speakers_stand_in")


def main():
    root = os.path.join(outdir(), "diarization", "lseend")
    save_bundle(lseend(CONFIG), root, "ls_eend_test.mlmodelc")
    save_bundle(lseend({snake(k): v for k, v in CONFIG.items()}), root, "SnakeCase.mlmodelc")
    save_bundle(lseend({k: v for k, v in CONFIG.items() if k != "convDelay"}), root, "MissingKey.mlmodelc")
    save_bundle(lseend(None), root, "NoConfig.mlmodelc")
    save_bundle(speakers(dict(CONFIG, frameDurationSeconds=0.02)), root, "ls_eend_speakers.mlmodelc")


if __name__ == "__main__":
    main()
