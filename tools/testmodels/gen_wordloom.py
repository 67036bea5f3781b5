"""Tiny wordloom model folders (config.json, vocab.json, model.safetensors) whose decoder chains
each token to a fixed successor, so language scoring and greedy decoding are deterministic.

The decoder's attention and feed-forward outputs are zero, so its hidden state after a token is the
layer-normalised token embedding (the position embedding is negligible beside it); the embeddings
are orthogonal and the output projection maps each token's state to its successor with a margin of
ten. The encoder has small random weights: the audio reaches the decoder only through
cross-attention, whose output is zero, so every clip decodes to the scripted words.

- wordloom-tiny: emotion tag -> <|fr|>; prompt end -> "hello" -> "world" -> end of text.
- wordloom-tiny-nospeech: prompt end -> <|nospeech|>.
- wordloom-tiny-loop: prompt end -> "hello" -> "world" -> "again" -> "hello" ... (never ends).
- wordloom-tiny-q8: wordloom-tiny with every decoder layer quantized (8 bits, groups of 16).
"""
import json
import os
import struct
import sys

import numpy as np

VOCAB = ["<unk>", "<pad>", "<s>", "</s>", "<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>",
         "<|en|>", "<|fr|>", "<|de|>", "<|pnc|>", "<|nopnc|>", "<|noitn|>", "<|notimestamp|>", "<|nodiarize|>",
         "<|endoftext|>", "<|nospeech|>", "\u2581hello", "\u2581world", "\u2581again"]
VOCAB += ["\u2581w%d" % i for i in range(32 - len(VOCAB))]
ID = {p: i for i, p in enumerate(VOCAB)}
V, H, INNER, D_MODEL, C, FEAT, MAX_SEQ = len(VOCAB), 48, 32, 16, 4, 16, 64

CONFIG = {
    "vocab_size": V,
    "sample_rate": 16000,
    "max_audio_clip_s": 35.0,
    "supported_languages": ["en", "fr", "de"],
    "encoder": {"d_model": D_MODEL, "ff_expansion_factor": 2, "n_heads": 2, "conv_kernel_size": 3, "n_layers": 2,
                "pos_emb_max_len": 32, "subsampling_conv_channels": C, "subsampling_factor": 8, "feat_in": FEAT},
    "transf_decoder": {"config_dict": {"hidden_size": H, "inner_size": INNER, "num_attention_heads": 2,
                                       "num_layers": 2, "max_sequence_length": MAX_SEQ}},
}

DTYPES = {np.float32: "F32", np.float16: "F16", np.int32: "I32", np.uint32: "U32"}


def save_safetensors(path, tensors):
    header, blobs, at = {}, [], 0
    for key in sorted(tensors):
        a = np.ascontiguousarray(tensors[key])
        data = a.tobytes()
        header[key] = {"dtype": DTYPES[a.dtype.type], "shape": list(a.shape), "data_offsets": [at, at + len(data)]}
        blobs.append(data)
        at += len(data)
    h = json.dumps(header).encode()
    h += b" " * ((8 - (8 + len(h)) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(h)))
        f.write(h)
        for b in blobs:
            f.write(b)


def layer_norm(x):
    m = x.mean(-1, keepdims=True)
    v = ((x - m) ** 2).mean(-1, keepdims=True)
    return (x - m) / np.sqrt(v + 1e-5)


def positions():
    pos = np.arange(MAX_SEQ, dtype=np.float32)[:, None]
    div = np.exp(np.arange(0, H, 2, dtype=np.float32) * np.float32(-9.2103405 / H))[None, :]
    a = pos * div
    return np.stack([np.sin(a), np.cos(a)], -1).reshape(MAX_SEQ, H) / np.sqrt(H)


