"""Models for the CoreML layer's own tests and the smoke program: an identity, a model with
dynamic shapes and metadata, mixed element types, a stateful accumulator, a multi-function
bundle, a source package to compile, and malformed bundles that loading must reject."""
import os

import numpy as np
import onnx
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, F16, I64, I32 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT64, TensorProto.INT32


def identity():
    return make_model(
        [helper.make_node("Identity", ["x"], ["y"])],
        [tensor("x", F32, [2, 3])],
        [tensor("y", F32, [2, 3])],
        name="identity")


def scale():
    # scaled = audio * gain; length = number of samples (int64 in the graph, int32 to callers).
    nodes = [
        helper.make_node("Mul", ["audio", "gain"], ["scaled"]),
        helper.make_node("Shape", ["audio"], ["shape"]),
        helper.make_node("Gather", ["shape", "one"], ["length"], axis=0),
    ]
    model = make_model(
        nodes,
        [tensor("audio", F32, ["batch", "samples"]), tensor("gain", F32, [1])],
        [tensor("scaled", F32, ["batch", "samples"]), tensor("length", I64, [1])],
        initializers=[const("one", np.array([1], dtype=np.int64))],
        metadata={"sample_rate": "16000", "family": "scale-test"},
        name="scale")
    model.producer_name = "tavro-testmodels"
    model.doc_string = "Multiplies audio by a gain"
    model.model_version = 3
    return model


def types():
    nodes = [
        helper.make_node("Add", ["half", "half"], ["half_doubled"]),
        helper.make_node("Add", ["count", "one"], ["count_plus_one"]),
        helper.make_node("Cast", ["half"], ["as_float"], to=F32),
    ]
    return make_model(
        nodes,
        [tensor("half", F16, [4]), tensor("count", I64, [2])],
        [tensor("half_doubled", F16, [4]), tensor("count_plus_one", I64, [2]), tensor("as_float", F32, [4])],
        initializers=[const("one", np.array([1], dtype=np.int64))],
        name="types")


def accumulator():
    # States "acc" (float32 [1, 4]) and "steps" (int32 [1]): acc += x, steps += 1.
    nodes = [
        helper.make_node("Add", ["acc", "x"], ["acc__next"]),
        helper.make_node("Identity", ["acc__next"], ["total"]),
        helper.make_node("Add", ["steps", "one"], ["steps__next"]),
    ]
    return make_model(
        nodes,
        [tensor("x", F32, [1, 4]), tensor("acc", F32, [1, 4]), tensor("steps", I32, [1])],
        [tensor("total", F32, [1, 4]), tensor("acc__next", F32, [1, 4]), tensor("steps__next", I32, [1])],
        initializers=[const("one", np.array([1], dtype=np.int32))],
        name="accumulator")


def add_constant(value, name):
    return make_model(
        [helper.make_node("Add", ["x", "k"], ["y"])],
        [tensor("x", F32, [3])],
        [tensor("y", F32, [3])],
        initializers=[const("k", np.full([3], value, dtype=np.float32))],
        name=name)


def main():
    out = outdir()
    save_bundle(identity(), out, "Identity.mlmodelc")
    save_bundle(scale(), out, "Scale.mlmodelc")
    save_bundle(types(), out, "Types.mlmodelc")
    save_bundle(accumulator(), out, "Accumulator.mlmodelc")

    # A bundle with a default function (adds 1) and a function "plus_ten".
    folder = save_bundle(add_constant(1.0, "plus_one"), out, "Functions.mlmodelc")
    onnx.save(add_constant(10.0, "plus_ten"), os.path.join(folder, "plus_ten.onnx"))

    save_bundle(identity(), out, "Package.mlpackage")

    # Malformed bundles.
    folder = os.path.join(out, "Garbage.mlmodelc")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "model.onnx"), "wb") as f:
        f.write(b"\x08\x07this is not a model" * 7)
    with open(os.path.join(folder, "coremldata.bin"), "wb") as f:
        f.write(b"tavro-compiled-bundle\n")

    folder = os.path.join(out, "Truncated.mlmodelc")
    os.makedirs(folder, exist_ok=True)
    data = scale().SerializeToString()
    with open(os.path.join(folder, "model.onnx"), "wb") as f:
        f.write(data[: len(data) // 2])
    with open(os.path.join(folder, "coremldata.bin"), "wb") as f:
        f.write(b"tavro-compiled-bundle\n")

    # Well-formed protobuf, but an operator no runtime knows (saved without the checker).
    graph = helper.make_graph([helper.make_node("NoSuchOperator", ["x"], ["y"])], "unknown",
                              [tensor("x", F32, [2])], [tensor("y", F32, [2])])
    unknown = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    unknown.ir_version = 8
    save_bundle(unknown, out, "UnknownOperator.mlmodelc")

    # A valid model the runtime has no kernel for (Relu over int16): the runtime's own failure.
    graph = helper.make_graph([helper.make_node("Relu", ["x"], ["y"])], "nokernel",
                              [tensor("x", TensorProto.INT16, [2])], [tensor("y", TensorProto.INT16, [2])])
    nokernel = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 14)])
    nokernel.ir_version = 8
    save_bundle(nokernel, out, "NoKernel.mlmodelc")

    folder = os.path.join(out, "NoMarker.mlmodelc")
    os.makedirs(folder, exist_ok=True)
    onnx.save(identity(), os.path.join(folder, "model.onnx"))

    folder = os.path.join(out, "Broken.mlpackage")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "model.onnx"), "wb") as f:
        f.write(b"garbage")


if __name__ == "__main__":
    main()
