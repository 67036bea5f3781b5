"""Small helpers shared by the test-model generators.

Every generator is run as `python3 gen_x.py OUTDIR` and writes its models below OUTDIR. Models are
saved with IR version 8 and opset 17 so the ONNX Runtime we ship loads them.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8


def outdir():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} OUTDIR")
    return sys.argv[1]


def tensor(name, elem_type, shape):
    """A value-info; a str or None in `shape` is a dynamic dimension."""
    return helper.make_tensor_value_info(name, elem_type, shape)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name=name)


def make_model(nodes, inputs, outputs, initializers=(), metadata=None, name="model"):
    graph = helper.make_graph(list(nodes), name, list(inputs), list(outputs), list(initializers))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = IR_VERSION
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.checker.check_model(model)
    return model


def save_bundle(model, root, bundle_name):
    """Writes a compiled bundle folder: <root>/<bundle_name>/{model.onnx, coremldata.bin}."""
    folder = os.path.join(root, bundle_name)
    os.makedirs(folder, exist_ok=True)
    onnx.save(model, os.path.join(folder, "model.onnx"))
    if bundle_name.endswith(".mlmodelc"):
        with open(os.path.join(folder, "coremldata.bin"), "wb") as f:
            f.write(b"tavro-compiled-bundle\n")
    return folder


def save_plain(model, path):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    onnx.save(model, path)
    return path
