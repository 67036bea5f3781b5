"""Stand-ins for the multilingual Nemotron streaming model set: the encoder with its prompt id and
caches ("encoded", "encoder_proj"), the bare decoder and joint, the three fused models and the
batched joint, with tokenizer.json (language tags <en>, <fr>, <de>) and metadata.json, in
folders that hold different subsets so the loader's path choice can be seen.

Geometry: 8 mel bands, 16 mel frames a chunk (2560 samples), 3 cached frames, 19 frames per
encoder call, 2 encoder frames per chunk, encoder width 4, one prediction-network layer of 640,
vocabulary 32 with the blank at 32, prompts {"auto": 0, "en": 1, "fr": 2, "de-DE": 3}.

Encoder: frame t writes (global frame index, prompt id, mel peak, 1); "encoder_proj" [1, 2, 640]
holds the global frame index; every cache advances by one. The stateful encoder keeps the global
frame index in its state "frames" (advanced by 2 a call) instead of deriving it from cache_len.
Decoder: h_out = h_in + token (so a seeded tag shows in the state), c_out = c_in + 1 (so c counts
the tokens fed); decoder_out [1, 640, 1] is c_in. Every joint, fused or batched, follows one
script: the k-th token is script[k] = (frame, token) on that frame, else the blank. The "speech"
folder's decoder gives the token it was fed as decoder_out, and its joint says SPEECH[g mod 5] on
each frame of a chunk whose mel peaks above SPEECH_LEVEL unless that is the token just said: one word a loud frame, none in a
pause, for as long as the stream runs.
"""
import json
import os
import shutil

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
MELS, CHUNK_FRAMES, PRE, TOTAL = 8, 16, 3, 19
T, D, H, L, P = 2, 4, 640, 1, 640
VOCAB, BLANK = 32, 32
# The channel cache holds more frames than any test streams chunks, so its fill (counting chunks
# here) saturates as a real one does, at the cache's frames.
CH_SHAPE, TM_SHAPE = [1, 2, 512, 4], [1, 2, 4, 2]
TAGS = {"<en>": 20, "<fr>": 21, "<de>": 22}


def metadata():
    return {
        "sample_rate": 16000, "mel_features": MELS, "chunk_mel_frames": CHUNK_FRAMES, "chunk_ms": 160,
        "pre_encode_cache": PRE, "total_mel_frames": TOTAL, "vocab_size": VOCAB, "blank_idx": BLANK,
        "encoder_dim": D, "decoder_hidden": H, "decoder_layers": L,
        "cache_channel_shape": CH_SHAPE, "cache_time_shape": TM_SHAPE,
        "num_prompts": 4, "default_prompt_id": 0,
        "prompt_dictionary": {"auto": 0, "en": 1, "fr": 2, "de-DE": 3},
        "lang_tag_token_ids": sorted(TAGS.values()),
    }


def encoded_nodes(proj_f32):
    """From the global frame numbers "g_flat": `encoded` (frame numbers, prompt, mel peak, ones)
    and the projection `proj_f32` (each frame's number over P)."""
    return [
        helper.make_node("Reshape", ["g_flat", "shape_11t"], ["g"]),
        helper.make_node("Cast", ["prompt_id"], ["prompt_f"], to=F32),
        helper.make_node("Expand", ["prompt_f", "shape_11t"], ["prompt"]),
        helper.make_node("ReduceMax", ["mel"], ["peak0"], keepdims=0),
        helper.make_node("Reshape", ["peak0", "shape_1"], ["peak1"]),
        helper.make_node("Expand", ["peak1", "shape_11t"], ["peak"]),
        helper.make_node("Concat", ["g", "prompt", "peak", "ones_11t"], ["encoded"], axis=1),
        helper.make_node("Reshape", ["g_flat", "shape_1t1"], ["g_t1"]),
        helper.make_node("Expand", ["g_t1", "shape_1tp"], [proj_f32]),
    ]


