"""Stand-ins for the eight StyleTTS2 stage models and the bucketed BERT and diffusion-sampler
models, with the real feature names, shapes and types, and graphs whose answers can be worked out
by hand.

- text_encoder: t_en[1, 3, N], channel c = token * 0.01 * (c + 1).
- bert (token axis fixed at 57, 64, 128 or 256): "bert_dur" [1, T, 4] = token * mask * (0.1 ... 0.4),
  and "d_en" [1, 2, T]: channel 0 = token * mask, channel 1 = the sum of the mask.
- ref_encoder: "ref_s" [1, 256], the mean mel band vector times a fixed matrix.
- fused_diffusion_sampler: "s_pred" [1, 256] = 0.5 features + 0.1 noise_init + 0.01 sum(noises_aux)
  + mean(embedding), so the noise seed shows in the audio.
- duration_predictor: "d_feat" [1, N, 3] and "duration_logits" [1, N, 4]: with
  k = (d_en[0] + d_en[1] - N) mod 4 the logits are +-20 around j < k, so a token lasts
  max(1, token mod 4) frames when BERT saw a mask of exactly N ones, and something else otherwise.
- fused_f0n_har_source: "f0_pred" and "n_pred" [1, 2F], "source_har" [1, 1, 300 F] (names sort as
  f0 < n < har are read).
- decoder_pre: "x_pre" [1, 512, 2F]; decoder_upsample: "waveform" [1, 300 F].

Variants (in "variants/"): a BERT with three outputs, a BERT whose d_en is [1, 768, 64] for a token
axis of 57, and upsamplers that give exactly 50 and 51 samples.
"""
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
HOP = 300


def node(op, inputs, outputs, **attrs):
    return helper.make_node(op, inputs, outputs, **attrs)


def i64(name, values):
    return const(name, np.array(values, dtype=np.int64))


def f32(name, values):
    return const(name, np.array(values, dtype=np.float32))


def text_encoder():
    nodes = [node("Cast", ["tokens"], ["tf"], to=F32), node("Unsqueeze", ["tf", "ax1"], ["tf3"]),
             node("Mul", ["tf3", "scale"], ["t_en"])]
    return make_model(nodes, [tensor("tokens", I32, [1, "N"]), tensor("input_lengths", I32, [1]),
                              tensor("text_mask", F32, [1, "N"])],
                      [tensor("t_en", F32, [1, 3, "N"])],
                      initializers=[i64("ax1", [1]), f32("scale", np.array([0.01, 0.02, 0.03]).reshape(1, 3, 1))],
                      name="styletts2_text_encoder")


def bert(t, extra_output=False, wide_d_en=False):
    nodes = [
        node("Cast", ["tokens"], ["tf"], to=F32),
        node("Cast", ["attention_mask"], ["mf"], to=F32),
        node("Mul", ["tf", "mf"], ["prod"]),
        node("ReduceSum", ["mf", "ax1"], ["msum"], keepdims=1),
        node("Mul", ["ones_t", "msum"], ["msum_t"]),
        node("Unsqueeze", ["prod", "ax1"], ["prod3"]),
        node("Unsqueeze", ["msum_t", "ax1"], ["msum3"]),
        node("Unsqueeze", ["prod", "ax2"], ["prod_t1"]),
        node("Mul", ["prod_t1", "dur_scale"], ["bert_dur"]),
    ]
    inits = [i64("ax1", [1]), i64("ax2", [2]), f32("ones_t", np.ones((1, t))),
             f32("dur_scale", np.array([0.1, 0.2, 0.3, 0.4]).reshape(1, 1, 4))]
    if wide_d_en:
        nodes.append(node("Identity", ["wide"], ["d_en"]))
        inits.append(f32("wide", np.zeros((1, 768, 64))))
        d_en_shape = [1, 768, 64]
    else:
        nodes.append(node("Concat", ["prod3", "msum3"], ["d_en"], axis=1))
        d_en_shape = [1, 2, t]
    outputs = [tensor("bert_dur", F32, [1, t, 4]), tensor("d_en", F32, d_en_shape)]
    if extra_output:
        nodes.append(node("Identity", ["msum"], ["extra"]))
        outputs.append(tensor("extra", F32, [1, 1]))
    return make_model(nodes, [tensor("tokens", I32, [1, t]), tensor("attention_mask", I32, [1, t])], outputs,
                      initializers=inits, name=f"styletts2_bert_t{t}")


