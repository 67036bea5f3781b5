"""Damaged copies of the engine families' stand-ins: model folders from another export or a broken
download, which every engine must answer with its own error (or a correct result where the copy is
still a valid export).

Run after the gen_*.py scripts as `python3 damaged_variants.py OUTDIR [FAMILY...]`. It reads what to
damage from damaged_variants.table beside it (its head says how) and, for every row, copies the row's
stand-in folder (hard links for the files it keeps) once per variant, rewrites one model of it so that
one named output comes out damaged, and writes OUTDIR/damaged/<family>/<entry>-<variant>/ plus
OUTDIR/damaged/<family>/variants.json, the list the tests walk:

  {"name": "<entry>-<variant>", "entry": ..., "variant": ..., "folder": "<entry>-<variant>",
   "valid": true/false, "output": "<the damaged output>"}

and the same rows as tab-separated lines in variants.tsv.

Variants of a float output: zero-batch, zero-time, extra-dim, one-less-dim, extra-row, float64,
float16, int32, nan, infinity; of an int32 output: the shape ones, float32 and huge (ids far past
any table). A row with `metadata` also gets metadata-<key> variants whose field disagrees with
the graph. float16 and float64 copies of a float32 output are valid exports.

Other families add rows to the table; the generator itself needs no change. A new kind of damage
is one row of VARIANTS (outputs) or TENSOR_DAMAGES (tensors), with at most one builder.
"""
import base64
import collections
import json
import os
import shutil
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "damaged_variants.table")
# The columns of each kind of row, after the family's "source" line.
COLUMNS = {"": ["entry", "model", "output", "batch_axis", "time_axis"], "weights": ["entry", "weights", "tensor"],
           "json": ["entry"]}


def read_table(path):
    """The table at `path` as ({family: [row, ...]} of model outputs, of safetensors tensors, of
    JSON files), each row a dict of its columns and options."""
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip() for line in f if line.strip() and not line.lstrip().startswith("#")]
    logical = []  # a line that starts with blanks goes on with the row above
    for line in lines:
        if line[0].isspace():
            logical[-1] += " " + line.strip()
        else:
            logical.append(line)
    tables = {kind: {} for kind in COLUMNS}
    for line in logical:
        if line.startswith("["):
            family, _, kind = line.strip("[]").partition(" ")
            rows, source = tables[kind].setdefault(family, []), None
        elif line.startswith("source "):
            source = line.split(None, 1)[1]
        else:
            rows.append(_row(line, COLUMNS[kind], source, kind))
    outputs, weights, json_files = tables[""], tables["weights"], tables["json"]
    for family, json_rows in json_files.items():  # the folder (and model) of the entry a row names
        named = {row["entry"]: row for row in outputs.get(family, []) + weights.get(family, [])}
        for row in json_rows:
            entry = named[row["entry"]]
            row.update({k: entry[k] for k in ("source", "model") if k in entry})
    return outputs, weights, json_files


def _row(line, columns, source, kind):
    fields = line.split(None, len(columns))
    row = dict(zip(columns, fields))
    rest = fields[len(columns)] if len(fields) > len(columns) else ""
    if kind == "json":
        # Files of the entry's folder, or metadata:KEY for a JSON value of its model's metadata.
        named = rest.split()
        row["props"] = [n[len("metadata:"):] for n in named if n.startswith("metadata:")]
        row["files"] = [n for n in named if not n.startswith("metadata:")]
        return row
    row["source"] = source
    if kind == "":
        if row["model"] == "-":  # the source is the model itself
            del row["model"]
        row["batch_axis"] = None if row["batch_axis"] == "-" else int(row["batch_axis"])
        row["time_axis"] = int(row["time_axis"])
    row.update(_options(rest))
    return row


def _options(text):
    """The options of `key=value ...`: a value is JSON, or a word that stands for a string."""
    options, decoder, text = {}, json.JSONDecoder(), text.strip()
    while text:
        key, _, text = text.partition("=")
        try:
            value, end = decoder.raw_decode(text)
            if text[end:end + 1].strip():  # more follows without a blank: a word after all
                raise ValueError
        except ValueError:
            end = len(text.split(None, 1)[0])
            value = text[:end]
        options[key.strip()] = _made(value)
        text = text[end:].strip()
    return options


