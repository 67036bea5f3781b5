"""Stand-ins for the English Nemotron streaming model set (encoder with its three caches,
prediction network, joint, fused decoder_joint, tokenizer.json, metadata.json), with the real
names, shapes and element types in a small geometry, and outputs a test can predict.

Geometry (metadata.json): 8 mel bands, chunks of 16 mel frames (2560 samples, 160 ms), 3 cached
mel frames, 19 mel frames per encoder call, 2 encoder frames per chunk, encoder width 4,
prediction network 2 x 6, vocabulary 32 with the blank at 32.

Encoder: frame t of chunk c (c = cache_len - 1, chunks since reset) writes
  0: global frame index g = c * 2 + t
  1: 1 when the channel or time cache does not hold c (caches not carried or not zeroed)
  2: the largest value of the mel window
  3: 1
and advances every cache by one.
Prediction network: h_out = h_in + 1 (so h[0] counts emitted tokens), c_out = c_in + token;
decoder_out [1, 6, 1] holds (count, token, 0...).
Joint, scripted: the k-th emitted token is script[k] = (frame, token) when the frame matches,
else the blank; a cache fault gives token 31; from the fourth token on, a loud window (mel peak
above 0) makes the prediction fail. Joint, never blank: 1 + (count mod 5) always. Joint, speech:
a frame of a chunk with a mel peak above SPEECH_LEVEL says SPEECH[g mod 5] unless that is the token just said, so one token a
loud frame and none in a pause ("hello worlds t2 hello ..."), as long as the stream runs.
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
MELS, CHUNK_FRAMES, PRE, TOTAL = 8, 16, 3, 19
T, D, H, L = 2, 4, 6, 2
VOCAB, BLANK, CACHEBUG = 32, 32, 31
# The channel cache holds more frames than any test streams chunks, so its fill (counting chunks
# here) saturates as a real one does, at the cache's frames.
CH_SHAPE, TM_SHAPE = [1, 2, 512, 4], [1, 2, 4, 2]


def metadata():
    return {
        "sample_rate": 16000, "mel_features": MELS, "chunk_mel_frames": CHUNK_FRAMES, "chunk_ms": 160,
        "pre_encode_cache": PRE, "total_mel_frames": TOTAL, "vocab_size": VOCAB, "blank_idx": BLANK,
        "encoder_dim": D, "decoder_hidden": H, "decoder_layers": L,
        "cache_channel_shape": CH_SHAPE, "cache_time_shape": TM_SHAPE,
    }


def encoder(kind="normal"):
    # The chunk number counts on in the channel cache after cache_len saturates at the cache's
    # frames: a long stream (the speech kind) numbers its frames from there.
    chunk = "ch" if kind == "speech" else "cidx"
    nodes = [
        helper.make_node("Cast", ["cache_len"], ["len_f"], to=F32),
        helper.make_node("Sub", ["len_f", "onef"], ["cidx"]),
        helper.make_node("Slice", ["cache_channel", "z4", "o4"], ["ch0"]),
        helper.make_node("Reshape", ["ch0", "shape_1"], ["ch"]),
        helper.make_node("Mul", [chunk, "tf"], ["c_t"]),
        helper.make_node("Add", ["c_t", "arange_t"], ["g_flat"]),
        helper.make_node("Reshape", ["g_flat", "shape_11t"], ["g"]),
        helper.make_node("Slice", ["cache_time", "z4", "o4"], ["tm0"]),
        helper.make_node("Reshape", ["tm0", "shape_1"], ["tm"]),
        helper.make_node("Equal", ["ch", "cidx"], ["ch_ok"]),
        helper.make_node("Equal", ["tm", "cidx"], ["tm_ok"]),
        helper.make_node("And", ["ch_ok", "tm_ok"], ["ok"]),
        helper.make_node("Not", ["ok"], ["bad_b"]),
        helper.make_node("Cast", ["bad_b"], ["bad_s"], to=F32),
        helper.make_node("Expand", ["bad_s", "shape_11t"], ["bad"]),
        helper.make_node("ReduceMax", ["mel"], ["peak0"], keepdims=0),
        helper.make_node("Reshape", ["peak0", "shape_1"], ["peak1"]),
        helper.make_node("Expand", ["peak1", "shape_11t"], ["peak"]),
        helper.make_node("Concat", ["g", "bad", "peak", "ones_11t"], ["enc_all"], axis=1),
        helper.make_node("Add", ["cache_channel", "onef"], ["cache_channel_out"]),
        helper.make_node("Add", ["cache_time", "onef"], ["cache_time_out"]),
        helper.make_node("Add", ["cache_len", "onei"], ["len_next"]),
        helper.make_node("Min", ["len_next", "len_max"], ["cache_len_out"]),
    ]
    frames = T
    if kind == "zero":
        nodes.append(helper.make_node("Mul", ["enc_all", "zerof"], ["encoded"]))
    elif kind == "empty":
        # Frames only on the first chunk after a reset (which the load-time probe also sees).
        nodes += [
            helper.make_node("Equal", ["cache_len", "onei"], ["first"]),
            helper.make_node("Where", ["first", "t_i64", "s0"], ["end"]),
            helper.make_node("Slice", ["enc_all", "s0", "end", "axis2"], ["encoded"]),
        ]
        frames = "T"
    else:
        nodes.append(helper.make_node("Identity", ["enc_all"], ["encoded"]))
    inits = [
        const("onef", np.array([1.0], dtype=np.float32)),
        const("zerof", np.array([0.0], dtype=np.float32)),
        const("onei", np.array([1], dtype=np.int32)),
        const("len_max", np.array([CH_SHAPE[2]], dtype=np.int32)),
        const("tf", np.array([float(T)], dtype=np.float32)),
        const("arange_t", np.arange(T, dtype=np.float32)),
        const("shape_11t", np.array([1, 1, T], dtype=np.int64)),
        const("shape_1", np.array([1], dtype=np.int64)),
        const("z4", np.zeros([4], dtype=np.int64)),
        const("o4", np.ones([4], dtype=np.int64)),
        const("ones_11t", np.ones([1, 1, T], dtype=np.float32)),
        const("s0", np.array([0], dtype=np.int64)),
        const("t_i64", np.array([T], dtype=np.int64)),
        const("axis2", np.array([2], dtype=np.int64)),
    ]
    # "mel_length" is part of the interface; the stand-in does not need it.
    return make_model(
        nodes,
        [tensor("mel", F32, [1, MELS, TOTAL]), tensor("mel_length", I32, [1]),
         tensor("cache_channel", F32, CH_SHAPE), tensor("cache_time", F32, TM_SHAPE), tensor("cache_len", I32, [1])],
        [tensor("encoded", F32, [1, D, frames]), tensor("cache_channel_out", F32, CH_SHAPE),
         tensor("cache_time_out", F32, TM_SHAPE), tensor("cache_len_out", I32, [1])],
        initializers=inits, name="nemotron_en_encoder_stand_in")


def prediction_nodes(step_name):
    nodes = [
        helper.make_node("Cast", ["token"], ["tok_f"], to=F32),
        helper.make_node("Reshape", ["tok_f", "shape_111"], ["tok3"]),
        helper.make_node("Slice", ["h_in", "z3", "o3"], ["count3"]),
        helper.make_node("Concat", ["count3", "tok3", "zeros_rest"], [step_name], axis=1),
        helper.make_node("Add", ["h_in", "onef_p"], ["h_out"]),
        helper.make_node("Add", ["c_in", "tok3"], ["c_out"]),
    ]
    inits = [
        const("shape_111", np.array([1, 1, 1], dtype=np.int64)),
        const("z3", np.zeros([3], dtype=np.int64)),
        const("o3", np.ones([3], dtype=np.int64)),
        const("zeros_rest", np.zeros([1, H - 2, 1], dtype=np.float32)),
        const("onef_p", np.array([1.0], dtype=np.float32)),
    ]
    return nodes, inits


def choice_nodes(mode, script, decoder_step):
    """Nodes from "encoder" and `decoder_step` to "logits" [1, 1, 1, VOCAB + 1]."""
    nodes = [
        helper.make_node("Slice", ["encoder", "j_z3", "j_o3"], ["g3"]),
        helper.make_node("Reshape", ["g3", "j_shape_1"], ["gf"]),
        helper.make_node("Cast", ["gf"], ["g"], to=I64),
        helper.make_node("Slice", ["encoder", "c1_start", "c1_end"], ["bad3"]),
        helper.make_node("Reshape", ["bad3", "j_shape_1"], ["badf"]),
        helper.make_node("Greater", ["badf", "half"], ["bad"]),
        helper.make_node("Slice", [decoder_step, "j_z3", "j_o3"], ["k3"]),
        helper.make_node("Reshape", ["k3", "j_shape_1"], ["kf"]),
        helper.make_node("Cast", ["kf"], ["k"], to=I64),
    ]
    inits = [
        const("j_z3", np.zeros([3], dtype=np.int64)),
        const("j_o3", np.ones([3], dtype=np.int64)),
        const("j_shape_1", np.array([1], dtype=np.int64)),
        const("half", np.array([0.5], dtype=np.float32)),
        const("c1_start", np.array([0, 1, 0], dtype=np.int64)),
        const("c1_end", np.array([1, 2, 1], dtype=np.int64)),
        const("k_blank", np.array([BLANK], dtype=np.int64)),
        const("k_cachebug", np.array([CACHEBUG], dtype=np.int64)),
        const("k_zero", np.array([0], dtype=np.int64)),
        const("vocab_ids", np.arange(VOCAB + 1, dtype=np.int64).reshape([1, 1, 1, VOCAB + 1])),
        const("shape_1111", np.array([1, 1, 1, 1], dtype=np.int64)),
    ]
    if mode == "script":
        frames = np.array([f for f, _ in script] + [-1], dtype=np.int64)
        tokens = np.array([t for _, t in script] + [BLANK], dtype=np.int64)
        nodes += [
            helper.make_node("Max", ["k", "k_zero"], ["k_lo"]),
            helper.make_node("Min", ["k_lo", "k_last"], ["ki"]),
            helper.make_node("Gather", ["script_frames", "ki"], ["fk"]),
            helper.make_node("Gather", ["script_tokens", "ki"], ["tk"]),
            helper.make_node("Equal", ["fk", "g"], ["match"]),
            helper.make_node("Where", ["match", "tk", "k_blank"], ["tok_s"]),
            # From the fourth token on, a loud window reads far outside a one-element table: the
            # prediction fails in the middle of a chunk.
            helper.make_node("Slice", ["encoder", "c2_start", "c2_end"], ["peak3"]),
            helper.make_node("Reshape", ["peak3", "j_shape_1"], ["peakf"]),
            helper.make_node("Greater", ["peakf", "loud_level"], ["loud"]),
            helper.make_node("Greater", ["k", "k_two"], ["late"]),
            helper.make_node("And", ["loud", "late"], ["fail"]),
            helper.make_node("Where", ["fail", "k_far", "k_zero"], ["probe_i"]),
            helper.make_node("Gather", ["probe_table", "probe_i"], ["probe"]),
            helper.make_node("Add", ["tok_s", "probe"], ["tok_a"]),
        ]
        inits += [const("script_frames", frames), const("script_tokens", tokens),
                  const("k_last", np.array([len(frames) - 1], dtype=np.int64)),
                  const("c2_start", np.array([0, 2, 0], dtype=np.int64)),
                  const("c2_end", np.array([1, 3, 1], dtype=np.int64)),
                  const("loud_level", np.array([0.0], dtype=np.float32)),
                  const("k_two", np.array([2], dtype=np.int64)),
                  const("k_far", np.array([1000000], dtype=np.int64)),
                  const("probe_table", np.zeros([1], dtype=np.int64))]
    elif mode == "speech":
        nodes += [
            helper.make_node("Mod", ["g", "k_five"], ["g_mod"]),
            helper.make_node("Gather", ["speech_tokens", "g_mod"], ["target"]),
            helper.make_node("Slice", [decoder_step, "c1_start", "c1_end"], ["last3"]),
            helper.make_node("Reshape", ["last3", "j_shape_1"], ["lastf"]),
            helper.make_node("Cast", ["lastf"], ["last"], to=I64),
            helper.make_node("Equal", ["last", "target"], ["said"]),
            helper.make_node("Not", ["said"], ["fresh"]),
            helper.make_node("Slice", ["encoder", "c2_start", "c2_end"], ["peak3"]),
            helper.make_node("Reshape", ["peak3", "j_shape_1"], ["peakf"]),
            helper.make_node("Greater", ["peakf", "loud_level"], ["loud"]),
            helper.make_node("And", ["loud", "fresh"], ["emit"]),
            helper.make_node("Where", ["emit", "target", "k_blank"], ["tok_a"]),
        ]
        inits += [const("k_five", np.array([5], dtype=np.int64)),
                  const("speech_tokens", np.array(SPEECH, dtype=np.int64)),
                  const("c2_start", np.array([0, 2, 0], dtype=np.int64)),
                  const("c2_end", np.array([1, 3, 1], dtype=np.int64)),
                  const("loud_level", np.array([SPEECH_LEVEL], dtype=np.float32))]
    else:
        nodes += [
            helper.make_node("Mod", ["k", "k_five"], ["k_mod"]),
            helper.make_node("Add", ["k_mod", "k_one"], ["tok_a"]),
        ]
        inits += [const("k_five", np.array([5], dtype=np.int64)), const("k_one", np.array([1], dtype=np.int64))]
    # The speech joint decodes past the cache's frames, where the cache check no longer holds.
    checked = "bad" if mode != "speech" else "never"
    if mode == "speech":
        nodes.append(helper.make_node("And", ["bad", "k_false"], ["never"]))
        inits.append(const("k_false", np.array([False])))
    nodes += [
        helper.make_node("Where", [checked, "k_cachebug", "tok_a"], ["tok"]),
        helper.make_node("Reshape", ["tok", "shape_1111"], ["tok4"]),
        helper.make_node("Equal", ["vocab_ids", "tok4"], ["hot"]),
        helper.make_node("Cast", ["hot"], ["logits"], to=F32),
    ]
    return nodes, inits


def decoder():
    nodes, inits = prediction_nodes("decoder_out")
    return make_model(
        nodes,
        [tensor("token", I32, [1, 1]), tensor("token_length", I32, [1]), tensor("h_in", F32, [L, 1, H]),
         tensor("c_in", F32, [L, 1, H])],
        [tensor("decoder_out", F32, [1, H, 1]), tensor("h_out", F32, [L, 1, H]), tensor("c_out", F32, [L, 1, H])],
        initializers=inits, name="nemotron_en_decoder_stand_in")


def joint(mode, script=()):
    nodes, inits = choice_nodes(mode, script, "decoder")
    return make_model(
        nodes, [tensor("encoder", F32, [1, D, 1]), tensor("decoder", F32, [1, H, 1])],
        [tensor("logits", F32, [1, 1, 1, VOCAB + 1])], initializers=inits, name="nemotron_en_joint_stand_in")


def fused(mode, script=()):
    pnodes, pinits = prediction_nodes("p_step")
    cnodes, cinits = choice_nodes(mode, script, "p_step")
    return make_model(
        pnodes + cnodes,
        [tensor("token", I32, [1, 1]), tensor("token_length", I32, [1]), tensor("h_in", F32, [L, 1, H]),
         tensor("c_in", F32, [L, 1, H]), tensor("encoder", F32, [1, D, 1])],
        [tensor("logits", F32, [1, 1, 1, VOCAB + 1]), tensor("h_out", F32, [L, 1, H]),
         tensor("c_out", F32, [L, 1, H])],
        initializers=pinits + cinits, name="nemotron_en_decoder_joint_stand_in")


def vocabulary():
    vocab = {"0": "<unk>"}
    for i in range(1, VOCAB):
        vocab[str(i)] = f"\u2581t{i}"
    vocab.update({"10": "\u2581hel", "11": "lo", "12": "\u2581world", "13": "s", str(CACHEBUG): "\u2581CACHEBUG"})
    return vocab


def write_folder(folder, mode="script", script=(), with_fused=False, encoder_kind="normal", with_metadata=True):
    os.makedirs(folder, exist_ok=True)
    save_bundle(encoder(encoder_kind), os.path.join(folder, "encoder"), "encoder_int8.mlmodelc")
    save_bundle(decoder(), folder, "decoder.mlmodelc")
    save_bundle(joint(mode, script), folder, "joint.mlmodelc")
    if with_fused:
        save_bundle(fused(mode, script), folder, "decoder_joint.mlmodelc")
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(vocabulary(), f, ensure_ascii=False)
    if with_metadata:
        with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as f:
            json.dump(metadata(), f)


# "hello worlds": two tokens on frame 0, one on frame 3, one on frame 5 (chunks of two frames).
SCRIPT = [(0, 10), (0, 11), (3, 12), (5, 13)]
# A second folder's text, "world" on frame 1, to tell two loads apart.
SCRIPT_B = [(1, 12)]
# What the speech joint says, frame by frame: "hel", "lo", "world", "s", "t2".
SPEECH = [10, 11, 12, 13, 2]
# The mel peak above which the speech joint hears speech: silence's log floor is about -16.6, and
# pre-emphasis takes most of a low voice's energy.
SPEECH_LEVEL = -8.0


def main():
    root = os.path.join(outdir(), "nemotron_en")
    write_folder(os.path.join(root, "script"), script=SCRIPT)
    write_folder(os.path.join(root, "script_fused"), script=SCRIPT, with_fused=True)
    write_folder(os.path.join(root, "script_b"), script=SCRIPT_B)
    write_folder(os.path.join(root, "never_blank"), mode="never_blank", with_fused=True)
    write_folder(os.path.join(root, "speech"), mode="speech", with_fused=True, encoder_kind="speech")
    write_folder(os.path.join(root, "zero_encoder"), script=SCRIPT, encoder_kind="zero")
    write_folder(os.path.join(root, "empty_frames"), script=SCRIPT, encoder_kind="empty")


if __name__ == "__main__":
    main()
