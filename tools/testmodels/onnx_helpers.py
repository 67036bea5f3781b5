"""Small helpers shared by the test-model generators.

Every generator is run as `python3 gen_x.py OUTDIR` and writes its models below OUTDIR. Models are
saved with IR version 8 and opset 17 so the ONNX Runtime we ship loads them.
"""
import json
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8


def outdir():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} OUTDIR")
    return sys.argv[1]


def tensor(name, elem_type, shape):
    """A value-info; a str or None in `shape` is a dynamic dimension."""
    return helper.make_tensor_value_info(name, elem_type, shape)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name=name)


def make_model(nodes, inputs, outputs, initializers=(), metadata=None, name="model"):
    graph = helper.make_graph(list(nodes), name, list(inputs), list(outputs), list(initializers))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = IR_VERSION
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.checker.check_model(model)
    return model


def save_bundle(model, root, bundle_name):
    """Writes a compiled bundle folder: <root>/<bundle_name>/{model.onnx, coremldata.bin}."""
    folder = os.path.join(root, bundle_name)
    os.makedirs(folder, exist_ok=True)
    onnx.save(model, os.path.join(folder, "model.onnx"))
    if bundle_name.endswith(".mlmodelc"):
        with open(os.path.join(folder, "coremldata.bin"), "wb") as f:
            f.write(b"tavro-compiled-bundle\n")
    return folder


def save_plain(model, path):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    onnx.save(model, path)
    return path


# Shared by the end-to-end streaming diarizer stand-ins: a frame embedding is the mean log-mel per
# bin over an encoder frame's 8 mel frames (then zeros), and slot s is the loudest bin of group s.
F32, F16, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT64
MELS, DIMS, SUB, UP = 128, 512, 8, 8


def e2e_head(rows_name, mask_name, packed, nodes, inits, slots=8, preds="speaker_preds", hires="speaker_preds_10ms",
         out_type=F16):
    """Speaker probabilities of packed rows [1, packed, 512] times a row mask [1, packed, 1]."""
    nodes += [
        helper.make_node("Slice", [rows_name, "h_start", "h_end", "h_axis"], ["h_bins"]),      # [1, P, 128]
        helper.make_node("Reshape", ["h_bins", "h_grouped"], ["h_groups"]),                  # [1, P, 8, 16]
        helper.make_node("ReduceMax", ["h_groups"], ["h_level"], axes=[3], keepdims=0),       # [1, P, 8]
        helper.make_node("Sub", ["h_level", "h_threshold"], ["h_centred"]),
        helper.make_node("Mul", ["h_centred", "h_gain"], ["h_logits"]),
        helper.make_node("Sigmoid", ["h_logits"], ["h_probs"]),
        helper.make_node("Mul", ["h_probs", mask_name], ["h_masked"]),
        helper.make_node("Cast", ["h_masked"], [preds], to=out_type),
    ]
    if hires:
        nodes += [
            helper.make_node("Unsqueeze", ["h_masked", "h_axis2"], ["h_un"]),                  # [1, P, 1, 8]
            helper.make_node("Expand", ["h_un", "h_hires_shape"], ["h_rep"]),                  # [1, P, 8, 8]
            helper.make_node("Reshape", ["h_rep", "h_hires_flat"], ["h_hires"]),
            helper.make_node("Cast", ["h_hires"], [hires], to=F16),
        ]
    inits += [
        const("h_start", np.array([0], dtype=np.int64)),
        const("h_end", np.array([MELS], dtype=np.int64)),
        const("h_axis", np.array([2], dtype=np.int64)),
        const("h_axis2", np.array([2], dtype=np.int64)),
        const("h_grouped", np.array([1, packed, slots, MELS // slots], dtype=np.int64)),
        const("h_threshold", np.array([-7.0], dtype=np.float32)),
        const("h_gain", np.array([2.0], dtype=np.float32)),
        const("h_hires_shape", np.array([1, packed, UP, slots], dtype=np.int64)),
        const("h_hires_flat", np.array([1, packed * UP, slots], dtype=np.int64)),
    ]
    outputs = [tensor(preds, out_type, [1, packed, slots])]
    if hires:
        outputs.append(tensor(hires, F16, [1, packed * UP, slots]))
    return outputs


def e2e_packed_rows(enc, cache, fifo, nodes, inits, embs_name="chunk_pre_encode_embs", embs_type=F16):
    """Chunk embeddings and the packed rows cache[0:C], fifo[0:F], chunk[0:E] with their row mask."""
    packed = cache + fifo + enc
    nodes += [
        # Chunk embeddings: mean over each encoder frame's mel frames, padded to 512 values.
        helper.make_node("Reshape", ["chunk", "enc_shape"], ["chunk_groups"]),               # [1, enc, 8, 128]
        helper.make_node("ReduceMean", ["chunk_groups"], ["chunk_mean"], axes=[2], keepdims=0),
        helper.make_node("Pad", ["chunk_mean", "pad_dims"], ["embs"]),                       # [1, enc, 512]
        helper.make_node("Cast", ["embs"], [embs_name], to=embs_type),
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
    inits += [
        const("enc_shape", np.array([1, enc, SUB, MELS], dtype=np.int64)),
        const("pad_dims", np.array([0, 0, 0, 0, 0, DIMS - MELS], dtype=np.int64)),
        const("sub_minus1", np.array([SUB - 1], dtype=np.int64)),
        const("sub", np.array([SUB], dtype=np.int64)),
        const("rows", np.arange(packed, dtype=np.int64)),
        const("cache_cap", np.array([cache], dtype=np.int64)),
        const("chunk_base", np.array([cache + fifo], dtype=np.int64)),
        const("zero64", np.array(0, dtype=np.int64)),
        const("last_row", np.array(packed - 1, dtype=np.int64)),
        const("mask_shape", np.array([1, packed, 1], dtype=np.int64)),
    ]
    return packed


# Shared by the Chatterbox generators: full-size embedding tables (the engines check their real
# sizes), written once per build rather than by every test process.
def ramp(rows, cols):
    """Rows of `cols` values where value (r, c) is 0.001 x ((r + c) mod 97), in float32."""
    r = np.arange(rows, dtype=np.int64)[:, None]
    c = np.arange(cols, dtype=np.int64)[None, :]
    return np.float32(0.001) * ((r + c) % 97).astype(np.float32)


def save_safetensors(path, tensors):
    """Writes {name: array} (float16, float32 or int32) as a safetensors file."""
    names = {np.dtype(np.float16): "F16", np.dtype(np.float32): "F32", np.dtype(np.int32): "I32"}
    header, offset = {"__metadata__": {"format": "pt"}}, 0
    for name, array in sorted(tensors.items()):
        size = array.nbytes
        header[name] = {"dtype": names[array.dtype], "shape": list(array.shape), "data_offsets": [offset, offset + size]}
        offset += size
    text = json.dumps(header, separators=(",", ":")).encode()
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for name in sorted(tensors):
            f.write(np.ascontiguousarray(tensors[name]).astype(tensors[name].dtype.newbyteorder("<")).tobytes())
    return path