def _made(value):
    """A value with {"float32_base64": {"count": N, "each": X}} in it replaced by the Base64 text
    of N little-endian float32 X's."""
    if isinstance(value, dict) and list(value) == ["float32_base64"]:
        spec = value["float32_base64"]
        return base64.b64encode(np.full(spec["count"], float(spec["each"]), dtype="<f4").tobytes()).decode("ascii")
    if isinstance(value, dict):
        return {k: _made(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_made(v) for v in value]
    return value


FLOATS = {TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.DOUBLE}


def _const(graph, name, array):
    graph.initializer.append(numpy_helper.from_array(np.asarray(array), name=name))


def _rename_internal(graph, name, internal):
    for node in graph.node:
        node.input[:] = [internal if x == name else x for x in node.input]
        node.output[:] = [internal if x == name else x for x in node.output]


def _output(graph, name):
    for out in graph.output:
        if out.name == name:
            return out
    raise SystemExit(f"damaged_variants: no output {name!r} in graph {graph.name!r}")


def _dims(value_info):
    """The declared dimensions: an int for a fixed one, a name (or None) for a dynamic one."""
    dims = []
    for d in value_info.type.tensor_type.shape.dim:
        dims.append(d.dim_value if d.HasField("dim_value") else (d.dim_param or None))
    return dims


def _set_output(value_info, elem_type, dims):
    value_info.CopyFrom(helper.make_tensor_value_info(
        value_info.name, elem_type, [d if d is not None else f"d{i}" for i, d in enumerate(dims)]))


class Damage:
    """What a variant's builder works on: the graph, the output's undamaged value `src` (the output
    renamed inside the graph), the name `output` it must come out as, and the output's type and
    dimensions, which the builder changes where its damage does. The names it adds begin with `p`."""

    def __init__(self, graph, out, output, batch_axis, time_axis, row_axis):
        self.graph, self.out, self.output = graph, out, output
        self.src, self.p = output + "__undamaged", output + "__dmg_"
        self.elem = self.new_elem = out.type.tensor_type.elem_type
        self.new_dims = _dims(out)
        self.time_axis = time_axis
        self.row_axis = row_axis if row_axis is not None else batch_axis if batch_axis is not None else 0
        self.nodes = []
        self.declared = True  # the output keeps its name and is declared again as it now comes out

    def const(self, name, values, dtype=np.int64):
        _const(self.graph, self.p + name, np.array(values, dtype=dtype))
        return self.p + name

    def ids(self, name, values):
        """A constant of the output's own integer type."""
        return self.const(name, values, np.int32 if self.elem == TensorProto.INT32 else np.int64)

    def node(self, op, inputs, output):
        self.nodes.append(helper.make_node(op, inputs, [output]))
        return output

    def cast(self, value, to, output):
        self.nodes.append(helper.make_node("Cast", [value], [output], to=to))
        return output

    def in_float(self, *steps):
        """The output cast to float32, put through `steps` (op, more inputs, name of its value) and
        cast back to its own type."""
        value = self.cast(self.src, TensorProto.FLOAT, self.p + "f32")
        for op, inputs, name in steps:
            value = self.node(op, [value] + inputs, self.p + name)
        self.cast(value, self.elem, self.output)

    def last_replaced(self, bad, flat, last, ax0):
        """The output with its last element replaced by the float32 value `bad`."""
        p = self.p
        self.node("Shape", [self.src], p + "shape")
        flat_values = self.node("Reshape", [self.cast(self.src, TensorProto.FLOAT, p + "f32"), flat], p + "flat_values")
        head = self.node("Slice", [flat_values, ax0, last, ax0], p + "head")
        self.nodes.append(helper.make_node("Concat", [head, bad], [p + "poisoned"], axis=0))
        self.cast(self.node("Reshape", [p + "poisoned", p + "shape"], p + "shaped"), self.elem, self.output)


def _empty_along(axis_of):
    def build(d):
        axis = axis_of(d)
        zero = d.const("zero", [0])
        d.node("Slice", [d.src, zero, zero, d.const("axis", [axis])], d.output)
        d.new_dims[axis] = 0
    return build


def _extra_dim(d):
    d.node("Unsqueeze", [d.src, d.const("axes", [0])], d.output)
    d.new_dims = [1] + d.new_dims


def _one_less_dim(d):
    # Drops the first axis whatever its size: a scalar for a rank-1 output.
    d.nodes.append(helper.make_node("ReduceMax", [d.src], [d.output], axes=[0], keepdims=0))
    d.new_dims = d.new_dims[1:]


def _extra_row(d):
    start, end, axis = d.const("start", [0]), d.const("end", [1]), d.const("axis", [d.row_axis])
    first = d.node("Slice", [d.src, start, end, axis], d.p + "first")
    d.nodes.append(helper.make_node("Concat", [d.src, first], [d.output], axis=d.row_axis))
    rows = d.new_dims[d.row_axis]
    d.new_dims[d.row_axis] = rows + 1 if isinstance(rows, int) else None


def _cast_to(elem):
    def build(d):
        d.new_elem = elem
        d.cast(d.src, elem, d.output)
    return build


def _non_finite(value):
    # One poisoned element (the last), so a reader that checks only the first values misses it.
    def build(d):
        flat, last = d.const("flat", [-1]), d.const("last", [-1])
        d.const("end", [np.iinfo(np.int64).max])
        ax0 = d.const("ax0", [0])
        d.last_replaced(d.const("bad", [value], np.float32), flat, last, ax0)
    return build


def _loud(d):
    # One sample at 60000, which float16 holds.
    big = d.const("big", [60000.0], np.float32)
    d.last_replaced(big, d.const("flat", [-1]), d.const("last", [-1]), d.const("ax0", [0]))


def _negative(d):
    # -x - 3: below zero whatever the model returned.
    d.node("Sub", [d.node("Neg", [d.src], d.p + "neg"), d.ids("three", [3])], d.output)


def _missing(d):
    # The output renamed, as another export names it: nothing of the old name comes out, not even
    # as part of a name (engines that look a name up by a part of it find nothing).
    _rename_internal(d.graph, d.src, "renamed")
    d.out.name = "renamed"
    d.declared = False


def _times(scale):
    # Finite, with a direction, and a norm whose square no float holds.
    return lambda d: d.in_float(("Mul", [d.const("scale", [scale], np.float32)], "shaped"))


def _without_direction(*then):
    # x - x is 0; then its negation -0.0, or plus the smallest denormal.
    return lambda d: d.in_float(("Sub", [d.p + "f32"], "zero"), *(step(d) for step in then))


# A variant of an output: `outputs` says which get it ("any", "int", "float", or the values' physical
# range: "probability", "audio", "embedding"), `build(d)` damages the Damage `d`; `needs_dims`: only
# an output with dimensions can take it; `valid`: a float32 output so damaged is still a valid
# export; `not_of`: the element type that it leaves as it is.
Variant = collections.namedtuple("Variant", "name outputs build needs_dims valid not_of", defaults=(False, False, None))


# The variants of an output, in the order its copies are made: adding one is a row here.
VARIANTS = [
    Variant("zero-batch", "any", _empty_along(lambda d: d.row_axis), needs_dims=True),
    Variant("zero-time", "any", _empty_along(lambda d: d.time_axis), needs_dims=True),
    Variant("extra-dim", "any", _extra_dim),
    Variant("one-less-dim", "any", _one_less_dim, needs_dims=True),
    Variant("extra-row", "any", _extra_row, needs_dims=True),
    Variant("float64", "float", _cast_to(TensorProto.DOUBLE), valid=True, not_of=TensorProto.DOUBLE),
    Variant("float16", "float", _cast_to(TensorProto.FLOAT16), valid=True, not_of=TensorProto.FLOAT16),
    Variant("int32", "float", _cast_to(TensorProto.INT32)),
    Variant("float32", "int", _cast_to(TensorProto.FLOAT)),
    Variant("nan", "float", _non_finite(np.nan)),
    Variant("infinity", "float", _non_finite(np.inf)),
    # Ids far past any table.
    Variant("huge", "int", lambda d: d.node("Add", [d.src, d.ids("big", [1 << 30])], d.output)),
    Variant("negative", "int", _negative),
    # Every value 60000 past the range, which float16 holds.
    Variant("scaled", "probability", lambda d: d.in_float(("Add", [d.const("big", [60000.0], np.float32)], "shaped"))),
    Variant("loud", "audio", _loud),
    Variant("zeros", "embedding", _without_direction()),
    Variant("negzero", "embedding", _without_direction(lambda d: ("Neg", [], "shaped"))),
    Variant("denormal", "embedding",
            _without_direction(lambda d: ("Add", [d.const("tiny", [1e-45], np.float32)], "shaped"))),
    Variant("scaled-1e20", "embedding", _times(1e20)),
    Variant("scaled-1e30", "embedding", _times(1e30)),
    Variant("missing", "any", _missing),
]
_BY_NAME = {v.name: v for v in VARIANTS}


def damage(model, output, variant, batch_axis, time_axis, row_axis=None):
    """Returns a copy of `model` whose `output` comes out damaged as `variant` says."""
    if variant not in _BY_NAME:
        raise SystemExit(f"damaged_variants: unknown variant {variant!r}")
    model = onnx.ModelProto.FromString(model.SerializeToString())
    d = Damage(model.graph, _output(model.graph, output), output, batch_axis, time_axis, row_axis)
    if _BY_NAME[variant].needs_dims and not d.new_dims:
        raise SystemExit(f"damaged_variants: {variant} needs an output with dimensions ({output})")
    _rename_internal(d.graph, output, d.src)
    _BY_NAME[variant].build(d)
    d.graph.node.extend(d.nodes)
    if d.declared:
        _set_output(d.out, d.new_elem, d.new_dims)
    onnx.checker.check_model(model)
    return model


def ranged_variants(value_range):
    """The variants that leave the values' physical range `value_range`."""
    return [v.name for v in VARIANTS if v.outputs == value_range]


def variants_of(elem, value_range=None):
    def gets(v):
        if v.outputs == "any":
            return True
        if v.outputs == "int":
            return elem not in FLOATS
        return elem in FLOATS and elem != v.not_of and v.outputs in ("float", value_range)
    return [v.name for v in VARIANTS if gets(v)]


def valid_export(elem, variant):
    return elem == TensorProto.FLOAT and _BY_NAME[variant].valid


# Wrong JSON values of a typed field, given in turn to the fields an entry lists (`typed_fields`):
# a number as text, a fraction where a count is needed, one far out of range, another JSON type,
# a count below zero. The fields are those of the entry's `metadata_file`, of the JSON metadata
# value `typed_prop` names, or else the model's own metadata values.
TYPED_KINDS = ["string", "fraction", "huge", "boolean", "negative"]


def typed_value(kind, value):
    number = value if isinstance(value, (int, float)) and not isinstance(value, bool) else 16
    return {"string": str(number), "fraction": number + 0.5, "huge": 1e308, "boolean": True,
            "negative": -abs(number) - 1}[kind]


def typed_plans(entry, current):
    """(variant, {field: wrong value}) for each typed field of the entry, kinds in turn."""
    plans = []
    kinds = entry.get("typed_kinds", TYPED_KINDS)  # text fields take the kinds that are no text
    for i, field in enumerate(entry.get("typed_fields", [])):
        kind = kinds[i % len(kinds)]
        plans.append((f"typed-{kind}-{field}", {field: typed_value(kind, current(field))}))
    return plans


def geometry_plans(entry):
    """Geometry that only the graph or a later call can contradict: `defaulted` keys taken out of
    the entry's metadata file (the engine's default then disagrees with the graph; "*" removes the
    file), `open` lies told where the graph leaves the output's time axis (and the named inputs'
    axes) open, `late` outputs that turn to zeros only on inputs past a length or a sum (past what
    a start-up probe feeds), `early` outputs that go bad only on inputs shorter than a length (and
    at least `from` long, when given): zeros, or scaled by `times`, and `json` fields of the
    metadata file set to values of another model."""
    plans = [(f"defaulted-{'file' if k == '*' else k}", ("geometry", {"kind": "defaulted", "key": k}))
             for k in entry.get("defaulted", [])]
    plans += [(f"open-{o['name']}", ("geometry", dict(o, kind="open"))) for o in entry.get("open", [])]
    plans += [(f"late-{l['name']}", ("geometry", dict(l, kind="late"))) for l in entry.get("late", [])]
    plans += [(f"early-{e['name']}", ("geometry", dict(e, kind="early"))) for e in entry.get("early", [])]
    plans += [(f"json-{j['name']}", ("geometry", dict(j, kind="json"))) for j in entry.get("json", [])]
    return plans


def _open_dims(model, name, axes, inputs=False):
    values = model.graph.input if inputs else model.graph.output
    for value in values:
        if value.name != name:
            continue
        dims = value.type.tensor_type.shape.dim
        for axis in axes:
            dims[axis].ClearField("dim_value")
            dims[axis].dim_param = f"open_{name}_{axis}"
        return
    raise SystemExit(f"damaged_variants: no {'input' if inputs else 'output'} {name!r}")


def write_geometry_variant(dest, target, model, entry, spec):
    """Writes the `geometry_plans` variant `spec` into the copy at `dest` (model file `target`)."""
    if spec["kind"] == "json":
        set_json_fields(os.path.join(dest, entry["metadata_file"]), spec["fields"], **FIELDS_LAYOUT)
        return
    if spec["kind"] == "defaulted":
        path = os.path.join(dest, entry["metadata_file"])
        with open(path, encoding="utf-8") as f:
            content = json.load(f)
        unlink(path)
        if spec["key"] != "*":
            del content[spec["key"]]
            with open(path, "w", encoding="utf-8") as f:
                json.dump(content, f, indent=1, ensure_ascii=False)
        return
    damaged = onnx.ModelProto.FromString(model.SerializeToString())
    graph = damaged.graph
    if spec["kind"] == "open":
        _open_dims(damaged, entry["output"], [entry["time_axis"]])
        for name, axis in spec.get("inputs", {}).items():
            _open_dims(damaged, name, [axis], inputs=True)
        if "metadata_file" in entry:
            set_json_fields(os.path.join(dest, entry["metadata_file"]), spec["fields"], **FIELDS_LAYOUT)
        else:
            set_metadata_props(damaged, spec["fields"])
    elif spec["kind"] == "early":  # the output times (1, or `times` where from <= length or mean < limit)
        output = entry["output"]
        elem = _output(graph, output).type.tensor_type.elem_type
        src, p = output + "__undamaged", output + "__early_"
        _rename_internal(graph, output, src)
        _const(graph, p + "one", np.array([1.0], dtype=np.float32))
        _const(graph, p + "times", np.array([spec.get("times", 0.0)], dtype=np.float32))
        if spec.get("by", "length") == "length":
            _const(graph, p + "axis", np.array([spec["axis"]], dtype=np.int64))
            _const(graph, p + "limit", np.array([spec["limit"]], dtype=np.int64))
            _const(graph, p + "from", np.array([spec.get("from", 0)], dtype=np.int64))
            nodes = [helper.make_node("Shape", [spec["input"]], [p + "shape"]),
                     helper.make_node("Gather", [p + "shape", p + "axis"], [p + "size"])]
        else:  # mean: of every value of the input, which the audio's content decides
            _const(graph, p + "limit", np.array([spec["limit"]], dtype=np.float32))
            _const(graph, p + "from", np.array([spec.get("from", -1e30)], dtype=np.float32))
            nodes = [helper.make_node("Cast", [spec["input"]], [p + "all"], to=TensorProto.FLOAT)]
            if "bins" in spec:  # of the last axis's [first, last) only
                _const(graph, p + "starts", np.array([spec["bins"][0]], dtype=np.int64))
                _const(graph, p + "ends", np.array([spec["bins"][1]], dtype=np.int64))
                _const(graph, p + "axes", np.array([-1], dtype=np.int64))
                nodes.append(helper.make_node("Slice", [p + "all", p + "starts", p + "ends", p + "axes"], [p + "in"]))
            else:
                nodes.append(helper.make_node("Identity", [p + "all"], [p + "in"]))
            nodes.append(helper.make_node("ReduceMean", [p + "in"], [p + "size"], keepdims=0))
        nodes += [helper.make_node("Less", [p + "size", p + "limit"], [p + "short"]),
                 helper.make_node("GreaterOrEqual", [p + "size", p + "from"], [p + "long"]),
                 helper.make_node("And", [p + "short", p + "long"], [p + "bad"]),
                 helper.make_node("Where", [p + "bad", p + "times", p + "one"], [p + "factor"]),
                 helper.make_node("Cast", [p + "factor"], [p + "gain"], to=elem),
                 helper.make_node("Mul", [src, p + "gain"], [output])]
        graph.node.extend(nodes)
    else:  # late: the output times (input's length or sum <= limit)
        output = entry["output"]
        elem = _output(graph, output).type.tensor_type.elem_type
        src, p = output + "__undamaged", output + "__late_"
        _rename_internal(graph, output, src)
        if spec["by"] == "length":
            _const(graph, p + "axis", np.array([spec["axis"]], dtype=np.int64))
            _const(graph, p + "limit", np.array([spec["limit"]], dtype=np.int64))
            nodes = [helper.make_node("Shape", [spec["input"]], [p + "shape"]),
                     helper.make_node("Gather", [p + "shape", p + "axis"], [p + "size"])]
        else:
            _const(graph, p + "limit", np.array([spec["limit"]], dtype=np.float32))
            nodes = [helper.make_node("Cast", [spec["input"]], [p + "in"], to=TensorProto.FLOAT),
                     helper.make_node("ReduceSum", [p + "in"], [p + "size"], keepdims=0)]
        nodes += [helper.make_node("LessOrEqual", [p + "size", p + "limit"], [p + "ok"]),
                  helper.make_node("Cast", [p + "ok"], [p + "gate"], to=elem),
                  helper.make_node("Mul", [src, p + "gate"], [output])]
        graph.node.extend(nodes)
    onnx.checker.check_model(damaged)
    unlink(target)
    onnx.save(damaged, target)


def vocab_plans(entry):
    return [f"vocab-{k}" for k in (["short", "long", "skip", "empty"] if entry.get("vocab") else [])]


def write_vocab(dest, entry, variant):
    """The entry's vocabulary file as another model's: one piece less, one more, ids that skip, or none."""
    spec = entry["vocab"]
    path = os.path.join(dest, spec["file"])
    fmt = spec["format"]
    with open(path, encoding="utf-8") as f:
        if fmt == "lines":
            items = f.read().splitlines()
        else:
            items = json.load(f)
    unlink(path)
    kind = variant[len("vocab-"):]
    if kind == "empty":  # no piece at all, in the file's own form
        items = [] if fmt in ("lines", "list") else {}
    elif fmt in ("lines", "list"):
        if kind == "short":
            items = items[:-1]
        elif kind == "long":
            items = items + [spec.get("extra", "\u2581extra")]
        else:  # a list cannot skip an id; a piece in the middle goes missing instead
            items = items[:len(items) // 2] + items[len(items) // 2 + 1:]
    elif fmt == "id_to_piece":  # {"0": "piece"}
        ids = sorted((k for k in items if k.lstrip("-").isdigit()), key=int)  # other keys are no ids
        if kind == "short":
            del items[ids[-1]]
        elif kind == "long":
            items[str(int(ids[-1]) + 1)] = spec.get("extra", "\u2581extra")
        else:
            middle = ids[len(ids) // 2]
            items[str(int(ids[-1]) + 1)] = items.pop(middle)
    elif fmt == "piece_to_id":  # {"piece": 0}
        by_id = sorted(items, key=lambda k: items[k])
        if kind == "short":
            del items[by_id[-1]]
        elif kind == "long":
            items[spec.get("extra", "\u2581extra")] = items[by_id[-1]] + 1
        else:
            items[by_id[len(by_id) // 2]] = items[by_id[-1]] + 1
    else:
        raise SystemExit(f"damaged_variants: unknown vocabulary format {fmt!r}")
    with open(path, "w", encoding="utf-8") as f:
        if fmt == "lines":
            f.write("\n".join(items) + ("\n" if items else ""))
        else:
            json.dump(items, f, ensure_ascii=False)


def _get_dotted(content, key):
    node = content
    for part in key.split("."):
        node = node[part]
    return node


def _number(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        try:
            return float(text)
        except (TypeError, ValueError):
            return 16


# How a rewritten metadata file lays its fields out.
FIELDS_LAYOUT = {"indent": 1, "ensure_ascii": False}


def set_json_fields(path, fields, **layout):
    """Rewrites the JSON file at `path` with the dotted `fields` set to their values, laid out as
    json.dump's `layout` says."""
    with open(path, encoding="utf-8") as f:
        content = json.load(f)
    for key, value in fields.items():
        node = content
        *parents, last = key.split(".")
        for parent in parents:
            node = node[parent]
        node[last] = value
    unlink(path)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(content, f, **layout)


def set_metadata_props(model, fields):
    """Gives the model's own metadata the `fields` (as text), its other values as they were."""
    kept = [p for p in model.metadata_props if p.key not in fields]
    del model.metadata_props[:]
    model.metadata_props.extend(kept)
    for key, value in fields.items():
        prop = model.metadata_props.add()
        prop.key, prop.value = key, str(value)


def unlink(path):
    """Takes a file of a copy out before it is written: a hard link, never written through into
    the stand-in."""
    if os.path.exists(path):
        os.unlink(path)


def copy_tree(source, dest):
    """A copy of the stand-in folder whose files are hard links (copies where links fail)."""
    if os.path.isfile(source):
        os.makedirs(dest, exist_ok=True)
        return
    def link(src, dst):
        try:
            os.link(src, dst)
        except OSError:
            shutil.copy2(src, dst)
    shutil.copytree(source, dest, copy_function=link)


def fresh_family_dir(root, family):
    family_dir = os.path.join(root, "damaged", family)
    shutil.rmtree(family_dir, ignore_errors=True)
    os.makedirs(family_dir)
    return family_dir


def listed(name, entry, variant, folder, valid=False):
    return {"name": name, "entry": entry["entry"], "variant": variant, "folder": folder, "valid": valid}


def output_plans(entry, model, elem, source):
    """(variant, (kind, what)) for each copy of an output entry. The kinds: "output" (the output
    damaged as the variant says), "props" (the model's metadata given the fields `what`), "file"
    (the metadata file given the fields and layout `what`), "vocab" and "geometry"."""
    ranged = tuple(ranged_variants(entry.get("range")))
    plans = [] if entry.get("geometry_only") else [
        (v, ("output", None)) for v in variants_of(elem, entry.get("range"))
        if v in entry.get("variants", [v]) or v in ("missing", "negative") + ranged]
    props = {p.key: p.value for p in model.metadata_props}
    # Fields that disagree with the graph: one, or several that agree with each other, where the
    # metadata lives (the folder's file, laid out as a reader of it may find it, or the model's).
    disagreeing = lambda fields: ("file", (fields, {})) if "metadata_file" in entry else ("props", fields)
    plans += [(f"metadata-{key}", disagreeing(value if isinstance(value, dict) else {key: value}))
              for key, value in entry.get("metadata", {}).items()]
    # A JSON metadata value with some of its fields changed, the rest as the stand-in has them.
    plans += [(f"metadata-{key}", disagreeing({key: json.dumps(dict(json.loads(props[key]), **changes))}))
              for key, changes in entry.get("metadata_json", {}).items()]
    if "metadata_file" in entry:
        with open(os.path.join(source, entry["metadata_file"]), encoding="utf-8") as f:
            stand_in = json.load(f)
        plans += [(v, ("file", (fields, FIELDS_LAYOUT)))
                  for v, fields in typed_plans(entry, lambda k: _get_dotted(stand_in, k))]
    elif "typed_prop" in entry:
        # The typed fields live in one metadata value that is itself JSON ("config"): that value
        # with one field of another type or range, the rest as the stand-in has them.
        key = entry["typed_prop"]
        inner = json.loads(props[key])
        plans += [(v, ("props", {key: json.dumps(dict(inner, **fields))})) for v, fields in typed_plans(entry, inner.get)]
    else:
        # Model metadata is text: the wrong value as JSON writes it ("\"16\"", "16.5", "true").
        plans += [(v, ("props", {k: json.dumps(value) for k, value in fields.items()}))
                  for v, fields in typed_plans(entry, lambda k: _number(props.get(k)))]
    plans += [(v, ("vocab", None)) for v in vocab_plans(entry)]
    return plans + geometry_plans(entry)


class Copy:
    """A copy of an entry's folder at `dest` that becomes its `variant`, with what its kind of
    writer needs of the stand-in (the model file `target`, the `model` and its output's `elem`; or
    the `tensors` and the `original` tensor)."""

    def __init__(self, dest, entry, variant, **stand_in):
        self.dest, self.entry, self.variant = dest, entry, variant
        self.__dict__.update(stand_in)


def _save(model, target):
    unlink(target)
    onnx.save(model, target)


def _write_output(c, _):
    e = c.entry
    _save(damage(c.model, e["output"], c.variant, e.get("batch_axis", 0), e["time_axis"], e.get("row_axis")), c.target)
    return valid_export(c.elem, c.variant)


def _write_props(c, fields):
    damaged = onnx.ModelProto.FromString(c.model.SerializeToString())
    set_metadata_props(damaged, fields)
    _save(damaged, c.target)
    return False


def _write_file(c, what):
    fields, layout = what
    set_json_fields(os.path.join(c.dest, c.entry["metadata_file"]), fields, **layout)
    return False


def _write_vocab(c, _):
    write_vocab(c.dest, c.entry, c.variant)
    return False


def _write_geometry(c, spec):
    write_geometry_variant(c.dest, c.target, c.model, c.entry, spec)
    return spec.get("valid", False)


def _write_tensor(c, _):
    target = os.path.join(c.dest, c.entry["weights"])
    unlink(target)
    write_safetensors(target, dict(c.tensors, **{c.entry["tensor"]: TENSOR_DAMAGES[c.variant](c.original)}))
    return c.variant == "float16" and c.original.dtype == np.float32


# How each kind of plan writes its copy; each returns whether the copy is still a valid export.
WRITERS = {"output": _write_output, "props": _write_props, "file": _write_file, "vocab": _write_vocab,
           "geometry": _write_geometry, "tensor": _write_tensor}


def write_family(root, family, entries):
    family_dir = fresh_family_dir(root, family)
    listing = []
    for entry in entries:
        source = os.path.join(root, entry["source"])
        single = os.path.isfile(source)
        model = onnx.load(source if single else os.path.join(source, entry["model"]))
        elem = _output(model.graph, entry["output"]).type.tensor_type.elem_type
        for variant, (kind, what) in output_plans(entry, model, elem, source):
            name = f"{entry['entry']}-{variant}"
            dest = os.path.join(family_dir, name)
            copy_tree(source, dest)
            copy = Copy(dest, entry, variant, target=os.path.join(dest, os.path.basename(source) if single else entry["model"]),
                        model=model, elem=elem)
            valid = WRITERS[kind](copy, what)
            listing.append(listed(name, entry, variant, os.path.join(name, os.path.basename(source)) if single else name,
                                  valid))
    write_listing(family_dir, listing, entries)


SAFETENSORS_TYPES = {"F16": np.float16, "F32": np.float32, "F64": np.float64, "I32": np.int32, "I64": np.int64,
                     "U32": np.uint32}


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    n = struct.unpack("<Q", data[:8])[0]
    header = json.loads(data[8:8 + n])
    body = data[8 + n:]
    tensors = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        begin, end = info["data_offsets"]
        dtype = np.dtype(SAFETENSORS_TYPES[info["dtype"]]).newbyteorder("<")
        tensors[name] = np.frombuffer(body[begin:end], dtype=dtype).reshape(info["shape"])
    return tensors


def write_safetensors(path, tensors):
    names = {np.dtype(t): n for n, t in SAFETENSORS_TYPES.items()}
    header, offset = {"__metadata__": {"format": "pt"}}, 0
    for name in sorted(tensors):
        array = np.ascontiguousarray(tensors[name])
        header[name] = {"dtype": names[array.dtype.newbyteorder("=")], "shape": list(array.shape),
                        "data_offsets": [offset, offset + array.nbytes]}
        offset += array.nbytes
    text = json.dumps(header, separators=(",", ":")).encode()
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for name in sorted(tensors):
            f.write(np.ascontiguousarray(tensors[name]).astype(tensors[name].dtype.newbyteorder("<")).tobytes())


def _with_last(value):
    def build(array):
        out = np.array(array, dtype=array.dtype)
        out.reshape(-1)[-1] = value
        return out
    return build


# The variants of a tensor, in the order its copies are made: the shape ones on axis 0 (zero rows,
# an extra row), the others as for outputs.
TENSOR_DAMAGES = {
    "zero-batch": lambda a: a[:0],
    "zero-time": lambda a: a[..., :0],
    "extra-dim": lambda a: a[None],
    "one-less-dim": lambda a: a.max(axis=0),
    "extra-row": lambda a: np.concatenate([a, a[:1]], axis=0),
    "float64": lambda a: a.astype(np.float64),
    "float16": lambda a: a.astype(np.float16),
    "int32": lambda a: a.astype(np.int32),
    "nan": _with_last(np.nan),
    "infinity": _with_last(np.inf),
}
TENSOR_VARIANTS = list(TENSOR_DAMAGES)


def write_weight_family(root, family, entries):
    family_dir = fresh_family_dir(root, family)
    listing = []
    for entry in entries:
        source = os.path.join(root, entry["source"])
        tensors = read_safetensors(os.path.join(source, entry["weights"]))
        original = tensors[entry["tensor"]]
        plans = [(v, ("tensor", None)) for v in TENSOR_VARIANTS]
        plans += [(f"metadata-{k}", ("file", ({k: v}, {"indent": 1}))) for k, v in entry.get("metadata", {}).items()]
        if "metadata_file" in entry:
            with open(os.path.join(source, entry["metadata_file"]), encoding="utf-8") as f:
                stand_in = json.load(f)
            plans += [(v, ("file", (fields, FIELDS_LAYOUT)))
                      for v, fields in typed_plans(entry, lambda k: _get_dotted(stand_in, k))]
        plans += [(v, ("vocab", None)) for v in vocab_plans(entry)]
        for variant, (kind, what) in plans:
            name = f"{entry['entry']}-{variant}"
            dest = os.path.join(family_dir, name)
            copy_tree(source, dest)
            valid = WRITERS[kind](Copy(dest, entry, variant, tensors=tensors, original=original), what)
            listing.append(listed(name, entry, variant, name, valid))
    write_listing(family_dir, listing, entries)


def write_listing(family_dir, listing, entries):
    # Each row names the output (or tensor) its entry damages, so a table can look for it in the
    # engine's error (a renamed output is refused naming it).
    damaged = {e["entry"]: e.get("output", e.get("tensor", "")) for e in entries}
    for v in listing:
        v["output"] = damaged[v["entry"]]
    with open(os.path.join(family_dir, "variants.json"), "w", encoding="utf-8") as f:
        json.dump(listing, f, indent=1)
    # The same list as tab-separated lines, for readers without a JSON parser.
    with open(os.path.join(family_dir, "variants.tsv"), "w", encoding="utf-8") as f:
        for v in listing:
            f.write("\t".join([v["name"], v["entry"], v["variant"], v["folder"], "1" if v["valid"] else "0",
                               v["output"]]) + "\n")


DEEP_LEVELS = 100000


def deep_text(content):
    """The file's JSON text with its first value (of the top-level object or array) nested
    DEEP_LEVELS arrays deep."""
    nest = "[" * DEEP_LEVELS + "0" + "]" * DEEP_LEVELS
    if isinstance(content, dict) and content:
        first = next(iter(content))
        rest = json.dumps({k: v for k, v in content.items() if k != first}, ensure_ascii=False)
        return "{" + json.dumps(first, ensure_ascii=False) + ": " + nest + (", " + rest[1:] if rest != "{}" else "}")
    rest = json.dumps(content[1:] if isinstance(content, list) else [], ensure_ascii=False)
    return "[" + nest + (", " + rest[1:] if rest != "[]" else "]")


def repeated_text(content):
    """The object's JSON text with its first key given twice: first with the value of another
    member (or a string), then with its own."""
    first = next(iter(content))
    other = next((v for k, v in content.items() if k != first), "twice")
    text = json.dumps(content, ensure_ascii=False)
    return "{" + json.dumps(first, ensure_ascii=False) + ": " + json.dumps(other, ensure_ascii=False) + ", " + text[1:]


def write_json_variants(root, family, entries, family_entries):
    family_dir = os.path.join(root, "damaged", family)
    with open(os.path.join(family_dir, "variants.json"), encoding="utf-8") as f:
        listing = json.load(f)
    for entry in entries:
        source = os.path.join(root, entry["source"])

        def add(label, content, write):
            """A copy per kind of damage the content takes; `write(dest, text)` puts the text in."""
            kinds = [("deep", deep_text)] + ([("repeated", repeated_text)] if isinstance(content, dict) and content else [])
            for kind, text_of in kinds:
                variant = f"json-{kind}-{label}"
                name = f"{entry['entry']}-{variant}"
                dest = os.path.join(family_dir, name)
                shutil.rmtree(dest, ignore_errors=True)
                copy_tree(source, dest)
                write(dest, text_of(content))
                listing.append(listed(name, entry, variant, name))

        for prop in entry.get("props", []):
            model = onnx.load(os.path.join(source, entry["model"]))

            def write_prop(dest, text, model=model, prop=prop):
                damaged = onnx.ModelProto.FromString(model.SerializeToString())
                for p in damaged.metadata_props:
                    if p.key == prop:
                        p.value = text
                target = os.path.join(dest, entry["model"])
                unlink(target)
                onnx.save(damaged, target)

            add(prop, json.loads({p.key: p.value for p in model.metadata_props}[prop]), write_prop)
        for file in entry.get("files", []):
            with open(os.path.join(source, file), encoding="utf-8") as f:
                content = json.load(f)

            def write_file(dest, text, file=file):
                path = os.path.join(dest, file)
                unlink(path)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)

            add(os.path.basename(file), content, write_file)
    write_listing(family_dir, listing, family_entries)


def main():
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} OUTDIR [FAMILY...]")
    root = sys.argv[1]
    outputs, weights, json_files = read_table(TABLE)
    for family in sys.argv[2:] or sorted(set(outputs) | set(weights)):
        if family in outputs:
            write_family(root, family, outputs[family])
        elif family in weights:
            write_weight_family(root, family, weights[family])
        else:
            sys.exit(f"damaged_variants: unknown family {family!r}")
        if family in json_files:
            write_json_variants(root, family, json_files[family], outputs.get(family) or weights[family])


if __name__ == "__main__":
    main()
