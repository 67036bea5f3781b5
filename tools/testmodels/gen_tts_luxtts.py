"""Stand-ins for the LuxTTS models, with their real feature names, types and shapes, laid out as the
"luxtts" repository folder (both variants, both vocoders, tokens.txt and config.json).

The graphs are built so a synthesis has a closed form:
- TextEncoder: token_embeds[0, p, c] = tokens[p] + 0.01 c + 0.5 padding_mask[p] (the pad slot reads 0.5 + 0.01 c).
- FmDecoder: v = (target - x) / (1 - t), so every predicted clean state x + (1 - t) v is the target
  target = text_condition + mean(speech_condition) + 0.001 sum(padding_mask) + (guidance_scale - 3).
- Vocoder<B>: audio[0, 512 j + s] = GAIN mel[0, s mod 100, j] + 0.0001 mean(mel), GAIN 0.001.

Alternatives in "alt/": FmDecoderZero (v = 0: the features are the noise itself), FmDecoderNoV (its output
is named "velocity"), TextEncoderNarrow (token_embeds rows of 50 values) and VocoderLoud (GAIN 0.01 and 2 added:
every sample past full scale, within the bound a real vocoder keeps).
"""
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

I32, F32 = TensorProto.INT32, TensorProto.FLOAT
MAX_TOKENS, MAX_FRAMES, DIM, HOP = 256, 1024, 100, 512
SYMBOLS = ["_", " ", ",", ".", "!", "?", "ˈ", "ˌ", "ː"] + list("abcdefghijklmnopqrstuvwxyz") + \
    list("əɪɛæʌɔʊɑɜɹðθʃʒŋɐɚɝᵻɾʔʤʧɡ") + [";", ":", "\u0329"]


def text_encoder(width=DIM):
    nodes = [
        helper.make_node("Cast", ["tokens"], ["tok_f"], to=F32),
        helper.make_node("Unsqueeze", ["tok_f", "axis2"], ["tok3"]),
        helper.make_node("Unsqueeze", ["padding_mask", "axis2"], ["mask3"]),
        helper.make_node("Mul", ["mask3", "half"], ["mask_half"]),
        helper.make_node("Add", ["tok3", "channels"], ["with_channels"]),
        helper.make_node("Add", ["with_channels", "mask_half"], ["token_embeds"]),
    ]
    inits = [const("axis2", np.array([2], dtype=np.int64)), const("half", np.array(0.5, dtype=np.float32)),
             const("channels", (0.01 * np.arange(width, dtype=np.float32)).reshape(1, 1, width))]
    return make_model(nodes, [tensor("tokens", I32, [1, MAX_TOKENS]), tensor("padding_mask", F32, [1, MAX_TOKENS])],
                      [tensor("token_embeds", F32, [1, MAX_TOKENS, width])], initializers=inits, name="text_encoder")


def text_encoder_empty():
    """token_embeds of shape [0, 256, 100]: a zero batch, the rows themselves look right."""
    model = text_encoder()
    graph = model.graph
    graph.node[-1].output[0] = "full_embeds"
    graph.initializer.extend([helper.make_tensor("zero_i", TensorProto.INT64, [1], [0]),
                              helper.make_tensor("axis0", TensorProto.INT64, [1], [0])])
    graph.node.append(helper.make_node("Slice", ["full_embeds", "zero_i", "zero_i", "axis0"], ["token_embeds"]))
    del graph.output[:]
    graph.output.append(tensor("token_embeds", F32, [0, MAX_TOKENS, DIM]))
    return model


def decoder_inputs():
    frames = [1, MAX_FRAMES, DIM]
    return [tensor("t", F32, [1]), tensor("x", F32, frames), tensor("text_condition", F32, frames),
            tensor("speech_condition", F32, frames), tensor("guidance_scale", F32, [1]),
            tensor("padding_mask", F32, [1, MAX_FRAMES])]


