"""Stand-ins for the Supertonic-3 models, with the real feature names, shapes and types, laid out as
the model repository ("supertonic3/repo"), plus variants ("supertonic3/variants").

Scripted so that a test can predict every number:
- DurationPredictor: "duration" [1] = sum(text_mask) x style_dp[0, 0, 0] (seconds per text position).
- TextEncoder: "text_emb" [1, 256, 128] = text_mask broadcast.
- VectorEstimator (all of them): "denoised_latent" = latent_mask x (noisy_latent x [current_step > 0]
  + sum(latent_mask) / 1000): the first step drops the noise, each step adds L / 1000 on the L
  speech frames. The bucket models take a fixed length (128, 256 or 512).
- Vocoder: "wav" [1, 3072 L] repeats channel 0 of each latent frame 3072 times.
Variants: a vocoder giving one sample per frame, a duration predictor without "duration".
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, I32 = TensorProto.FLOAT, TensorProto.INT32
T, C, HOP = 128, 144, 3072


def duration_predictor(out_name="duration"):
    nodes = [
        helper.make_node("ReduceSum", ["text_mask"], ["positions"], keepdims=0),
        helper.make_node("Reshape", ["style_dp", "flat"], ["dp_flat"]),
        helper.make_node("Slice", ["dp_flat", "zero", "one", "axis0"], ["per_position"]),
        helper.make_node("Mul", ["positions", "per_position"], [out_name]),
    ]
    inits = [
        const("flat", np.array([-1], dtype=np.int64)),
        const("zero", np.array([0], dtype=np.int64)),
        const("one", np.array([1], dtype=np.int64)),
        const("axis0", np.array([0], dtype=np.int64)),
    ]
    inputs = [tensor("text_ids", I32, [1, T]), tensor("text_mask", F32, [1, 1, T]), tensor("style_dp", F32, [1, 8, 16])]
    return make_model(nodes, inputs, [tensor(out_name, F32, [1])], initializers=inits, name="s3_dp")


def text_encoder():
    nodes = [helper.make_node("Expand", ["text_mask", "emb_shape"], ["text_emb"])]
    inits = [const("emb_shape", np.array([1, 256, T], dtype=np.int64))]
    inputs = [tensor("text_ids", I32, [1, T]), tensor("text_mask", F32, [1, 1, T]), tensor("style_ttl", F32, [1, 50, 256])]
    return make_model(nodes, inputs, [tensor("text_emb", F32, [1, 256, T])], initializers=inits, name="s3_te")


def vector_estimator(length="p"):
    nodes = [
        helper.make_node("Greater", ["current_step", "zero_f"], ["later"]),
        helper.make_node("Cast", ["later"], ["keep"], to=F32),
        helper.make_node("Mul", ["noisy_latent", "keep"], ["kept"]),
        helper.make_node("ReduceSum", ["latent_mask"], ["frames"], keepdims=0),
        helper.make_node("Div", ["frames", "thousand"], ["increment"]),
        helper.make_node("Add", ["kept", "increment"], ["raised"]),
        helper.make_node("Mul", ["raised", "latent_mask"], ["denoised_latent"]),
    ]
    inits = [const("zero_f", np.array(0.0, dtype=np.float32)), const("thousand", np.array(1000.0, dtype=np.float32))]
    inputs = [
        tensor("noisy_latent", F32, [1, C, length]),
        tensor("text_emb", F32, [1, 256, T]),
        tensor("style_ttl", F32, [1, 50, 256]),
        tensor("latent_mask", F32, [1, 1, length]),
        tensor("text_mask", F32, [1, 1, T]),
        tensor("current_step", F32, [1]),
        tensor("total_step", F32, [1]),
    ]
    return make_model(nodes, inputs, [tensor("denoised_latent", F32, [1, C, length])], initializers=inits,
                      name="s3_ve")


def vocoder(hop=HOP):
    nodes = [
        helper.make_node("Slice", ["latent", "zero", "one", "axis1"], ["first"]),      # [1, 1, L]
        helper.make_node("Reshape", ["first", "column"], ["col"]),                     # [1, L, 1]
        helper.make_node("Expand", ["col", "wide"], ["rep"]),                          # [1, L, hop]
        helper.make_node("Reshape", ["rep", "flat"], ["wav"]),
    ]
    inits = [
        const("zero", np.array([0], dtype=np.int64)),
        const("one", np.array([1], dtype=np.int64)),
        const("axis1", np.array([1], dtype=np.int64)),
        const("column", np.array([1, -1, 1], dtype=np.int64)),
        const("wide", np.array([1, 1, hop], dtype=np.int64)),
        const("flat", np.array([1, -1], dtype=np.int64)),
    ]
    return make_model(nodes, [tensor("latent", F32, [1, C, "l"])], [tensor("wav", F32, [1, "n"])],
                      initializers=inits, name="s3_vocoder")


def voice_style(path, ttl_value, dp_value):
    style = {
        "style_ttl": {"data": np.full((1, 50, 256), ttl_value).tolist(), "dims": [1, 50, 256], "type": "float32"},
        "style_dp": {"data": np.full((1, 8, 16), dp_value).tolist(), "dims": [1, 8, 16], "type": "float32"},
    }
    with open(path, "w") as f:
        json.dump(style, f)


def main():
    root = os.path.join(outdir(), "supertonic3")
    repo = os.path.join(root, "repo")
    save_bundle(text_encoder(), repo, "TextEncoder.mlmodelc")
    save_bundle(duration_predictor(), repo, "DurationPredictor.mlmodelc")
    save_bundle(vocoder(), repo, "Vocoder.mlmodelc")
    save_bundle(vector_estimator(), repo, "VectorEstimator.mlmodelc")
    variants = os.path.join(repo, "VectorEstimatorVariants")
    for q in ("int8", "int6", "int4"):
        save_bundle(vector_estimator(), variants, f"VectorEstimator_{q}.mlmodelc")
        for bucket in (128, 256, 512):
            save_bundle(vector_estimator(bucket), variants, f"VectorEstimator_L{bucket}_{q}.mlmodelc")
    with open(os.path.join(repo, "tts.json"), "w") as f:
        json.dump({"ae": {"sample_rate": 44100, "base_chunk_size": 512},
                   "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}, "version": "stand-in"}, f)
    with open(os.path.join(repo, "unicode_indexer.json"), "w") as f:
        json.dump(list(range(256)), f)
    styles = os.path.join(repo, "voice_styles")
    os.makedirs(styles, exist_ok=True)
    voice_style(os.path.join(styles, "M1.json"), 0.01, 0.1)
    voice_style(os.path.join(styles, "F2.json"), 0.02, 0.2)

    other = os.path.join(root, "variants")
    save_bundle(vocoder(hop=1), other, "VocoderShort.mlmodelc")
    save_bundle(duration_predictor("dur"), other, "DurationPredictorNoOutput.mlmodelc")


if __name__ == "__main__":
    main()
