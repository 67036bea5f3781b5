"""Stand-ins for a 6-layer PocketTTS language pack, with the real input and output names and shapes
and outputs a test can predict:

- cond_prefill / cond_step: every cache output = cache input + sum of the conditioning array; every
  position output = position input + valid_len (prefill) or + 1 (step). Outputs are named as a
  GPU export names them (new_cache_1, new_cache_3, ... and new_position_N), so discovery has to
  sort them. The "ane" folder holds the split-cache exports with the fixed Neural Engine names.
- flowlm_step: hidden state = the input sequence (NaN replaced by bos_emb) tiled to 1024 values;
  end-of-speech logit = position - 100 (so the end of speech comes at position 97); caches + 1.
  flowlm_step_noeos has logit = position - 1e6 (never).
- flow_decoder_fused: latent = first 32 hidden values + latent_init.
- mimi_decoder: audio = (sum(latent) + attn0_offset) / 65536, 1920 samples (a power of two, so the
  values stay exact, and within full scale as a real decoder's); attn0_offset counts frames;
  attn0_cache and attn1_cache come back through unnamed outputs var_7 (+1) and var_20 (+10).
- mimi_encoder (encoder/): conditioning frame f, value d = audio sample f * 1920 + d, 125 frames of
  1024 values from the 240000-sample input.
- constants_bin/tokenizer.model: a real SentencePiece unigram model trained here, with the ids
  the trainer's own encoder gives for a few sentences in tokenizer_expected.json.

Variants that discovery and the size checks must refuse or handle sit beside them.
"""
import json
import os
import shutil
import subprocess
import sys

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, F16 = TensorProto.FLOAT, TensorProto.FLOAT16
LAYERS = 6
CACHE = [2, 1, 512, 16, 64]
HALF = [1, 512, 16, 64]


def cache_out_names(n):
    return [f"new_cache_{2 * i + 1}" for i in range(n)]


def cond_model(window, split=False, layers=LAYERS):
    prefill = window > 1
    inputs = [tensor("conditioning", F32, [1, window, 1024])]
    if prefill:
        inputs.append(tensor("valid_len", F32, [1]))
    outputs, nodes = [], [helper.make_node("ReduceSum", ["conditioning"], ["total"], keepdims=0)]
    step = "valid_len" if prefill else "one"
    for i in range(layers):
        if split:
            inputs += [tensor(f"k_cache{i}", F32, HALF), tensor(f"v_cache{i}", F32, HALF)]
            nodes += [helper.make_node("Add", [f"k_cache{i}", "total"], [f"new_k_cache{i}"]),
                      helper.make_node("Add", [f"v_cache{i}", "total"], [f"new_v_cache{i}"])]
            outputs += [tensor(f"new_k_cache{i}", F32, HALF), tensor(f"new_v_cache{i}", F32, HALF)]
            pos_out = f"new_position{i}"
        else:
            inputs.append(tensor(f"cache{i}", F32, CACHE))
            name = cache_out_names(layers)[i]
            nodes.append(helper.make_node("Add", [f"cache{i}", "total"], [name]))
            outputs.append(tensor(name, F32, CACHE))
            pos_out = f"new_position_{2 * i + 2}"
        inputs.append(tensor(f"position{i}", F32, [1]))
        nodes.append(helper.make_node("Add", [f"position{i}", step], [pos_out]))
        outputs.append(tensor(pos_out, F32, [1]))
    return make_model(nodes, inputs, outputs, [const("one", np.array([1.0], dtype=np.float32))],
                      name="cond_stand_in")