def fm_decoder(output_name="v"):
    nodes = [
        helper.make_node("ReduceMean", ["speech_condition"], ["speech_mean"], keepdims=0),
        helper.make_node("ReduceSum", ["padding_mask"], ["mask_sum"], keepdims=0),
        helper.make_node("Mul", ["mask_sum", "milli"], ["mask_term"]),
        helper.make_node("Sub", ["guidance_scale", "three"], ["guidance_term"]),
        helper.make_node("Add", ["text_condition", "speech_mean"], ["t1"]),
        helper.make_node("Add", ["t1", "mask_term"], ["t2"]),
        helper.make_node("Add", ["t2", "guidance_term"], ["target"]),
        helper.make_node("Sub", ["target", "x"], ["delta"]),
        helper.make_node("Sub", ["one", "t"], ["remaining"]),
        helper.make_node("Div", ["delta", "remaining"], [output_name]),
    ]
    inits = [const("milli", np.array(0.001, dtype=np.float32)), const("three", np.array([3.0], dtype=np.float32)),
             const("one", np.array([1.0], dtype=np.float32))]
    return make_model(nodes, decoder_inputs(), [tensor(output_name, F32, [1, MAX_FRAMES, DIM])], initializers=inits,
                      name="fm_decoder")


def fm_decoder_zero():
    nodes = [helper.make_node("Mul", ["x", "zero"], ["v"])]
    return make_model(nodes, decoder_inputs(), [tensor("v", F32, [1, MAX_FRAMES, DIM])],
                      initializers=[const("zero", np.array(0.0, dtype=np.float32))], name="fm_decoder_zero")


def vocoder(bucket, gain=0.001, floor=0.0):
    nodes = [
        helper.make_node("Transpose", ["mel"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("Gather", ["frames", "channel_of_sample"], ["spread"], axis=2),
        helper.make_node("Reshape", ["spread", "flat"], ["flat_audio"]),
        helper.make_node("Mul", ["flat_audio", "gain"], ["scaled"]),
        helper.make_node("ReduceMean", ["mel"], ["mel_mean"], keepdims=0),
        helper.make_node("Mul", ["mel_mean", "mean_weight"], ["offset"]),
        helper.make_node("Add", ["scaled", "offset"], ["unfloored"]),
        helper.make_node("Add", ["unfloored", "floor"], ["audio"]),
    ]
    inits = [const("channel_of_sample", (np.arange(HOP) % DIM).astype(np.int64)),
             const("flat", np.array([1, bucket * HOP], dtype=np.int64)),
             const("gain", np.array(gain, dtype=np.float32)),
             const("mean_weight", np.array(0.0001, dtype=np.float32)),
             const("floor", np.array(floor, dtype=np.float32))]
    return make_model(nodes, [tensor("mel", F32, [1, DIM, bucket])], [tensor("audio", F32, [1, bucket * HOP])],
                      initializers=inits, name=f"vocoder{bucket}")


def main():
    root = os.path.join(outdir(), "tts_luxtts")
    repo = os.path.join(root, "repo")
    for variant in ("gpu", "ane"):
        save_bundle(text_encoder(), os.path.join(repo, variant), "TextEncoder.mlmodelc")
        save_bundle(fm_decoder(), os.path.join(repo, variant), "FmDecoder.mlmodelc")
    for bucket in (282, 555):
        save_bundle(vocoder(bucket), os.path.join(repo, "vocoder"), f"Vocoder{bucket}.mlmodelc")
    with open(os.path.join(repo, "tokens.txt"), "w", encoding="utf-8") as f:
        f.write("".join(f"{s}\t{i}\n" for i, s in enumerate(SYMBOLS)))
    with open(os.path.join(repo, "config.json"), "w", encoding="utf-8") as f:
        f.write('{"model": "luxtts stand-in"}\n')
    alt = os.path.join(root, "alt")
    save_bundle(fm_decoder_zero(), alt, "FmDecoderZero.mlmodelc")
    save_bundle(fm_decoder("velocity"), alt, "FmDecoderNoV.mlmodelc")
    save_bundle(text_encoder(width=50), alt, "TextEncoderNarrow.mlmodelc")
    save_bundle(text_encoder_empty(), alt, "TextEncoderEmpty.mlmodelc")
    for bucket in (282, 555):
        save_bundle(vocoder(bucket, gain=0.01, floor=2.0), alt, f"VocoderLoud{bucket}.mlmodelc")


if __name__ == "__main__":
    main()
