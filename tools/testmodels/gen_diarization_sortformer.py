"""Stand-in for the offline Sortformer bundle ("mel" [1, 128, 3072] float, "mel_length" [1] int32
-> "speaker_preds" [1, 384, 4]) whose predictions the test audio scripts: the 128 mel bands are
taken in four groups of 32 (below about 600 Hz, to about 1.7 kHz, to about 3.7 kHz, above), and
speaker slot s is active in an output frame when the loudest band of group s, averaged over the
frame's 8 mel frames, is well above the log floor. So a 400 Hz tone is slot 0, 1200 Hz slot 1,
2700 Hz slot 2 and 6000 Hz slot 3. Output frames at or past "mel_length" / 8 predict 0.

Also a variant whose output is named "preds" and one whose output is too short.
"""
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, I32 = TensorProto.FLOAT, TensorProto.INT32
MELS, FRAMES, OUT, SLOTS = 128, 3072, 384, 4


def sortformer(output="speaker_preds", out_frames=OUT):
    nodes = [
        helper.make_node("Reshape", ["mel", "grouped_shape"], ["grouped"]),           # [1, 4, 32, 3072]
        helper.make_node("ReduceMax", ["grouped"], ["loudest"], axes=[2], keepdims=0),  # [1, 4, 3072]
        # Mel frames past "mel_length" count as silence (the log floor), not as the zeros they hold.
        helper.make_node("Less", ["mel_starts", "mel_length"], ["mel_valid"]),
        helper.make_node("Cast", ["mel_valid"], ["mel_valid_f"], to=F32),
        helper.make_node("Mul", ["loudest", "mel_valid_f"], ["kept"]),
        helper.make_node("Sub", ["mel_valid_f", "one"], ["invalid_neg"]),
        helper.make_node("Mul", ["invalid_neg", "floor_gap"], ["floor"]),
        helper.make_node("Add", ["kept", "floor"], ["loudest_valid"]),
        helper.make_node("Reshape", ["loudest_valid", "framed_shape"], ["framed"]),    # [1, 4, 384, 8]
        helper.make_node("ReduceMean", ["framed"], ["level"], axes=[3], keepdims=0),   # [1, 4, 384]
        helper.make_node("Transpose", ["level"], ["level_t"], perm=[0, 2, 1]),          # [1, 384, 4]
        helper.make_node("Sub", ["level_t", "threshold"], ["centred"]),
        helper.make_node("Mul", ["centred", "gain"], ["logits"]),
        helper.make_node("Sigmoid", ["logits"], ["probs"]),
        helper.make_node("Less", ["frame_starts", "mel_length"], ["valid"]),
        helper.make_node("Cast", ["valid"], ["valid_f"], to=F32),
        helper.make_node("Reshape", ["valid_f", "mask_shape"], ["mask"]),
        helper.make_node("Mul", ["probs", "mask"], ["masked"]),
        helper.make_node("Slice", ["masked", "zero", "out_end", "axis1"], [output]),
    ]
    inits = [
        const("grouped_shape", np.array([1, SLOTS, MELS // SLOTS, FRAMES], dtype=np.int64)),
        const("framed_shape", np.array([1, SLOTS, OUT, FRAMES // OUT], dtype=np.int64)),
        const("threshold", np.array([-7.0], dtype=np.float32)),
        const("gain", np.array([2.0], dtype=np.float32)),
        const("frame_starts", (np.arange(OUT) * (FRAMES // OUT)).astype(np.int32)),
        const("mel_starts", np.arange(FRAMES).astype(np.int32)),
        const("one", np.array([1.0], dtype=np.float32)),
        const("floor_gap", np.array([20.0], dtype=np.float32)),
        const("mask_shape", np.array([1, OUT, 1], dtype=np.int64)),
        const("zero", np.array([0], dtype=np.int64)),
        const("out_end", np.array([out_frames], dtype=np.int64)),
        const("axis1", np.array([1], dtype=np.int64)),
    ]
    return make_model(nodes, [tensor("mel", F32, [1, MELS, FRAMES]), tensor("mel_length", I32, [1])],
                      [tensor(output, F32, [1, out_frames, SLOTS])], initializers=inits, name="sortformer_stand_in")


def main():
    root = os.path.join(outdir(), "diarization", "sortformer")
    save_bundle(sortformer(), root, "SortformerOffline_v2.1.mlmodelc")
    save_bundle(sortformer(output="preds"), root, "NoPreds.mlmodelc")
    save_bundle(sortformer(out_frames=100), root, "ShortPreds.mlmodelc")


if __name__ == "__main__":
    main()
