"""Stand-ins for the NeuTTS-2E bundle: the language model's prefill and stateful decode models and
the NeuCodec decoder, with their real feature names, plus "tokenizer.json" and the four speaker
files, laid out as the bundle folder "neutts-2e".

The decode state is small (28 layers of [1, 4, 8, 4] per cache kind) so runs stay quick.
Prefill: kv_k layer l is filled with l + 1 and kv_v layer l with -(l + 1) / 4; logits_last peaks
at the speech token of code n (the prompt length). Decode: the next code is the fed code + 1 + an
offset that is 0 exactly when every layer of the state was seeded in place
(sum_l (l + 1) * mean(kv_k_l) - 4 * sum_l mean(kv_v_l) - 8120), so a well-seeded run draws
consecutive codes n, n + 1, ... (mod 1000); the end token's logit is +100 from cache position
END_AT on, -100 before. Logits are -|id - target|. Codec: every code becomes HOP samples equal to
the code / 1024 (exact in float16 too; codes stay below 1000, so the audio stays within full scale).

Variants: standard (fp16 logits, fp32 caches, END_AT 100), halfcache (fp16 caches, fp32 logits,
fp16 audio), eager (END_AT 0), endless (never ends), nologits (decode output "scores"), f64logits
(prefill logits in float64), shortcache (27 layers in the prefill caches).
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

I32, I64, F16, F32, F64 = TensorProto.INT32, TensorProto.INT64, TensorProto.FLOAT16, TensorProto.FLOAT, TensorProto.DOUBLE
LAYERS, HEADS, SEQ, DIM = 28, 4, 8, 4
STATE = [1, HEADS, SEQ, DIM]
S0 = 320
CODES = 1024
VOCAB_SIZE = S0 + CODES
END_ID = 303
HOP = 4
SIGNATURE = sum((l + 1) * (l + 1) for l in range(LAYERS)) + sum(l + 1 for l in range(LAYERS))  # 8120

ADDED = {
    "<|TEXT_PROMPT_START|>": 300, "<|TEXT_PROMPT_END|>": 301, "<|SPEECH_GENERATION_START|>": 302,
    "<|SPEECH_GENERATION_END|>": END_ID, "<|ANGRY|>": 304, "<|DISGUSTED|>": 305, "<|FEARFUL|>": 306,
    "<|HAPPY|>": 307, "<|SAD|>": 308, "<|SURPRISED|>": 309, "<|speech_0|>": S0,
}
SPEAKERS = {
    "emily": {"codes": [1, 2, 3], "text": "Hello there."},
    "paul": {"codes": [10, 20], "text": "Good day."},
    "sophie": {"codes": [7], "text": "Hi."},
    "steven": {"codes": [5, 6, 7, 8], "text": "Well then."},
}


def byte_symbols():
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    table, extra = {}, 0
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(256 + extra)
            extra += 1
    return table


def tokenizer_json():
    symbols = byte_symbols()
    vocab = {symbols[b]: b for b in range(256)}
    merges = [["h", "e"], "l l", "he ll", "\u0120 t"]
    for i, merged in enumerate(["he", "ll", "hell", "\u0120t"]):
        vocab[merged] = 256 + i
    added = [{"id": i, "content": c, "special": True} for c, i in ADDED.items()]
    return {"version": "1.0", "added_tokens": added, "model": {"type": "BPE", "vocab": vocab, "merges": merges}}


def peaked_logits(nodes, inits, prefix, target_name, end_logit_name, out_name, out_type):
    """out = -|arange - target| with the end token's entry replaced by `end_logit_name`."""
    inits += [const(prefix + "ids", np.arange(VOCAB_SIZE, dtype=np.float32).reshape(1, VOCAB_SIZE)),
              const(prefix + "end_mask", (np.arange(VOCAB_SIZE) == END_ID).astype(np.float32).reshape(1, VOCAB_SIZE)),
              const(prefix + "keep_mask", (np.arange(VOCAB_SIZE) != END_ID).astype(np.float32).reshape(1, VOCAB_SIZE))]
    nodes += [
        helper.make_node("Sub", [prefix + "ids", target_name], [prefix + "dist"]),
        helper.make_node("Abs", [prefix + "dist"], [prefix + "adist"]),
        helper.make_node("Neg", [prefix + "adist"], [prefix + "peak"]),
        helper.make_node("Mul", [prefix + "peak", prefix + "keep_mask"], [prefix + "kept"]),
        helper.make_node("Mul", [end_logit_name, prefix + "end_mask"], [prefix + "end_part"]),
        helper.make_node("Add", [prefix + "kept", prefix + "end_part"], [prefix + "logits"]),
        helper.make_node("Cast", [prefix + "logits"], [out_name], to=out_type),
    ]


