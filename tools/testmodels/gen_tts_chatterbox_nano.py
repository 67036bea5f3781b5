"""Stand-ins for the Chatterbox Nano engine, with its real feature names and shapes.

chatterbox_nano/standard/   the four bundles of the standard capacity:
  T3 prefill  logits [1, 1, 6563]: a one-hot of script[s][0], s read from inputs_embeds[0, 0, 0]
              (the voice's first conditioning value); kv_k filled with input_len and kv_v with s,
              so the decode model sees both only through a seeded state.
  T3 decode   12 key and 12 value state tensors [1, 12, 1536, 64] float16 carried over unchanged;
              logits a one-hot of script[s][cur_len - L + 1] (L from kv_k_11, s from kv_v_0), so
              draw k + 1 is script[s][k] only when cur_len is L + k - 1 at step k.
  FlowMean    mel = z (plus 0 x token_len), [1, 80, 1000].
  HiFT        audio = 0.1 x the first noise harmonic, [1, 480000].
chatterbox_nano/extended/   FlowMean-N1000 and HiFT-T2000, the same graphs at twice the buckets.
chatterbox_nano/wide_logits/   prefill and decode whose logits hold 7000 scores: the scripted
              one-hot plus a stronger decoy at 6900, past the output vocabulary.
chatterbox_nano/short_logits/   a prefill whose logits hold 100 scores.
chatterbox_nano/nan_logits/   a prefill whose logits are NaN but for the scripted token.
chatterbox_nano/tables.safetensors   the embedding tables in their real sizes (text 50276 and speech
              6563 rows of 768 half floats), every value 0.001 x ((row + column) mod 97).
"""
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, ramp, save_bundle, save_safetensors, tensor

F32, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
VOCAB = 6563
WIDE = 7000
DECOY = 6900
ON = 50.0
LAYERS = 12
STATE_SHAPE = [1, 12, 1536, 64]
STOP, START = 6562, 6561
ROW = 1001


def scripts():
    rows = [
        [100, START, 200, 300],  # 0: three speech tokens around a start token, then the stop
        [],                       # 1: the stop at once
        [11, 12, 13, 14, 15, 16],  # 2: six speech tokens, then the stop
    ]
    table = np.full((len(rows), ROW), STOP, dtype=np.int64)
    for i, r in enumerate(rows):
        table[i, : len(r)] = r
    return table


def logits_nodes(index_name, nodes, inits, width, off=0.0):
    """logits [1, 1, width]: ON at the scripted token (a one-hot over `width`), plus the decoy when wide."""
    inits += [
        const("scripts", scripts().reshape(-1)),
        const("depth", np.array(width, dtype=np.int64)),
        const("onoff", np.array([off, ON], dtype=np.float32)),
        const("logits_shape", np.array([1, 1, width], dtype=np.int64)),
        const("vec1", np.array([1], dtype=np.int64)),
    ]
    nodes += [
        helper.make_node("Reshape", [index_name, "vec1"], ["index1"]),
        helper.make_node("Gather", ["scripts", "index1"], ["token"], axis=0),
        helper.make_node("OneHot", ["token", "depth", "onoff"], ["hot"], axis=-1),
    ]
    if width > DECOY:
        decoy = np.zeros(width, dtype=np.float32)
        decoy[DECOY] = 2 * ON
        inits.append(const("decoy", decoy))
        nodes.append(helper.make_node("Add", ["hot", "decoy"], ["hot_decoy"]))
        nodes.append(helper.make_node("Reshape", ["hot_decoy", "logits_shape"], ["logits"]))
    else:
        nodes.append(helper.make_node("Reshape", ["hot", "logits_shape"], ["logits"]))


def prefill(width=VOCAB, off=0.0):
    nodes, inits = [], []
    inits += [
        const("sel_starts", np.array([0, 0, 0], dtype=np.int64)),
        const("sel_ends", np.array([1, 1, 1], dtype=np.int64)),
        const("scalar", np.array([], dtype=np.int64)),
        const("row_len", np.array(ROW, dtype=np.int64)),
        const("kv_full", np.array([LAYERS, 1, 12, 1536, 64], dtype=np.int64)),
        const("kv_one", np.array([1, 1, 1, 1, 1], dtype=np.int64)),
    ]
    nodes += [
        helper.make_node("Slice", ["inputs_embeds", "sel_starts", "sel_ends"], ["sel"]),
        helper.make_node("Reshape", ["sel", "scalar"], ["sel_scalar"]),
        helper.make_node("Cast", ["sel_scalar"], ["s"], to=I64),
        helper.make_node("Mul", ["s", "row_len"], ["index"]),
    ]
    logits_nodes("index", nodes, inits, width, off)
    nodes += [
        helper.make_node("Cast", ["input_len"], ["len_h"], to=F16),
        helper.make_node("Reshape", ["len_h", "kv_one"], ["len_5d"]),
        helper.make_node("Expand", ["len_5d", "kv_full"], ["kv_k"]),
        helper.make_node("Cast", ["sel_scalar"], ["s_h"], to=F16),
        helper.make_node("Reshape", ["s_h", "kv_one"], ["s_5d"]),
        helper.make_node("Expand", ["s_5d", "kv_full"], ["kv_v"]),
    ]
    inputs = [tensor("inputs_embeds", F32, [1, 512, 768]), tensor("input_len", I32, [1])]
    outputs = [tensor("logits", F32, [1, 1, width]), tensor("kv_k", F16, [LAYERS, 1, 12, 1536, 64]),
               tensor("kv_v", F16, [LAYERS, 1, 12, 1536, 64])]
    return make_model(nodes, inputs, outputs, inits, name="t3nano_prefill")


