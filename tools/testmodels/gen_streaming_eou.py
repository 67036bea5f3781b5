"""Stand-ins for the end-of-utterance streaming model set (streaming encoder with its four caches,
prediction network, joint decision, fused decoder + joint, vocab.json), with the real names,
shapes and element types, and outputs a test can predict.

Encoder (per chunk size: mel frames N, valid frames V, pre-cache P) writes five channels per
output frame t:
  0: global frame index g = c * V + t, where c = cache_last_channel_len (chunks since reset)
  1: 1 when the window is loud (largest log-mel value above -5), else 0
  2: 1 when the channel or time cache does not hold c (caches not carried or not zeroed)
  3: audio_length as given
  4: 0
and advances every cache (len + 1, channel and time caches + 1, pre-cache = last P mel frames). As in
the real model, the fill stops at the channel cache's 70 frames (and the channel and time caches
with it), so from the 70th chunk since reset on, c stays 70.

Prediction network: h_out = h_in + 1 (so h[0] counts emitted tokens), c_out = c_in + target;
"decoder" is [1, 640, 2] whose last step holds (count, target) and whose first step holds -1000.

Joint decision, scripted: the k-th emitted token is script[k] = (frame, token); when the current
frame matches, that token, otherwise the end-of-utterance token at the frames of the script's
end set, otherwise blank. A frame whose cache flag is set gives token 999. A loud frame makes the
joint fail (an index out of range), which is how tests force a decoder failure mid-stream.
Joint decision, energy-driven: a loud frame emits 1 + (count mod 20) (two per frame, the cap), a
quiet frame the end-of-utterance token once anything was said, else blank.
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, I32, I64, BOOL = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64, TensorProto.BOOL
EOU, BLANK = 1024, 1026
HIDDEN = 640
ENC_H = 5
GEOMETRY = {"160ms": (17, 2, 16), "320ms": (64, 4, 9), "1280ms": (129, 16, 16)}
FRAME_TABLE = 512
CACHE_FRAMES = 70  # the channel cache's frames


def encoder(n_mel, valid, pre, encoded_name="encoded_output"):
    nodes = [
        helper.make_node("Cast", ["cache_last_channel_len"], ["c"], to=F32),
        helper.make_node("Mul", ["c", "valid"], ["c_v"]),
        helper.make_node("Add", ["c_v", "arange"], ["g_flat"]),
        helper.make_node("Reshape", ["g_flat", "shape_11v"], ["g"]),
        helper.make_node("ReduceMax", ["audio_signal"], ["peak"], keepdims=0),
        helper.make_node("Greater", ["peak", "loud_level"], ["loud_b"]),
        helper.make_node("Cast", ["loud_b"], ["loud_s"], to=F32),
        helper.make_node("Expand", ["loud_s", "shape_11v"], ["loud"]),
        helper.make_node("Slice", ["cache_last_channel", "z4", "o4"], ["ch0"]),
        helper.make_node("Reshape", ["ch0", "shape_1"], ["ch"]),
        helper.make_node("Slice", ["cache_last_time", "z4", "o4"], ["tm0"]),
        helper.make_node("Reshape", ["tm0", "shape_1"], ["tm"]),
        helper.make_node("Equal", ["ch", "c"], ["ch_ok"]),
        helper.make_node("Equal", ["tm", "c"], ["tm_ok"]),
        helper.make_node("And", ["ch_ok", "tm_ok"], ["ok"]),
        helper.make_node("Not", ["ok"], ["bad_b"]),
        helper.make_node("Cast", ["bad_b"], ["bad_s"], to=F32),
        helper.make_node("Expand", ["bad_s", "shape_11v"], ["bad"]),
        helper.make_node("Cast", ["audio_length"], ["alen_s"], to=F32),
        helper.make_node("Expand", ["alen_s", "shape_11v"], ["alen"]),
        helper.make_node("Concat", ["g", "loud", "bad", "alen", "zeros_11v"], [encoded_name], axis=1),
        helper.make_node("Slice", ["audio_signal", "pre_start", "pre_end", "axis2"], ["new_pre_cache"]),
        helper.make_node("Add", ["cache_last_channel", "onef"], ["ch_next"]),
        helper.make_node("Min", ["ch_next", "fullf"], ["new_cache_last_channel"]),
        helper.make_node("Add", ["cache_last_time", "onef"], ["tm_next"]),
        helper.make_node("Min", ["tm_next", "fullf"], ["new_cache_last_time"]),
        helper.make_node("Add", ["cache_last_channel_len", "onei"], ["len_next"]),
        helper.make_node("Min", ["len_next", "fulli"], ["new_cache_last_channel_len"]),
    ]
    inits = [
        const("valid", np.array([valid], dtype=np.float32)),
        const("arange", np.arange(valid, dtype=np.float32)),
        const("shape_11v", np.array([1, 1, valid], dtype=np.int64)),
        const("shape_1", np.array([1], dtype=np.int64)),
        const("loud_level", np.array(-5.0, dtype=np.float32)),
        const("z4", np.zeros([4], dtype=np.int64)),
        const("o4", np.ones([4], dtype=np.int64)),
        const("zeros_11v", np.zeros([1, 1, valid], dtype=np.float32)),
        const("pre_start", np.array([n_mel - pre], dtype=np.int64)),
        const("pre_end", np.array([n_mel], dtype=np.int64)),
        const("axis2", np.array([2], dtype=np.int64)),
        const("onef", np.array([1.0], dtype=np.float32)),
        const("onei", np.array([1], dtype=np.int32)),
        const("fullf", np.array([float(CACHE_FRAMES)], dtype=np.float32)),
        const("fulli", np.array([CACHE_FRAMES], dtype=np.int32)),
    ]
    return make_model(
        nodes,
        [tensor("audio_signal", F32, [1, 128, n_mel]), tensor("audio_length", I32, [1]),
         tensor("pre_cache", F32, [1, 128, pre]), tensor("cache_last_channel", F32, [17, 1, 70, 512]),
         tensor("cache_last_time", F32, [17, 1, 512, 8]), tensor("cache_last_channel_len", I32, [1])],
        [tensor(encoded_name, F32, [1, ENC_H, valid]), tensor("new_pre_cache", F32, [1, 128, pre]),
         tensor("new_cache_last_channel", F32, [17, 1, 70, 512]),
         tensor("new_cache_last_time", F32, [17, 1, 512, 8]),
         tensor("new_cache_last_channel_len", I32, [1])],
        initializers=inits, name="eou_encoder_stand_in")


def prediction_nodes(prefix=""):
    """Nodes from targets/h_in/c_in to <prefix>step ([1, 640, 1]), h_out and c_out."""
    p = prefix
    return [
        helper.make_node("Cast", ["targets"], [p + "tgt"], to=F32),
        helper.make_node("Reshape", [p + "tgt", "shape_111"], [p + "tgt3"]),
        helper.make_node("Slice", ["h_in", "z3", "o3"], [p + "count3"]),
        helper.make_node("Concat", [p + "count3", p + "tgt3", "zeros_638"], [p + "step"], axis=1),
        helper.make_node("Add", ["h_in", "onef"], ["h_out"]),
        helper.make_node("Add", ["c_in", p + "tgt3"], ["c_out"]),
    ], [
        const("shape_111", np.array([1, 1, 1], dtype=np.int64)),
        const("z3", np.zeros([3], dtype=np.int64)),
        const("o3", np.ones([3], dtype=np.int64)),
        const("zeros_638", np.zeros([1, HIDDEN - 2, 1], dtype=np.float32)),
        const("onef", np.array([1.0], dtype=np.float32)),
    ]


def decoder(steps=2, names=("decoder", "h_out", "c_out")):
    nodes, inits = prediction_nodes()
    if steps == 2:
        nodes.append(helper.make_node("Concat", ["early", "step"], ["decoder_all"], axis=2))
        inits.append(const("early", np.full([1, HIDDEN, 1], -1000.0, dtype=np.float32)))
    else:
        nodes.append(helper.make_node("Identity", ["step"], ["decoder_all"]))
    rename = dict(zip(("decoder", "h_out", "c_out"), names))
    nodes.append(helper.make_node("Identity", ["decoder_all"], [rename["decoder"]]))
    for n in nodes:
        for i, o in enumerate(n.output):
            if o in ("h_out", "c_out"):
                n.output[i] = rename[o]
    # "target_length" is part of the interface; the stand-in does not need it.
    return make_model(
        nodes,
        [tensor("targets", I32, [1, 1]), tensor("target_length", I32, [1]), tensor("h_in", F32, [1, 1, HIDDEN]),
         tensor("c_in", F32, [1, 1, HIDDEN])],
        [tensor(rename["decoder"], F32, [1, HIDDEN, steps]), tensor(rename["h_out"], F32, [1, 1, HIDDEN]),
         tensor(rename["c_out"], F32, [1, 1, HIDDEN])],
        initializers=inits, name="eou_decoder_stand_in")


def choice_nodes(mode, script, eou_frames, eou_from, decoder_step):
    """Nodes from encoder_step and `decoder_step` to the int64 [1] tensor "tok"."""
    nodes = [
        helper.make_node("Slice", ["encoder_step", "z3", "o3"], ["g3"]),
        helper.make_node("Reshape", ["g3", "shape_1"], ["gf"]),
        helper.make_node("Cast", ["gf"], ["g"], to=I64),
        helper.make_node("Slice", ["encoder_step", "c1_start", "c1_end"], ["loud3"]),
        helper.make_node("Reshape", ["loud3", "shape_1"], ["loudf"]),
        helper.make_node("Greater", ["loudf", "half"], ["loud"]),
        helper.make_node("Slice", ["encoder_step", "c2_start", "c2_end"], ["bad3"]),
        helper.make_node("Reshape", ["bad3", "shape_1"], ["badf"]),
        helper.make_node("Greater", ["badf", "half"], ["bad"]),
        helper.make_node("Slice", [decoder_step, "z3", "o3"], ["e3"]),
        helper.make_node("Reshape", ["e3", "shape_1"], ["ef"]),
        helper.make_node("Cast", ["ef"], ["e"], to=I64),
    ]
    inits = [
        const("shape_1", np.array([1], dtype=np.int64)),
        const("half", np.array([0.5], dtype=np.float32)),
        const("c1_start", np.array([0, 1, 0], dtype=np.int64)),
        const("c1_end", np.array([1, 2, 1], dtype=np.int64)),
        const("c2_start", np.array([0, 2, 0], dtype=np.int64)),
        const("c2_end", np.array([1, 3, 1], dtype=np.int64)),
        const("k_eou", np.array([EOU], dtype=np.int64)),
        const("k_blank", np.array([BLANK], dtype=np.int64)),
        const("k_cachebug", np.array([999], dtype=np.int64)),
        const("k_zero", np.array([0], dtype=np.int64)),
    ]
    if mode == "script":
        frames = np.array([f for f, _ in script] + [-1], dtype=np.int64)
        tokens = np.array([t for _, t in script] + [BLANK], dtype=np.int64)
        mask = np.zeros([FRAME_TABLE], dtype=np.int64)
        for f in eou_frames:
            mask[f] = 1
        if eou_from is not None:
            mask[eou_from:] = 1
        nodes += [
            helper.make_node("Max", ["e", "k_zero"], ["e_lo"]),
            helper.make_node("Min", ["e_lo", "k_last"], ["ei"]),
            helper.make_node("Gather", ["script_frames", "ei"], ["fk"]),
            helper.make_node("Gather", ["script_tokens", "ei"], ["tk"]),
            helper.make_node("Equal", ["fk", "g"], ["match"]),
            helper.make_node("Max", ["g", "k_zero"], ["g_lo"]),
            helper.make_node("Min", ["g_lo", "k_gmax"], ["gi"]),
            helper.make_node("Gather", ["eou_mask", "gi"], ["eou_m"]),
            helper.make_node("Equal", ["eou_m", "k_one"], ["is_eou"]),
            helper.make_node("Where", ["is_eou", "k_eou", "k_blank"], ["rest"]),
            helper.make_node("Where", ["match", "tk", "rest"], ["tok_a"]),
            # A loud frame reads far outside a one-element table: the prediction fails.
            helper.make_node("Where", ["loud", "k_far", "k_zero"], ["probe_i"]),
            helper.make_node("Gather", ["probe_table", "probe_i"], ["probe"]),
            helper.make_node("Add", ["tok_a", "probe"], ["tok_b"]),
        ]
        inits += [
            const("script_frames", frames), const("script_tokens", tokens),
            const("k_last", np.array([len(frames) - 1], dtype=np.int64)),
            const("eou_mask", mask), const("k_gmax", np.array([FRAME_TABLE - 1], dtype=np.int64)),
            const("k_one", np.array([1], dtype=np.int64)),
            const("k_far", np.array([1000000], dtype=np.int64)),
            const("probe_table", np.zeros([1], dtype=np.int64)),
        ]
    else:
        nodes += [
            helper.make_node("Mod", ["e", "k_twenty"], ["e_mod"]),
            helper.make_node("Add", ["e_mod", "k_one"], ["spoken"]),
            helper.make_node("Greater", ["e", "k_zero"], ["said"]),
            helper.make_node("Where", ["said", "k_eou", "k_blank"], ["quiet"]),
            helper.make_node("Where", ["loud", "spoken", "quiet"], ["tok_b"]),
        ]
        inits += [const("k_twenty", np.array([20], dtype=np.int64)), const("k_one", np.array([1], dtype=np.int64))]
    nodes.append(helper.make_node("Where", ["bad", "k_cachebug", "tok_b"], ["tok"]))
    return nodes, inits


def shared_consts():
    return [const("z3", np.zeros([3], dtype=np.int64)), const("o3", np.ones([3], dtype=np.int64))]


def joint(mode, script=(), eou_frames=(), eou_from=None, token_name="token_id"):
    nodes, inits = choice_nodes(mode, script, eou_frames, eou_from, "decoder_step")
    nodes += [
        helper.make_node("Reshape", ["tok", "shape_111"], ["tok3"]),
        helper.make_node("Cast", ["tok3"], [token_name], to=I32),
    ]
    inits += shared_consts() + [const("shape_111", np.array([1, 1, 1], dtype=np.int64))]
    return make_model(
        nodes,
        [tensor("encoder_step", F32, [1, ENC_H, 1]), tensor("decoder_step", F32, [1, HIDDEN, 1])],
        [tensor(token_name, I32, [1, 1, 1])],
        initializers=inits, name="eou_joint_stand_in")


def fused(mode, script=(), eou_frames=(), eou_from=None):
    pnodes, pinits = prediction_nodes("p_")
    cnodes, cinits = choice_nodes(mode, script, eou_frames, eou_from, "p_step")
    nodes = pnodes + cnodes + [
        helper.make_node("Reshape", ["tok", "shape_111"], ["tok3"]),
        helper.make_node("Cast", ["tok3"], ["token_id"], to=I32),
    ]
    names = {i.name for i in pinits}
    inits = pinits + [i for i in cinits if i.name not in names]
    return make_model(
        nodes,
        [tensor("targets", I32, [1, 1]), tensor("h_in", F32, [1, 1, HIDDEN]), tensor("c_in", F32, [1, 1, HIDDEN]),
         tensor("encoder_step", F32, [1, ENC_H, 1])],
        [tensor("token_id", I32, [1, 1, 1]), tensor("h_out", F32, [1, 1, HIDDEN]),
         tensor("c_out", F32, [1, 1, HIDDEN])],
        initializers=inits, name="eou_fused_stand_in")


def vocabulary():
    vocab = {"0": "<unk>"}
    for i in range(1, 1024):
        vocab[str(i)] = f"\u2581t{i}"
    vocab.update({"11": "\u2581hel", "12": "lo", "13": "s", "500": "\u2581world", "999": "\u2581CACHEBUG"})
    vocab["1000"] = ""  # a piece that adds no text
    vocab["1024"] = "<EOU>"
    vocab["1025"] = "<EOB>"
    return vocab


def write_folder(folder, size, mode, script=(), eou_frames=(), eou_from=None, fused_ok=True,
                 encoded_name="encoded_output"):
    n_mel, valid, pre = GEOMETRY[size]
    save_bundle(encoder(n_mel, valid, pre, encoded_name), folder, "streaming_encoder.mlmodelc")
    save_bundle(decoder(), folder, "decoder.mlmodelc")
    save_bundle(joint(mode, script, eou_frames, eou_from), folder, "joint_decision.mlmodelc")
    if fused_ok:
        save_bundle(fused(mode, script, eou_frames, eou_from), folder, "decoder_joint_decision_fused.mlmodelc")
    else:
        bundle = os.path.join(folder, "decoder_joint_decision_fused.mlmodelc")
        os.makedirs(bundle, exist_ok=True)
        with open(os.path.join(bundle, "model.onnx"), "wb") as f:
            f.write(b"not a model")
        with open(os.path.join(bundle, "coremldata.bin"), "wb") as f:
            f.write(b"tavro-compiled-bundle\n")
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(vocabulary(), f, ensure_ascii=False)


# The stream script: "hello worlds" with an unknown id, then ends of utterance (see the tests).
STREAM_SCRIPT = [(1, 11), (1, 12), (3, 1000), (3, 500), (6, 13)]
STREAM_EOU = [9]
STREAM_EOU_FROM = 40


def main():
    out = outdir()
    root = os.path.join(out, "eou")
    for size in GEOMETRY:
        write_folder(os.path.join(root, "energy", "parakeet-eou-streaming", size), size, "energy")
        write_folder(os.path.join(root, "script", size), size, "script", STREAM_SCRIPT, STREAM_EOU, STREAM_EOU_FROM)
    write_folder(os.path.join(root, "fused_broken", "160ms"), "160ms", "energy", fused_ok=False)
    write_folder(os.path.join(root, "no_encoded_output", "160ms"), "160ms", "energy", encoded_name="encoded")

    # Parts for the decoder's own tests.
    rnnt = os.path.join(root, "rnnt")
    save_bundle(decoder(2), rnnt, "decoder_u2.mlmodelc")
    save_bundle(decoder(1), rnnt, "decoder_u1.mlmodelc")
    save_bundle(decoder(2, ("dec", "h_out", "c_out")), rnnt, "decoder_no_decoder.mlmodelc")
    save_bundle(decoder(2, ("decoder", "hidden", "c_out")), rnnt, "decoder_no_h.mlmodelc")
    save_bundle(decoder(2, ("decoder", "h_out", "cell")), rnnt, "decoder_no_c.mlmodelc")
    main_script = [(1, 11), (1, 12), (2, 13), (5, 14)]
    save_bundle(joint("script", main_script, [4, 7]), rnnt, "joint_main.mlmodelc")
    save_bundle(fused("script", main_script, [4, 7]), rnnt, "fused_main.mlmodelc")
    save_bundle(joint("script", [(3, 11), (3, 12), (3, 13)]), rnnt, "joint_cap.mlmodelc")
    save_bundle(joint("script", main_script, [4, 7], token_name="token"), rnnt, "joint_no_token.mlmodelc")


if __name__ == "__main__":
    main()
