"""Stand-ins for the two Chatterbox engines, multilingual and Nano, with their real feature names and shapes.
Both script their tokens through a table read by the models' state, and share the flow and vocoder graphs.

chatterbox/standard/   the four bundles of the repository folder:
  T3 prefill  logits: a one-hot of the scripted token for draw 0; kv_k filled with input_len and
              kv_v with the script number, read from inputs_embeds[1, 0, 0] (the voice's first
              conditioning value), so the decode model sees both only through a seeded state.
  T3 decode   30 key and 30 value state tensors [2, 16, 1024, 64] float16 carried over unchanged;
              the logits are a one-hot of script[s][cur_len - m + 1] with m read from kv_k_29 and
              s from kv_v_0, so the token after draw k is script[s][k + 1].
  Flow        mel = z (plus 0 x token_len), [1, 80, 1000].
  HiFT        audio = 0.1 x the first noise harmonic, [1, 480000].
  Both T3 models give align_attn as a small ramp over the context (column j: j x 1e-6), so the
  alignment analyzer follows the text one column per step and never forces a stop by itself.
chatterbox/prefill_missing_kv/   a prefill bundle without "kv_v".
chatterbox/prefill_nan_logits/   a prefill bundle whose logits are NaN but for the scripted token.
chatterbox/seedstate/Decode.mlmodelc   states kv_k_0, kv_k_1, kv_v_0, kv_v_1 of [2, 4] float16 and
              an output "dump" [4, 8] float32 of the four in that order.
chatterbox/tables.safetensors   the embedding tables in their real sizes (text 2454 and speech 8194
              rows of 1024 half floats, text positions [1, 256, 1024] and speech positions
              [1024, 1024] float32), every value 0.001 x ((row + column) mod 97).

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
ON = 50.0
STOP, START = 6562, 6561

# Chatterbox Multilingual.
VOCAB = 8194
KV_SHAPE = [2, 16, 1024, 64]
LAYERS = 30
ROW = 1025

# Chatterbox Nano.
NANO_VOCAB = 6563
NANO_WIDE = 7000
NANO_DECOY = 6900
NANO_LAYERS = 12
NANO_STATE_SHAPE = [1, 12, 1536, 64]
NANO_ROW = 1001


# Shared by both engines.

def script_table(rows, row_len):
    """The scripted tokens, one row per script, each filled up with the stop token."""
    table = np.full((len(rows), row_len), STOP, dtype=np.int64)
    for i, r in enumerate(rows):
        table[i, : len(r)] = r[:row_len]
    return table


def script_index_nodes():
    """index = s x row_len, s read from the voice's first conditioning value (at sel_starts)."""
    return [
        helper.make_node("Slice", ["inputs_embeds", "sel_starts", "sel_ends"], ["sel"]),
        helper.make_node("Reshape", ["sel", "scalar"], ["sel_scalar"]),
        helper.make_node("Cast", ["sel_scalar"], ["s"], to=I64),
        helper.make_node("Mul", ["s", "row_len"], ["index"]),
    ]


def kv_fill_nodes(with_kv_v=True):
    """kv_k filled with input_len and kv_v with the script number, for the decode model to read back."""
    nodes = [
        helper.make_node("Cast", ["input_len"], ["len_h"], to=F16),
        helper.make_node("Reshape", ["len_h", "kv_one"], ["len_5d"]),
        helper.make_node("Expand", ["len_5d", "kv_full"], ["kv_k"]),
    ]
    if with_kv_v:
        nodes += [
            helper.make_node("Cast", ["sel_scalar"], ["s_h"], to=F16),
            helper.make_node("Reshape", ["s_h", "kv_one"], ["s_5d"]),
            helper.make_node("Expand", ["s_5d", "kv_full"], ["kv_v"]),
        ]
    return nodes


def carried_states(layers, shape, inputs, outputs, nodes):
    """The key and value states of every layer, carried over unchanged."""
    for kind in ("k", "v"):
        for i in range(layers):
            name = f"kv_{kind}_{i}"
            inputs.append(tensor(name, F16, shape))
            outputs.append(tensor(name + "__next", F16, shape))
            nodes.append(helper.make_node("Identity", [name], [name + "__next"]))


