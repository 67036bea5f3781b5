#!/usr/bin/env python3
"""Counts the shape of the C++ product code: how long each function is, and how many of its locals
have one-letter names.

  codeshape.py lengths [--over N] [PATH...]   functions longer than N lines of code (default 80)
  codeshape.py letters [--over N] [PATH...]   functions whose locals have more than N one-letter
                                              names (default 3)
  --exclude REGEX                             leaves out the files whose paths it matches

Without paths it reads the product code of the repository it lives in: every tracked .cpp, .hpp and
.h file outside tests, test support, fuzz harnesses, benchmarks and tools. A folder given as a path is
read the same way; a file given is read as it is.

A function runs from the line of its name to its closing brace; a lambda counts inside the function
that holds it (one outside any function counts as its own). The lines of a table it declares (lines
that hold nothing but a braced initializer's values, and the blank or comment lines among them) are
not held against it: "lines" is its whole length, "code" what is left without them, and only "code"
is measured against N.

A local is a parameter, a caught exception or a variable a function declares, its lambdas' too. An
i, j or k declared by a for statement is no count, nor a template's parameter (a type or a constant).

Braces are matched on tokens, so that strings (raw ones too), character literals, comments, digit
separators and preprocessor lines hold none. A file whose braces do not pair is an error naming the
file and line, never a guess.
"""
import argparse
import os
import re
import subprocess
import sys

PRODUCT_SUFFIXES = (".cpp", ".hpp", ".h")
NOT_PRODUCT = {"tests", "test", "testsupport", "fuzz", "bench", "tools", "build"}

PUNCTUATORS = sorted("""
    ... <=> ->* :: -> ++ -- <<= >>= << >> <= >= == != && || += -= *= /= %= &= |= ^= .* ##
    { } [ ] ( ) ; : , . ? ~ ! + - * / % ^ & | = < > #
    """.split(), key=len, reverse=True)
STRING_PREFIX = re.compile(r"(?:u8|u|U|L)?R?")
IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*")


class ShapeError(Exception):
    pass


class Token:
    __slots__ = ("text", "line", "kind", "index")

    def __init__(self, text, line, kind, index):
        self.text, self.line, self.kind, self.index = text, line, kind, index

    def __repr__(self):
        return f"{self.text!r}@{self.line}"


def tokenize(source, path="<text>"):
    """The tokens of C++ source outside comments and preprocessor lines. A string or character
    literal is one token (kind "literal"), identifiers and keywords are "word", numbers "number",
    the rest "punct"."""
    tokens = []
    pos, line, size = 0, 1, len(source)
    line_start = True  # only blanks since the last newline: a '#' here opens a directive
    in_directive = False
    while pos < size:
        ch = source[pos]
        if ch == "\n":
            line, pos, line_start, in_directive = line + 1, pos + 1, True, False
            continue
        if ch == "\\" and source.startswith("\n", pos + 1):  # a line continued
            line, pos = line + 1, pos + 2
            continue
        if ch in " \t\r\f\v":
            pos += 1
            continue
        if source.startswith("//", pos):
            while pos < size and source[pos] != "\n":
                if source.startswith("\\\n", pos):
                    line, pos = line + 1, pos + 1
                pos += 1
            continue
        if source.startswith("/*", pos):
            end = source.find("*/", pos + 2)
            if end < 0:
                raise ShapeError(f"{path}:{line}: a comment that never ends")
            line += source.count("\n", pos, end)
            pos = end + 2
            continue
        if ch == "#" and line_start:
            in_directive = True
        line_start = False
        start, start_line = pos, line
        word = IDENT.match(source, pos)
        if word and source.startswith(("'", '"'), word.end()) and STRING_PREFIX.fullmatch(word.group()):
            pos, line = _literal_end(source, word.end(), line, path, raw=word.group().endswith("R"))
            kind = "literal"
        elif word:
            pos, kind = word.end(), "word"
        elif ch in "'\"":
            pos, line = _literal_end(source, pos, line, path, raw=False)
            kind = "literal"
        elif NUMBER.match(source, pos):
            pos, kind = NUMBER.match(source, pos).end(), "number"
        else:
            pos += len(next((p for p in PUNCTUATORS if source.startswith(p, pos)), ch))
            kind = "punct"
        if not in_directive:
            tokens.append(Token(source[start:pos], start_line, kind, len(tokens)))
    return tokens


