"""Tiny stand-ins of the batch Parakeet TDT model sets, with the real feature names, shapes, types
and bundle folders, built so that what they decode is chosen by the audio.

The script: encoder frame k is the 16 samples from 1280*k on, padded with zeros to the hidden size;
the encoder length counts whole frames of the length the preprocessor is told (so it shows whether
a caller rounded a window up to whole frames).
The joint reads its decision from the frame: value 0 is the token id plus one (0 means blank),
value 1 the duration class, value 2 the probability (held to [0, 1], as a real joint's is); values 3..6 are top-K ids and 7..10 their
logits; value 11 set means "once": the joint answers blank instead when that token was the last
one fed to the prediction network. Silence therefore decodes to blanks. The prediction network
counts its runs: every element of h_out is h_in + 1, c_out holds the last target, and its
"decoder" projection holds the run count, except element 1, which holds the target.
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
HOP, FEATURES, SUBSAMPLING, TOP_K = 160, 16, 8, 4
MARK = "\u2581"


def i64(name, values):
    return const(name, np.array(values, dtype=np.int64))


def mel_nodes(audio, prefix=""):
    """audio [1, N] -> mel [1, 16, N / 160] (the first 16 samples of every hop)."""
    return [
        helper.make_node("Reshape", [audio, prefix + "hop_shape"], [prefix + "hops"]),
        helper.make_node("Slice", [prefix + "hops", prefix + "zero", prefix + "features", prefix + "axis2"],
                         [prefix + "hop_heads"]),
        helper.make_node("Transpose", [prefix + "hop_heads"], [prefix + "mel_out"], perm=[0, 2, 1]),
    ], [i64(prefix + "hop_shape", [1, -1, HOP]), i64(prefix + "zero", [0]),
        i64(prefix + "features", [FEATURES]), i64(prefix + "axis2", [2])]


def encoder_nodes(mel, hidden, prefix="e_"):
    """mel [1, 16, T] -> [1, hidden, ceil(T / 8)]: every 8th mel frame, zero-padded to hidden."""
    return [
        helper.make_node("Slice", [mel, prefix + "zero", prefix + "big", prefix + "axis2", prefix + "step"],
                         [prefix + "picked"]),
        helper.make_node("Pad", [prefix + "picked", prefix + "pads"], [prefix + "frames"]),
    ], [i64(prefix + "zero", [0]), i64(prefix + "big", [2 ** 62]), i64(prefix + "axis2", [2]),
        i64(prefix + "step", [SUBSAMPLING]), i64(prefix + "pads", [0, 0, 0, 0, hidden - FEATURES, 0])]


def length_nodes(src, dst, divisor, prefix, round_up):
    nodes, inits = [], [const(prefix + "div", np.array([divisor], dtype=np.int32))]
    if round_up:
        inits.append(const(prefix + "bias", np.array([divisor - 1], dtype=np.int32)))
        nodes.append(helper.make_node("Add", [src, prefix + "bias"], [prefix + "biased"]))
        src = prefix + "biased"
    nodes.append(helper.make_node("Div", [src, prefix + "div"], [dst]))
    return nodes, inits


def preprocessor():
    nodes, inits = mel_nodes("audio_signal", "p_")
    nodes.append(helper.make_node("Identity", ["p_mel_out"], ["mel"]))
    n2, i2 = length_nodes("audio_length", "mel_length", HOP, "pl_", False)
    return make_model(nodes + n2, [tensor("audio_signal", F32, [1, "N"]), tensor("audio_length", I32, [1])],
                      [tensor("mel", F32, [1, FEATURES, "T"]), tensor("mel_length", I32, [1])],
                      inits + i2, name="preprocessor")


def encoder(hidden, time_major=False, full_length_only=False, whole_frames_only=False):
    nodes, inits = encoder_nodes("mel", hidden)
    frames = "e_frames"
    if whole_frames_only:
        # Frames only when the encoder is told a length of whole encoder frames short of the full
        # window: what the trimmed-tail policy tells it for an unaligned window.
        nodes += [
            helper.make_node("Shape", ["mel"], ["w_shape"]),
            helper.make_node("Gather", ["w_shape", "w_two"], ["w_frames"], axis=0),
            helper.make_node("Cast", ["mel_length"], ["w_len64"], to=I64),
            helper.make_node("Less", ["w_len64", "w_frames"], ["w_partial"]),
            helper.make_node("Mod", ["w_len64", "w_eight"], ["w_rest"]),
            helper.make_node("Equal", ["w_rest", "w_zero"], ["w_whole"]),
            helper.make_node("And", ["w_partial", "w_whole"], ["w_open"]),
            helper.make_node("Cast", ["w_open"], ["w_gate"], to=F32),
            helper.make_node("Mul", [frames, "w_gate"], ["w_frames_gated"]),
        ]
        inits += [i64("w_two", [2]), i64("w_eight", [SUBSAMPLING]), i64("w_zero", [0])]
        frames = "w_frames_gated"
    if full_length_only:
        # Frames only when the encoder is told every mel frame is real (the recovery test).
        nodes += [
            helper.make_node("Shape", ["mel"], ["m_shape"]),
            helper.make_node("Gather", ["m_shape", "m_two"], ["m_frames"], axis=0),
            helper.make_node("Cast", ["mel_length"], ["m_len64"], to=I64),
            helper.make_node("GreaterOrEqual", ["m_len64", "m_frames"], ["m_full"]),
            helper.make_node("Cast", ["m_full"], ["m_gate"], to=F32),
            helper.make_node("Mul", [frames, "m_gate"], ["m_frames_gated"]),
        ]
        inits.append(i64("m_two", [2]))
        frames = "m_frames_gated"
    if time_major:
        nodes.append(helper.make_node("Transpose", [frames], ["encoder"], perm=[0, 2, 1]))
        out_shape = [1, "F", hidden]
    else:
        nodes.append(helper.make_node("Identity", [frames], ["encoder"]))
        out_shape = [1, hidden, "F"]
    n2, i2 = length_nodes("mel_length", "encoder_length", SUBSAMPLING, "el_", False)
    return make_model(nodes + n2, [tensor("mel", F32, [1, FEATURES, "T"]), tensor("mel_length", I32, [1])],
                      [tensor("encoder", F32, out_shape), tensor("encoder_length", I32, [1])],
                      inits + i2, name="encoder")


def fused_preprocessor(hidden):
    nodes, inits = mel_nodes("audio_signal", "p_")
    n2, i2 = encoder_nodes("p_mel_out", hidden)
    nodes += n2
    nodes.append(helper.make_node("Identity", ["e_frames"], ["encoder"]))
    n3, i3 = length_nodes("audio_length", "f_mel_length", HOP, "pl_", False)
    n4, i4 = length_nodes("f_mel_length", "encoder_length", SUBSAMPLING, "el_", False)
    return make_model(nodes + n3 + n4, [tensor("audio_signal", F32, [1, "N"]), tensor("audio_length", I32, [1])],
                      [tensor("encoder", F32, [1, hidden, "F"]), tensor("encoder_length", I32, [1])],
                      inits + i2 + i3 + i4, name="fused_preprocessor")


def decoder(layers, time_major_projection):
    nodes = [
        helper.make_node("Add", ["h_in", "one"], ["h_out"]),
        helper.make_node("Mul", ["c_in", "zero"], ["c_zero"]),
        helper.make_node("Cast", ["targets"], ["target_f"], to=F32),
        helper.make_node("Reshape", ["target_f", "scalar3"], ["target_b"]),
        helper.make_node("Add", ["c_zero", "target_b"], ["c_out"]),
        helper.make_node("Slice", ["h_out", "s0", "s1", "s0"], ["counts"]),  # [1, 1, 640]
        helper.make_node("Mul", ["counts", "keep"], ["counts_kept"]),
        helper.make_node("Mul", ["target_b", "slot1"], ["target_slot"]),
        helper.make_node("Add", ["counts_kept", "target_slot"], ["first_layer"]),
    ]
    if time_major_projection:
        nodes.append(helper.make_node("Identity", ["first_layer"], ["decoder"]))
        projection = [1, 1, 640]
    else:
        nodes.append(helper.make_node("Transpose", ["first_layer"], ["decoder"], perm=[0, 2, 1]))
        projection = [1, 640, 1]
    return make_model(
        nodes,
        [tensor("targets", I32, [1, 1]), tensor("target_length", I32, [1]),
         tensor("h_in", F32, [layers, 1, 640]), tensor("c_in", F32, [layers, 1, 640])],
        [tensor("decoder", F32, projection), tensor("h_out", F32, [layers, 1, 640]),
         tensor("c_out", F32, [layers, 1, 640])],
        [const("one", np.array([1.0], dtype=np.float32)), const("zero", np.array([0.0], dtype=np.float32)),
         i64("scalar3", [1, 1, 1]), i64("s0", [0]), i64("s1", [1]),
         const("keep", (1.0 - np.eye(1, 640, 1, dtype=np.float32)).reshape(1, 1, 640)),
         const("slot1", np.eye(1, 640, 1, dtype=np.float32).reshape(1, 1, 640))],
        name="decoder")


def joint(hidden, blank, top_k=False, variant=None):
    """variant: None, "no_duration", "two_tokens", "ids_only", "mismatch", "float_ids"."""
    def slice_node(start, end, out):
        return helper.make_node("Slice", ["flat", f"c{start}", f"c{end}"], [out])

    cuts = sorted({0, 1, 2, 3, 3 + TOP_K, 3 + 2 * TOP_K, 3 + TOP_K + 1, 12})
    inits = [i64(f"c{c}", [c]) for c in cuts]
    inits += [i64("flat_shape", [hidden]), i64("out3", [1, 1, 1]), i64("outk", [1, 1, -1]),
              const("half", np.array([0.5], dtype=np.float32)), const("one_f", np.array([1.0], dtype=np.float32)),
              const("zero_prob", np.array([0.0], dtype=np.float32)),
              const("blank", np.array([blank], dtype=np.int32)), i64("d_shape", [640]), i64("one_i", [1]),
              i64("two_i", [2])]
    nodes = [
        helper.make_node("Reshape", ["encoder_step", "flat_shape"], ["flat"]),
        slice_node(0, 1, "raw_token"),
        slice_node(1, 2, "raw_duration"),
        slice_node(2, 3, "raw_prob"),
        helper.make_node("Greater", ["raw_token", "half"], ["is_token"]),
        helper.make_node("Round", ["raw_token"], ["rounded"]),
        helper.make_node("Sub", ["rounded", "one_f"], ["token_f"]),
        helper.make_node("Cast", ["token_f"], ["token_i"], to=I32),
        helper.make_node("Where", ["is_token", "token_i", "blank"], ["token_any"]),
        # "once": blank when the frame's token is the prediction network's last target.
        slice_node(11, 12, "raw_once"),
        helper.make_node("Greater", ["raw_once", "half"], ["is_once"]),
        helper.make_node("Reshape", ["decoder_step", "d_shape"], ["d_flat"]),
        helper.make_node("Slice", ["d_flat", "one_i", "two_i"], ["last_target"]),
        helper.make_node("Equal", ["token_f", "last_target"], ["is_repeat"]),
        helper.make_node("And", ["is_once", "is_repeat"], ["suppress"]),
        helper.make_node("Where", ["suppress", "blank", "token_any"], ["token_flat"]),
        helper.make_node("Reshape", ["token_flat", "out3"], ["token_one"]),
        helper.make_node("Round", ["raw_duration"], ["duration_r"]),
        helper.make_node("Cast", ["duration_r"], ["duration_i"], to=I32),
        helper.make_node("Max", ["raw_prob", "zero_prob"], ["prob_floor"]),
        helper.make_node("Min", ["prob_floor", "one_f"], ["prob"]),
        helper.make_node("Reshape", ["prob", "out3"], ["token_prob"]),
    ]
    outputs = [tensor("token_id", I32, [1, 1, 1]), tensor("token_prob", F32, [1, 1, 1])]
    if variant == "two_tokens":
        nodes.append(helper.make_node("Concat", ["token_one", "token_one"], ["token_id"], axis=2))
        outputs[0] = tensor("token_id", I32, [1, 1, 2])
    else:
        nodes.append(helper.make_node("Identity", ["token_one"], ["token_id"]))
    if variant != "no_duration":
        nodes.append(helper.make_node("Reshape", ["duration_i", "out3"], ["duration"]))
        outputs.append(tensor("duration", I32, [1, 1, 1]))
    ids_end = 3 + TOP_K + (1 if variant == "mismatch" else 0)
    if top_k or variant in ("ids_only", "mismatch", "float_ids"):
        nodes += [slice_node(3, ids_end, "raw_ids"), helper.make_node("Round", ["raw_ids"], ["ids_r"])]
        if variant == "float_ids":
            nodes.append(helper.make_node("Reshape", ["ids_r", "outk"], ["top_k_ids"]))
            outputs.append(tensor("top_k_ids", F32, [1, 1, "K"]))
        else:
            nodes += [helper.make_node("Cast", ["ids_r"], ["ids_i"], to=I32),
                      helper.make_node("Reshape", ["ids_i", "outk"], ["top_k_ids"])]
            outputs.append(tensor("top_k_ids", I32, [1, 1, "K"]))
        if variant != "ids_only":
            nodes += [slice_node(3 + TOP_K, 3 + 2 * TOP_K, "raw_logits"),
                      helper.make_node("Reshape", ["raw_logits", "outk"], ["top_k_logits"])]
            outputs.append(tensor("top_k_logits", F32, [1, 1, "K"]))
    return make_model(nodes, [tensor("encoder_step", F32, [1, hidden, 1]), tensor("decoder_step", F32, [1, 640, 1])],
                      outputs, inits, name="joint")


def vocabulary(size, overrides):
    pieces = [f"{MARK}w{i}" for i in range(size)]
    for i, piece in overrides.items():
        pieces[i] = piece
    return pieces


V2_PIECES = {0: "<unk>", 10: MARK + "hello", 11: MARK + "world", 12: ".", 13: MARK + "Hel", 14: "lo"}
V3_PIECES = {0: "<unk>", 100: MARK + "hello", 101: MARK + "world", 102: MARK + "Hel", 103: "lo",
             200: MARK + "\u043f\u0440\u0438", 201: "\u0432\u0435\u0442", 202: MARK + "42", 300: MARK + "le",
             301: MARK + "\u043c\u0438\u0440", 506: MARK + "the", 575: MARK + "and",
             7883: ".", 7956: "?", 8020: "!"}
JA_PIECES = {0: "<unk>", 10: MARK + "\u3053\u3093\u306b\u3061\u306f", 11: "\u3002"}


def write_object_vocab(path, pieces, extra=None):
    data = {str(i): p for i, p in enumerate(pieces)}
    data.update(extra or {})
    with open(path, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False)


def write_array_vocab(path, pieces):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(pieces, f, ensure_ascii=False)


def main():
    root = os.path.join(outdir(), "parakeet")
    os.makedirs(root, exist_ok=True)

    # v2: split front end, 1024 tokens, blank 1024; an object vocabulary with a non-numeric key.
    v2 = os.path.join(root, "parakeet-tdt-0.6b-v2")
    save_bundle(preprocessor(), v2, "Preprocessor.mlmodelc")
    save_bundle(encoder(1024), v2, "Encoder.mlmodelc")
    save_bundle(decoder(2, False), v2, "Decoder.mlmodelc")
    save_bundle(joint(1024, 1024), v2, "JointDecision.mlmodelc")
    write_object_vocab(os.path.join(v2, "parakeet_vocab.json"), vocabulary(1024, V2_PIECES), {"version": "tiny"})

    # v3: three encoder precisions, a joint with top-K outputs, 8192 tokens as an array.
    v3 = os.path.join(root, "parakeet-tdt-0.6b-v3")
    save_bundle(preprocessor(), v3, "Preprocessor.mlmodelc")
    for name in ("Encoder.mlmodelc", "Encoder_v2.mlmodelc", "EncoderInt4.mlmodelc"):
        save_bundle(encoder(1024), v3, name)
    save_bundle(decoder(2, True), v3, "Decoder.mlmodelc")
    save_bundle(joint(1024, 8192, top_k=True), v3, "JointDecisionv3.mlmodelc")
    v3_pieces = vocabulary(8192, V3_PIECES)
    write_array_vocab(os.path.join(v3, "parakeet_vocab.json"), v3_pieces)

    # A v3 set whose encoder yields frames only under the full-length policy.
    recovery = os.path.join(root, "recovery-v3")
    save_bundle(preprocessor(), recovery, "Preprocessor.mlmodelc")
    save_bundle(encoder(1024, full_length_only=True), recovery, "Encoder.mlmodelc")
    save_bundle(decoder(2, True), recovery, "Decoder.mlmodelc")
    save_bundle(joint(1024, 8192, top_k=True), recovery, "JointDecisionv3.mlmodelc")
    write_array_vocab(os.path.join(recovery, "parakeet_vocab.json"), v3_pieces)

    # A v3 set whose encoder yields frames only under the trimmed-tail policy.
    tail = os.path.join(root, "recovery-tail-v3")
    save_bundle(preprocessor(), tail, "Preprocessor.mlmodelc")
    save_bundle(encoder(1024, whole_frames_only=True), tail, "Encoder.mlmodelc")
    save_bundle(decoder(2, True), tail, "Decoder.mlmodelc")
    save_bundle(joint(1024, 8192, top_k=True), tail, "JointDecisionv3.mlmodelc")
    write_array_vocab(os.path.join(tail, "parakeet_vocab.json"), v3_pieces)

    # tdtCtc110m: the preprocessor runs the encoder (hidden 512); one decoder layer; a CTC head.
    fused = os.path.join(root, "parakeet-tdt-ctc-110m")
    save_bundle(fused_preprocessor(512), fused, "Preprocessor.mlmodelc")
    save_bundle(decoder(1, False), fused, "Decoder.mlmodelc")
    save_bundle(joint(512, 1024), fused, "JointDecision.mlmodelc")
    save_bundle(decoder(1, False), fused, "CtcHead.mlmodelc")
    write_object_vocab(os.path.join(fused, "parakeet_vocab.json"), vocabulary(1024, V2_PIECES))

    # tdtJa: time-major encoder output, 3072 tokens in vocab.json.
    ja = os.path.join(root, "parakeet-ja")
    save_bundle(preprocessor(), ja, "Preprocessor.mlmodelc")
    save_bundle(encoder(1024, time_major=True), ja, "Encoder.mlmodelc")
    save_bundle(decoder(2, False), ja, "Decoderv2.mlmodelc")
    save_bundle(joint(1024, 3072), ja, "Jointerv2.mlmodelc")
    write_object_vocab(os.path.join(ja, "vocab.json"), vocabulary(3072, JA_PIECES))

    # Broken sets for the load errors.
    short = os.path.join(root, "short-vocab-v3")
    os.makedirs(short, exist_ok=True)
    write_array_vocab(os.path.join(short, "parakeet_vocab.json"), v3_pieces[:8191])
    missing = os.path.join(root, "missing-decoder-v2")
    save_bundle(preprocessor(), missing, "Preprocessor.mlmodelc")
    save_bundle(encoder(1024), missing, "Encoder.mlmodelc")
    save_bundle(joint(1024, 1024), missing, "JointDecision.mlmodelc")
    write_object_vocab(os.path.join(missing, "parakeet_vocab.json"), vocabulary(1024, V2_PIECES))
    malformed = os.path.join(root, "malformed-v2")
    save_bundle(preprocessor(), malformed, "Preprocessor.mlmodelc")
    save_bundle(encoder(1024), malformed, "Encoder.mlmodelc")
    save_bundle(joint(1024, 1024), malformed, "JointDecision.mlmodelc")
    bad = os.path.join(malformed, "Decoder.mlmodelc")
    os.makedirs(bad, exist_ok=True)
    with open(os.path.join(bad, "model.onnx"), "wb") as f:
        f.write(b"not a model")
    with open(os.path.join(bad, "coremldata.bin"), "wb") as f:
        f.write(b"tavro-compiled-bundle\n")
    write_object_vocab(os.path.join(malformed, "parakeet_vocab.json"), vocabulary(1024, V2_PIECES))
    bad_json = os.path.join(root, "bad-json-v2")
    os.makedirs(bad_json, exist_ok=True)
    with open(os.path.join(bad_json, "parakeet_vocab.json"), "w") as f:
        f.write("{\"0\": ")
    numbers = os.path.join(root, "number-vocab-v2")
    os.makedirs(numbers, exist_ok=True)
    with open(os.path.join(numbers, "parakeet_vocab.json"), "w") as f:
        json.dump({"0": 1, "1": 2}, f)

    # Joints that break the output contract.
    joints = os.path.join(root, "joints")
    for variant in ("no_duration", "two_tokens", "ids_only", "mismatch", "float_ids"):
        save_bundle(joint(1024, 1024, variant=variant), joints, f"{variant}.mlmodelc")


if __name__ == "__main__":
    main()