def prefill(logits_type=F16, cache_type=F32, layers=LAYERS):
    kv_k = np.stack([np.full(STATE, l + 1, dtype=np.float32) for l in range(layers)])
    kv_v = np.stack([np.full(STATE, -(l + 1) / 4, dtype=np.float32) for l in range(layers)])
    nodes, inits = [], [const("kv_k_init", kv_k), const("kv_v_init", kv_v), const("s0", np.array([S0], np.float32)),
                        const("end_low", np.array([-100.0], np.float32)), const("zero_f", np.array([0.0], np.float32))]
    nodes += [
        helper.make_node("Cast", ["input_len"], ["n_f"], to=F32),
        helper.make_node("Add", ["n_f", "s0"], ["target"]),
        # The ids take part, so the graph reads them: 0 x their sum.
        helper.make_node("Cast", ["input_ids"], ["ids_f"], to=F32),
        helper.make_node("ReduceSum", ["ids_f"], ["ids_sum"], keepdims=0),
        helper.make_node("Mul", ["ids_sum", "zero_f"], ["ids_zero"]),
        helper.make_node("Add", ["kv_k_init", "ids_zero"], ["kv_k_f"]),
        helper.make_node("Add", ["kv_v_init", "ids_zero"], ["kv_v_f"]),
        helper.make_node("Cast", ["kv_k_f"], ["kv_k"], to=cache_type),
        helper.make_node("Cast", ["kv_v_f"], ["kv_v"], to=cache_type),
    ]
    peaked_logits(nodes, inits, "p_", "target", "end_low", "logits_last", logits_type)
    inputs = [tensor("input_ids", I32, [1, 768]), tensor("input_len", I32, [1])]
    outputs = [tensor("logits_last", logits_type, [1, VOCAB_SIZE]), tensor("kv_k", cache_type, [layers] + STATE),
               tensor("kv_v", cache_type, [layers] + STATE)]
    return make_model(nodes, inputs, outputs, initializers=inits, name="neutts_prefill_stand_in")


def decode(logits_type=F16, end_at=100, logits_name="logits"):
    nodes = []
    inits = [const("s0", np.array([S0], np.int32)), const("one", np.array([1], np.int32)),
             const("codes_mod", np.array([1000], np.int32)), const("signature", np.array([SIGNATURE], np.float32)),
             const("minus_four", np.array([-4.0], np.float32)), const("end_at", np.array([end_at], np.int32)),
             const("hundred", np.array([100.0], np.float32)), const("two", np.array([2.0], np.float32))]
    inputs = [tensor("input_ids", I32, [1, 1]), tensor("cur_len", I32, [1])]
    outputs = []
    terms = []
    for kind, weight in (("k", None), ("v", "minus_four")):
        for l in range(LAYERS):
            name = f"kv_{kind}_{l}"
            inputs.append(tensor(name, F16, STATE))
            outputs.append(tensor(name + "__next", F16, STATE))
            nodes.append(helper.make_node("Identity", [name], [name + "__next"]))
            nodes.append(helper.make_node("Cast", [name], [name + "_f"], to=F32))
            nodes.append(helper.make_node("ReduceMean", [name + "_f"], [name + "_mean"], keepdims=0))
            if weight is None:
                inits.append(const(f"w_{l}", np.array(l + 1, np.float32)))
                nodes.append(helper.make_node("Mul", [name + "_mean", f"w_{l}"], [name + "_term"]))
            else:
                nodes.append(helper.make_node("Mul", [name + "_mean", weight], [name + "_term"]))
            terms.append(name + "_term")
    nodes += [
        helper.make_node("Sum", terms, ["sig"]),
        helper.make_node("Sub", ["sig", "signature"], ["offset_f"]),
        helper.make_node("Round", ["offset_f"], ["offset_r"]),
        helper.make_node("Cast", ["offset_r"], ["offset"], to=I32),
        helper.make_node("Reshape", ["input_ids", "flat"], ["token"]),
        helper.make_node("Sub", ["token", "s0"], ["code"]),
        helper.make_node("Add", ["code", "one"], ["next0"]),
        helper.make_node("Add", ["next0", "offset"], ["next1"]),
        helper.make_node("Mod", ["next1", "codes_mod"], ["next_code"]),
        helper.make_node("Add", ["next_code", "s0"], ["target_i"]),
        helper.make_node("Cast", ["target_i"], ["target"], to=F32),
        # +100 from END_AT on, -100 before: 200 x (cur_len >= END_AT) - 100.
        helper.make_node("GreaterOrEqual", ["cur_len", "end_at"], ["ending"]),
        helper.make_node("Cast", ["ending"], ["ending_f"], to=F32),
        helper.make_node("Mul", ["ending_f", "two"], ["ending_2"]),
        helper.make_node("Mul", ["ending_2", "hundred"], ["ending_200"]),
        helper.make_node("Sub", ["ending_200", "hundred"], ["end_logit"]),
    ]
    inits.append(const("flat", np.array([1], np.int64)))
    peaked_logits(nodes, inits, "d_", "target", "end_logit", logits_name, logits_type)
    outputs.insert(0, tensor(logits_name, logits_type, [1, VOCAB_SIZE]))
    return make_model(nodes, inputs, outputs, initializers=inits, name="neutts_decode_stand_in")