def step_index_nodes(layers):
    """index = s x row_len + (cur_len - m + 1), m read from the last layer's keys and s from kv_v_0."""
    return [
        helper.make_node("Slice", [f"kv_k_{layers - 1}", "first_starts", "first_ends"], ["m_h"]),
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


def first_value_inits():
    return [
        const("first_starts", np.array([0, 0, 0, 0], dtype=np.int64)),
        const("first_ends", np.array([1, 1, 1, 1], dtype=np.int64)),
    ]


def flow(tokens, frames, name):
    nodes = [
        helper.make_node("Cast", ["token_len"], ["len_f"], to=F32),
        helper.make_node("Mul", ["len_f", "zero"], ["nothing"]),
        helper.make_node("Add", ["z", "nothing"], ["mel"]),
    ]
    inits = [const("zero", np.array([0.0], dtype=np.float32))]
    inputs = [tensor("tokens", I32, [1, tokens]), tensor("token_len", I32, [1]), tensor("prompt_len", I32, [1]),
              tensor("prompt_feat", F32, [1, frames, 80]), tensor("embedding", F32, [1, 192]),
              tensor("z", F32, [1, 80, frames])]
    return make_model(nodes, inputs, [tensor("mel", F32, [1, 80, frames])], inits, name=name)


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


# Chatterbox Multilingual.

def scripts():
    rows = []
    # 0: three speech tokens with a start token and an extra output between them, then the stop.
    rows.append([100, START, 200, 7000, 300])
    # 1: the same token twice: the analyzer forces the stop at the next draw; no speech token.
    rows.append([7000, 7000, 7001, 7002])
    # 2: six speech tokens, then the stop.
    rows.append([11, 12, 13, 14, 15, 16])
    # 3: never stops; two speech tokens among outputs above the stop token.
    rows.append([21, 22] + [6563 + (k % 1600) for k in range(ROW - 2)])
    return script_table(rows, ROW)


def one_hot_logits(index_name, nodes, inits, prefix):
    nodes += [
        helper.make_node("Reshape", [index_name, "vec1"], [prefix + "index1"]),
        helper.make_node("Gather", ["scripts", prefix + "index1"], [prefix + "token"], axis=0),
        helper.make_node("OneHot", [prefix + "token", "depth", "onoff"], [prefix + "hot"], axis=-1),
        helper.make_node("Expand", [prefix + "hot", "logits_shape"], ["logits"]),
    ]


def shared_inits(inits, align_shape, off=0.0):
    cols = np.arange(1024, dtype=np.float32) * 1e-6
    inits += [
        const("scripts", scripts().reshape(-1)),
        const("depth", np.array(VOCAB, dtype=np.int64)),
        const("onoff", np.array([off, ON], dtype=np.float32)),
        const("logits_shape", np.array([2, 1, VOCAB], dtype=np.int64)),
        const("row_len", np.array(ROW, dtype=np.int64)),
        const("align_const", np.broadcast_to(cols, align_shape).astype(np.float32).copy()),
        const("scalar", np.array([], dtype=np.int64)),
        const("vec1", np.array([1], dtype=np.int64)),
    ]


def prefill(with_kv_v=True, off=0.0):
    nodes, inits = [], []
    shared_inits(inits, [3, 2, 1024], off)
    inits += [
        const("sel_starts", np.array([1, 0, 0], dtype=np.int64)),
        const("sel_ends", np.array([2, 1, 1], dtype=np.int64)),
        const("kv_full", np.array([LAYERS] + KV_SHAPE, dtype=np.int64)),
        const("kv_one", np.array([1, 1, 1, 1, 1], dtype=np.int64)),
    ]
    nodes += script_index_nodes()
    one_hot_logits("index", nodes, inits, "p_")
    nodes += [helper.make_node("Identity", ["align_const"], ["align_attn"])] + kv_fill_nodes(with_kv_v)
    outputs = [tensor("logits", F32, [2, 1, VOCAB]), tensor("align_attn", F32, [3, 2, 1024]),
               tensor("kv_k", F16, [LAYERS] + KV_SHAPE)]
    if with_kv_v:
        outputs.append(tensor("kv_v", F16, [LAYERS] + KV_SHAPE))
    inputs = [tensor("inputs_embeds", F32, [2, 256, 1024]), tensor("input_len", I32, [1])]
    return make_model(nodes, inputs, outputs, inits, name="t3_prefill")


def decode():
    nodes, inits = [], []
    shared_inits(inits, [3, 1, 1024])
    inits += first_value_inits() + [const("one", np.array(1, dtype=np.int64))]
    inputs = [tensor("inputs_embeds", F32, [2, 1, 1024]), tensor("cur_len", I32, [1])]
    outputs = []
    carried_states(LAYERS, KV_SHAPE, inputs, outputs, nodes)
    nodes += step_index_nodes(LAYERS) + [helper.make_node("Identity", ["align_const"], ["align_attn"])]
    one_hot_logits("index", nodes, inits, "d_")
    outputs = [tensor("logits", F32, [2, 1, VOCAB]), tensor("align_attn", F32, [3, 1, 1024])] + outputs
    return make_model(nodes, inputs, outputs, inits, name="t3_decode")


def seed_state_model():
    names = ["kv_k_0", "kv_k_1", "kv_v_0", "kv_v_1"]
    nodes, inputs, outputs = [], [tensor("x", F32, [1])], []
    for n in names:
        inputs.append(tensor(n, F16, [2, 4]))
        outputs.append(tensor(n + "__next", F16, [2, 4]))
        nodes.append(helper.make_node("Identity", [n], [n + "__next"]))
        nodes.append(helper.make_node("Cast", [n], [n + "_f"], to=F32))
        nodes.append(helper.make_node("Reshape", [n + "_f", "row"], [n + "_r"]))
    nodes.append(helper.make_node("Concat", [n + "_r" for n in names], ["dump"], axis=0))
    inits = [const("row", np.array([1, 8], dtype=np.int64))]
    return make_model(nodes, inputs, [tensor("dump", F32, [4, 8])] + outputs, inits, name="seed_state")


def write_multilingual(root):
    standard = os.path.join(root, "standard")
    save_bundle(prefill(), standard, "T3-Prefill-T256-M1024-fp16.mlmodelc")
    save_bundle(decode(), standard, "T3-Decode-M1024-fp16-stateful.mlmodelc")
    save_bundle(flow(500, 1000, "flow"), standard, "Flow-N500-fp16.mlmodelc")
    save_bundle(vocoder(1000), standard, "HiFT-T1000-fp16.mlmodelc")
    save_bundle(prefill(with_kv_v=False), os.path.join(root, "prefill_missing_kv"),
                "T3-Prefill-T256-M1024-fp16.mlmodelc")
    save_bundle(prefill(off=float("nan")), os.path.join(root, "prefill_nan_logits"),
                "T3-Prefill-T256-M1024-fp16.mlmodelc")
    save_bundle(seed_state_model(), os.path.join(root, "seedstate"), "Decode.mlmodelc")
    save_safetensors(os.path.join(root, "tables.safetensors"), {
        "text_emb": ramp(2454, 1024).astype(np.float16),
        "speech_emb": ramp(VOCAB, 1024).astype(np.float16),
        "text_pos_emb": ramp(256, 1024).reshape(1, 256, 1024),
        "speech_pos_emb": ramp(1024, 1024),
    })


# Chatterbox Nano.

def nano_scripts():
    rows = [
        [100, START, 200, 300],  # 0: three speech tokens around a start token, then the stop
        [],                       # 1: the stop at once
        [11, 12, 13, 14, 15, 16],  # 2: six speech tokens, then the stop
    ]
    return script_table(rows, NANO_ROW)


def nano_logits_nodes(index_name, nodes, inits, width, off=0.0):
    """logits [1, 1, width]: ON at the scripted token (a one-hot over `width`), plus the decoy when wide."""
    inits += [
        const("scripts", nano_scripts().reshape(-1)),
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
    if width > NANO_DECOY:
        decoy = np.zeros(width, dtype=np.float32)
        decoy[NANO_DECOY] = 2 * ON
        inits.append(const("decoy", decoy))
        nodes.append(helper.make_node("Add", ["hot", "decoy"], ["hot_decoy"]))
        nodes.append(helper.make_node("Reshape", ["hot_decoy", "logits_shape"], ["logits"]))
    else:
        nodes.append(helper.make_node("Reshape", ["hot", "logits_shape"], ["logits"]))


def nano_prefill(width=NANO_VOCAB, off=0.0):
    nodes, inits = [], []
    inits += [
        const("sel_starts", np.array([0, 0, 0], dtype=np.int64)),
        const("sel_ends", np.array([1, 1, 1], dtype=np.int64)),
        const("scalar", np.array([], dtype=np.int64)),
        const("row_len", np.array(NANO_ROW, dtype=np.int64)),
        const("kv_full", np.array([NANO_LAYERS] + NANO_STATE_SHAPE, dtype=np.int64)),
        const("kv_one", np.array([1, 1, 1, 1, 1], dtype=np.int64)),
    ]
    nodes += script_index_nodes()
    nano_logits_nodes("index", nodes, inits, width, off)
    nodes += kv_fill_nodes()
    inputs = [tensor("inputs_embeds", F32, [1, 512, 768]), tensor("input_len", I32, [1])]
    outputs = [tensor("logits", F32, [1, 1, width]), tensor("kv_k", F16, [NANO_LAYERS] + NANO_STATE_SHAPE),
               tensor("kv_v", F16, [NANO_LAYERS] + NANO_STATE_SHAPE)]
    return make_model(nodes, inputs, outputs, inits, name="t3nano_prefill")


def nano_decode(width=NANO_VOCAB):
    nodes, inits = [], []
    inits += first_value_inits() + [
        const("scalar", np.array([], dtype=np.int64)),
        const("row_len", np.array(NANO_ROW, dtype=np.int64)),
        const("one", np.array(1, dtype=np.int64)),
    ]
    inputs = [tensor("inputs_embeds", F32, [1, 1, 768]), tensor("cur_len", I32, [1])]
    states = []
    carried_states(NANO_LAYERS, NANO_STATE_SHAPE, inputs, states, nodes)
    nodes += step_index_nodes(NANO_LAYERS)
    nano_logits_nodes("index", nodes, inits, width)
    outputs = [tensor("logits", F32, [1, 1, width])] + states
    return make_model(nodes, inputs, outputs, inits, name="t3nano_decode")


def write_nano(root):
    standard = os.path.join(root, "standard")
    save_bundle(nano_prefill(), standard, "T3Nano-Prefill-T512-M1536-fp16.mlmodelc")
    save_bundle(nano_decode(), standard, "T3Nano-Decode-M1536-fp16-stateful.mlmodelc")
    save_bundle(flow(500, 1000, "flow_mean"), standard, "FlowMean-N500-fp16.mlmodelc")
    save_bundle(vocoder(1000), standard, "HiFT-T1000-fp16.mlmodelc")
    extended = os.path.join(root, "extended")
    save_bundle(flow(1000, 2000, "flow_mean"), extended, "FlowMean-N1000-fp16.mlmodelc")
    save_bundle(vocoder(2000), extended, "HiFT-T2000-fp16.mlmodelc")
    wide = os.path.join(root, "wide_logits")
    save_bundle(nano_prefill(NANO_WIDE), wide, "T3Nano-Prefill-T512-M1536-fp16.mlmodelc")
    save_bundle(nano_decode(NANO_WIDE), wide, "T3Nano-Decode-M1536-fp16-stateful.mlmodelc")
    save_bundle(nano_prefill(100), os.path.join(root, "short_logits"), "T3Nano-Prefill-T512-M1536-fp16.mlmodelc")
    save_bundle(nano_prefill(off=float("nan")), os.path.join(root, "nan_logits"),
                "T3Nano-Prefill-T512-M1536-fp16.mlmodelc")
    save_safetensors(os.path.join(root, "tables.safetensors"), {
        "text_emb": ramp(50276, 768).astype(np.float16),
        "speech_emb": ramp(NANO_VOCAB, 768).astype(np.float16),
    })


def main():
    write_multilingual(os.path.join(outdir(), "chatterbox"))
    write_nano(os.path.join(outdir(), "chatterbox_nano"))


if __name__ == "__main__":
    main()
