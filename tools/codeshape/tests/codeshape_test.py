"""Cases the function-length and one-letter counters must get right for their counts to be trusted."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import codeshape  # noqa: E402


def spans(source):
    tokens = codeshape.tokenize(source)
    return [(fn.name, fn.start, fn.end) for fn in codeshape.functions(tokens)]


def letters(source):
    tokens = codeshape.tokenize(source)
    found = codeshape.functions(tokens)
    template = codeshape.template_letters(tokens)
    return {fn.name: [name for name, _ in codeshape.one_letter_locals(tokens, fn, template)] for fn in found}


class Braces(unittest.TestCase):
    def test_literals_comments_and_directives_hold_no_brace(self):
        source = '''#define OPEN {
#define LONG(x) \\
    { x
const char* a = "}{";  // }
const char* b = R"q(
)" } {
)q";
char c = '{', d = '}', e = '\\'';
int big = 1'000'000;  char f = '}';
/* { */ auto s = "{"sv;
int g() {
  return 1;
}
'''
        self.assertEqual(spans(source), [("g", 11, 13)])

    def test_unpaired_braces_are_an_error_not_a_count(self):
        for source in ("void f() {\n", "void f() { }\n}\n", "const char* s = \"open\n"):
            with self.assertRaises(codeshape.ShapeError):
                codeshape.functions(codeshape.tokenize(source))


class Functions(unittest.TestCase):
    def test_every_kind_of_definition_runs_from_its_name_to_its_brace(self):
        source = '''namespace outer { namespace {
struct S : Base<int> {
  int member{1};
  S(int v)
      : member{v}, other_(v, [this] { return 2; }) {
    work();
  }
  int get() const noexcept { return member; }
  explicit operator bool() const { return true; }
  bool operator()(int a) { return a; }
};
}  // namespace
template <class T, typename U>
auto join(T a, U b) -> std::pair<T, decltype(a + b)> {
  return {a, b};
}
void guarded() try {
  risky();
} catch (...) {
}
const auto handler = [](int x) {
  return x;
};
}
'''
        self.assertEqual(spans(source), [
            ("S", 4, 7), ("get", 8, 8), ("operator bool", 9, 9), ("operator()", 10, 10),
            ("join", 14, 16), ("guarded", 17, 20), ("handler", 21, 23)])

    def test_lambdas_and_local_classes_count_inside_their_function(self):
        source = '''int outer() {
  auto add = [](int a, int b) {
    return a + b;
  };
  struct Local {
    int twice(int v) { return 2 * v; }
  };
  return add(1, Local{}.twice(2));
}
'''
        self.assertEqual(spans(source), [("outer", 1, 9)])

    def test_a_declared_table_is_no_code_but_a_lambda_in_one_is(self):
        source = '''int rules() {
  static const Row kRows[] = {
      {"a", 1},
      // the second row
      {"b", 2},

      {"c", [](int v) {
         return v;
       }},
  };
  return 0;
}
static const Row kTop[] = {
    {"a", [](int v) {
       return v;
     }},
};
'''
        tokens = codeshape.tokenize(source)
        found = codeshape.functions(tokens)
        self.assertEqual([(fn.name, fn.lines, fn.code) for fn in found], [("rules", 12, 8), ("<lambda>", 3, 3)])


class OneLetterLocals(unittest.TestCase):
    def test_parameters_variables_bindings_and_handlers_count(self):
        source = '''void f(int a, const std::vector<int>& v, int, const T&) {
  auto l = [&](int p, char q) -> int { return p + q; };
  int u = 0, w = 1;
  std::vector<float> s(rows * groups), b(rows);
  for (const auto& [c, m] : table) use(c, m);
  [[maybe_unused]] const ssize_t n = write(fd);
  try { run(); } catch (const std::exception& e) { log(e); }
  if (auto y = find(); y) {}
}
'''
        self.assertEqual(sorted(letters(source)["f"]), sorted("avlpquwsbcmney"))

    def test_loop_indices_templates_calls_and_comparisons_do_not(self):
        source = '''template <typename T, int N>
void g(T value) {
  for (int i = 0, j = 0; i < N; ++i) {}
  for (auto& k : keys) {}
  if (len > p) return;
  call(x, y);
  x = y * z;
  T copy = value;
  auto result = std::vector<T>{};
}
'''
        self.assertEqual(letters(source)["g"], [])


class Command(unittest.TestCase):
    def test_a_folder_is_read_as_product_code_whatever_the_order_of_the_arguments(self):
        long_function = "int f() {\n" + "  work();\n" * 5 + "}\n"
        with tempfile.TemporaryDirectory() as root:
            for folder in ("src", "tests", "src/bench"):
                os.makedirs(os.path.join(root, folder), exist_ok=True)
                with open(os.path.join(root, folder, "long.cpp"), "w") as f:
                    f.write(long_function)
            for argv in (["lengths", "--over", "3", root], ["lengths", root, "--over", "3"]):
                printed = io.StringIO()
                with contextlib.redirect_stdout(printed):
                    self.assertEqual(codeshape.main(argv), 0)
                rows = printed.getvalue().splitlines()
                self.assertEqual([row.split("\t")[0] for row in rows[1:-1]],
                                 [os.path.join(root, "src", "long.cpp") + ":1"])
                self.assertEqual(rows[-1], "1 of 1 functions in 1 files over 3 lines of code")


if __name__ == "__main__":
    unittest.main()
