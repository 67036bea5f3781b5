"""Stand-in for the g2pW polyphone classifier, with its real feature names, types and shapes, and the
"vocab.txt" and "POLYPHONIC_CHARS.txt" that go with it.

logits[0, l] = TARGET[id(target char), l] + PREVIOUS[id(char before it), l]: each polyphone has a
default label, and a few neighbours pull it to another one (银 before 行 gives ㄏㄤˊ, 行 before 长
gives ㄓㄤˇ), so the choice visibly follows the sentence.

Variants: good (float32 logits), f64 (float64 logits), nologits (output named "scores").
"""
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

I32, F32, F64 = TensorProto.INT32, TensorProto.FLOAT, TensorProto.DOUBLE
MAX_LENGTH = 512

CATALOG = [
    ("行", "ㄒㄧㄥˊ"), ("行", "ㄏㄤˊ"),
    ("长", "ㄔㄤˊ"), ("长", "ㄓㄤˇ"),
    ("好", "ㄏㄠˇ"), ("好", "ㄏㄠˋ"),
    ("哪", "ㄋㄚˇ"), ("哪", "ㄋㄟˇ"),
    ("了", "ㄌㄜ˙"), ("了", "ㄌㄧㄠˇ"),
    ("为", "ㄨㄟˋ"), ("为", "ㄨㄟˊ"),
    ("嗯", "ㄣˋ"), ("嗯", "ㄫˋ"),
]
# Label each polyphone takes on its own (为 is left tied: the first candidate wins).
DEFAULTS = {"行": "ㄒㄧㄥˊ", "长": "ㄔㄤˊ", "好": "ㄏㄠˇ", "哪": "ㄋㄚˇ", "了": "ㄌㄜ˙", "嗯": "ㄫˋ"}
# (character before, polyphone label it pulls towards)
CONTEXT = {"银": "ㄏㄤˊ", "行": "ㄓㄤˇ"}
VOCAB = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "行", "长", "好", "哪", "了", "为", "嗯", "银", "你", "儿", "走", "一"]


def model(labels, output_name="logits", output_type=F32):
    index = {label: i for i, label in enumerate(labels)}
    target = np.zeros((len(VOCAB), len(labels)), dtype=np.float32)
    previous = np.zeros((len(VOCAB), len(labels)), dtype=np.float32)
    for char, label in DEFAULTS.items():
        target[VOCAB.index(char), index[label]] = 1.0
    for char, label in CONTEXT.items():
        previous[VOCAB.index(char), index[label]] = 3.0
    nodes = [
        helper.make_node("Gather", ["input_ids", "target_position"], ["target_id"], axis=1),
        helper.make_node("Sub", ["target_position", "one"], ["previous_position"]),
        helper.make_node("Gather", ["input_ids", "previous_position"], ["previous_id"], axis=1),
        helper.make_node("Gather", ["target_table", "target_id"], ["target_scores"], axis=0),
        helper.make_node("Gather", ["previous_table", "previous_id"], ["previous_scores"], axis=0),
        helper.make_node("Add", ["target_scores", "previous_scores"], ["scores3"]),
        helper.make_node("Reshape", ["scores3", "out_shape"], ["scores2"]),
        helper.make_node("Cast", ["scores2"], [output_name], to=output_type),
    ]
    inits = [
        const("one", np.array([1], dtype=np.int32)),
        const("target_table", target),
        const("previous_table", previous),
        const("out_shape", np.array([1, len(labels)], dtype=np.int64)),
    ]
    inputs = [tensor("input_ids", I32, [1, MAX_LENGTH]), tensor("attention_mask", I32, [1, MAX_LENGTH]),
              tensor("token_type_ids", I32, [1, MAX_LENGTH]), tensor("target_position", I32, [1])]
    return make_model(nodes, inputs, [tensor(output_name, output_type, [1, len(labels)])], initializers=inits,
                      name="g2pw_stand_in")


def write_assets(folder, m):
    save_bundle(m, folder, "g2pw.mlmodelc")
    with open(os.path.join(folder, "vocab.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(VOCAB) + "\n")
    with open(os.path.join(folder, "POLYPHONIC_CHARS.txt"), "w", encoding="utf-8") as f:
        f.write("# polyphones of the stand-in\n")
        f.write("".join(f"{char}\t{label}\n" for char, label in CATALOG))


def main():
    root = os.path.join(outdir(), "tts_g2pw")
    labels = sorted({label for _, label in CATALOG})
    write_assets(os.path.join(root, "good"), model(labels))
    write_assets(os.path.join(root, "f64"), model(labels, output_type=F64))
    write_assets(os.path.join(root, "nologits"), model(labels, output_name="scores"))


if __name__ == "__main__":
    main()
