"""Stand-ins for the Cohere Transcribe encoder and cache-external decoders, with the real feature
names, shapes and cache types.

The audio scripts the tokens: the encoder reads the normalised log-mel features as bits. A mel
frame is "on" when its mean over the 128 bins is above 0 (a burst of noise against silence is; the
normalisation makes silent frames negative). Encoder row r (S = 87 rows of 40 frames, 0.4 s) holds
a 5-bit value, most significant bit first; bit b is on when the middle four of its 8 frames are on.
- encoder: "hidden_states" [1, 87, 1] = the row values;
- decoder: at step t (t >= 9) the logits are 10 - (i - v)^2 over 32 ids, v the value of row t - 9,
  so the row's value wins; a row blocked by the cross-attention mask gives the end id 3 instead, and
  when the step seen by the caches (k_cache_0 and v_cache_7 hold the number of steps run, as every
  cache comes back plus one), by the self mask (its count of zeros is t + 1) and by "position_id"
  disagree, id 1.

Decoders: v2 (static self mask [1, 1, 1, 108], float16 caches and logits), v1 (growing self mask,
float32 caches and logits), one without caches, one without "logits", one that loses layer 3's
value cache. Encoders: the good one, one without "hidden_states", one of rank 2.
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, F16, I32, I64, BOOL = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64, TensorProto.BOOL
MELS, MEL_FRAMES, ROWS, BITS, BIT_FRAMES = 128, 3500, 87, 5, 8
VOCAB, LAYERS, HEADS, SEQ, HEAD_DIM = 32, 8, 8, 108, 128
MARK = "\u2581"
PIECES = {0: "<unk>", 1: "<|nospeech|>", 2: "<pad>", 3: "<|endoftext|>", 4: "<|startoftranscript|>",
          5: "<|pnc|>", 6: MARK + "caf", 7: "<0xC3>", 8: "<0xA9>", 9: "<|noitn|>", 10: MARK + "hello",
          11: "<|notimestamp|>", 12: MARK + "world", 13: "<|nodiarize|>", 14: MARK + "the", 15: MARK + "cat",
          16: "<|emo:undefined|>", 17: "s", 18: ""}
for i in range(19, VOCAB):
    PIECES[i] = MARK + "w" + str(i)


def i64(name, values):
    return const(name, np.array(values, dtype=np.int64))


def f32(name, values):
    return const(name, np.array(values, dtype=np.float32))


def encoder(out_name="hidden_states", rank=3):
    used = ROWS * BITS * BIT_FRAMES
    nodes = [
        helper.make_node("ReduceMean", ["input_features"], ["frame_mean"], axes=[1], keepdims=0),   # [1, 3500]
        helper.make_node("Slice", ["frame_mean", "zero", "used", "one"], ["kept"]),
        helper.make_node("Reshape", ["kept", "bit_shape"], ["bits_frames"]),                         # [1, 87, 5, 8]
        helper.make_node("Slice", ["bits_frames", "mid_start", "mid_end", "three"], ["middle"]),
        helper.make_node("ReduceMean", ["middle"], ["bit_level"], axes=[3], keepdims=0),             # [1, 87, 5]
        helper.make_node("Greater", ["bit_level", "zero_f"], ["on"]),
        helper.make_node("Cast", ["on"], ["on_f"], to=F32),
        helper.make_node("MatMul", ["on_f", "weights"], ["values" if rank == 2 else out_name]),     # [1, 87, 1]
        # feature_length is read so that it must be fed.
        helper.make_node("Cast", ["feature_length"], ["length_f"], to=F32),
    ]
    if rank == 2:
        nodes.append(helper.make_node("Reshape", ["values", "flat"], [out_name]))
    inits = [i64("zero", [0]), i64("one", [1]), i64("three", [3]), i64("used", [used]),
             i64("bit_shape", [1, ROWS, BITS, BIT_FRAMES]), i64("mid_start", [2]), i64("mid_end", [6]),
             f32("zero_f", 0.0), f32("weights", [[16.0], [8.0], [4.0], [2.0], [1.0]]), i64("flat", [1, ROWS])]
    shape = [1, ROWS, 1] if rank == 3 else [1, ROWS]
    return make_model(nodes, [tensor("input_features", F32, [1, MELS, MEL_FRAMES]), tensor("feature_length", I32, [1])],
                      [tensor(out_name, F32, shape), tensor("length_f", F32, [1])], inits, name="cohere_enc_stand_in")


def decoder(static_mask=True, cache_type=F16, logits_type=F16, caches=True, logits_name="logits", drop_cache=None):
    nodes = [
        helper.make_node("Cast", ["position_id"], ["pos_2d"], to=F32),
        helper.make_node("Reshape", ["pos_2d", "one_shape"], ["pos"]),                               # [1]
        helper.make_node("Sub", ["pos", "nine"], ["row_f"]),
        helper.make_node("Clip", ["row_f", "zero_s", "last_row"], ["row_c"]),
        helper.make_node("Cast", ["row_c"], ["row"], to=I64),
        helper.make_node("Gather", ["encoder_hidden_states", "row"], ["value_3d"], axis=1),          # [1, 1, 1]
        helper.make_node("Reshape", ["value_3d", "one_shape"], ["value"]),
        helper.make_node("Cast", ["cross_attention_mask"], ["cross_f"], to=F32),
        helper.make_node("Gather", ["cross_f", "row"], ["cross_row"], axis=3),
        helper.make_node("Reshape", ["cross_row", "one_shape"], ["cross_value"]),
        helper.make_node("Less", ["cross_value", "minus_one"], ["row_blocked"]),
        helper.make_node("Where", ["row_blocked", "eos", "value"], ["scripted"]),
        helper.make_node("Cast", ["attention_mask"], ["self_f"], to=F32),
        helper.make_node("Equal", ["self_f", "zero_f"], ["open_b"]),
        helper.make_node("Cast", ["open_b"], ["open_f"], to=F32),
        helper.make_node("ReduceSum", ["open_f"], ["open_count"], keepdims=0),
        helper.make_node("Sub", ["open_count", "one_f"], ["mask_step"]),
        helper.make_node("Equal", ["mask_step", "pos"], ["mask_ok"]),
        helper.make_node("Where", ["mask_ok", "scripted", "one_f"], ["target_a"]),
    ]
    inputs = [tensor("input_id", I32, [1, 1]), tensor("position_id", I32, [1, 1]),
              tensor("encoder_hidden_states", F32, [1, "s", "w"]),
              tensor("cross_attention_mask", cache_type, [1, 1, 1, "s"]),
              tensor("attention_mask", cache_type, [1, 1, 1, SEQ if static_mask else "n"])]
    outputs = []
    target = "target_a"
    if caches:
        cache_shape = [1, HEADS, SEQ, HEAD_DIM]
        nodes += [
            helper.make_node("Slice", ["k_cache_0", "z4", "o4"], ["k_first"]),
            helper.make_node("Slice", ["v_cache_7", "z4", "o4"], ["v_first"]),
            helper.make_node("Cast", ["k_first"], ["k_f"], to=F32),
            helper.make_node("Cast", ["v_first"], ["v_f"], to=F32),
            helper.make_node("Reshape", ["k_f", "one_shape"], ["k_step"]),
            helper.make_node("Reshape", ["v_f", "one_shape"], ["v_step"]),
            helper.make_node("Equal", ["k_step", "pos"], ["k_ok"]),
            helper.make_node("Equal", ["v_step", "pos"], ["v_ok"]),
            helper.make_node("And", ["k_ok", "v_ok"], ["cache_ok"]),
            helper.make_node("Where", ["cache_ok", "target_a", "one_f"], ["target_b"]),
        ]
        target = "target_b"
        for kind in ("k", "v"):
            for layer in range(LAYERS):
                name = f"{kind}_cache_{layer}"
                inputs.append(tensor(name, cache_type, cache_shape))
                if drop_cache == name:
                    continue
                if cache_type == F16:  # add in single precision, as the CPU kernels are sure to have it
                    nodes += [helper.make_node("Cast", [name], [name + "_f"], to=F32),
                              helper.make_node("Add", [name + "_f", "cache_one"], [name + "_sum"]),
                              helper.make_node("Cast", [name + "_sum"], [name + "_out"], to=F16)]
                else:
                    nodes.append(helper.make_node("Add", [name, "cache_one"], [name + "_out"]))
                outputs.append(tensor(name + "_out", cache_type, cache_shape))
    nodes += [
        helper.make_node("Sub", ["ids", target], ["offset"]),
        helper.make_node("Mul", ["offset", "offset"], ["square"]),
        helper.make_node("Sub", ["ten", "square"], ["scores"]),
        helper.make_node("Reshape", ["scores", "logits_shape"], ["scores_3d"]),
        helper.make_node("Cast", ["scores_3d"], [logits_name], to=logits_type),
        helper.make_node("Cast", ["input_id"], ["input_f"], to=F32),  # read, so it must be fed
    ]
    outputs.insert(0, tensor(logits_name, logits_type, [1, 1, VOCAB]))
    outputs.append(tensor("input_f", F32, [1, 1]))
    cache_one = np.ones([1], dtype=np.float32)
    inits = [i64("one_shape", [1]), f32("nine", [9.0]), f32("zero_f", [0.0]), f32("one_f", [1.0]),
             f32("last_row", ROWS - 1.0), f32("zero_s", 0.0), f32("minus_one", [-1.0]), f32("eos", [3.0]), f32("ten", [10.0]),
             f32("ids", np.arange(VOCAB)), i64("logits_shape", [1, 1, VOCAB]), i64("z4", [0, 0, 0, 0]),
             i64("o4", [1, 1, 1, 1]), const("cache_one", cache_one)]
    return make_model(nodes, inputs, outputs, inits, name="cohere_dec_stand_in")


V2 = "cohere_decoder_cache_external_v2.mlmodelc"
V1 = "cohere_decoder_cache_external.mlmodelc"


def write_vocab(folder):
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump({str(k): v for k, v in PIECES.items()}, f, ensure_ascii=False)


def main():
    root = os.path.join(outdir(), "cohere")
    good = os.path.join(root, "good")
    save_bundle(encoder(), good, "cohere_encoder.mlmodelc")
    save_bundle(decoder(), good, V2)
    save_bundle(decoder(static_mask=False, cache_type=F32, logits_type=F32), good, V1)
    write_vocab(good)
    v1only = os.path.join(root, "v1only")
    save_bundle(decoder(static_mask=False, cache_type=F32, logits_type=F32), v1only, V1)
    save_bundle(decoder(caches=False), os.path.join(root, "nocache"), V2)
    save_bundle(decoder(logits_name="scores_out"), os.path.join(root, "nologits"), V2)
    save_bundle(decoder(drop_cache="v_cache_3"), os.path.join(root, "lostcache"), V2)
    save_bundle(encoder(out_name="states"), os.path.join(root, "nohidden"), "cohere_encoder.mlmodelc")
    save_bundle(encoder(rank=2), os.path.join(root, "flathidden"), "cohere_encoder.mlmodelc")


if __name__ == "__main__":
    main()