def _literal_end(source, pos, line, path, raw):
    """Where the literal whose quote stands at `pos` ends (past any user-defined suffix), and the
    line it ends on."""
    quote = source[pos]
    if raw:
        open_paren = source.find("(", pos)
        end = source.find(")" + source[pos + 1:open_paren] + '"', open_paren) if open_paren >= 0 else -1
        if end < 0:
            raise ShapeError(f"{path}:{line}: a raw string that never ends")
        line += source.count("\n", pos, end)
        pos = end + (open_paren - pos) + 1
    else:
        pos += 1
        while pos < len(source) and source[pos] != quote:
            if source[pos] == "\n":
                break
            pos += 2 if source[pos] == "\\" else 1
        if pos >= len(source) or source[pos] != quote:
            raise ShapeError(f"{path}:{line}: a literal that never ends")
        pos += 1
    suffix = IDENT.match(source, pos)
    return (suffix.end() if suffix else pos), line


CLASS_KEYS = {"class", "struct", "union", "enum"}
# What may stand between a parameter list and the body it opens.
QUALIFIERS = {"const", "noexcept", "override", "final", "mutable", "volatile", "&", "&&", "try", "constexpr"}
# Words before a '(' that opens no parameter list.
NOT_NAMES = {"alignas", "decltype", "noexcept", "sizeof", "alignof", "requires", "__attribute__", "static_assert",
             "if", "for", "while", "switch", "catch", "return", "throw"}
# Tokens after which a '{' in a function opens a block.
BLOCK_BEFORE = {")", ";", "{", "}", ":", "else", "do", "try"}


class Function:
    def __init__(self, name, start, open_index, params):
        self.name, self.start, self.open_index, self.params = name, start, open_index, params
        self.end, self.close_index, self.table_lines = start, open_index, 0
        self.inner_params = []  # (open, close) of the parameter lists of its lambdas and local classes' functions

    @property
    def lines(self):
        return self.end - self.start + 1

    @property
    def code(self):
        return self.lines - self.table_lines


def _matching(tokens, index, step, here, other):
    """Walking from `index` by `step`, the index of the `other` bracket that pairs with the `here`
    one at `index`, or None."""
    depth = 0
    for i in range(index, -1 if step < 0 else len(tokens), step):
        if tokens[i].text == here:
            depth += 1
        elif tokens[i].text == other:
            depth -= 1
            if depth == 0:
                return i
    return None


def _match_back(tokens, index, close, open_):
    """The index of the bracket that the `close` at `index` closes, or -1."""
    found = _matching(tokens, index, -1, close, open_)
    return -1 if found is None else found


def _match_forward(tokens, index, open_, close):
    """The index of the bracket that closes the `open_` at `index`, or the last token."""
    found = _matching(tokens, index, 1, open_, close)
    return len(tokens) - 1 if found is None else found


def _skip_back_qualifiers(tokens, i, floor):
    """The index before the qualifiers, noexcept(...) and trailing return type that end at `i`."""
    depth = 0  # of the parentheses and template arguments a trailing return type holds
    for j in range(i, floor - 1, -1):
        text = tokens[j].text
        if text in (")", ">", ">>"):
            depth += 2 if text == ">>" else 1
        elif text in ("(", "<"):
            depth -= 1
            if depth < 0:
                break
        elif depth == 0 and text in ("=", ";", "{", "}", ","):
            break
        elif depth == 0 and text == "->":
            i = j - 1
            break
    while i >= floor:
        text = tokens[i].text
        if text in QUALIFIERS:
            i -= 1
        elif text == ")" and (opened := _match_back(tokens, i, ")", "(")) > floor and \
                tokens[opened - 1].text in ("noexcept", "throw"):
            i = opened - 2
        else:
            break
    return i