def encoded_initializers():
    return [
        const("onei", np.array([1], dtype=np.int32)),
        const("len_max", np.array([CH_SHAPE[2]], dtype=np.int32)),
        const("tf", np.array([float(T)], dtype=np.float32)),
        const("arange_t", np.arange(T, dtype=np.float32)),
        const("shape_11t", np.array([1, 1, T], dtype=np.int64)),
        const("shape_1t1", np.array([1, T, 1], dtype=np.int64)),
        const("shape_1tp", np.array([1, T, P], dtype=np.int64)),
        const("shape_1", np.array([1], dtype=np.int64)),
        const("ones_11t", np.ones([1, 1, T], dtype=np.float32)),
    ]


def encoder(proj_type=F32, long_stream=False):
    """`long_stream`: frames numbered from the channel cache, which counts on after cache_len
    saturates at the cache's frames."""
    nodes = [
        helper.make_node("Cast", ["cache_len"], ["len_f"], to=F32),
        helper.make_node("Sub", ["len_f", "onef"], ["cidx"]),
    ] + ([
        helper.make_node("Slice", ["cache_channel", "z4", "o4"], ["ch0"]),
        helper.make_node("Reshape", ["ch0", "shape_1"], ["cidx_long"]),
    ] if long_stream else []) + [
        helper.make_node("Mul", ["cidx_long" if long_stream else "cidx", "tf"], ["c_t"]),
        helper.make_node("Add", ["c_t", "arange_t"], ["g_flat"]),
    ] + encoded_nodes("proj_f32") + [
        helper.make_node("Cast", ["proj_f32"], ["encoder_proj"], to=proj_type),
        helper.make_node("Add", ["cache_channel", "onef"], ["cache_channel_out"]),
        helper.make_node("Add", ["cache_time", "onef"], ["cache_time_out"]),
        helper.make_node("Add", ["cache_len", "onei"], ["len_next"]),
        helper.make_node("Min", ["len_next", "len_max"], ["cache_len_out"]),
    ]
    inits = [const("onef", np.array([1.0], dtype=np.float32))] + encoded_initializers()
    if long_stream:
        inits += [const("z4", np.zeros([4], dtype=np.int64)), const("o4", np.ones([4], dtype=np.int64))]
    return make_model(
        nodes,
        [tensor("mel", F32, [1, MELS, TOTAL]), tensor("mel_length", I32, [1]),
         tensor("cache_channel", F32, CH_SHAPE), tensor("cache_time", F32, TM_SHAPE), tensor("cache_len", I32, [1]),
         tensor("prompt_id", I32, [1])],
        [tensor("encoded", F32, [1, D, T]), tensor("encoder_proj", proj_type, [1, T, P]),
         tensor("cache_channel_out", F32, CH_SHAPE), tensor("cache_time_out", F32, TM_SHAPE),
         tensor("cache_len_out", I32, [1])],
        initializers=inits, name="nemotron_ml_encoder_stand_in")


def stateful_encoder():
    """As the encoder, with the frame count in the model state "frames" and only cache_len as a cache."""
    nodes = [helper.make_node("Add", ["frames", "arange_t"], ["g_flat"])] + encoded_nodes("encoder_proj") + [
        helper.make_node("Add", ["cache_len", "onei"], ["len_next"]),
        helper.make_node("Min", ["len_next", "len_max"], ["cache_len_out"]),
        helper.make_node("Add", ["frames", "tf"], ["frames__next"]),
    ]
    return make_model(
        nodes,
        [tensor("mel", F32, [1, MELS, TOTAL]), tensor("mel_length", I32, [1]), tensor("cache_len", I32, [1]),
         tensor("prompt_id", I32, [1]), tensor("frames", F32, [1])],
        [tensor("encoded", F32, [1, D, T]), tensor("encoder_proj", F32, [1, T, P]), tensor("cache_len_out", I32, [1]),
         tensor("frames__next", F32, [1])],
        initializers=encoded_initializers(), name="nemotron_ml_stateful_encoder_stand_in")


