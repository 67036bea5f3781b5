"""Stand-ins for the seven Kokoro stage bundles, with the real feature names, types and stage order,
small intermediate shapes of our choosing, and outputs that follow the inputs:

- albert: "bert_dur" [1, T, 1] float32 = the token ids.
- postAlbert: "duration" [1, T] float32 = style_s[id mod 128] / speed (so a voice row scripts the
  duration of every symbol), "d" [1, T, 1] = bert_dur, "t_en" [1, 1, T] = the ids.
- alignment: F = sum(pred_dur) frames; "en" [1, 1, F] float32 all 0.5, "asr" [1, 1, F] float16 all 0.5.
- prosody: "F0" [1, F] float16 = en, "N" [1, F] float32 = style_s[2] * en.
- noise: "x_source_0" = F0 * style_timbre[0], "x_source_1" = F0 * style_timbre[1], both [1, F].
- vocoder: "x_pre" [1, 10 F] float16: every frame becomes 10 samples of
  x_source_0 + x_source_1 + style_timbre[2] + 0 * (asr + F0_curve + N_pred).
- tail: "audio" [1, L] float32 = x_pre.

So a call speaks 10 samples per frame at the level 0.5 * (timbre[0] + timbre[1]) + timbre[2].

Variants under "variants/": a fixed-shape albert (the legacy kind the cache migration replaces),
an albert whose mask alone is fixed to 8 tokens (flexible, but any other length fails to run), and
a tail whose output is not named "audio".
"""
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
SAMPLES_PER_FRAME = 10


def node(op, inputs, outputs, **attrs):
    return helper.make_node(op, inputs, outputs, **attrs)


def albert(fixed=False, fixed_mask=False):
    t = 8 if fixed else "T"
    mask_t = 8 if fixed or fixed_mask else "T"
    nodes = [
        node("Cast", ["input_ids"], ["ids_f"], to=F32),
        node("Cast", ["attention_mask"], ["mask_f"], to=F32),
        node("Mul", ["ids_f", "mask_f"], ["masked"]),
        node("Unsqueeze", ["masked", "axis2"], ["bert_dur"]),
    ]
    return make_model(nodes, [tensor("input_ids", I32, [1, t]), tensor("attention_mask", I32, [1, mask_t])],
                      [tensor("bert_dur", F32, [1, t, 1])], [const("axis2", np.array([2], dtype=np.int64))],
                      name="kokoro_albert_stand_in")


def post_albert(style_width=128):
    nodes = [
        node("Cast", ["input_ids"], ["ids64"], to=I64),
        node("Mod", ["ids64", "c128"], ["slot"]),
        node("Cast", ["style_s"], ["style_f"], to=F32),
        node("Reshape", ["style_f", "flat"], ["style_v"]),
        node("Gather", ["style_v", "slot"], ["raw"], axis=0),
        node("Cast", ["speed"], ["speed_f"], to=F32),
        node("Div", ["raw", "speed_f"], ["duration"]),
        node("Identity", ["bert_dur"], ["d"]),
        node("Cast", ["input_ids"], ["ids_f"], to=F32),
        node("Unsqueeze", ["ids_f", "axis1"], ["t_en"]),
        node("Cast", ["attention_mask"], ["unused_mask"], to=F32),
    ]
    return make_model(
        nodes,
        [tensor("bert_dur", F16, [1, "T", 1]), tensor("input_ids", I32, [1, "T"]),
         tensor("style_s", F16, [1, style_width]), tensor("speed", F16, [1]), tensor("attention_mask", I32, [1, "T"])],
        [tensor("duration", F32, [1, "T"]), tensor("d", F16, [1, "T", 1]), tensor("t_en", F32, [1, 1, "T"])],
        [const("c128", np.array(128, dtype=np.int64)), const("flat", np.array([-1], dtype=np.int64)),
         const("axis1", np.array([1], dtype=np.int64))],
        name="kokoro_post_albert_stand_in")


def alignment():
    nodes = [
        node("Cast", ["pred_dur"], ["dur64"], to=I64),
        node("ReduceSum", ["dur64"], ["frames"], keepdims=0),
        node("Reshape", ["frames", "one_d"], ["frames_v"]),
        node("Concat", ["one_one", "frames_v"], ["shape3"], axis=0),
        node("ConstantOfShape", ["shape3"], ["ones"], value=helper.make_tensor("v", F32, [1], [0.5])),
        node("Identity", ["ones"], ["en"]),
        node("Cast", ["ones"], ["asr"], to=F16),
    ]
    return make_model(
        nodes,
        [tensor("pred_dur", I32, [1, "N"]), tensor("d", F16, [1, "N", 1]), tensor("t_en", F16, [1, 1, "N"])],
        [tensor("en", F32, [1, 1, "F"]), tensor("asr", F16, [1, 1, "F"])],
        [const("one_d", np.array([1], dtype=np.int64)), const("one_one", np.array([1, 1], dtype=np.int64))],
        name="kokoro_alignment_stand_in")