def _lambda_params(tokens, index):
    """For a '{' at `index` that opens a lambda's body: (the '[' of its captures, its parameter
    list's '(' and ')' or None). None when it opens no lambda."""
    i = _skip_back_qualifiers(tokens, index - 1, 0)
    params = None
    if i > 0 and tokens[i].text == ")":
        opened = _match_back(tokens, i, ")", "(")
        params, i = (opened, i), opened - 1
    if i <= 0 or tokens[i].text != "]":
        return None
    capture = _match_back(tokens, i, "]", "[")
    before = tokens[capture - 1] if capture > 0 else None
    # a[3]{...} declares an array, m[k] subscripts; [&]{...} is a lambda
    if capture < 0 or (before is not None and (before.kind == "word" and before.text != "return" or
                                               before.text in ("]", ")")) or tokens[capture + 1].text == "["):
        return None
    return capture, params


def _parameter_list(tokens, head):
    """The (open, close) token indexes of the parameter list a head ends with before its body (a
    constructor's before its initializer list), or None."""
    depth = 0
    for tok in head:  # a constructor: ") [qualifiers] :" at the top level
        if tok.text in ("(", "[", "{"):
            depth += 1
        elif tok.text in (")", "]", "}"):
            depth -= 1
        elif tok.text == ":" and depth == 0 and tok is not head[0]:
            close = _skip_back_qualifiers(tokens, tok.index - 1, head[0].index)
            if tokens[close].text == ")":
                return _match_back(tokens, close, ")", "("), close
            break
    close = _skip_back_qualifiers(tokens, head[-1].index, head[0].index)
    if close >= head[0].index and tokens[close].text == ")":
        opened = _match_back(tokens, close, ")", "(")
        if opened > head[0].index and (tokens[opened - 1].kind == "word" and tokens[opened - 1].text not in NOT_NAMES
                                       or tokens[opened - 1].text in (")", "]", ">", "=") or
                                       tokens[opened - 2].text == "operator"):
            return opened, close
    return None


def _function_name(tokens, opened, floor):
    """The name before the parameter list that opens at `opened`: a qualified name, an operator,
    or "<lambda>"."""
    for back in range(1, 5):  # operator(), operator==, operator bool
        if opened - back >= floor and tokens[opened - back].text == "operator":
            start = _qualified_start(tokens, opened - back, floor)
            symbol = tokens[opened - back + 1:opened]
            spaced = " " if symbol and symbol[0].kind == "word" else ""
            return "".join(t.text for t in tokens[start:opened - back + 1]) + spaced + \
                "".join(t.text for t in symbol), start
    prev = tokens[opened - 1]
    if prev.kind == "word":
        start = _qualified_start(tokens, opened - 1, floor)
        return "".join(t.text for t in tokens[start:opened]), start
    return "<lambda>", opened


def _qualified_start(tokens, i, floor):
    while i - 2 >= floor and tokens[i - 1].text == "::" and tokens[i - 2].kind == "word":
        i -= 2
    if i - 1 >= floor and tokens[i - 1].text == "~":
        i -= 1
    return i