def prediction_nodes(step_name):
    """h_out = h_in + token (a seeded tag shows in the state), c_out = c_in + 1 (c counts the tokens
    fed); `step_name` [1, 640, 1] is c_in, so its element 0 is that count."""
    return [
        helper.make_node("Cast", ["token"], ["tok_f"], to=F32),
        helper.make_node("Reshape", ["tok_f", "shape_111"], ["tok3"]),
        helper.make_node("Add", ["h_in", "tok3"], ["h_out"]),
        helper.make_node("Add", ["c_in", "onef_p"], ["c_out"]),
        helper.make_node("Reshape", ["c_in", "shape_1h1"], [step_name]),
    ], [
        const("shape_111", np.array([1, 1, 1], dtype=np.int64)),
        const("shape_1h1", np.array([1, H, 1], dtype=np.int64)),
        const("onef_p", np.array([1.0], dtype=np.float32)),
    ]


def speech_decoder():
    """As the decoder, but decoder_out is the token fed, in every element."""
    nodes = [
        helper.make_node("Cast", ["token"], ["tok_f"], to=F32),
        helper.make_node("Reshape", ["tok_f", "shape_111"], ["tok3"]),
        helper.make_node("Add", ["h_in", "tok3"], ["h_out"]),
        helper.make_node("Add", ["c_in", "onef_p"], ["c_out"]),
        helper.make_node("Reshape", ["c_in", "shape_1h1"], ["c_step"]),
        helper.make_node("Mul", ["c_step", "zerof_p"], ["c_zero"]),
        helper.make_node("Add", ["c_zero", "tok3"], ["decoder_out"]),
    ]
    inits = [
        const("shape_111", np.array([1, 1, 1], dtype=np.int64)),
        const("shape_1h1", np.array([1, H, 1], dtype=np.int64)),
        const("onef_p", np.array([1.0], dtype=np.float32)),
        const("zerof_p", np.array([0.0], dtype=np.float32)),
    ]
    return make_model(nodes, STATE_IO, [tensor("decoder_out", F32, [1, H, 1])] + STATE_OUT,
                      initializers=inits, name="nemotron_ml_speech_decoder_stand_in")


def speech_joint():
    """SPEECH[g mod 5] on a loud frame (encoder channel 2 above SPEECH_LEVEL) unless the decoder says it was just said."""
    nodes = first_element("encoder", "g", "frm") + first_element("decoder", "last", "dec") + [
        helper.make_node("Reshape", ["encoder", "shape_any"], ["enc_flat"]),
        helper.make_node("Gather", ["enc_flat", "idx2"], ["peak"]),
        helper.make_node("Greater", ["peak", "speech_level"], ["loud"]),
        helper.make_node("Mod", ["g", "k_five"], ["g_mod"]),
        helper.make_node("Gather", ["speech_tokens", "g_mod"], ["target"]),
        helper.make_node("Equal", ["last", "target"], ["said"]),
        helper.make_node("Not", ["said"], ["fresh"]),
        helper.make_node("And", ["loud", "fresh"], ["emit"]),
        helper.make_node("Where", ["emit", "target", "k_blank"], ["tok"]),
    ]
    inits = [
        const("idx0", np.array([0], dtype=np.int64)), const("shape_1", np.array([1], dtype=np.int64)),
        const("shape_any", np.array([-1], dtype=np.int64)), const("idx2", np.array([2], dtype=np.int64)),
        const("speech_level", np.array([SPEECH_LEVEL], dtype=np.float32)), const("k_five", np.array([5], dtype=np.int64)),
        const("speech_tokens", np.array(SPEECH, dtype=np.int64)), const("k_blank", np.array([BLANK], dtype=np.int64)),
    ]
    n, i = one_hot(1, "logits")
    return make_model(nodes + n, [tensor("encoder", F32, [1, D, 1]), tensor("decoder", F32, [1, H, 1])],
                      [tensor("logits", F32, [1, 1, 1, VOCAB + 1])], initializers=inits + i,
                      name="nemotron_ml_speech_joint_stand_in")


def first_element(source, name, prefix):
    """Element 0 of `source` as an int64 [1] tensor `name`."""
    return [
        helper.make_node("Flatten", [source], [prefix + "_flat"], axis=0),
        helper.make_node("Gather", [prefix + "_flat", "idx0"], [prefix + "_g"], axis=1),
        helper.make_node("Reshape", [prefix + "_g", "shape_1"], [prefix + "_r"]),
        helper.make_node("Cast", [prefix + "_r"], [name], to=I64),
    ]