def flow_model(eos_at=100.0, split=False, layers=LAYERS, positions=LAYERS, with_eos=True, hidden_len=1024):
    inputs = [tensor("sequence", F32, [1, 1, 32])]
    inits = [const("one", np.array([1.0], dtype=np.float32)),
             const("eos_at", np.array([eos_at], dtype=np.float32)),
             const("eos_shape", np.array([1, 1, 1], dtype=np.int64)),
             const("reps", np.array([1, 1, hidden_len // 32], dtype=np.int64)),
             const("bos_shape", np.array([1, 1, 32], dtype=np.int64))]
    nodes = []
    if split:
        nodes.append(helper.make_node("Identity", ["sequence"], ["start"]))
    else:
        inputs.append(tensor("bos_emb", F32, [32]))
        nodes += [helper.make_node("IsNaN", ["sequence"], ["is_nan"]),
                  helper.make_node("Reshape", ["bos_emb", "bos_shape"], ["bos3"]),
                  helper.make_node("Where", ["is_nan", "bos3", "sequence"], ["start"])]
    hidden_name = "transformer_out" if split else "var_hidden"
    eos_name = "is_eos" if split else "var_eos"
    nodes += [helper.make_node("Tile", ["start", "reps"], [hidden_name]),
              helper.make_node("Sub", ["position0", "eos_at"], ["eos_flat"]),
              helper.make_node("Reshape", ["eos_flat", "eos_shape"], [eos_name])]
    outputs = [tensor(hidden_name, F32, [1, 1, 1024])]
    if with_eos:
        outputs.append(tensor(eos_name, F32, [1, 1, 1]))
    for i in range(layers):
        if split:
            inputs += [tensor(f"k_cache{i}", F32, HALF), tensor(f"v_cache{i}", F32, HALF)]
            nodes += [helper.make_node("Add", [f"k_cache{i}", "one"], [f"new_k_cache{i}"]),
                      helper.make_node("Add", [f"v_cache{i}", "one"], [f"new_v_cache{i}"])]
            outputs += [tensor(f"new_k_cache{i}", F32, HALF), tensor(f"new_v_cache{i}", F32, HALF)]
            pos_out = f"new_position{i}"
        else:
            inputs.append(tensor(f"cache{i}", F32, CACHE))
            name = cache_out_names(layers)[i]
            nodes.append(helper.make_node("Add", [f"cache{i}", "one"], [name]))
            outputs.append(tensor(name, F32, CACHE))
            pos_out = f"new_position_{2 * i + 2}"
        inputs.append(tensor(f"position{i}", F32, [1]))
        nodes.append(helper.make_node("Add", [f"position{i}", "one"], [pos_out]))
        if i < positions:
            outputs.append(tensor(pos_out, F32, [1]))
    return make_model(nodes, inputs, outputs, inits, name="flowlm_stand_in")


def flow_decoder(latent_len=32):
    nodes = [helper.make_node("Slice", ["transformer_out", "zero", "end", "axis1"], ["head"]),
             helper.make_node("Add", ["head", "latent_init_part"], ["latent_final"])]
    if latent_len == 32:
        nodes.insert(1, helper.make_node("Identity", ["latent_init"], ["latent_init_part"]))
    else:
        nodes.insert(1, helper.make_node("Slice", ["latent_init", "zero", "end", "axis1"], ["latent_init_part"]))
    inits = [const("zero", np.array([0], dtype=np.int64)), const("end", np.array([latent_len], dtype=np.int64)),
             const("axis1", np.array([1], dtype=np.int64))]
    # The short variant declares 32 values but delivers fewer.
    return make_model(nodes, [tensor("transformer_out", F32, [1, 1024]), tensor("latent_init", F32, [1, 32])],
                      [tensor("latent_final", F32, [1, 32])], inits, name="flow_decoder_stand_in")


def mimi(audio_len=1920, declared_len=1920, audio_type=F32, states=True, unmatched=False):
    inputs = [tensor("latent", F32, [1, 32])]
    inits = [const("one", np.array([1.0], dtype=np.float32)), const("ten", np.array([10.0], dtype=np.float32)),
             const("audio_shape", np.array([1, 1, audio_len], dtype=np.int64))]
    nodes = [helper.make_node("ReduceSum", ["latent"], ["total"], keepdims=0)]
    outputs = []
    if states:
        inputs += [tensor("attn0_offset", F32, [1]), tensor("attn0_cache", F32, [1, 4, 8]),
                   tensor("attn1_cache", F32, [1, 4, 8])]
        nodes += [helper.make_node("Add", ["total", "attn0_offset"], ["level_raw"]),
                  helper.make_node("Add", ["attn0_offset", "one"], ["var_3"]),
                  helper.make_node("Add", ["attn0_cache", "one"], ["var_7"]),
                  helper.make_node("Add", ["attn1_cache", "ten"], ["var_20"])]
        outputs += [tensor("var_3", F32, [1]), tensor("var_7", F32, [1, 4, 8]), tensor("var_20", F32, [1, 4, 8])]
        if unmatched:
            inputs.append(tensor("conv0_prev", F32, [1, 2, 3]))
    else:
        nodes.append(helper.make_node("Identity", ["total"], ["level_raw"]))
    inits.append(const("scale", np.array([1.0 / 65536], dtype=np.float32)))
    nodes.append(helper.make_node("Mul", ["level_raw", "scale"], ["level"]))
    if audio_len == declared_len:
        nodes.append(helper.make_node("Expand", ["level", "audio_shape"], ["audio_f32"]))
    else:
        # The length is computed at run time, so the declared (longer) shape is what the model
        # description shows.
        inits += [const("zero_f", np.array(0.0, dtype=np.float32)),
                  const("len_f", np.array([float(audio_len)], dtype=np.float32)),
                  const("ones2", np.array([1, 1], dtype=np.int64))]
        nodes += [helper.make_node("Mul", ["total", "zero_f"], ["nothing"]),
                  helper.make_node("Add", ["len_f", "nothing"], ["len_sum"]),
                  helper.make_node("Cast", ["len_sum"], ["len_i"], to=TensorProto.INT64),
                  helper.make_node("Concat", ["ones2", "len_i"], ["dyn_shape"], axis=0),
                  helper.make_node("Expand", ["level", "dyn_shape"], ["audio_f32"])]
    if audio_type == F16:
        nodes.append(helper.make_node("Cast", ["audio_f32"], ["audio"], to=F16))
    else:
        nodes.append(helper.make_node("Identity", ["audio_f32"], ["audio"]))
    outputs.insert(0, tensor("audio", audio_type, [1, 1, declared_len]))
    return make_model(nodes, inputs, outputs, inits, name="mimi_stand_in")


def mimi_encoder():
    inits = [const("frames_shape", np.array([1, 125, 1920], dtype=np.int64)),
             const("zero", np.array([0], dtype=np.int64)), const("width", np.array([1024], dtype=np.int64)),
             const("axis2", np.array([2], dtype=np.int64))]
    nodes = [helper.make_node("Reshape", ["audio", "frames_shape"], ["frames"]),
             helper.make_node("Slice", ["frames", "zero", "width", "axis2"], ["conditioning"])]
    return make_model(nodes, [tensor("audio", F32, [1, 1, 240000])], [tensor("conditioning", F32, [1, 125, 1024])],
                      inits, name="mimi_encoder_stand_in")


CORPUS_WORDS = ("the quick brown fox jumps over a lazy dog while seven happy children sing songs about "
                "rivers mountains and bright summer days people often talk about weather music books "
                "travel cooking gardens and friends who live far away near the old stone bridge").split()


def train_tokenizer(dest):
    spm_train = shutil.which("spm_train")
    spm_encode = shutil.which("spm_encode")
    if not spm_train or not spm_encode:
        sys.exit("gen_tts_pockettts: spm_train/spm_encode missing (Debian package sentencepiece)")
    rng = np.random.default_rng(7)
    sentences = [" ".join(rng.choice(CORPUS_WORDS, size=int(rng.integers(4, 12)))) for _ in range(400)]
    probes = ["the quick brown fox jumps over a lazy dog", "seven happy children sing about rivers",
              "people talk about music and travel", "a bright summer day near the old stone bridge"]
    # Words the corpus lacks, and characters it never saw (byte fallback).
    unseen = ["quickly the zebra jumped 42 times", "brightest songs of kings", "a dog sings Q&A"]
    # Scratch lives in the build tree under a fixed name, so a build killed part way leaves nothing
    # outside it and the next run starts clean.
    work = os.path.join(dest, ".spm-work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        corpus = os.path.join(work, "corpus.txt")
        with open(corpus, "w") as f:
            f.write("\n".join(sentences + probes) + "\n")
        prefix = os.path.join(work, "tok")
        subprocess.run([spm_train, f"--input={corpus}", f"--model_prefix={prefix}", "--vocab_size=330", "--hard_vocab_limit=false",
                        "--model_type=unigram", "--byte_fallback=true", "--character_coverage=1.0",
                        "--normalization_rule_name=identity", "--minloglevel=2"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        probe_file = os.path.join(work, "probes.txt")
        with open(probe_file, "w") as f:
            f.write("\n".join(probes + unseen) + "\n")
        ids = subprocess.run([spm_encode, f"--model={prefix}.model", "--output_format=id", f"--input={probe_file}"],
                             check=True, capture_output=True, text=True).stdout.splitlines()
        shutil.copy(prefix + ".model", os.path.join(dest, "tokenizer.model"))
        expected = [{"text": t, "ids": [int(x) for x in line.split()]} for t, line in zip(probes + unseen, ids)]
        with open(os.path.join(dest, "tokenizer_expected.json"), "w") as f:
            json.dump(expected, f, indent=1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    root = os.path.join(outdir(), "pockettts")
    pack = os.path.join(root, "english")
    save_bundle(cond_model(256), pack, "cond_prefill.mlmodelc")
    save_bundle(cond_model(1), pack, "cond_step.mlmodelc")
    save_bundle(flow_model(), pack, "flowlm_step.mlmodelc")
    save_bundle(flow_model(eos_at=1e6), pack, "flowlm_step_noeos.mlmodelc")
    save_bundle(flow_decoder(), pack, "flow_decoder_fused.mlmodelc")
    save_bundle(mimi(), pack, "mimi_decoder.mlmodelc")
    constants = os.path.join(pack, "constants_bin")
    os.makedirs(os.path.join(constants, "mimi_init_state"), exist_ok=True)
    np.array([5.0], dtype=np.float32).tofile(os.path.join(constants, "mimi_init_state", "attn0_offset.bin"))
    np.full(31, 9.0, dtype=np.float32).tofile(os.path.join(constants, "mimi_init_state", "attn1_cache.bin"))
    train_tokenizer(constants)

    ane = os.path.join(root, "ane")
    save_bundle(cond_model(256, split=True), ane, "cond_prefill_ane.mlmodelc")
    save_bundle(flow_model(split=True), ane, "flowlm_step_ane.mlmodelc")

    save_bundle(mimi_encoder(), os.path.join(root, "encoder"), "mimi_encoderv2.mlmodelc")

    bad = os.path.join(root, "variants")
    save_bundle(flow_model(positions=5), bad, "flowlm_5pos.mlmodelc")
    save_bundle(flow_model(with_eos=False), bad, "flowlm_no_eos_output.mlmodelc")
    save_bundle(flow_model(hidden_len=512), bad, "flowlm_short_hidden.mlmodelc")
    save_bundle(flow_decoder(latent_len=16), bad, "flow_decoder_short.mlmodelc")
    save_bundle(mimi(audio_type=F16), bad, "mimi_f16.mlmodelc")
    save_bundle(mimi(audio_len=3840, declared_len=3840), bad, "mimi_3840.mlmodelc")
    save_bundle(mimi(audio_len=1000), bad, "mimi_short_audio.mlmodelc")
    save_bundle(mimi(unmatched=True), bad, "mimi_unmatched.mlmodelc")
    save_bundle(mimi(states=False), bad, "mimi_latent_only.mlmodelc")


if __name__ == "__main__":
    main()