def _classify(tokens, head, stack, index):
    """What the '{' at `index`, outside any function, opens: "scope" (a namespace, a class, an
    extern block), "function", "data" (an initializer) or "member-init" (a constructor's
    initializer of a member)."""
    if "member-init" in stack:  # a lambda among a member's initializers is part of the constructor
        return "data"
    if stack[-1:] == ["data"] or not head:
        return "function" if _lambda_params(tokens, index) is not None else "data"
    words = {t.text for t in head}
    if "namespace" in words or (len(head) == 2 and head[0].text == "extern" and head[1].kind == "literal"):
        return "scope"
    depth, in_inits, angles = 0, False, 0
    for tok in head:
        if angles == -1:  # just after "template"
            angles = 1 if tok.text == "<" else 0
        elif angles > 0:  # a template's parameters: "class T" there declares no class
            angles = max(0, angles + {"<": 1, ">": -1, ">>": -2}.get(tok.text, 0))
        elif tok.text == "template":
            angles = -1
        elif tok.text in ("(", "[", "{"):
            depth += 1
        elif tok.text in (")", "]", "}"):
            depth -= 1
        elif depth == 0 and tok.text == "=" and not in_inits:
            break
        elif depth == 0 and tok.text in CLASS_KEYS and not in_inits:
            return "scope"
        elif depth == 0 and tok.text == ":" and _parameter_list(tokens, head) is not None:
            in_inits = True
    last = head[-1]
    if in_inits:  # a lambda among an initializer's arguments is part of the constructor
        done = depth == 0 and (last.text in ("}", ")") or last.text in QUALIFIERS)
        return "function" if done else "member-init"
    if _lambda_params(tokens, index) is not None or _parameter_list(tokens, head) is not None:
        return "function"
    return "data"


def _new_function(tokens, head, index, in_data):
    """The function whose body opens at `index` after `head`."""
    params = _parameter_list(tokens, head) if head and not in_data else None
    lambda_ = _lambda_params(tokens, index)
    if lambda_ is not None and (params is None or lambda_[1] == params):
        params, name, start = lambda_[1], "<lambda>", lambda_[0]
        named = [t for t in head if t.index < start] if not in_data else []
        if len(named) >= 2 and named[-1].text == "=" and named[-2].kind == "word":
            name = named[-2].text
    else:
        name, start = _function_name(tokens, params[0], head[0].index)
    return Function(name, tokens[start].line, index, params)


def _open_in_function(tokens, index, outer, fn):
    """What the '{' at `index` inside a function opens: "code" (a block, a lambda's body),
    "class" or "data"."""
    lambda_ = _lambda_params(tokens, index)
    if lambda_ is not None:
        if lambda_[1]:
            fn.inner_params.append(lambda_[1])
        return "code"
    if outer == "data":
        return "data"
    if _is_class_body(tokens, index):
        return "class"
    if outer == "class":  # a member function of a class the function defines
        close = _skip_back_qualifiers(tokens, index - 1, fn.open_index)
        if tokens[close].text == ")":
            fn.inner_params.append((_match_back(tokens, close, ")", "("), close))
        return "code"
    before = tokens[index - 1].text
    return "code" if before in BLOCK_BEFORE or before in QUALIFIERS else "data"