def choice_nodes(script, frame_source, count_source, rows=1, loud_fail=False):
    """The scripted choice: the k-th token is script[k] when its frame is the frame at hand, else the
    blank. `frame_source` holds each row's frame index at element [.., row, 0]; gives "tok" [rows]."""
    frames = np.array([f for f, _ in script] + [-1], dtype=np.int64)
    tokens = np.array([t for _, t in script] + [BLANK], dtype=np.int64)
    nodes = first_element(count_source, "k", "cnt") + [
        helper.make_node("Max", ["k", "k_zero"], ["k_lo"]),
        helper.make_node("Min", ["k_lo", "k_last"], ["ki"]),
        helper.make_node("Gather", ["script_frames", "ki"], ["fk"]),
        helper.make_node("Gather", ["script_tokens", "ki"], ["tk"]),
        helper.make_node("Reshape", [frame_source, "shape_rows_any"], ["fr2"]),
        helper.make_node("Slice", ["fr2", "s_zero", "s_one", "s_one"], ["fr_col"]),
        helper.make_node("Reshape", ["fr_col", "shape_rows"], ["fr_f"]),
        helper.make_node("Cast", ["fr_f"], ["g"], to=I64),
        helper.make_node("Equal", ["fk", "g"], ["match"]),
        helper.make_node("Where", ["match", "tk", "k_blank"], ["tok_s"]),
    ]
    inits = [
        const("idx0", np.array([0], dtype=np.int64)),
        const("shape_1", np.array([1], dtype=np.int64)),
        const("k_zero", np.array([0], dtype=np.int64)),
        const("k_blank", np.array([BLANK], dtype=np.int64)),
        const("script_frames", frames), const("script_tokens", tokens),
        const("k_last", np.array([len(frames) - 1], dtype=np.int64)),
        const("shape_rows_any", np.array([rows, -1], dtype=np.int64)),
        const("shape_rows", np.array([rows], dtype=np.int64)),
        const("s_zero", np.array([0], dtype=np.int64)),
        const("s_one", np.array([1], dtype=np.int64)),
    ]
    if loud_fail:
        # From the third token on, a loud mel window (encoder channel 2 above 0) reads far outside a
        # one-element table, so the prediction fails after tokens were emitted.
        nodes += [
            helper.make_node("Reshape", ["encoder", "shape_any"], ["enc_flat"]),
            helper.make_node("Gather", ["enc_flat", "idx2"], ["peak"]),
            helper.make_node("Greater", ["peak", "zero_f"], ["loud"]),
            helper.make_node("Greater", ["k", "k_one"], ["late"]),
            helper.make_node("And", ["loud", "late"], ["fail"]),
            helper.make_node("Where", ["fail", "k_far", "k_zero"], ["probe_i"]),
            helper.make_node("Gather", ["probe_table", "probe_i"], ["probe"]),
            helper.make_node("Add", ["tok_s", "probe"], ["tok"]),
        ]
        inits += [const("shape_any", np.array([-1], dtype=np.int64)), const("idx2", np.array([2], dtype=np.int64)),
                  const("zero_f", np.array([0.0], dtype=np.float32)), const("k_one", np.array([1], dtype=np.int64)),
                  const("k_far", np.array([1000000], dtype=np.int64)),
                  const("probe_table", np.zeros([1], dtype=np.int64))]
    else:
        nodes.append(helper.make_node("Identity", ["tok_s"], ["tok"]))
    return nodes, inits


def one_hot(rows, out_name):
    return [
        helper.make_node("Reshape", ["tok", "shape_hot"], ["tok4"]),
        helper.make_node("Equal", ["vocab_ids", "tok4"], ["hot"]),
        helper.make_node("Cast", ["hot"], [out_name], to=F32),
    ], [
        const("shape_hot", np.array([1, rows, 1, 1], dtype=np.int64)),
        const("vocab_ids", np.arange(VOCAB + 1, dtype=np.int64).reshape([1, 1, 1, VOCAB + 1])),
    ]


