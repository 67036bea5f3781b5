"""Stand-ins for the Nemotron-3 diarization bundles, with the real inputs and outputs (Float16
outputs) of the "fast" monolithic graph and the "fast32-split" split graph, and the two asset files.

A frame embedding holds in its first 128 values the mean log-mel of each bin over the encoder
frame's 8 mel frames (the rest zeros); that is also what the projection "pre_encode_proj_t.bin"
computes, so both graph forms see the same embeddings. Every packed row (speaker cache, FIFO,
chunk) predicts slot s from the loudest of bins 16s .. 16s+15: tones of about 200, 570, 950 and
1390 Hz are slots 0 to 3. Padding rows predict 0; "speaker_preds_10ms" repeats each row 8 times.
The silence embedding sits at the log floor, so silence slots predict nothing.
"""
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
MELS, DIMS, SLOTS, SUB, UP = 128, 512, 8, 8, 8
CACHE, FIFO = 264, 40


def head(rows_name, mask_name, packed, nodes, inits):
    """Speaker probabilities of packed rows [1, packed, 512] times a row mask [1, packed, 1]."""
    nodes += [
        helper.make_node("Slice", [rows_name, "h_start", "h_end", "h_axis"], ["h_bins"]),      # [1, P, 128]
        helper.make_node("Reshape", ["h_bins", "h_grouped"], ["h_groups"]),                  # [1, P, 8, 16]
        helper.make_node("ReduceMax", ["h_groups"], ["h_level"], axes=[3], keepdims=0),       # [1, P, 8]
        helper.make_node("Sub", ["h_level", "h_threshold"], ["h_centred"]),
        helper.make_node("Mul", ["h_centred", "h_gain"], ["h_logits"]),
        helper.make_node("Sigmoid", ["h_logits"], ["h_probs"]),
        helper.make_node("Mul", ["h_probs", mask_name], ["h_masked"]),
        helper.make_node("Cast", ["h_masked"], ["speaker_preds"], to=F16),
        helper.make_node("Unsqueeze", ["h_masked", "h_axis2"], ["h_un"]),                      # [1, P, 1, 8]
        helper.make_node("Expand", ["h_un", "h_hires_shape"], ["h_rep"]),                      # [1, P, 8, 8]
        helper.make_node("Reshape", ["h_rep", "h_hires_flat"], ["h_hires"]),
        helper.make_node("Cast", ["h_hires"], ["speaker_preds_10ms"], to=F16),
    ]
    inits += [
        const("h_start", np.array([0], dtype=np.int64)),
        const("h_end", np.array([MELS], dtype=np.int64)),
        const("h_axis", np.array([2], dtype=np.int64)),
        const("h_axis2", np.array([2], dtype=np.int64)),
        const("h_grouped", np.array([1, packed, SLOTS, MELS // SLOTS], dtype=np.int64)),
        const("h_threshold", np.array([-7.0], dtype=np.float32)),
        const("h_gain", np.array([2.0], dtype=np.float32)),
        const("h_hires_shape", np.array([1, packed, UP, SLOTS], dtype=np.int64)),
        const("h_hires_flat", np.array([1, packed * UP, SLOTS], dtype=np.int64)),
    ]
    return [tensor("speaker_preds", F16, [1, packed, SLOTS]), tensor("speaker_preds_10ms", F16, [1, packed * UP, SLOTS])]


def monolithic(chunk_len=9, rc=4):
    enc = chunk_len + rc
    packed = CACHE + FIFO + enc
    nodes = [
        # Chunk embeddings: mean over each encoder frame's mel frames, padded to 512 values.
        helper.make_node("Reshape", ["chunk", "enc_shape"], ["chunk_groups"]),               # [1, enc, 8, 128]
        helper.make_node("ReduceMean", ["chunk_groups"], ["chunk_mean"], axes=[2], keepdims=0),
        helper.make_node("Pad", ["chunk_mean", "pad_dims"], ["embs"]),                       # [1, enc, 512]
        helper.make_node("Cast", ["embs"], ["chunk_pre_encode_embs"], to=F16),
        # Packed rows: cache[0:C], fifo[0:F], chunk[0:E], then padding.
        helper.make_node("Concat", ["spkcache", "fifo", "embs"], ["all_rows"], axis=1),        # [1, packed, 512]
        helper.make_node("Cast", ["spkcache_lengths"], ["c64"], to=I64),
        helper.make_node("Cast", ["fifo_lengths"], ["f64"], to=I64),
        helper.make_node("Cast", ["chunk_lengths"], ["l64"], to=I64),
        helper.make_node("Add", ["l64", "sub_minus1"], ["l_up"]),
        helper.make_node("Div", ["l_up", "sub"], ["e64"]),
        helper.make_node("Add", ["c64", "f64"], ["cf"]),
        helper.make_node("Add", ["cf", "e64"], ["real"]),
        helper.make_node("Less", ["rows", "c64"], ["in_cache"]),
        helper.make_node("Less", ["rows", "cf"], ["in_fifo"]),
        helper.make_node("Sub", ["rows", "c64"], ["r_minus_c"]),
        helper.make_node("Add", ["r_minus_c", "cache_cap"], ["fifo_idx"]),
        helper.make_node("Sub", ["rows", "cf"], ["r_minus_cf"]),
        helper.make_node("Add", ["r_minus_cf", "chunk_base"], ["chunk_idx"]),
        helper.make_node("Where", ["in_fifo", "fifo_idx", "chunk_idx"], ["idx_b"]),
        helper.make_node("Where", ["in_cache", "rows", "idx_b"], ["idx_a"]),
        helper.make_node("Clip", ["idx_a", "zero64", "last_row"], ["idx"]),
        helper.make_node("Gather", ["all_rows", "idx"], ["packed_rows"], axis=1),
        helper.make_node("Less", ["rows", "real"], ["is_real"]),
        helper.make_node("Cast", ["is_real"], ["real_f"], to=F32),
        helper.make_node("Reshape", ["real_f", "mask_shape"], ["row_mask"]),
    ]
    inits = [
        const("enc_shape", np.array([1, enc, SUB, MELS], dtype=np.int64)),
        const("pad_dims", np.array([0, 0, 0, 0, 0, DIMS - MELS], dtype=np.int64)),
        const("sub_minus1", np.array([SUB - 1], dtype=np.int64)),
        const("sub", np.array([SUB], dtype=np.int64)),
        const("rows", np.arange(packed, dtype=np.int64)),
        const("cache_cap", np.array([CACHE], dtype=np.int64)),
        const("chunk_base", np.array([CACHE + FIFO], dtype=np.int64)),
        const("zero64", np.array(0, dtype=np.int64)),
        const("last_row", np.array(packed - 1, dtype=np.int64)),
        const("mask_shape", np.array([1, packed, 1], dtype=np.int64)),
    ]
    outputs = head("packed_rows", "row_mask", packed, nodes, inits)
    outputs.append(tensor("chunk_pre_encode_embs", F16, [1, enc, DIMS]))
    inputs = [tensor("chunk", F32, [1, enc * SUB, MELS]), tensor("chunk_lengths", I32, [1]),
              tensor("spkcache", F32, [1, CACHE, DIMS]), tensor("spkcache_lengths", I32, [1]),
              tensor("fifo", F32, [1, FIFO, DIMS]), tensor("fifo_lengths", I32, [1])]
    return make_model(nodes, inputs, outputs, initializers=inits, name="nemotron3_stand_in")


def split(chunk_len=32, rc=4):
    packed = CACHE + FIFO + chunk_len + rc
    nodes, inits = [], []
    outputs = head("packed", "output_mask", packed, nodes, inits)
    # "attn_bias" is declared like the real graph's; the stand-in needs only the mask.
    inputs = [tensor("packed", F32, [1, packed, DIMS]), tensor("attn_bias", F32, [1, 1, 1, packed]),
              tensor("output_mask", F32, [1, packed, 1])]
    return make_model(nodes, inputs, outputs, initializers=inits, name="nemotron3_split_stand_in")


def projection():
    w = np.zeros((SUB * MELS, DIMS), dtype="<f4")
    for k in range(SUB * MELS):
        w[k, k % MELS] = 1.0 / SUB
    return w


def main():
    root = os.path.join(outdir(), "diarization", "nemotron3")
    save_bundle(monolithic(), root, "Nemotron3Diarizer_fast.mlmodelc")
    save_bundle(split(), root, "Nemotron3Diarizer_s32_split.mlmodelc")
    silence = np.full(DIMS, np.log(2.0 ** -24), dtype="<f4")
    silence[MELS:] = 0.0
    with open(os.path.join(root, "learnable_sil_emb.bin"), "wb") as f:
        f.write(silence.tobytes())
    with open(os.path.join(root, "pre_encode_proj_t.bin"), "wb") as f:
        f.write(projection().tobytes())
    # A folder with only the source package of the monolithic bundle.
    pkg = os.path.join(root, "package")
    save_bundle(monolithic(), pkg, "Nemotron3Diarizer_fast.mlpackage")
    with open(os.path.join(pkg, "learnable_sil_emb.bin"), "wb") as f:
        f.write(silence.tobytes())


if __name__ == "__main__":
    main()