def functions(tokens, path="<text>"):
    """The functions the tokens define, with their spans, parameters and table lines."""
    found = []
    stack = []  # the kind of each open brace
    head = []  # the tokens of the declaration being read outside any function
    current = None  # the function being read
    tried = None  # a function-try-block's function, until its handlers are read
    # Per token inside a function: the kind of its innermost brace ("code", "class" or "data").
    context = [None] * len(tokens)

    def inner():
        return "code" if stack[-1] == "function" else stack[-1]

    for tok in tokens:
        text, index = tok.text, tok.index
        in_data = stack[-1:] in (["data"], ["member-init"])
        if current is not None:
            context[index] = inner()
            if text == "{":
                stack.append(_open_in_function(tokens, index, context[index], current))
                if stack[-1] == "code":  # a brace is the code's where either side of it is
                    context[index] = "code"
            elif text == "}" and stack[-1] == "code":
                stack.pop()
            elif text == "}" and stack.pop() == "function":
                current.end, current.close_index = tok.line, index
                if index + 1 < len(tokens) and tokens[index + 1].text == "catch":
                    tried = current
                current = None
                if stack[-1:] not in (["data"], ["member-init"]):
                    head = []
            elif text == "}":
                context[index] = inner()
            continue
        if text == "{":
            if tried is not None and head and head[0].text == "catch":
                kind, current = "function", tried  # a handler of a function-try-block: still the function
            else:
                kind = _classify(tokens, head, stack, index)
            if kind == "function" and current is None:
                current = _new_function(tokens, head, index, in_data)
                found.append(current)
            stack.append(kind)
            if kind == "scope":
                head = []
            elif kind in ("data", "member-init") and not in_data:
                head.append(tok)
        elif text == "}":
            if not stack:
                raise ShapeError(f"{path}:{tok.line}: a '}}' that closes nothing")
            if stack.pop() == "scope":
                head = []
            elif stack[-1:] not in (["data"], ["member-init"]):
                head.append(tok)
        elif not in_data:
            if text == ";" or (text == ":" and head and head[-1].text in ("public", "private", "protected")):
                head, tried = [], None
            else:
                head.append(tok)
    if stack:
        raise ShapeError(f"{path}: a '{{' that is never closed")
    for fn in found:
        fn.table_lines = _table_lines(tokens, fn, context)
        fn.context = context
    return found


def _is_class_body(tokens, index):
    for j in range(index - 1, max(index - 30, -1), -1):
        text = tokens[j].text
        if text in CLASS_KEYS:
            return True
        if text in (";", "{", "}", "(", ")", "=", ",", "return"):
            return False
    return False


def _table_lines(tokens, fn, context):
    """The lines of `fn` whose tokens all lie in its initializers' values, and the lines with no
    token between two such."""
    data = {}
    previous = None
    table = 0
    for i in range(fn.open_index + 1, fn.close_index):
        line, is_data = tokens[i].line, context[i] == "data"
        data[line] = data.get(line, True) and is_data
        if previous is not None and is_data and context[previous] == "data":
            table += max(0, line - tokens[previous].line - 1)
        previous = i
    return table + sum(1 for line, is_data in data.items()
                       if is_data and line not in (tokens[fn.open_index].line, tokens[fn.close_index].line))


# Words that start a statement no declaration starts.
STATEMENT_WORDS = {"return", "throw", "goto", "case", "delete", "co_return", "co_await", "co_yield", "using",
                   "typedef", "break", "continue", "default", "static_assert", "new", "sizeof", "not", "if", "for",
                   "while", "switch", "do", "else", "try", "catch", "operator", "template"}
BUILTIN_TYPES = {"int", "char", "bool", "float", "double", "void", "auto", "long", "short", "unsigned", "signed",
                 "size_t", "const"}


def one_letter_locals(tokens, fn, template_letters=frozenset()):
    """The one-letter locals `fn` declares, as (name, line) pairs in order of declaration."""
    found = []

    def add(i, loop=False):
        name = tokens[i].text
        if len(name) == 1 and tokens[i].kind == "word" and name not in template_letters and \
                not (loop and name in "ijk"):
            found.append((i, name, tokens[i].line))

    for params in ([fn.params] if fn.params else []) + fn.inner_params:
        for i in _parameter_names(tokens, *params):
            add(i)
    for i in range(fn.open_index + 1, fn.close_index):
        if fn.context[i] != "code":
            continue
        if tokens[i].text == "(" and tokens[i - 1].text == "catch":
            for p in _parameter_names(tokens, i, _match_forward(tokens, i, "(", ")")):
                add(p)
        elif _statement_start(tokens, i, fn):
            loop = tokens[i - 1].text == "(" and tokens[i - 2].text == "for"
            for p in _declared_names(tokens, i, fn.close_index):
                add(p, loop)
    found.sort()
    return [(name, line) for _, name, line in found]