def prosody():
    nodes = [
        node("Cast", ["en"], ["en_f"], to=F32),
        node("Reshape", ["en_f", "row"], ["en2"]),
        node("Cast", ["en2"], ["F0"], to=F16),
        node("Cast", ["style_s"], ["style_f"], to=F32),
        node("Gather", ["style_f", "two"], ["s2"], axis=1),
        node("Mul", ["en2", "s2"], ["N"]),
    ]
    return make_model(nodes, [tensor("en", F16, [1, 1, "F"]), tensor("style_s", F16, [1, 128])],
                      [tensor("F0", F16, [1, "F"]), tensor("N", F32, [1, "F"])],
                      [const("row", np.array([1, -1], dtype=np.int64)), const("two", np.array([2], dtype=np.int64))],
                      name="kokoro_prosody_stand_in")


def noise():
    nodes = [
        node("Gather", ["style_timbre", "i0"], ["t0"], axis=1),
        node("Gather", ["style_timbre", "i1"], ["t1"], axis=1),
        node("Mul", ["F0_curve", "t0"], ["x_source_0"]),
        node("Mul", ["F0_curve", "t1"], ["x_source_1"]),
    ]
    return make_model(nodes, [tensor("F0_curve", F32, [1, "F"]), tensor("style_timbre", F32, [1, 128])],
                      [tensor("x_source_0", F32, [1, "F"]), tensor("x_source_1", F32, [1, "F"])],
                      [const("i0", np.array([0], dtype=np.int64)), const("i1", np.array([1], dtype=np.int64))],
                      name="kokoro_noise_stand_in")


def vocoder():
    nodes = [
        node("Cast", ["x_source_0"], ["a"], to=F32),
        node("Cast", ["x_source_1"], ["b"], to=F32),
        node("Cast", ["style_timbre"], ["timbre"], to=F32),
        node("Gather", ["timbre", "i2"], ["t2"], axis=1),
        node("Cast", ["asr"], ["asr_f"], to=F32),
        node("Reshape", ["asr_f", "row"], ["asr2"]),
        node("Cast", ["F0_curve"], ["f0"], to=F32),
        node("Cast", ["N_pred"], ["n"], to=F32),
        node("Add", ["asr2", "f0"], ["u1"]),
        node("Add", ["u1", "n"], ["u2"]),
        node("Mul", ["u2", "zero"], ["unused"]),
        node("Add", ["a", "b"], ["ab"]),
        node("Add", ["ab", "t2"], ["abt"]),
        node("Add", ["abt", "unused"], ["level"]),
        node("Unsqueeze", ["level", "axis2"], ["level3"]),
        node("Tile", ["level3", "reps"], ["tiled"]),
        node("Reshape", ["tiled", "row"], ["x_pre_f"]),
        node("Cast", ["x_pre_f"], ["x_pre"], to=F16),
    ]
    return make_model(
        nodes,
        [tensor("asr", F16, [1, 1, "F"]), tensor("F0_curve", F16, [1, "F"]), tensor("N_pred", F16, [1, "F"]),
         tensor("x_source_0", F16, [1, "F"]), tensor("x_source_1", F16, [1, "F"]),
         tensor("style_timbre", F16, [1, 128])],
        [tensor("x_pre", F16, [1, "L"])],
        [const("i2", np.array([2], dtype=np.int64)), const("row", np.array([1, -1], dtype=np.int64)),
         const("zero", np.array(0.0, dtype=np.float32)), const("axis2", np.array([2], dtype=np.int64)),
         const("reps", np.array([1, 1, SAMPLES_PER_FRAME], dtype=np.int64))],
        name="kokoro_vocoder_stand_in")


def tail(output="audio"):
    return make_model([node("Identity", ["x_pre"], [output])], [tensor("x_pre", F32, [1, "L"])],
                      [tensor(output, F32, [1, "L"])], name="kokoro_tail_stand_in")


def main():
    root = os.path.join(outdir(), "tts_kokoro")
    stages = os.path.join(root, "stages")
    save_bundle(albert(), stages, "KokoroAlbert.mlmodelc")
    save_bundle(post_albert(), stages, "KokoroPostAlbert.mlmodelc")
    save_bundle(alignment(), stages, "KokoroAlignment.mlmodelc")
    save_bundle(prosody(), stages, "KokoroProsody.mlmodelc")
    save_bundle(noise(), stages, "KokoroNoise_v2.mlmodelc")
    save_bundle(vocoder(), stages, "KokoroVocoder.mlmodelc")
    save_bundle(tail(), stages, "KokoroTail_v2.mlmodelc")
    variants = os.path.join(root, "variants")
    save_bundle(albert(fixed=True), os.path.join(variants, "fixed"), "KokoroAlbert.mlmodelc")
    save_bundle(albert(fixed_mask=True), os.path.join(variants, "strict"), "KokoroAlbert.mlmodelc")
    save_bundle(tail("waveform"), os.path.join(variants, "renamed"), "KokoroTail_v2.mlmodelc")
    save_bundle(post_albert(style_width=64), os.path.join(variants, "narrow_style"), "KokoroPostAlbert.mlmodelc")


if __name__ == "__main__":
    main()
