"""Stand-ins for the two word-level G2P pairs of the synthesis front end, with the real feature
names, shapes and types, and graphs whose answers follow the input.

English pair ("G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"): the encoder's
hidden state at position k is the k-th input id. At decoder position r the decoder looks up the
encoder id at position_ids[r] - 1 (clipped to the last, the end id), so a correctly fed decoder
copies the word's ids one by one and then chooses the end id. A causal-mask row that is not
0 on and below the diagonal and -10000 above it, or a decoder input that does not start with the
begin id, makes it choose id 4 ("!MASK"). Ids >= 40 tie with id - 20 (the lower must win); id 47
also scores NaN at id 5 (NaN must never win).

Multilingual pair ("MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"): the
decoder copies the byte ids after the tag's blank (the first id 35), one per step, then the end
id 1. Bytes '0', '2' and '9' come out as ids 0, 2 and 300 (no text); 'T' ties with 'S'. A mask
with a zero or a decoder input not starting with the pad id gives '!'.

Variants: decoders whose output is not named "logits", for the failure paths.
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from onnx_helpers import const, make_model, outdir, save_bundle, tensor

F32, I32, I64, BOOL = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64, TensorProto.BOOL
EN_VOCAB = 64
ML_VOCAB = 320


def node(op, inputs, outputs, **attrs):
    return helper.make_node(op, inputs, outputs, **attrs)


def english_encoder():
    nodes = [node("Cast", ["input_ids"], ["ids_f"], to=F32), node("Unsqueeze", ["ids_f", "axis2"], ["encoder_hidden_states"])]
    return make_model(nodes, [tensor("input_ids", I32, [1, "N"])], [tensor("encoder_hidden_states", F32, [1, "N", 1])],
                      initializers=[const("axis2", np.array([2], dtype=np.int64))], name="g2p_encoder_stand_in")


def english_decoder(logits_name="logits"):
    nodes = [
        node("Reshape", ["encoder_hidden_states", "flat"], ["enc"]),
        node("Shape", ["enc"], ["n"]),
        node("Sub", ["n", "one"], ["last"]),
        node("Cast", ["position_ids"], ["pos"], to=I64),
        node("Sub", ["pos", "one"], ["idx_raw"]),
        node("Min", ["idx_raw", "last"], ["idx_hi"]),
        node("Max", ["idx_hi", "zero"], ["idx"]),
        node("Gather", ["enc", "idx"], ["tgt_f"], axis=0),
        node("Cast", ["tgt_f"], ["tgt"], to=I64),
        # Mask rows must sum to -10000 * (L - 1 - r).
        node("ReduceSum", ["causal_mask", "axis2"], ["row_sum"], keepdims=0),
        node("Shape", ["position_ids"], ["pshape"]),
        node("Gather", ["pshape", "one_scalar"], ["L"], axis=0),
        node("Range", ["zero_scalar", "L", "one_scalar"], ["r"]),
        node("Sub", ["L", "one_scalar"], ["Lm1"]),
        node("Sub", ["r", "Lm1"], ["r_off"]),
        node("Cast", ["r_off"], ["r_off_f"], to=F32),
        node("Mul", ["r_off_f", "tenk"], ["expected"]),
        node("Sub", ["row_sum", "expected"], ["diff"]),
        node("Abs", ["diff"], ["adiff"]),
        node("Greater", ["adiff", "half"], ["bad_mask"]),
        node("Gather", ["decoder_input_ids", "zero"], ["first"], axis=1),
        node("Cast", ["first"], ["first64"], to=I64),
        node("Equal", ["first64", "one"], ["bos_ok"]),
        node("Not", ["bos_ok"], ["bad_bos"]),
        node("Or", ["bad_mask", "bad_bos"], ["bad"]),
        node("Where", ["bad", "err_id", "tgt"], ["t"]),
        node("GreaterOrEqual", ["t", "forty"], ["ties"]),
        node("Sub", ["t", "twenty"], ["t_minus"]),
        node("Where", ["ties", "t_minus", "t"], ["tie"]),
        node("OneHot", ["t", "depth", "onoff"], ["oh1"], axis=-1),
        node("OneHot", ["tie", "depth", "onoff"], ["oh2"], axis=-1),
        node("Max", ["oh1", "oh2"], ["scored"]),
        node("Equal", ["t", "nan_trigger"], ["is_nan_row"]),
        node("Unsqueeze", ["is_nan_row", "axis2"], ["is_nan_row3"]),
        node("And", ["is_nan_row3", "nan_slot"], ["nan_here"]),
        node("Where", ["nan_here", "nan", "scored"], [logits_name]),
    ]
    nan_slot = np.zeros([EN_VOCAB], dtype=bool)
    nan_slot[5] = True
    inits = [
        const("flat", np.array([-1], dtype=np.int64)),
        const("one", np.array([1], dtype=np.int64)),
        const("zero", np.array([0], dtype=np.int64)),
        const("axis2", np.array([2], dtype=np.int64)),
        const("one_scalar", np.array(1, dtype=np.int64)),
        const("zero_scalar", np.array(0, dtype=np.int64)),
        const("tenk", np.array(10000.0, dtype=np.float32)),
        const("half", np.array(0.5, dtype=np.float32)),
        const("err_id", np.array(4, dtype=np.int64)),
        const("forty", np.array(40, dtype=np.int64)),
        const("twenty", np.array(20, dtype=np.int64)),
        const("depth", np.array([EN_VOCAB], dtype=np.int64)),
        const("onoff", np.array([0.0, 100.0], dtype=np.float32)),
        const("nan_trigger", np.array(47, dtype=np.int64)),
        const("nan_slot", nan_slot),
        const("nan", np.array(np.nan, dtype=np.float32)),
    ]
    inputs = [tensor("decoder_input_ids", I32, [1, "L"]), tensor("encoder_hidden_states", F32, [1, "N", 1]),
              tensor("position_ids", I32, [1, "L"]), tensor("causal_mask", F32, [1, "L", "L"])]
    return make_model(nodes, inputs, [tensor(logits_name, F32, [1, "L", EN_VOCAB])], initializers=inits,
                      name="g2p_decoder_stand_in")


def english_vocab():
    letters = "abcdefghijklmnopqrstuvwxyz"
    phones = ["æ", "b", "k", "d", "ɛ", "f", "ɡ", "h", "ɪ", "ʤ", "k", "l", "m", "n", "ɑ", "p", None, "ɹ", "s", "t",
              "ʌ", "v", "w", "ks", "j", "z"]
    grapheme_to_id = {c: 10 + i for i, c in enumerate(letters)}
    grapheme_to_id.update({"é": 45, "ñ": 47, "#": 2, "0": 0, "sh": 36, "": 37})
    id_to_phoneme = {str(10 + i): p for i, p in enumerate(phones) if p is not None}
    id_to_phoneme.update({"4": "!MASK", "5": "NaN!", "36": "ʃ", "45": "TIE!", "47": "ɲ", "x7": "x"})
    return {"grapheme_to_id": grapheme_to_id, "id_to_phoneme": id_to_phoneme, "bos_token_id": 1, "eos_token_id": 2,
            "unk_token_id": 3}


def multilingual_encoder():
    nodes = [node("Mul", ["input_ids", "attention_mask"], ["kept"]), node("Cast", ["kept"], ["ids_f"], to=F32),
             node("Unsqueeze", ["ids_f", "axis2"], ["last_hidden_state"])]
    return make_model(nodes, [tensor("input_ids", I32, [1, "n"]), tensor("attention_mask", I32, [1, "n"])],
                      [tensor("last_hidden_state", F32, [1, "n", 1])],
                      initializers=[const("axis2", np.array([2], dtype=np.int64))], name="mg2p_encoder_stand_in")


def multilingual_decoder(logits_name="logits"):
    nodes = [
        node("Reshape", ["encoder_hidden_states", "flat"], ["enc_f"]),
        node("Cast", ["enc_f"], ["enc"], to=I64),
        node("Shape", ["enc"], ["n"]),
        node("Sub", ["n", "one"], ["last"]),
        node("Equal", ["enc", "blank_id"], ["is_blank"]),
        node("Cast", ["is_blank"], ["blank_i"], to=I32),
        node("ArgMax", ["blank_i"], ["p"], axis=0, keepdims=1),
        node("Shape", ["decoder_input_ids"], ["dshape"]),
        node("Gather", ["dshape", "one_scalar"], ["S"], axis=0),
        node("Range", ["zero_scalar", "S", "one_scalar"], ["r"]),
        node("Add", ["r", "p"], ["rp"]),
        node("Add", ["rp", "one"], ["idx_raw"]),
        node("Less", ["idx_raw", "n"], ["valid"]),
        node("Min", ["idx_raw", "last"], ["idx"]),
        node("Gather", ["enc", "idx"], ["byte_id"], axis=0),
        node("Where", ["valid", "byte_id", "eos"], ["copied"]),
        # Checks: full mask, decoder input starting with the pad id.
        node("ReduceMin", ["encoder_attention_mask"], ["mask_min"], keepdims=0),
        node("Cast", ["mask_min"], ["mask_min64"], to=I64),
        node("Equal", ["mask_min64", "one_scalar"], ["mask_ok"]),
        node("Gather", ["decoder_input_ids", "zero"], ["first"], axis=1),
        node("Cast", ["first"], ["first64"], to=I64),
        node("Equal", ["first64", "zero"], ["pad_ok"]),
        node("And", ["pad_ok", "mask_ok"], ["ok"]),
        node("Where", ["ok", "copied", "err_id"], ["c0"]),
        # Remaps: '0' -> 0, '2' -> 2, '9' -> 300.
        node("Equal", ["c0", "b0"], ["is0"]),
        node("Where", ["is0", "zero", "c0"], ["c1"]),
        node("Equal", ["c1", "b2"], ["is2"]),
        node("Where", ["is2", "two", "c1"], ["c2"]),
        node("Equal", ["c2", "b9"], ["is9"]),
        node("Where", ["is9", "big", "c2"], ["t"]),
        node("Equal", ["t", "bT"], ["isT"]),
        node("Where", ["isT", "bS", "t"], ["tie"]),
        node("Reshape", ["t", "row"], ["t2"]),
        node("Reshape", ["tie", "row"], ["tie2"]),
        node("OneHot", ["t2", "depth", "onoff"], ["oh1"], axis=-1),
        node("OneHot", ["tie2", "depth", "onoff"], ["oh2"], axis=-1),
        node("Max", ["oh1", "oh2"], [logits_name]),
    ]
    b = lambda ch: np.array(ord(ch) + 3, dtype=np.int64)
    inits = [
        const("flat", np.array([-1], dtype=np.int64)),
        const("one", np.array([1], dtype=np.int64)),
        const("zero", np.array([0], dtype=np.int64)),
        const("two", np.array([2], dtype=np.int64)),
        const("one_scalar", np.array(1, dtype=np.int64)),
        const("zero_scalar", np.array(0, dtype=np.int64)),
        const("blank_id", np.array(ord(" ") + 3, dtype=np.int64)),
        const("eos", np.array(1, dtype=np.int64)),
        const("err_id", np.array(ord("!") + 3, dtype=np.int64)),
        const("b0", b("0")), const("b2", b("2")), const("b9", b("9")), const("bT", b("T")), const("bS", b("S")),
        const("big", np.array(300, dtype=np.int64)),
        const("row", np.array([1, -1], dtype=np.int64)),
        const("depth", np.array([ML_VOCAB], dtype=np.int64)),
        const("onoff", np.array([0.0, 100.0], dtype=np.float32)),
    ]
    inputs = [tensor("decoder_input_ids", I32, [1, "S"]), tensor("encoder_hidden_states", F32, [1, "n", 1]),
              tensor("encoder_attention_mask", I32, [1, "n"])]
    return make_model(nodes, inputs, [tensor(logits_name, F32, [1, "S", ML_VOCAB])], initializers=inits,
                      name="mg2p_decoder_stand_in")


def main():
    root = os.path.join(outdir(), "tts_g2p")
    en = os.path.join(root, "english")
    save_bundle(english_encoder(), en, "G2PEncoder.mlmodelc")
    save_bundle(english_decoder(), en, "G2PDecoder.mlmodelc")
    with open(os.path.join(en, "g2p_vocab.json"), "w", encoding="utf-8") as f:
        json.dump(english_vocab(), f, ensure_ascii=False, indent=1)
    save_bundle(english_decoder("token_scores"), os.path.join(root, "english_unnamed_logits"), "G2PDecoder.mlmodelc")

    ml = os.path.join(root, "multilingual")
    save_bundle(multilingual_encoder(), ml, "MultilingualG2PEncoder.mlmodelc")
    save_bundle(multilingual_decoder(), ml, "MultilingualG2PDecoder.mlmodelc")
    save_bundle(multilingual_decoder("token_scores"), os.path.join(root, "multilingual_unnamed_logits"),
                "MultilingualG2PDecoder.mlmodelc")


if __name__ == "__main__":
    main()