def _parameter_names(tokens, open_, close):
    """The indexes of the names a parameter list between `open_` and `close` declares."""
    names, start, depth = [], open_ + 1, 0
    for i in range(open_ + 1, close + 1):
        text = tokens[i].text
        if i < close and text in ("(", "[", "{", "<"):
            depth += 1
        elif i < close and text in (")", "]", "}", ">"):
            depth -= 1
        elif i < close and text == ">>":
            depth -= 2
        elif (text == "," and depth == 0) or i == close:
            piece = tokens[start:i]
            cut = next((k for k, t in enumerate(piece) if t.text in ("=", "[")), len(piece))
            piece = piece[:cut]
            if len(piece) >= 2 and piece[-1].kind == "word" and piece[-2].text not in ("::", "."):
                names.append(piece[-1].index)
            start = i + 1
    return names


def _statement_start(tokens, i, fn):
    """Whether a statement, or the first clause of a for, if, switch or while, starts at token `i`."""
    prev = tokens[i - 1]
    if tokens[i].text == "}":
        return False
    if prev.text in (";", "{", "}", "else", "do"):
        return True
    if prev.text == "(":
        return tokens[i - 2].text in ("for", "if", "switch", "while")
    if prev.text == ")":
        opened = _match_back(tokens, i - 1, ")", "(")
        return opened > 0 and tokens[opened - 1].text in ("for", "if", "switch", "while")
    if prev.text == ":":  # after a case label
        return tokens[i - 2].text == "default" or any(tokens[j].text == "case" for j in range(max(i - 6, 0), i))
    return False


def _declared_names(tokens, i, end):
    """The indexes of the names a declaration starting at `i` declares (none when it is no
    declaration): `type name [= ...], name ...`, `auto [a, b] = ...`, a range-for's `type name :`."""
    while tokens[i].text == "[" and tokens[i + 1].text == "[":  # [[maybe_unused]] and the like
        i = _match_forward(tokens, i, "[", "]") + 1
    if tokens[i].kind != "word" or tokens[i].text in STATEMENT_WORDS:
        return []
    j, depth, type_words = i, 0, 0
    while j < end:  # the type: words, template arguments, pointer and reference marks
        tok = tokens[j]
        if tok.text == "<":
            depth += 1
        elif tok.text == ">" and depth:
            depth -= 1
        elif tok.text == ">>" and depth >= 2:
            depth -= 2
        elif depth:
            if tok.text in (";", "{", "}"):
                return []
        elif tok.kind == "word":
            after = tokens[j + 1].text
            if type_words and after in ("=", ";", ",", "{", "(", ":", "[", ")") and tok.text not in BUILTIN_TYPES:
                break
            type_words += 1
        elif tok.text == "[" and type_words and tokens[j - 1].text in ("auto", "&", "&&"):
            return [k for k in range(j + 1, _match_forward(tokens, j, "[", "]")) if tokens[k].kind == "word"]
        elif tok.text == "(" and tokens[j - 1].text == "decltype":
            j = _match_forward(tokens, j, "(", ")")
        elif tok.text not in ("::", "*", "&", "&&", "..."):
            return []
        j += 1
    if j >= end:
        return []
    if tokens[j + 1].text == "(" and not _constructs(tokens, j + 1):
        return []  # a call or a function's declaration
    names, depth = [j], 0
    for k in range(j + 1, end):  # the declarators after the first
        text = tokens[k].text
        if text in ("(", "[", "{"):
            depth += 1
        elif text in (")", "]", "}"):
            if depth == 0:
                break
            depth -= 1
        elif depth == 0 and text in (";", ":"):
            break
        elif depth == 0 and text == ",":
            m = k + 1
            while tokens[m].text in ("*", "&", "&&"):
                m += 1
            if tokens[m].kind == "word" and tokens[m + 1].text in ("=", ",", ";", "{", "[", "("):
                names.append(m)
    return names