def quantize(w, group=16, bits=8):
    rows, cols = w.shape
    g = w.reshape(rows, cols // group, group)
    lo, hi = g.min(-1), g.max(-1)
    scale = np.where(hi > lo, (hi - lo) / 255.0, 1.0).astype(np.float32)
    q = np.clip(np.round((g - lo[..., None]) / scale[..., None]), 0, 255).astype(np.uint32).reshape(rows, cols)
    q = q.reshape(rows, cols // 4, 4)
    packed = q[..., 0] | (q[..., 1] << 8) | (q[..., 2] << 16) | (q[..., 3] << 24)
    deq = (scale[..., None] * q.reshape(rows, cols // group, group) + lo[..., None]).reshape(rows, cols)
    return packed.astype(np.uint32), scale, lo.astype(np.float32), deq.astype(np.float32)


def build(successor, quantized=False):
    rng = np.random.default_rng(7)
    t = {}

    def rand(*shape, scale=0.1, dtype=np.float32):
        return (rng.standard_normal(shape) * scale).astype(dtype)

    def linear(prefix, out_dim, in_dim, zero=False, bias=True):
        t[prefix + ".weight"] = np.zeros((out_dim, in_dim), np.float32) if zero else rand(out_dim, in_dim)
        if bias:
            t[prefix + ".bias"] = np.zeros(out_dim, np.float32) if zero else rand(out_dim)

    def norm(prefix, n):
        t[prefix + ".weight"] = np.ones(n, np.float32)
        t[prefix + ".bias"] = np.zeros(n, np.float32)

    # Front end: a positive filterbank over 257 bins and a 400-sample Hann window.
    t["preprocessor.featurizer.fb"] = rng.uniform(0.0, 0.02, (1, FEAT, 257)).astype(np.float32)
    t["preprocessor.featurizer.window"] = np.hanning(400).astype(np.float32)

    # Encoder (subsampling weights stored as float16).
    s = "encoder.subsampling."
    for name, shape in [("conv0", (C, 3, 3, 1)), ("conv2", (C, 3, 3, 1)), ("conv3", (C, 1, 1, C)), ("conv5", (C, 3, 3, 1)),
                        ("conv6", (C, 1, 1, C))]:
        t[s + name + ".weight"] = rand(*shape, scale=0.3, dtype=np.float16)
        t[s + name + ".bias"] = rand(C, dtype=np.float16)
    linear(s + "out", D_MODEL, C * (FEAT // 8))
    d, ff = D_MODEL, 2 * D_MODEL
    for i in range(CONFIG["encoder"]["n_layers"]):
        p = "encoder.layers.%d." % i
        for n in ["norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"]:
            norm(p + n, d)
        for f in ["feed_forward1", "feed_forward2"]:
            linear(p + f + ".linear1", ff, d)
            linear(p + f + ".linear2", d, ff)
        linear(p + "self_attn.qkv_proj", 3 * d, d)
        linear(p + "self_attn.pos_proj", d, d, bias=False)
        linear(p + "self_attn.out_proj", d, d)
        t[p + "self_attn.pos_bias_u"] = rand(2, d // 2)
        t[p + "self_attn.pos_bias_v"] = rand(2, d // 2)
        t[p + "conv.pointwise_conv1.weight"] = rand(2 * d, 1, d)
        t[p + "conv.pointwise_conv1.bias"] = rand(2 * d)
        t[p + "conv.depthwise_conv.weight"] = rand(d, 3, 1)
        t[p + "conv.depthwise_conv.bias"] = rand(d)
        norm(p + "conv.batch_norm", d)
        t[p + "conv.batch_norm.running_mean"] = rand(d)
        t[p + "conv.batch_norm.running_var"] = np.ones(d, np.float32)
        t[p + "conv.pointwise_conv2.weight"] = rand(d, 1, d)
        t[p + "conv.pointwise_conv2.bias"] = rand(d)
    linear("bridge_proj", H, D_MODEL)

    # Decoder: orthogonal, mean-free token embeddings; every sub-layer's output projection is zero.
    m = rng.standard_normal((H, V))
    m -= m.mean(0, keepdims=True)
    q, _ = np.linalg.qr(m)
    emb = (q.T * 10.0 * np.sqrt(H)).astype(np.float32)  # rows of norm 10·sqrt(H), mean 0
    t["decoder.embedding.token_embedding.weight"] = emb
    norm("decoder.embedding.layer_norm", H)
    for i in range(CONFIG["transf_decoder"]["config_dict"]["num_layers"]):
        p = "decoder.core.layers.%d." % i
        for n in ["layer_norm_1", "layer_norm_2", "layer_norm_3"]:
            norm(p + n, H)
        for a in ["first_sub_layer", "second_sub_layer"]:
            linear(p + a + ".qkv_proj", 3 * H, H)
            linear(p + a + ".out_proj", H, H, zero=True)
        linear(p + "third_sub_layer.dense_in", INNER, H)
        linear(p + "third_sub_layer.dense_out", H, INNER, zero=True)
    norm("decoder.core.final_layer_norm", H)

    if quantized:
        for key in [k for k in t if k.startswith("decoder.") and k.endswith(".weight") and t[k].ndim == 2]:
            packed, scales, biases, deq = quantize(t[key])
            prefix = key[: -len(".weight")]
            t[key] = packed
            t[prefix + ".scales"] = scales
            t[prefix + ".biases"] = biases
            if key == "decoder.embedding.token_embedding.weight":
                emb = deq

    # Output projection: each token's state scores its successor 10, every other token about 0.
    z = layer_norm(layer_norm(emb[:, None, :] + positions()[None, :, :]))  # [V, positions, H]
    w = np.zeros((V, H), np.float32)
    for tok in range(V):
        w[successor(tok)] += 10.0 * z[tok].mean(0) / H
    t["lm_head.weight"] = w
    t["lm_head.bias"] = np.zeros(V, np.float32)
    logits = z @ w.T
    for tok in range(V):
        best = np.argsort(logits[tok], -1)
        assert (best[:, -1] == successor(tok)).all(), "successor table not reproduced"
        assert (logits[tok][np.arange(MAX_SEQ), best[:, -1]] - logits[tok][np.arange(MAX_SEQ), best[:, -2]]).min() > 5
    return t


def chain(table):
    return lambda tok: ID[table.get(VOCAB[tok], "<|endoftext|>")]


def write(out, name, table, quantized=False):
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    config = dict(CONFIG)
    if quantized:
        config["quantization"] = {"group_size": 16, "bits": 8}
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(config, f, indent=1)
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(VOCAB, f, ensure_ascii=False)
    save_safetensors(os.path.join(folder, "model.safetensors"), build(chain(table), quantized))


def main():
    out = sys.argv[1]
    speech = {"<|emo:undefined|>": "<|fr|>", "<|nodiarize|>": "\u2581hello", "\u2581hello": "\u2581world"}
    write(out, "wordloom-tiny", speech)
    write(out, "wordloom-tiny-q8", speech, quantized=True)
    write(out, "wordloom-tiny-nospeech", {"<|emo:undefined|>": "<|en|>", "<|nodiarize|>": "<|nospeech|>"})
    write(out, "wordloom-tiny-loop", {"<|emo:undefined|>": "<|en|>", "<|nodiarize|>": "\u2581hello", "\u2581hello": "\u2581world",
                                      "\u2581world": "\u2581again", "\u2581again": "\u2581hello"})


if __name__ == "__main__":
    main()