def codec(audio_type=F32):
    nodes = [
        helper.make_node("Cast", ["codes"], ["codes_f"], to=F32),
        helper.make_node("Unsqueeze", ["codes_f", "last_axis"], ["codes_3"]),
        helper.make_node("Tile", ["codes_3", "repeats"], ["tiled"]),
        helper.make_node("Reshape", ["tiled", "audio_shape"], ["audio_codes"]),
        helper.make_node("Mul", ["audio_codes", "scale"], ["audio_f"]),
        helper.make_node("Cast", ["audio_f"], ["audio"], to=audio_type),
    ]
    inits = [const("last_axis", np.array([2], np.int64)), const("repeats", np.array([1, 1, HOP], np.int64)),
             const("audio_shape", np.array([1, -1], np.int64)), const("scale", np.array([1.0 / 1024], np.float32))]
    return make_model(nodes, [tensor("codes", I32, [1, "m"])], [tensor("audio", audio_type, [1, "samples"])],
                      initializers=inits, name="neucodec_stand_in")


def write_bundle(folder, prefill_model, decode_model, codec_model):
    save_bundle(prefill_model, folder, "LM-Prefill-T768-M2048-fp16.mlmodelc")
    save_bundle(decode_model, folder, "LM-Decode-M2048-fp16-stateful.mlmodelc")
    save_bundle(codec_model, folder, "NeuCodec-Decoder-fp16.mlmodelc")
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer_json(), f, ensure_ascii=False)
    os.makedirs(os.path.join(folder, "samples"), exist_ok=True)
    for speaker, reference in SPEAKERS.items():
        with open(os.path.join(folder, "samples", speaker + ".json"), "w", encoding="utf-8") as f:
            json.dump(reference, f)


def main():
    root = os.path.join(outdir(), "tts_neutts")
    write_bundle(os.path.join(root, "standard", "neutts-2e"), prefill(), decode(), codec())
    write_bundle(os.path.join(root, "halfcache", "neutts-2e"), prefill(logits_type=F32, cache_type=F16),
                 decode(logits_type=F32), codec(audio_type=F16))
    write_bundle(os.path.join(root, "eager", "neutts-2e"), prefill(), decode(end_at=0), codec())
    write_bundle(os.path.join(root, "endless", "neutts-2e"), prefill(), decode(end_at=1 << 30), codec())
    write_bundle(os.path.join(root, "nologits", "neutts-2e"), prefill(), decode(logits_name="scores"), codec())
    write_bundle(os.path.join(root, "f64logits", "neutts-2e"), prefill(logits_type=F64), decode(), codec())
    write_bundle(os.path.join(root, "shortcache", "neutts-2e"), prefill(layers=LAYERS - 1), decode(), codec())


if __name__ == "__main__":
    main()