def _constructs(tokens, opened):
    """Whether `T x(...)` in a function constructs x rather than declaring a function x: it
    declares one only with no arguments, or with arguments that all start with a type keyword."""
    close = _match_forward(tokens, opened, "(", ")")
    if close == opened + 1:
        return False
    starts, depth = [tokens[opened + 1]], 0
    for tok in tokens[opened + 1:close]:
        depth += {"(": 1, "[": 1, "{": 1, ")": -1, "]": -1, "}": -1}.get(tok.text, 0)
        if depth == 0 and tok.text == ",":
            starts.append(tokens[tok.index + 1])
    return not all(t.text in BUILTIN_TYPES for t in starts)


def template_letters(tokens):
    """The one-letter names that template parameter lists in the file declare."""
    letters = set()
    for i, tok in enumerate(tokens):
        if tok.text != "template" or i + 1 >= len(tokens) or tokens[i + 1].text != "<":
            continue
        depth = 0
        for j in range(i + 1, len(tokens)):
            text = tokens[j].text
            depth += {"<": 1, ">": -1, ">>": -2}.get(text, 0)
            if depth <= 0:
                break
            if tokens[j].kind == "word" and len(text) == 1 and tokens[j + 1].text in (",", ">", "=", ">>"):
                letters.add(text)
    return letters


def product_files(root):
    listed = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True, check=True).stdout
    return [os.path.join(root, p) for p in listed.splitlines()
            if p.endswith(PRODUCT_SUFFIXES) and not NOT_PRODUCT.intersection(p.split("/")[:-1])]


def source_files(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, dirs, files in os.walk(path):
                dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d not in NOT_PRODUCT)
                yield from (os.path.join(folder, n) for n in sorted(files) if n.endswith(PRODUCT_SUFFIXES))
        else:
            yield path


def read(path):
    """The tokens of the file at `path` and the functions they define."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        tokens = tokenize(f.read(), path)
    return tokens, functions(tokens, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("measure", choices=["lengths", "letters"])
    parser.add_argument("--over", type=int, help="report what exceeds this (lengths: 80, letters: 3)")
    parser.add_argument("--exclude", action="append", default=[], metavar="REGEX",
                        help="leave out the files whose path (as shown) this matches")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_intermixed_args(argv)
    lengths = args.measure == "lengths"
    over = args.over if args.over is not None else (80 if lengths else 3)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    files = list(source_files(args.paths)) if args.paths else product_files(root)
    shown = {path: path if args.paths else os.path.relpath(path, root) for path in files}
    files = [path for path in files if not any(re.search(x, shown[path]) for x in args.exclude)]
    rows, counted, names_in_all, failed = [], 0, 0, False
    for path in files:
        try:
            tokens, found = read(path)
        except ShapeError as error:
            print(f"error: {error}", file=sys.stderr)
            failed = True
            continue
        letters = None if lengths else template_letters(tokens)
        for fn in found:
            counted += 1
            if lengths:
                if fn.code > over:
                    rows.append((fn.code, f"{shown[path]}:{fn.start}\t{fn.lines}\t{fn.code}\t{fn.name}"))
                continue
            names = sorted({name for name, _ in one_letter_locals(tokens, fn, letters)})
            names_in_all += len(names)
            if len(names) > over:
                rows.append((len(names), f"{shown[path]}:{fn.start}\t{len(names)}\t{fn.name}\t{' '.join(names)}"))
    rows.sort(key=lambda row: (-row[0], row[1]))
    print("where\tlines\tcode\tfunction" if lengths else "where\tletters\tfunction\tnames")
    for _, row in rows:
        print(row)
    if lengths:
        print(f"{len(rows)} of {counted} functions in {len(files)} files over {over} lines of code")
    else:
        print(f"{names_in_all} one-letter names of locals; {len(rows)} of {counted} functions in {len(files)} files "
              f"with more than {over}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
