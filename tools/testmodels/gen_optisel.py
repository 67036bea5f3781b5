"""Stand-ins for the option-scoring model, with the real input and output names, shapes and types.

logits[i] = option_ids[0, i, 0] (the first byte of option i, plus one); probabilities = softmax of
the logits over the masked-in slots (padded slots get exactly 0). So the option with the largest
first byte wins.

Variants: probabilities over all 32 slots (padding gets mass), logits declared float16, a fourth
input, and a package folder for the local-package loader.
"""
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, F16, I32 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32
NAME = "optisel_fp16_options32"


def model(mask_probabilities=True, logits_type=F32, extra_input=False):
    nodes = [
        helper.make_node("Slice", ["option_ids", "zero", "one", "two"], ["first"]),
        helper.make_node("Cast", ["first"], ["first_f"], to=F32),
        helper.make_node("Reshape", ["first_f", "shape"], ["raw_logits"]),
        helper.make_node("Cast", ["option_mask"], ["mask_f"], to=F32),
        helper.make_node("Sub", ["mask_f", "one_f"], ["off"]),
        helper.make_node("Mul", ["off", "big"], ["penalty"]),
        helper.make_node("Add", ["raw_logits", "penalty"], ["masked"]),
        helper.make_node("Softmax", ["masked" if mask_probabilities else "raw_logits"], ["probabilities"], axis=1),
        helper.make_node("Cast", ["raw_logits"], ["logits"], to=logits_type),
    ]
    inits = [const("zero", np.array([0], dtype=np.int64)), const("one", np.array([1], dtype=np.int64)),
             const("two", np.array([2], dtype=np.int64)), const("shape", np.array([1, 32], dtype=np.int64)),
             const("one_f", np.array(1.0, dtype=np.float32)), const("big", np.array(10000.0, dtype=np.float32))]
    inputs = [tensor("context_ids", I32, [1, 224]), tensor("option_ids", I32, [1, 32, 96]),
              tensor("option_mask", I32, [1, 32])]
    if extra_input:
        inputs.append(tensor("temperature", F32, [1]))
    return make_model(nodes, inputs, [tensor("logits", logits_type, [1, 32]), tensor("probabilities", F32, [1, 32])],
                      initializers=inits, name="optisel_stand_in")


def main():
    root = os.path.join(outdir(), "optisel")
    save_bundle(model(), os.path.join(root, "good"), NAME + ".mlmodelc")
    save_bundle(model(), os.path.join(root, "good"), NAME + ".mlpackage")
    save_bundle(model(mask_probabilities=False), os.path.join(root, "padmass"), NAME + ".mlmodelc")
    save_bundle(model(logits_type=F16), os.path.join(root, "f16logits"), NAME + ".mlmodelc")
    save_bundle(model(extra_input=True), os.path.join(root, "extrainput"), NAME + ".mlmodelc")


if __name__ == "__main__":
    main()