STATE_IO = [tensor("token", I32, [1, 1]), tensor("token_length", I32, [1]), tensor("h_in", F32, [L, 1, H]),
            tensor("c_in", F32, [L, 1, H])]
STATE_OUT = [tensor("h_out", F32, [L, 1, H]), tensor("c_out", F32, [L, 1, H])]


def decoder():
    nodes, inits = prediction_nodes("decoder_out")
    return make_model(nodes, STATE_IO, [tensor("decoder_out", F32, [1, H, 1])] + STATE_OUT,
                      initializers=inits, name="nemotron_ml_decoder_stand_in")


def joint(script, loud_fail=False):
    nodes, inits = choice_nodes(script, "encoder", "decoder", loud_fail=loud_fail)
    n, i = one_hot(1, "logits")
    return make_model(nodes + n, [tensor("encoder", F32, [1, D, 1]), tensor("decoder", F32, [1, H, 1])],
                      [tensor("logits", F32, [1, 1, 1, VOCAB + 1])], initializers=inits + i,
                      name="nemotron_ml_joint_stand_in")


def fused(kind, script):
    nodes, inits = prediction_nodes("p_step")
    if kind == "noencproj":
        extra = tensor("encoder_proj", F32, [1, 1, P])
        frame_source = "encoder_proj"
    else:
        extra = tensor("encoder", F32, [1, D, 1])
        frame_source = "encoder"
    cnodes, cinits = choice_nodes(script, frame_source, "c_in")
    nodes += cnodes
    inits += cinits
    if kind == "argmax":
        nodes += [helper.make_node("Reshape", ["tok", "shape_111"], ["tok3"]),
                  helper.make_node("Cast", ["tok3"], ["token_id"], to=I32)]
        # "tok3" is also the prediction network's name for the fed token: rename ours.
        nodes[-2].output[0] = "tok_id3"
        nodes[-1].input[0] = "tok_id3"
        outputs = [tensor("token_id", I32, [1, 1, 1])]
    else:
        n, i = one_hot(1, "logits")
        nodes += n
        inits += i
        outputs = [tensor("logits", F32, [1, 1, 1, VOCAB + 1])]
    return make_model(nodes, STATE_IO + [extra], outputs + STATE_OUT, initializers=inits,
                      name=f"nemotron_ml_decoder_joint_{kind}_stand_in")


def batched(k, script, rank1=False):
    proj = tensor("encoder_proj", F32, [k * P] if rank1 else [1, k, P])
    source = "encoder_proj"
    nodes, inits = choice_nodes(script, source, "decoder", rows=k)
    n, i = one_hot(k, "logits")
    return make_model(nodes + n, [proj, tensor("decoder", F32, [1, H, 1])], [tensor("logits", F32, [1, k, 1, VOCAB + 1])],
                      initializers=inits + i, name="nemotron_ml_joint_batched_stand_in")


def vocabulary():
    vocab = {"0": "<unk>"}
    for i in range(1, VOCAB):
        vocab[str(i)] = f"\u2581w{i}"
    vocab.update({"10": "\u2581hallo", "11": "\u2581welt", "12": "\u2581bonjour"})
    for piece, i in TAGS.items():
        vocab[str(i)] = piece
    return vocab


def write_folder(folder, models, package=False, script=None, loud_fail=False, decoys=()):
    """Models named in `decoys` follow DECOY_SCRIPT, so a test sees which arrangement decoded."""
    main_script = SCRIPT if script is None else script
    os.makedirs(folder, exist_ok=True)
    ext = ".mlpackage" if package else ".mlmodelc"
    builders = {
        "encoder": encoder, "encoder_fp16": lambda: encoder(TensorProto.FLOAT16),
        "encoder_stateful": stateful_encoder, "decoder": decoder,
        "joint": lambda: joint(script, loud_fail),
        "decoder_joint": lambda: fused("plain", script), "decoder_joint_argmax": lambda: fused("argmax", script),
        "decoder_joint_noencproj": lambda: fused("noencproj", script),
        "joint_noencproj_batched": lambda: batched(4, script),
        "joint_noencproj_batched_rank1": lambda: batched(4, script, rank1=True),
        "speech_encoder": lambda: encoder(long_stream=True), "speech_decoder": speech_decoder,
        "speech_joint": speech_joint,
    }
    names = {"joint_noencproj_batched_rank1": "joint_noencproj_batched", "encoder_fp16": "encoder",
             "encoder_stateful": "encoder", "speech_encoder": "encoder", "speech_decoder": "decoder",
             "speech_joint": "joint"}
    for name in models:
        script = DECOY_SCRIPT if name in decoys else main_script
        save_bundle(builders[name](), folder, names.get(name, name) + ext)
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(vocabulary(), f, ensure_ascii=False)
    with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as f:
        json.dump(metadata(), f)


