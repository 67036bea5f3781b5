"""A benchmark stand-in for the end-of-utterance streaming encoder (320 ms chunks) that does about
the arithmetic of the real one, so that what the recognizer spends around a chunk can be set
against a realistic chunk: the tiny test stand-in adds one to each cache value, and anything
weighed against that looks large. Benchmarks only; no test loads it.

The real encoder is a 17-layer conformer of width 512 (feed-forward 2048, a left context of 70
frames, a time-convolution cache of 8) under 8x subsampling, about 105 M weights. A chunk of 64
mel frames plus the 9 of the pre-cache gives T = 73 // 8 = 9 frames, and each layer costs, in
multiply-adds of a 512 x 512 weight per row ("units"):
  two feed-forward blocks   2 x (512x2048 + 2048x512) = 16 units on the T new frames
  query and output          2 units on T
  key, value, position      3 units on the 70 + T frames of the context
  convolution               pointwise 512x1024 and 512x512 = 3 units on T
so (21 T + 3 (70 + T)) x 512^2 = 112 M per layer, 1.9 G per chunk with the attention scores and
the subsampling. This graph does exactly those units, as a loop over 17 layers that all share one
512 x 512 weight (1 MB), so the files stay small. Its weights stay in the processor's caches where
the real model streams 400 MB of them from memory per chunk, so a chunk here is faster than the
real one: a share of the chunk measured against it is an upper bound of the real share.

Outputs keep the real names, shapes and element types; the encoded frames carry the energy
joint's three leading channels (frame index, loud flag, no cache flag), then the last layer's
activations, so the energy decoder and joint of gen_streaming_eou decode it as they decode the
tiny one.
"""
import os

import numpy as np
from onnx import TensorProto, helper

import gen_streaming_eou as eou
from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, I32, I64, BOOL = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64, TensorProto.BOOL
LAYERS, WIDTH, LEFT, KERNEL_CACHE = 17, 512, 70, 8
N_MEL, VALID, PRE = eou.GEOMETRY["320ms"]
FRAMES = (N_MEL + PRE) // 8
FEED_FORWARD_UNITS = 16


def layer_body():
    """One conformer-sized layer: x [T, 512] in, x out, with this layer's two new caches."""
    n = []
    unit = [0]

    def matmul(a, out=None):
        unit[0] += 1
        name = out or f"u{unit[0]}"
        n.append(helper.make_node("MatMul", [a, "w"], [name]))
        return name

    def tanh(a):
        n.append(helper.make_node("Tanh", [a], [a + "_t"]))
        return a + "_t"

    n += [
        helper.make_node("Unsqueeze", ["layer", "axis0"], ["layer1"]),
        helper.make_node("Gather", ["cache_last_channel", "layer1"], ["ch4"], axis=0),
        helper.make_node("Reshape", ["ch4", "shape_channel"], ["ch"]),
        helper.make_node("Gather", ["cache_last_time", "layer1"], ["tm4"], axis=0),
        helper.make_node("Reshape", ["tm4", "shape_time"], ["tm"]),
        # Attention over the 70 cached frames and the new ones; the cache keeps the last 70.
        helper.make_node("Concat", ["ch", "x_in"], ["ctx"], axis=0),
        helper.make_node("Slice", ["ctx", "start_new", "end_ctx", "axis0"], ["ch_kept"]),
        helper.make_node("Reshape", ["ch_kept", "shape_channel_out"], ["channel_out"]),
    ]
    q = matmul("x_in")
    k = matmul("ctx")
    v = matmul(tanh(k))
    p = matmul(tanh(v))
    n += [
        helper.make_node("Transpose", [k], ["kt"], perm=[1, 0]),
        helper.make_node("Transpose", [p], ["pt"], perm=[1, 0]),
        helper.make_node("MatMul", [q, "kt"], ["s_content"]),
        helper.make_node("MatMul", [q, "pt"], ["s_position"]),
        helper.make_node("Add", ["s_content", "s_position"], ["s_sum"]),
        helper.make_node("Mul", ["s_sum", "scale"], ["s"]),
        helper.make_node("Softmax", ["s"], ["attn"], axis=-1),
        helper.make_node("MatMul", ["attn", v], ["mixed"]),
    ]
    o = matmul("mixed")
    n.append(helper.make_node("Add", ["x_in", o], ["x1_sum"]))
    x1 = tanh("x1_sum")
    # Convolution module: the time cache keeps the last 8 frames of its input.
    n += [
        helper.make_node("Transpose", [x1], ["x1t"], perm=[1, 0]),
        helper.make_node("Concat", ["tm", "x1t"], ["tcat"], axis=1),
        helper.make_node("Slice", ["tcat", "start_time", "end_time", "axis1"], ["tm_kept"]),
        helper.make_node("Reshape", ["tm_kept", "shape_time_out"], ["time_out"]),
    ]
    c1 = matmul(x1)
    c2 = matmul(tanh(c1))
    n += [
        helper.make_node("Sigmoid", [c2], ["gate"]),
        helper.make_node("Mul", [c1, "gate"], ["glu"]),
    ]
    c3 = matmul("glu")
    n.append(helper.make_node("Add", [x1, c3], ["x2_sum"]))
    h = x2 = tanh("x2_sum")
    # The two feed-forward blocks as a chain of units (a chain, so that no two are alike).
    for _ in range(FEED_FORWARD_UNITS):
        h = tanh(matmul(h))
    n += [
        helper.make_node("Add", [x2, h], ["x3_sum"]),
        helper.make_node("Tanh", ["x3_sum"], ["x_out"]),
        helper.make_node("Identity", ["cond_in"], ["cond_out"]),
    ]
    assert unit[0] == 21 + 3, unit[0]
    return helper.make_graph(
        n, "conformer_layer",
        [tensor("layer", I64, []), tensor("cond_in", BOOL, []), tensor("x_in", F32, [FRAMES, WIDTH])],
        [tensor("cond_out", BOOL, []), tensor("x_out", F32, [FRAMES, WIDTH]),
         tensor("channel_out", F32, [1, LEFT, WIDTH]), tensor("time_out", F32, [1, WIDTH, KERNEL_CACHE])])


