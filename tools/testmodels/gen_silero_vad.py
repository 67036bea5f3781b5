"""Stand-ins for the 256 ms unified voice activity model: the real input, output and state names
and shapes, with outputs a test can predict.

- speech probability = min(1, largest |sample| of the 4096 window samples), so a constant chunk
  of value v scores exactly v and silence scores 0;
- new_hidden_state = hidden_state + 1 (counts the windows a stream has seen);
- new_cell_state = the 64 context samples it was given, then 64 zeros.

Besides the well-formed bundle (in a plain folder and in the models-cache layout), variants with
outputs renamed in other letter cases, with a missing cell-state output, and with state outputs
that are too short.
"""
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, I64 = TensorProto.FLOAT, TensorProto.INT64
BUNDLE = "silero-vad-unified-256ms-v6.2.1.mlmodelc"


def vad(prob_name="vad_output", hidden_name="new_hidden_state", cell_name="new_cell_state", state_len=128):
    nodes = [
        helper.make_node("Slice", ["audio_input", "win_start", "win_end", "axis1"], ["window"]),
        helper.make_node("Abs", ["window"], ["magnitude"]),
        helper.make_node("ReduceMax", ["magnitude"], ["peak"], axes=[1], keepdims=1),
        helper.make_node("Min", ["peak", "one"], [prob_name]),
        helper.make_node("Add", ["hidden_state", "one"], ["hidden_full"]),
        helper.make_node("Slice", ["hidden_full", "zero", "state_end", "axis1"], [hidden_name]),
        helper.make_node("Slice", ["audio_input", "zero", "ctx_end", "axis1"], ["context"]),
        helper.make_node("Concat", ["context", "zeros64"], ["cell_full"], axis=1),
        helper.make_node("Slice", ["cell_full", "zero", "state_end", "axis1"], [cell_name]),
    ]
    inits = [
        const("win_start", np.array([64], dtype=np.int64)),
        const("win_end", np.array([4160], dtype=np.int64)),
        const("ctx_end", np.array([64], dtype=np.int64)),
        const("state_end", np.array([state_len], dtype=np.int64)),
        const("zero", np.array([0], dtype=np.int64)),
        const("axis1", np.array([1], dtype=np.int64)),
        const("one", np.array([1.0], dtype=np.float32)),
        const("zeros64", np.zeros([1, 64], dtype=np.float32)),
    ]
    return make_model(
        nodes,
        [tensor("audio_input", F32, [1, 4160]), tensor("hidden_state", F32, [1, 128]),
         tensor("cell_state", F32, [1, 128])],
        [tensor(prob_name, F32, [1, 1]), tensor(hidden_name, F32, [1, state_len]),
         tensor(cell_name, F32, [1, state_len])],
        initializers=inits, name="silero_vad_stand_in")


def main():
    out = outdir()
    root = os.path.join(out, "vad")
    save_bundle(vad(), root, BUNDLE)
    # The layout a models cache has: <base>/Models/silero-vad/<bundle>.
    save_bundle(vad(), os.path.join(root, "home", "Models", "silero-vad"), BUNDLE)
    save_bundle(vad("Final_VAD_Output", "LSTM_New_Hidden_State_0", "NEW_CELL_STATE"), root, "Renamed.mlmodelc")
    save_bundle(vad(cell_name="cell_out"), root, "NoCellState.mlmodelc")
    save_bundle(vad(state_len=64), root, "ShortState.mlmodelc")


if __name__ == "__main__":
    main()