def ref_encoder():
    rng = np.random.default_rng(7)
    nodes = [node("ReduceMean", ["mel"], ["band"], axes=[3], keepdims=0),
             node("Reshape", ["band", "shape_1_80"], ["band2"]),
             node("MatMul", ["band2", "w"], ["ref_s"])]
    return make_model(nodes, [tensor("mel", F32, [1, 1, 80, "M"])], [tensor("ref_s", F32, [1, 256])],
                      initializers=[i64("shape_1_80", [1, 80]), f32("w", rng.normal(0, 0.05, (80, 256)))],
                      name="styletts2_ref_encoder")


def sampler(t):
    nodes = [
        node("Reshape", ["noise_init", "shape_1_256"], ["n0"]),
        node("Mul", ["n0", "c01"], ["a"]),
        node("ReduceSum", ["noises_aux", "ax0"], ["aux_sum"], keepdims=0),
        node("Reshape", ["aux_sum", "shape_1_256"], ["aux2"]),
        node("Mul", ["aux2", "c001"], ["b"]),
        node("ReduceMean", ["embedding"], ["emb_mean"], axes=[1, 2], keepdims=0),
        node("Mul", ["features", "c05"], ["f"]),
        node("Add", ["f", "a"], ["fa"]),
        node("Add", ["fa", "b"], ["fab"]),
        node("Add", ["fab", "emb_mean"], ["s_pred"]),
    ]
    return make_model(nodes, [tensor("noise_init", F32, [1, 1, 256]), tensor("noises_aux", F32, [4, 1, 1, 256]),
                              tensor("embedding", F32, [1, t, 4]), tensor("features", F32, [1, 256])],
                      [tensor("s_pred", F32, [1, 256])],
                      initializers=[i64("shape_1_256", [1, 256]), i64("ax0", [0]), f32("c01", 0.1), f32("c001", 0.01),
                                    f32("c05", 0.5)],
                      name=f"styletts2_sampler_t{t}")


def duration_predictor():
    nodes = [
        node("Gather", ["d_en", "zero"], ["tok"], axis=1),
        node("Gather", ["d_en", "one"], ["msum"], axis=1),
        node("Shape", ["text_mask"], ["mshape"]),
        node("Gather", ["mshape", "one"], ["n_i"], axis=0),
        node("Cast", ["n_i"], ["n_f"], to=F32),
        node("Add", ["tok", "msum"], ["tm"]),
        node("Sub", ["tm", "n_f"], ["v"]),
        node("Cast", ["v"], ["v_i"], to=I64),
        node("Mod", ["v_i", "four"], ["k_i"]),
        node("Cast", ["k_i"], ["k"], to=F32),
        node("Unsqueeze", ["k", "ax2"], ["k3"]),
        node("Sub", ["k3", "steps"], ["margin"]),
        node("Mul", ["margin", "forty"], ["duration_logits"]),
        node("Transpose", ["d_en"], ["d_t"], perm=[0, 2, 1]),
        node("MatMul", ["d_t", "w"], ["dw"]),
        node("ReduceMean", ["s"], ["s_mean"], axes=[1], keepdims=1),
        node("Unsqueeze", ["s_mean", "ax2"], ["s_mean3"]),
        node("Add", ["dw", "s_mean3"], ["d_feat"]),
    ]
    return make_model(nodes, [tensor("d_en", F32, [1, 2, "N"]), tensor("s", F32, [1, 128]),
                              tensor("text_mask", F32, [1, "N"])],
                      [tensor("d_feat", F32, [1, "N", 3]), tensor("duration_logits", F32, [1, "N", 4])],
                      initializers=[i64("zero", 0), i64("one", 1), i64("four", 4), i64("ax2", [2]),
                                    f32("steps", np.array([0.5, 1.5, 2.5, 3.5]).reshape(1, 1, 4)), f32("forty", 40.0),
                                    f32("w", np.array([[0.01, 0.02, 0.03], [0.001, 0.002, 0.003]]))],
                      name="styletts2_duration_predictor")


def f0n_har_source():
    nodes = [
        node("ReduceMean", ["en"], ["em"], axes=[1], keepdims=0),
        node("Concat", ["em", "em"], ["f0_pred"], axis=1),
        node("ReduceMean", ["s"], ["s_mean"], axes=[1], keepdims=1),
        node("Mul", ["f0_pred", "half"], ["f0h"]),
        node("Add", ["f0h", "s_mean"], ["n_pred"]),
        node("Unsqueeze", ["em", "ax2"], ["em3"]),
        node("Mul", ["em3", "ramp"], ["hops"]),
        node("Reshape", ["hops", "shape_har"], ["source_har"]),
    ]
    return make_model(nodes, [tensor("en", F32, [1, 3, "F"]), tensor("s", F32, [1, 128])],
                      [tensor("f0_pred", F32, [1, "F2"]), tensor("n_pred", F32, [1, "F2"]),
                       tensor("source_har", F32, [1, 1, "L"])],
                      initializers=[f32("half", 0.5), i64("ax2", [2]), i64("shape_har", [1, 1, -1]),
                                    f32("ramp", np.linspace(0.5, 1.5, HOP).reshape(1, 1, HOP))],
                      name="styletts2_f0n_har_source")