def encoder():
    rng = np.random.default_rng(87)
    w = (rng.standard_normal([WIDTH, WIDTH]) / np.sqrt(WIDTH)).astype(np.float32)
    w_sub = (rng.standard_normal([8 * 128, WIDTH]) / np.sqrt(8 * 128)).astype(np.float32)
    nodes = [
        # Subsampling: 73 mel frames (pre-cache first) into 9 frames of 8, projected to the width.
        helper.make_node("Concat", ["pre_cache", "audio_signal"], ["mel"], axis=2),
        helper.make_node("Slice", ["mel", "start_mel", "end_mel", "axis2"], ["mel_used"]),
        helper.make_node("Transpose", ["mel_used"], ["mel_t"], perm=[0, 2, 1]),
        helper.make_node("Reshape", ["mel_t", "shape_groups"], ["groups"]),
        helper.make_node("Mul", ["groups", "mel_scale"], ["groups_scaled"]),
        helper.make_node("MatMul", ["groups_scaled", "w_sub"], ["sub"]),
        helper.make_node("Tanh", ["sub"], ["x0"]),
        helper.make_node("Loop", ["layers", "true", "x0"], ["x_last", "channels", "times"], body=layer_body()),
        helper.make_node("Reshape", ["channels", "shape_cache_channel"], ["new_cache_last_channel"]),
        helper.make_node("Reshape", ["times", "shape_cache_time"], ["new_cache_last_time"]),
        helper.make_node("Slice", ["audio_signal", "pre_start", "pre_end", "axis2"], ["new_pre_cache"]),
        helper.make_node("Add", ["cache_last_channel_len", "frames_i"], ["len_sum"]),
        helper.make_node("Min", ["len_sum", "left_i"], ["new_cache_last_channel_len"]),
        # Encoded frames: the energy joint's three channels, then the activations.
        helper.make_node("Transpose", ["x_last"], ["y_t"], perm=[1, 0]),
        helper.make_node("Unsqueeze", ["y_t", "axis0"], ["y"]),
        helper.make_node("Slice", ["y", "start_rest", "end_rest", "axis1"], ["y_rest"]),
        helper.make_node("ReduceMax", ["audio_signal"], ["peak"], keepdims=0),
        helper.make_node("Greater", ["peak", "loud_level"], ["loud_b"]),
        helper.make_node("Cast", ["loud_b"], ["loud_s"], to=F32),
        helper.make_node("Expand", ["loud_s", "shape_11t"], ["loud"]),
        helper.make_node("Concat", ["frame_index", "loud", "zeros_11t", "y_rest"], ["encoded_output"], axis=1),
    ]
    inits = [
        const("w", w), const("w_sub", w_sub),
        const("layers", np.array(LAYERS, dtype=np.int64)), const("true", np.array(True)),
        const("start_mel", np.array([N_MEL + PRE - 8 * FRAMES], dtype=np.int64)),
        const("end_mel", np.array([N_MEL + PRE], dtype=np.int64)),
        const("axis0", np.array([0], dtype=np.int64)), const("axis1", np.array([1], dtype=np.int64)),
        const("axis2", np.array([2], dtype=np.int64)),
        const("shape_groups", np.array([FRAMES, 8 * 128], dtype=np.int64)),
        const("mel_scale", np.array([0.1], dtype=np.float32)),
        const("shape_channel", np.array([LEFT, WIDTH], dtype=np.int64)),
        const("shape_time", np.array([WIDTH, KERNEL_CACHE], dtype=np.int64)),
        const("shape_channel_out", np.array([1, LEFT, WIDTH], dtype=np.int64)),
        const("shape_time_out", np.array([1, WIDTH, KERNEL_CACHE], dtype=np.int64)),
        const("start_new", np.array([FRAMES], dtype=np.int64)),
        const("end_ctx", np.array([LEFT + FRAMES], dtype=np.int64)),
        const("start_time", np.array([FRAMES], dtype=np.int64)),
        const("end_time", np.array([KERNEL_CACHE + FRAMES], dtype=np.int64)),
        const("scale", np.array([1 / np.sqrt(WIDTH)], dtype=np.float32)),
        const("shape_cache_channel", np.array([LAYERS, 1, LEFT, WIDTH], dtype=np.int64)),
        const("shape_cache_time", np.array([LAYERS, 1, WIDTH, KERNEL_CACHE], dtype=np.int64)),
        const("pre_start", np.array([N_MEL - PRE], dtype=np.int64)),
        const("pre_end", np.array([N_MEL], dtype=np.int64)),
        const("frames_i", np.array([FRAMES], dtype=np.int32)),
        const("left_i", np.array([LEFT], dtype=np.int32)),
        const("start_rest", np.array([3], dtype=np.int64)), const("end_rest", np.array([WIDTH], dtype=np.int64)),
        const("loud_level", np.array(-5.0, dtype=np.float32)),
        const("shape_11t", np.array([1, 1, FRAMES], dtype=np.int64)),
        const("frame_index", np.arange(FRAMES, dtype=np.float32).reshape(1, 1, FRAMES)),
        const("zeros_11t", np.zeros([1, 1, FRAMES], dtype=np.float32)),
    ]
    return make_model(
        nodes,
        [tensor("audio_signal", F32, [1, 128, N_MEL]), tensor("audio_length", I32, [1]),
         tensor("pre_cache", F32, [1, 128, PRE]), tensor("cache_last_channel", F32, [LAYERS, 1, LEFT, WIDTH]),
         tensor("cache_last_time", F32, [LAYERS, 1, WIDTH, KERNEL_CACHE]),
         tensor("cache_last_channel_len", I32, [1])],
        [tensor("encoded_output", F32, [1, WIDTH, FRAMES]), tensor("new_pre_cache", F32, [1, 128, PRE]),
         tensor("new_cache_last_channel", F32, [LAYERS, 1, LEFT, WIDTH]),
         tensor("new_cache_last_time", F32, [LAYERS, 1, WIDTH, KERNEL_CACHE]),
         tensor("new_cache_last_channel_len", I32, [1])],
        initializers=inits, name="eou_encoder_bench_stand_in")


def main():
    folder = os.path.join(outdir(), "eou", "bench", "parakeet-eou-streaming", "320ms")
    save_bundle(encoder(), folder, "streaming_encoder.mlmodelc")
    save_bundle(eou.decoder(), folder, "decoder.mlmodelc")
    eou.ENC_H = WIDTH  # the joint takes the real encoder's frames
    save_bundle(eou.joint("energy"), folder, "joint_decision.mlmodelc")


if __name__ == "__main__":
    main()
