"""Stand-ins for the streaming Sortformer bundle (default geometry: chunk 6 + contexts 1 and 7,
FIFO 40, speaker cache 188, four slots), with its six inputs. Like the Nemotron-3 stand-in, a
frame embedding holds the mean log-mel per bin over the frame's 8 mel frames and every packed row
(cache, FIFO, chunk) predicts slot s from the loudest of bins 32s .. 32s+31: tones of 400, 1200,
2700 and 6000 Hz are slots 0 to 3. "chunk_pre_encoder_lengths_out" is the chunk's valid encoder
frames. Metadata gives the chunking under the keys the loader reads.

Variants: outputs without "_out", Float16 embeddings, a FIFO of 188 in the metadata (mismatch),
"+6" and "6.0" as chunk lengths, and one without the predictions output.
"""
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import e2e_head as head, e2e_packed_rows as packed_rows, make_model, outdir, save_bundle, tensor

F32, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
MELS, DIMS, SLOTS = 128, 512, 4
CHUNK, LC, RC, FIFO, CACHE = 6, 1, 7, 40, 188
ENC = CHUNK + LC + RC


def streaming(suffix="_out", embs_type=F32, preds=True, meta=None):
    nodes, inits = [], []
    packed = packed_rows(ENC, CACHE, FIFO, nodes, inits, embs_name="chunk_pre_encoder_embs" + suffix,
                         embs_type=embs_type)
    nodes.append(helper.make_node("Cast", ["e64"], ["chunk_pre_encoder_lengths" + suffix], to=I32))
    outputs = head("packed_rows", "row_mask", packed, nodes, inits, slots=SLOTS,
                   preds=("speaker_preds" + suffix) if preds else "scores", hires=None, out_type=F32)
    outputs += [tensor("chunk_pre_encoder_embs" + suffix, embs_type, [1, ENC, DIMS]),
                tensor("chunk_pre_encoder_lengths" + suffix, I32, [1])]
    inputs = [tensor("chunk", F32, [1, ENC * 8, MELS]), tensor("chunk_lengths", I32, [1]),
              tensor("spkcache", F32, [1, CACHE, DIMS]), tensor("spkcache_lengths", I32, [1]),
              tensor("fifo", F32, [1, FIFO, DIMS]), tensor("fifo_lengths", I32, [1])]
    metadata = {"chunk_len": "6", "chunk_left_context": "1", "chunk_right_context": "7", "fifo_len": "40",
                "spkcache_len": "188"}
    metadata.update(meta or {})
    return make_model(nodes, inputs, outputs, initializers=inits, metadata=metadata, name="sortformer_streaming")


def main():
    root = os.path.join(outdir(), "diarization", "sortformer_streaming")
    save_bundle(streaming(), root, "Sortformer_v2.1.mlpackage")
    save_bundle(streaming(suffix=""), root, "PlainNames.mlpackage")
    save_bundle(streaming(embs_type=F16), root, "HalfEmbeddings.mlpackage")
    save_bundle(streaming(meta={"fifo_len": "188"}), root, "FifoMismatch.mlpackage")
    save_bundle(streaming(meta={"chunk_len": "+6"}), root, "PlusSign.mlpackage")
    save_bundle(streaming(meta={"chunk_len": "6.0"}), root, "NotInteger.mlpackage")
    save_bundle(streaming(preds=False), root, "NoPreds.mlpackage")


if __name__ == "__main__":
    main()