# "<en> hallo welt ... bonjour": the tag and a word on frame 0, a word on frame 1, one on frame 5.
SCRIPT = [(0, TAGS["<en>"]), (0, 10), (1, 11), (5, 12)]
# What a model that should not be decoding says: "s" on frame 0.
DECOY_SCRIPT = [(0, 13)]
# What the speech joint says, frame by frame: "hallo", "welt", "bonjour", "w1", "w2".
SPEECH = [10, 11, 12, 1, 2]
# The mel peak above which the speech joint hears speech: silence's log floor is about -16.6, and
# pre-emphasis takes most of a low voice's energy.
SPEECH_LEVEL = -8.0
# Twelve tokens asked for on frame 0: the decoder stops at ten.
CAP_SCRIPT = [(0, 1 + i) for i in range(12)]


def main():
    root = os.path.join(outdir(), "nemotron_multilingual")
    shutil.rmtree(root, ignore_errors=True)
    write_folder(os.path.join(root, "bare"), ["encoder", "decoder", "joint"])
    write_folder(os.path.join(root, "bare_batched"), ["encoder", "decoder", "joint", "joint_noencproj_batched"])
    write_folder(os.path.join(root, "batched_decoy"), ["encoder", "decoder", "joint", "joint_noencproj_batched"],
                 decoys=("joint_noencproj_batched",))
    write_folder(os.path.join(root, "batched_fp16"), ["encoder_fp16", "decoder", "joint", "joint_noencproj_batched"])
    write_folder(os.path.join(root, "batched_rank1"), ["encoder", "decoder", "joint", "joint_noencproj_batched_rank1"])
    write_folder(os.path.join(root, "all_fused"),
                 ["encoder", "decoder", "joint", "decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint"],
                 decoys=("joint", "decoder_joint_noencproj", "decoder_joint"))
    write_folder(os.path.join(root, "noencproj_merged"), ["encoder", "decoder_joint_noencproj", "decoder_joint"],
                 decoys=("decoder_joint",))
    write_folder(os.path.join(root, "merged_bare"), ["encoder", "decoder", "joint", "decoder_joint"], decoys=("joint",))
    write_folder(os.path.join(root, "merged_only"), ["encoder", "decoder_joint"])
    write_folder(os.path.join(root, "argmax_only"), ["encoder", "decoder_joint_argmax"])
    # The loader skips decoder_joint beside the arg-max model; a vocabulary loads it afterwards.
    write_folder(os.path.join(root, "argmax_merged"), ["encoder", "decoder_joint_argmax", "decoder_joint"],
                 decoys=("decoder_joint",))
    write_folder(os.path.join(root, "encoder_only"), ["encoder"])
    write_folder(os.path.join(root, "cap"), ["encoder", "decoder", "joint"], script=CAP_SCRIPT)
    write_folder(os.path.join(root, "bare_loudfail"), ["encoder", "decoder", "joint"], loud_fail=True)
    write_folder(os.path.join(root, "stateful_loudfail"), ["encoder_stateful", "decoder", "joint"], loud_fail=True)
    write_folder(os.path.join(root, "packages"), ["encoder", "decoder", "joint"], package=True)
    write_folder(os.path.join(root, "speech"), ["speech_encoder", "speech_decoder", "speech_joint"])


if __name__ == "__main__":
    main()
