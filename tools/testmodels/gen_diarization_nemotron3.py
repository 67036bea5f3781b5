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

from onnx_helpers import const, e2e_head as head, e2e_packed_rows as packed_rows, make_model, outdir, save_bundle, tensor

F32, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
MELS, DIMS, SLOTS, SUB, UP = 128, 512, 8, 8, 8
CACHE, FIFO = 264, 40


def monolithic(chunk_len=9, rc=4):
    enc = chunk_len + rc
    nodes, inits = [], []
    packed = packed_rows(enc, CACHE, FIFO, nodes, inits)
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