def decode(width=VOCAB):
    nodes, inits = [], []
    inits += [
        const("first_starts", np.array([0, 0, 0, 0], dtype=np.int64)),
        const("first_ends", np.array([1, 1, 1, 1], dtype=np.int64)),
        const("scalar", np.array([], dtype=np.int64)),
        const("row_len", np.array(ROW, dtype=np.int64)),
        const("one", np.array(1, dtype=np.int64)),
    ]
    inputs = [tensor("inputs_embeds", F32, [1, 1, 768]), tensor("cur_len", I32, [1])]
    states = []
    for kind in ("k", "v"):
        for i in range(LAYERS):
            name = f"kv_{kind}_{i}"
            inputs.append(tensor(name, F16, STATE_SHAPE))
            states.append(tensor(name + "__next", F16, STATE_SHAPE))
            nodes.append(helper.make_node("Identity", [name], [name + "__next"]))
    nodes += [
        helper.make_node("Slice", [f"kv_k_{LAYERS - 1}", "first_starts", "first_ends"], ["m_h"]),
        helper.make_node("Reshape", ["m_h", "scalar"], ["m_hs"]),
        helper.make_node("Cast", ["m_hs"], ["m"], to=I64),
        helper.make_node("Slice", ["kv_v_0", "first_starts", "first_ends"], ["s_h"]),
        helper.make_node("Reshape", ["s_h", "scalar"], ["s_hs"]),
        helper.make_node("Cast", ["s_hs"], ["s"], to=I64),
        helper.make_node("Reshape", ["cur_len", "scalar"], ["cur_s"]),
        helper.make_node("Cast", ["cur_s"], ["cur"], to=I64),
        helper.make_node("Sub", ["cur", "m"], ["k"]),
        helper.make_node("Add", ["k", "one"], ["k1"]),
        helper.make_node("Mul", ["s", "row_len"], ["base"]),
        helper.make_node("Add", ["base", "k1"], ["index"]),
    ]
    logits_nodes("index", nodes, inits, width)
    outputs = [tensor("logits", F32, [1, 1, width])] + states
    return make_model(nodes, inputs, outputs, inits, name="t3nano_decode")


def flow(tokens, frames):
    nodes = [
        helper.make_node("Cast", ["token_len"], ["len_f"], to=F32),
        helper.make_node("Mul", ["len_f", "zero"], ["nothing"]),
        helper.make_node("Add", ["z", "nothing"], ["mel"]),
    ]
    inits = [const("zero", np.array([0.0], dtype=np.float32))]
    inputs = [tensor("tokens", I32, [1, tokens]), tensor("token_len", I32, [1]), tensor("prompt_len", I32, [1]),
              tensor("prompt_feat", F32, [1, frames, 80]), tensor("embedding", F32, [1, 192]),
              tensor("z", F32, [1, 80, frames])]
    return make_model(nodes, inputs, [tensor("mel", F32, [1, 80, frames])], inits, name="flow_mean")


def vocoder(frames):
    samples = frames * 480
    nodes = [
        helper.make_node("Slice", ["noise", "h_start", "h_end", "h_axis"], ["first"]),
        helper.make_node("Reshape", ["first", "audio_shape"], ["flat"]),
        helper.make_node("Mul", ["flat", "gain"], ["audio"]),
    ]
    inits = [const("h_start", np.array([0], dtype=np.int64)), const("h_end", np.array([1], dtype=np.int64)),
             const("h_axis", np.array([1], dtype=np.int64)),
             const("audio_shape", np.array([1, samples], dtype=np.int64)),
             const("gain", np.array([0.1], dtype=np.float32))]
    inputs = [tensor("mel", F32, [1, 80, frames]), tensor("phase_vec", F32, [1, 9, 1]),
              tensor("noise", F32, [1, 9, samples])]
    return make_model(nodes, inputs, [tensor("audio", F32, [1, samples])], inits, name="hift")


def main():
    root = os.path.join(outdir(), "chatterbox_nano")
    standard = os.path.join(root, "standard")
    save_bundle(prefill(), standard, "T3Nano-Prefill-T512-M1536-fp16.mlmodelc")
    save_bundle(decode(), standard, "T3Nano-Decode-M1536-fp16-stateful.mlmodelc")
    save_bundle(flow(500, 1000), standard, "FlowMean-N500-fp16.mlmodelc")
    save_bundle(vocoder(1000), standard, "HiFT-T1000-fp16.mlmodelc")
    extended = os.path.join(root, "extended")
    save_bundle(flow(1000, 2000), extended, "FlowMean-N1000-fp16.mlmodelc")
    save_bundle(vocoder(2000), extended, "HiFT-T2000-fp16.mlmodelc")
    wide = os.path.join(root, "wide_logits")
    save_bundle(prefill(WIDE), wide, "T3Nano-Prefill-T512-M1536-fp16.mlmodelc")
    save_bundle(decode(WIDE), wide, "T3Nano-Decode-M1536-fp16-stateful.mlmodelc")
    save_bundle(prefill(100), os.path.join(root, "short_logits"), "T3Nano-Prefill-T512-M1536-fp16.mlmodelc")
    save_bundle(prefill(off=float("nan")), os.path.join(root, "nan_logits"), "T3Nano-Prefill-T512-M1536-fp16.mlmodelc")
    save_safetensors(os.path.join(root, "tables.safetensors"), {
        "text_emb": ramp(50276, 768).astype(np.float16),
        "speech_emb": ramp(VOCAB, 768).astype(np.float16),
    })


if __name__ == "__main__":
    main()
