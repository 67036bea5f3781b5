"""Stand-in of a generic Parakeet language model bundle (preprocessor, two encoder variants,
decoder, joint, vocabulary), laid out as a model folder of the Japanese TDT repository.

Every model is a tiny identity over "x" [1, 4] float; the vocabulary is the array form with four
pieces, and "vocab_object.json" holds the object form with a key that is not a number.
"""
import json
import os

from onnx import TensorProto, helper

from onnx_helpers import make_model, outdir, save_bundle, tensor


def identity(name):
    return make_model(
        [helper.make_node("Identity", ["x"], ["y"])],
        [tensor("x", TensorProto.FLOAT, [1, 4])],
        [tensor("y", TensorProto.FLOAT, [1, 4])],
        name=name,
    )


def main():
    folder = os.path.join(outdir(), "parakeet-language-bundle", "parakeet-ja")
    for bundle in ["Preprocessor", "Encoder", "EncoderFp32", "Decoderv2", "Jointerv2"]:
        save_bundle(identity(bundle), folder, bundle + ".mlmodelc")
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(["<blank>", "\u2581a", "b", "\u3042"], f, ensure_ascii=False)
    with open(os.path.join(folder, "vocab_object.json"), "w", encoding="utf-8") as f:
        json.dump({"0": "x", "1": "y", "x": "z"}, f)


if __name__ == "__main__":
    main()
