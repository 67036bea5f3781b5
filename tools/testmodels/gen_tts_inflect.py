"""Stand-ins for the Inflect encoder and synthesizer bucket models of both variants, with the real
feature names, shapes and types, and answers that can be worked out by hand.

- encoder.mlmodelc: "m_p" [1, C, 512] = 0.001 token + 0.0001 c; "logs_p" [1, C, 512] = ln 0.01;
  "logw" [1, 1, 512] = ln(token + 0.5) * x_mask, so token k lasts k + 1 frames at speed 1.
- synthesizer_f<B>.mlmodelc: "audio" [1, 256 B] lays the latent out frame by frame: sample
  256 t + c is z_p[c, t] for c < C, sample 256 t + C is y_mask[t], the rest are 0.

Variants (in "variants/<name>/<bundle>", micro channels): encoders whose outputs are float16,
float64 or int32, one without "logw", one whose "m_p" has only 8 channels, and a bucket-256
synthesizer whose audio stops after 1000 samples.
"""
import math
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, F16, F64, I32 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.DOUBLE, TensorProto.INT32
TOKENS, HOP = 512, 256
BUCKETS = (256, 384, 512, 640, 768, 896, 1024, 2048)
CHANNELS = {"micro": 192, "nano": 128}


def node(op, inputs, outputs, **attrs):
    return helper.make_node(op, inputs, outputs, **attrs)


def encoder(c, out_type=F32, logw_name="logw", m_p_channels=None):
    m_ch = m_p_channels or c
    nodes = [
        node("Cast", ["tokens"], ["tf"], to=F32),
        node("Unsqueeze", ["tf", "ax1"], ["tf3"]),
        node("Mul", ["tf3", "m_scale"], ["m_tok"]),
        node("Add", ["m_tok", "m_offsets"], ["m_f"]),
        node("Mul", ["tf3", "zero"], ["tzero"]),
        node("Add", ["tzero", "logs_const"], ["logs_f"]),
        node("Add", ["tf3", "half"], ["tplus"]),
        node("Log", ["tplus"], ["logw_raw"]),
        node("Mul", ["logw_raw", "x_mask"], ["logw_f"]),
    ]
    outputs = []
    for src, name, channels in (("m_f", "m_p", m_ch), ("logs_f", "logs_p", c), ("logw_f", logw_name, 1)):
        if out_type == F32:
            nodes.append(node("Identity", [src], [name]))
        else:
            nodes.append(node("Cast", [src], [name], to=out_type))
        outputs.append(tensor(name, out_type, [1, channels, TOKENS]))
    inits = [
        const("ax1", np.array([1], dtype=np.int64)),
        const("m_scale", np.array(0.001, dtype=np.float32)),
        const("m_offsets", (0.0001 * np.arange(m_ch, dtype=np.float32)).reshape(1, m_ch, 1)),
        const("zero", np.array(0.0, dtype=np.float32)),
        const("logs_const", np.full((1, c, 1), math.log(0.01), dtype=np.float32)),
        const("half", np.array(0.5, dtype=np.float32)),
    ]
    return make_model(nodes, [tensor("tokens", I32, [1, TOKENS]), tensor("x_mask", F32, [1, 1, TOKENS])], outputs,
                      initializers=inits, name="inflect_encoder")


def synthesizer(c, b, keep=None):
    nodes = [
        node("Transpose", ["z_p"], ["zt"], perm=[0, 2, 1]),
        node("Transpose", ["y_mask"], ["mt"], perm=[0, 2, 1]),
        node("Concat", ["zt", "mt"], ["rows"], axis=2),
        node("Pad", ["rows", "pads"], ["frames"]),
        node("Reshape", ["frames", "flat"], ["audio_full"]),
    ]
    inits = [const("pads", np.array([0, 0, 0, 0, 0, HOP - c - 1], dtype=np.int64)),
             const("flat", np.array([1, -1], dtype=np.int64))]
    if keep is None:
        nodes.append(node("Identity", ["audio_full"], ["audio"]))
        length = b * HOP
    else:
        nodes.append(node("Slice", ["audio_full", "s_start", "s_end", "s_axis"], ["audio"]))
        inits += [const("s_start", np.array([0], dtype=np.int64)), const("s_end", np.array([keep], dtype=np.int64)),
                  const("s_axis", np.array([1], dtype=np.int64))]
        length = keep
    return make_model(nodes, [tensor("z_p", F32, [1, c, b]), tensor("y_mask", F32, [1, 1, b])],
                      [tensor("audio", F32, [1, length])], initializers=inits, name=f"inflect_synth_f{b}")


def main():
    root = os.path.join(outdir(), "tts_inflect")
    for variant, c in CHANNELS.items():
        repo = os.path.join(root, variant)
        save_bundle(encoder(c), repo, "encoder.mlmodelc")
        for b in BUCKETS:
            save_bundle(synthesizer(c, b), repo, f"synthesizer_f{b}.mlmodelc")

    variants = os.path.join(root, "variants")
    c = CHANNELS["micro"]
    save_bundle(encoder(c, out_type=F16), os.path.join(variants, "encoder_f16"), "encoder.mlmodelc")
    save_bundle(encoder(c, out_type=F64), os.path.join(variants, "encoder_f64"), "encoder.mlmodelc")
    save_bundle(encoder(c, out_type=I32), os.path.join(variants, "encoder_i32"), "encoder.mlmodelc")
    save_bundle(encoder(c, logw_name="log_w"), os.path.join(variants, "encoder_no_logw"), "encoder.mlmodelc")
    save_bundle(encoder(c, m_p_channels=8), os.path.join(variants, "encoder_narrow"), "encoder.mlmodelc")
    save_bundle(synthesizer(c, 256, keep=1000), os.path.join(variants, "audio_short"), "synthesizer_f256.mlmodelc")


if __name__ == "__main__":
    main()