def decoder_pre():
    nodes = [
        node("ReduceMean", ["asr"], ["am"], axes=[1], keepdims=0),
        node("Concat", ["am", "am"], ["amm"], axis=1),
        node("Add", ["amm", "f0_pred"], ["s1"]),
        node("Add", ["s1", "n_pred"], ["s2"]),
        node("ReduceMean", ["ref"], ["rm"], axes=[1], keepdims=1),
        node("Add", ["s2", "rm"], ["s3"]),
        node("Unsqueeze", ["s3", "ax1"], ["s4"]),
        node("Mul", ["s4", "chan"], ["x_pre"]),
    ]
    return make_model(nodes, [tensor("asr", F32, [1, 3, "F"]), tensor("f0_pred", F32, [1, "F2"]),
                              tensor("n_pred", F32, [1, "F2"]), tensor("ref", F32, [1, 128])],
                      [tensor("x_pre", F32, [1, 512, "F2"])],
                      initializers=[i64("ax1", [1]), f32("chan", np.linspace(0.0, 1.0, 512).reshape(1, 512, 1))],
                      name="styletts2_decoder_pre")


def decoder_upsample(fixed_length=None):
    nodes = [
        node("ReduceMean", ["x_pre"], ["xm"], axes=[1, 2], keepdims=0),
        node("ReduceMean", ["ref"], ["rm"], axes=[1], keepdims=0),
        node("Reshape", ["har_source", "shape_flat"], ["h"]),
        node("Add", ["xm", "one"], ["gain"]),
        node("Mul", ["h", "gain"], ["hg"]),
        node("Add", ["hg", "rm"], ["pre"]),
    ]
    inits = [i64("shape_flat", [1, -1]), f32("one", 1.0)]
    if fixed_length is None:
        nodes.append(node("Tanh", ["pre"], ["waveform"]))
        out_shape = [1, "L"]
    else:
        nodes.append(node("ReduceMean", ["pre"], ["level"], axes=[1], keepdims=1))
        nodes.append(node("Mul", ["level", "ones_k"], ["waveform"]))
        inits.append(f32("ones_k", np.ones((1, fixed_length))))
        out_shape = [1, fixed_length]
    return make_model(nodes, [tensor("x_pre", F32, [1, 512, "F2"]), tensor("ref", F32, [1, 128]),
                              tensor("har_source", F32, [1, 1, "L"])],
                      [tensor("waveform", F32, out_shape)], initializers=inits, name="styletts2_decoder_upsample")


def main():
    root = os.path.join(outdir(), "tts_styletts2")
    repo = os.path.join(root, "styletts2")
    save_bundle(text_encoder(), repo, "text_encoder_fp16.mlmodelc")
    save_bundle(bert(57), repo, "bert_fp16.mlmodelc")
    save_bundle(ref_encoder(), repo, "ref_encoder_fp16.mlmodelc")
    save_bundle(sampler(57), repo, "fused_diffusion_sampler_fp16.mlmodelc")
    save_bundle(duration_predictor(), repo, "duration_predictor_fp16.mlmodelc")
    save_bundle(f0n_har_source(), repo, "fused_f0n_har_source.mlmodelc")
    save_bundle(decoder_pre(), repo, "decoder_pre_fp16.mlmodelc")
    save_bundle(decoder_upsample(), repo, "decoder_upsample_fp16.mlmodelc")
    for t in (64, 128, 256):
        save_bundle(bert(t), repo, f"bert_fp16_t{t}.mlmodelc")
        save_bundle(sampler(t), repo, f"fused_diffusion_sampler_fp16_t{t}.mlmodelc")

    variants = os.path.join(root, "variants")
    save_bundle(bert(57, extra_output=True), os.path.join(variants, "bert_three_outputs"), "bert_fp16.mlmodelc")
    save_bundle(bert(57, wide_d_en=True), os.path.join(variants, "bert_wide"), "bert_fp16.mlmodelc")
    for k in (50, 51):
        save_bundle(decoder_upsample(k), os.path.join(variants, f"upsample_{k}"), "decoder_upsample_fp16.mlmodelc")


if __name__ == "__main__":
    main()
