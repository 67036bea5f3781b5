"""Stand-ins for the multilingual Nemotron streaming model set: the encoder with its prompt id and
caches ("encoded", "encoder_proj"), the bare decoder and joint, the three fused models and the
batched joint, with tokenizer.json (language tags <en>, <fr>, <de>) and metadata.json, in
folders that hold different subsets so the loader's path choice can be seen.

Geometry: 8 mel bands, 16 mel frames a chunk (2560 samples), 3 cached frames, 19 frames per
encoder call, 2 encoder frames per chunk, encoder width 4, one prediction-network layer of 640,
vocabulary 32 with the blank at 32, prompts {"auto": 0, "en": 1, "fr": 2, "de-DE": 3}.

Encoder: frame t writes (global frame index, prompt id, mel peak, 1); "encoder_proj" [1, 2, 640]
holds the global frame index; every cache advances by one.
Decoder: h_out = h_in + token (so a seeded tag shows in the state), c_out = c_in + 1;
decoder_out [1, 640, 1] is h_in. Joint and fused models score the blank highest.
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
CH_SHAPE, TM_SHAPE = [1, 2, 3, 4], [1, 2, 4, 2]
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


def encoder():
    nodes = [
        helper.make_node("Cast", ["cache_len"], ["len_f"], to=F32),
        helper.make_node("Sub", ["len_f", "onef"], ["cidx"]),
        helper.make_node("Mul", ["cidx", "tf"], ["c_t"]),
        helper.make_node("Add", ["c_t", "arange_t"], ["g_flat"]),
        helper.make_node("Reshape", ["g_flat", "shape_11t"], ["g"]),
        helper.make_node("Cast", ["prompt_id"], ["prompt_f"], to=F32),
        helper.make_node("Expand", ["prompt_f", "shape_11t"], ["prompt"]),
        helper.make_node("ReduceMax", ["mel"], ["peak0"], keepdims=0),
        helper.make_node("Reshape", ["peak0", "shape_1"], ["peak1"]),
        helper.make_node("Expand", ["peak1", "shape_11t"], ["peak"]),
        helper.make_node("Concat", ["g", "prompt", "peak", "ones_11t"], ["encoded"], axis=1),
        helper.make_node("Reshape", ["g_flat", "shape_1t1"], ["g_t1"]),
        helper.make_node("Expand", ["g_t1", "shape_1tp"], ["encoder_proj"]),
        helper.make_node("Add", ["cache_channel", "onef"], ["cache_channel_out"]),
        helper.make_node("Add", ["cache_time", "onef"], ["cache_time_out"]),
        helper.make_node("Add", ["cache_len", "onei"], ["cache_len_out"]),
    ]
    inits = [
        const("onef", np.array([1.0], dtype=np.float32)),
        const("onei", np.array([1], dtype=np.int32)),
        const("tf", np.array([float(T)], dtype=np.float32)),
        const("arange_t", np.arange(T, dtype=np.float32)),
        const("shape_11t", np.array([1, 1, T], dtype=np.int64)),
        const("shape_1t1", np.array([1, T, 1], dtype=np.int64)),
        const("shape_1tp", np.array([1, T, P], dtype=np.int64)),
        const("shape_1", np.array([1], dtype=np.int64)),
        const("ones_11t", np.ones([1, 1, T], dtype=np.float32)),
    ]
    return make_model(
        nodes,
        [tensor("mel", F32, [1, MELS, TOTAL]), tensor("mel_length", I32, [1]),
         tensor("cache_channel", F32, CH_SHAPE), tensor("cache_time", F32, TM_SHAPE), tensor("cache_len", I32, [1]),
         tensor("prompt_id", I32, [1])],
        [tensor("encoded", F32, [1, D, T]), tensor("encoder_proj", F32, [1, T, P]),
         tensor("cache_channel_out", F32, CH_SHAPE), tensor("cache_time_out", F32, TM_SHAPE),
         tensor("cache_len_out", I32, [1])],
        initializers=inits, name="nemotron_ml_encoder_stand_in")


def prediction_nodes(step_name):
    return [
        helper.make_node("Cast", ["token"], ["tok_f"], to=F32),
        helper.make_node("Reshape", ["tok_f", "shape_111"], ["tok3"]),
        helper.make_node("Add", ["h_in", "tok3"], ["h_out"]),
        helper.make_node("Add", ["c_in", "onef_p"], ["c_out"]),
        helper.make_node("Reshape", ["h_in", "shape_1h1"], [step_name]),
    ], [
        const("shape_111", np.array([1, 1, 1], dtype=np.int64)),
        const("shape_1h1", np.array([1, H, 1], dtype=np.int64)),
        const("onef_p", np.array([1.0], dtype=np.float32)),
    ]


def blank_logits(out_name, shape, inputs):
    """Scores with the blank highest; the inputs are only touched so that they are used."""
    row = np.zeros(shape, dtype=np.float32)
    row[..., BLANK] = 1.0
    nodes = [helper.make_node("Identity", ["blank_row"], [out_name])]
    return nodes, [const("blank_row", row)]


STATE_IO = [tensor("token", I32, [1, 1]), tensor("token_length", I32, [1]), tensor("h_in", F32, [L, 1, H]),
            tensor("c_in", F32, [L, 1, H])]
STATE_OUT = [tensor("h_out", F32, [L, 1, H]), tensor("c_out", F32, [L, 1, H])]


def decoder():
    nodes, inits = prediction_nodes("decoder_out")
    return make_model(nodes, STATE_IO, [tensor("decoder_out", F32, [1, H, 1])] + STATE_OUT,
                      initializers=inits, name="nemotron_ml_decoder_stand_in")


def joint():
    nodes, inits = blank_logits("logits", [1, 1, 1, VOCAB + 1], [])
    return make_model(nodes, [tensor("encoder", F32, [1, D, 1]), tensor("decoder", F32, [1, H, 1])],
                      [tensor("logits", F32, [1, 1, 1, VOCAB + 1])], initializers=inits,
                      name="nemotron_ml_joint_stand_in")


def fused(kind):
    nodes, inits = prediction_nodes("p_step")
    extra = tensor("encoder_proj", F32, [1, 1, P]) if kind == "noencproj" else tensor("encoder", F32, [1, D, 1])
    if kind == "argmax":
        nodes.append(helper.make_node("Identity", ["blank_id"], ["token_id"]))
        inits.append(const("blank_id", np.full([1, 1, 1], BLANK, dtype=np.int32)))
        outputs = [tensor("token_id", I32, [1, 1, 1])]
    else:
        n, i = blank_logits("logits", [1, 1, 1, VOCAB + 1], [])
        nodes += n
        inits += i
        outputs = [tensor("logits", F32, [1, 1, 1, VOCAB + 1])]
    return make_model(nodes, STATE_IO + [extra], outputs + STATE_OUT, initializers=inits,
                      name=f"nemotron_ml_decoder_joint_{kind}_stand_in")


def batched(k, rank1=False):
    proj = tensor("encoder_proj", F32, [k * P] if rank1 else [1, k, P])
    nodes, inits = blank_logits("logits", [1, k, 1, VOCAB + 1], [])
    return make_model(nodes, [proj, tensor("decoder", F32, [1, H, 1])], [tensor("logits", F32, [1, k, 1, VOCAB + 1])],
                      initializers=inits, name="nemotron_ml_joint_batched_stand_in")


def vocabulary():
    vocab = {"0": "<unk>"}
    for i in range(1, VOCAB):
        vocab[str(i)] = f"\u2581w{i}"
    vocab.update({"10": "\u2581hallo", "11": "\u2581welt", "12": "\u2581bonjour"})
    for piece, i in TAGS.items():
        vocab[str(i)] = piece
    return vocab


def write_folder(folder, models, package=False):
    os.makedirs(folder, exist_ok=True)
    ext = ".mlpackage" if package else ".mlmodelc"
    builders = {
        "encoder": encoder, "decoder": decoder, "joint": joint,
        "decoder_joint": lambda: fused("plain"), "decoder_joint_argmax": lambda: fused("argmax"),
        "decoder_joint_noencproj": lambda: fused("noencproj"),
        "joint_noencproj_batched": lambda: batched(4),
        "joint_noencproj_batched_rank1": lambda: batched(4, rank1=True),
    }
    for name in models:
        bundle = "joint_noencproj_batched" if name == "joint_noencproj_batched_rank1" else name
        save_bundle(builders[name](), folder, bundle + ext)
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(vocabulary(), f, ensure_ascii=False)
    with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as f:
        json.dump(metadata(), f)


def main():
    root = os.path.join(outdir(), "nemotron_multilingual")
    shutil.rmtree(root, ignore_errors=True)
    write_folder(os.path.join(root, "bare"), ["encoder", "decoder", "joint"])
    write_folder(os.path.join(root, "bare_batched"), ["encoder", "decoder", "joint", "joint_noencproj_batched"])
    write_folder(os.path.join(root, "batched_rank1"), ["encoder", "decoder", "joint", "joint_noencproj_batched_rank1"])
    write_folder(os.path.join(root, "all_fused"),
                 ["encoder", "decoder", "joint", "decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint"])
    write_folder(os.path.join(root, "noencproj_merged"), ["encoder", "decoder_joint_noencproj", "decoder_joint"])
    write_folder(os.path.join(root, "merged_only"), ["encoder", "decoder_joint"])
    write_folder(os.path.join(root, "encoder_only"), ["encoder"])
    write_folder(os.path.join(root, "packages"), ["encoder", "decoder", "joint"], package=True)


if __name__ == "__main__":
    main()
