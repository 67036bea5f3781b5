#include "mlx/Ops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>

namespace platform::mlx {

namespace {

int normAxis(int axis, int ndim) {
    const int a = axis < 0 ? axis + ndim : axis;
    if (a < 0 || a >= ndim) throw Error("axis " + std::to_string(axis) + " out of range for " + std::to_string(ndim) + " dimensions");
    return a;
}

std::vector<std::int64_t> rowMajorStrides(const Shape& shape) {
    std::vector<std::int64_t> s(shape.size(), 1);
    for (int i = static_cast<int>(shape.size()) - 2; i >= 0; --i)
        s[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(i) + 1] * shape[static_cast<std::size_t>(i) + 1];
    return s;
}

// Copies the elements at offset + sum(index * stride) of `a`'s buffer, in row-major order of `shape`.
Array gather(const Array& a, const Shape& shape, const std::vector<std::int64_t>& strides, std::int64_t offset) {
    Array out(shape, a.dtype());
    const std::size_t es = itemSize(a.dtype());
    const std::size_t n = out.size();
    if (n == 0) return out;
    auto* dst = const_cast<std::uint8_t*>(out.bytes());
    const std::uint8_t* src = a.bytes();
    const std::size_t nd = shape.size();
    if (nd == 0) {
        std::memcpy(dst, src + offset * static_cast<std::int64_t>(es), es);
        return out;
    }
    std::vector<int> idx(nd, 0);
    const int inner = shape[nd - 1];
    const std::int64_t innerStride = strides[nd - 1];
    std::int64_t base = offset;
    std::size_t written = 0;
    while (written < n) {
        if (innerStride == 1) {
            std::memcpy(dst + written * es, src + base * static_cast<std::int64_t>(es), static_cast<std::size_t>(inner) * es);
        } else {
            for (int i = 0; i < inner; ++i)
                std::memcpy(dst + (written + static_cast<std::size_t>(i)) * es,
                            src + (base + i * innerStride) * static_cast<std::int64_t>(es), es);
        }
        written += static_cast<std::size_t>(inner);
        for (int d = static_cast<int>(nd) - 2; d >= 0; --d) {
            const auto du = static_cast<std::size_t>(d);
            base += strides[du];
            if (++idx[du] < shape[du]) break;
            base -= strides[du] * shape[du];
            idx[du] = 0;
        }
    }
    return out;
}

// Strides of `a` seen through a broadcast to `shape` (0 along broadcast axes).
std::vector<std::int64_t> broadcastStrides(const Shape& from, const Shape& shape) {
    const auto own = rowMajorStrides(from);
    std::vector<std::int64_t> s(shape.size(), 0);
    const std::size_t lead = shape.size() - from.size();
    for (std::size_t i = 0; i < from.size(); ++i)
        s[lead + i] = from[i] == 1 && shape[lead + i] != 1 ? 0 : own[i];
    return s;
}

template <typename F>
Array unary(const Array& a, Dtype outType, F f) {
    FloatData in(a);
    std::vector<float> out(a.size());
    const float* p = in.data();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = f(p[i]);
    return Array::fromFloats(out, a.shape(), outType);
}

Dtype floatResult(Dtype t) { return isFloating(t) && t != Dtype::complex64 ? t : Dtype::float32; }

template <typename F>
Array binary(const Array& lhs, const Array& rhs, Dtype outType, F op) {
    const Shape shape = broadcastShapes(lhs.shape(), rhs.shape());
    FloatData fa(lhs), fb(rhs);
    std::vector<float> out(std::accumulate(shape.begin(), shape.end(), std::size_t{1},
                                           [](std::size_t count, int dim) { return count * static_cast<std::size_t>(dim); }));
    const float* pa = fa.data();
    const float* pb = fb.data();
    if (lhs.shape() == rhs.shape()) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = op(pa[i], pb[i]);
    } else if (!out.empty()) {
        const auto sa = broadcastStrides(lhs.shape(), shape);
        const auto sb = broadcastStrides(rhs.shape(), shape);
        const std::size_t nd = shape.size();
        if (nd == 0) {
            out[0] = op(pa[0], pb[0]);
        } else {
            std::vector<int> idx(nd, 0);
            const int inner = shape[nd - 1];
            const std::int64_t ia = sa[nd - 1], ib = sb[nd - 1];
            std::int64_t oa = 0, ob = 0;
            std::size_t written = 0;
            while (written < out.size()) {
                for (int i = 0; i < inner; ++i) out[written + static_cast<std::size_t>(i)] = op(pa[oa + i * ia], pb[ob + i * ib]);
                written += static_cast<std::size_t>(inner);
                for (int dim = static_cast<int>(nd) - 2; dim >= 0; --dim) {
                    const auto du = static_cast<std::size_t>(dim);
                    oa += sa[du];
                    ob += sb[du];
                    if (++idx[du] < shape[du]) break;
                    oa -= sa[du] * shape[du];
                    ob -= sb[du] * shape[du];
                    idx[du] = 0;
                }
            }
        }
    }
    return Array::fromFloats(out, shape, outType);
}

}  // namespace

Shape broadcastShapes(const Shape& a, const Shape& b) {
    const std::size_t n = std::max(a.size(), b.size());
    Shape out(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
        const int da = i < n - a.size() ? 1 : a[i - (n - a.size())];
        const int db = i < n - b.size() ? 1 : b[i - (n - b.size())];
        if (da != db && da != 1 && db != 1)
            throw Error("shapes " + shapeString(a) + " and " + shapeString(b) + " cannot be broadcast");
        out[i] = da == 1 ? db : da;
    }
    return out;
}

Array astype(const Array& a, Dtype t) {
    if (a.dtype() == t) return a;
    if (a.dtype() == Dtype::complex64) throw Error("cannot convert complex64 to " + std::string(dtypeName(t)));
    const bool intToInt = !isFloating(a.dtype()) && !isFloating(t);
    if (intToInt) {
        Array out(a.shape(), t);
        const auto ints = a.toInts();
        auto* dst = const_cast<std::uint8_t*>(out.bytes());
        for (std::size_t i = 0; i < ints.size(); ++i) {
            switch (t) {
                case Dtype::int32: reinterpret_cast<std::int32_t*>(dst)[i] = ints[i]; break;
                case Dtype::uint32: reinterpret_cast<std::uint32_t*>(dst)[i] = static_cast<std::uint32_t>(ints[i]); break;
                case Dtype::int64: reinterpret_cast<std::int64_t*>(dst)[i] = ints[i]; break;
                case Dtype::boolean: dst[i] = ints[i] != 0; break;
                default: dst[i] = static_cast<std::uint8_t>(ints[i]);
            }
        }
        return out;
    }
    return Array::fromFloats(a.toFloats(), a.shape(), t);
}

Array zeros(const Shape& shape, Dtype t) { return Array(shape, t); }

Array full(const Shape& shape, float value, Dtype t) {
    Array probe(shape, Dtype::boolean);
    return Array::fromFloats(std::vector<float>(probe.size(), value), shape, t);
}

Array arange(int start, int stop, int step) {
    if (step == 0) throw Error("arange with step 0");
    std::vector<std::int32_t> v;
    for (int i = start; step > 0 ? i < stop : i > stop; i += step) v.push_back(i);
    return Array::fromInts(v, {static_cast<int>(v.size())});
}

Array arange(float start, float stop, float step, Dtype t) {
    if (step == 0.0f) throw Error("arange with step 0");
    const auto n = static_cast<int>(std::max(0.0, std::ceil((static_cast<double>(stop) - start) / step)));
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = start + static_cast<float>(i) * step;
    return Array::fromFloats(v, {n}, t);
}

Array transpose(const Array& a, const std::vector<int>& axes) {
    if (static_cast<int>(axes.size()) != a.ndim()) throw Error("transpose axes do not match " + shapeString(a.shape()));
    const auto own = rowMajorStrides(a.shape());
    Shape shape(axes.size());
    std::vector<std::int64_t> strides(axes.size());
    std::vector<bool> seen(axes.size(), false);
    for (std::size_t i = 0; i < axes.size(); ++i) {
        const auto ax = static_cast<std::size_t>(normAxis(axes[i], a.ndim()));
        if (seen[ax]) throw Error("repeated axis in transpose");
        seen[ax] = true;
        shape[i] = a.shape()[ax];
        strides[i] = own[ax];
    }
    return gather(a, shape, strides, 0);
}

Array transpose(const Array& a) {
    std::vector<int> axes(static_cast<std::size_t>(a.ndim()));
    for (int i = 0; i < a.ndim(); ++i) axes[static_cast<std::size_t>(i)] = a.ndim() - 1 - i;
    return transpose(a, axes);
}

Array expandDims(const Array& a, int axis) {
    const int ax = axis < 0 ? axis + a.ndim() + 1 : axis;
    if (ax < 0 || ax > a.ndim()) throw Error("expandDims axis out of range");
    Shape s = a.shape();
    s.insert(s.begin() + ax, 1);
    return a.reshape(s);
}

Array squeeze(const Array& a, int axis) {
    const int ax = normAxis(axis, a.ndim());
    if (a.shape()[static_cast<std::size_t>(ax)] != 1) throw Error("cannot squeeze axis of size " + std::to_string(a.shape(ax)));
    Shape s = a.shape();
    s.erase(s.begin() + ax);
    return a.reshape(s);
}

Array slice(const Array& a, int axis, int start, int stop) {
    const int ax = normAxis(axis, a.ndim());
    const int n = a.shape(ax);
    start = std::clamp(start < 0 ? start + n : start, 0, n);
    stop = std::clamp(stop < 0 ? stop + n : stop, 0, n);
    stop = std::max(stop, start);
    Shape shape = a.shape();
    shape[static_cast<std::size_t>(ax)] = stop - start;
    const auto strides = rowMajorStrides(a.shape());
    return gather(a, shape, strides, start * strides[static_cast<std::size_t>(ax)]);
}

Array concatenate(const std::vector<Array>& arrays, int axis) {
    if (arrays.empty()) throw Error("concatenate of nothing");
    const int ax = normAxis(axis, arrays[0].ndim());
    Shape shape = arrays[0].shape();
    Dtype outType = arrays[0].dtype();
    int total = 0;
    for (const auto& part : arrays) {
        if (part.ndim() != arrays[0].ndim()) throw Error("concatenate of arrays with different ranks");
        for (int dim = 0; dim < part.ndim(); ++dim)
            if (dim != ax && part.shape(dim) != shape[static_cast<std::size_t>(dim)])
                throw Error("concatenate shapes " + shapeString(part.shape()) + " and " + shapeString(shape) + " differ");
        total += part.shape(ax);
        outType = promote(outType, part.dtype());
    }
    shape[static_cast<std::size_t>(ax)] = total;
    Array out(shape, outType);
    std::size_t outer = 1, inner = itemSize(outType);
    for (int dim = 0; dim < ax; ++dim) outer *= static_cast<std::size_t>(shape[static_cast<std::size_t>(dim)]);
    for (int dim = ax + 1; dim < static_cast<int>(shape.size()); ++dim) inner *= static_cast<std::size_t>(shape[static_cast<std::size_t>(dim)]);
    auto* dst = const_cast<std::uint8_t*>(out.bytes());
    const std::size_t rowOut = static_cast<std::size_t>(total) * inner;
    std::size_t at = 0;
    for (const auto& a0 : arrays) {
        const Array part = astype(a0, outType);
        const std::size_t row = static_cast<std::size_t>(part.shape(ax)) * inner;
        for (std::size_t outerIndex = 0; outerIndex < outer; ++outerIndex) std::memcpy(dst + outerIndex * rowOut + at, part.bytes() + outerIndex * row, row);
        at += row;
    }
    return out;
}

Array stack(const std::vector<Array>& arrays, int axis) {
    if (arrays.empty()) throw Error("stack of nothing");
    std::vector<Array> expanded;
    for (const auto& a : arrays) {
        if (a.shape() != arrays[0].shape()) throw Error("stack of arrays with different shapes");
        expanded.push_back(expandDims(a, axis));
    }
    return concatenate(expanded, axis < 0 ? axis : axis);
}

Array asStrided(const Array& a, const Shape& shape, const std::vector<std::int64_t>& strides, std::size_t offset) {
    if (shape.size() != strides.size()) throw Error("asStrided shape and strides differ in rank");
    // Every element addressed must lie inside the buffer.
    std::int64_t lo = static_cast<std::int64_t>(offset), hi = static_cast<std::int64_t>(offset);
    bool empty = false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0) empty = true;
        const std::int64_t span = static_cast<std::int64_t>(shape[i] - 1) * strides[i];
        (span < 0 ? lo : hi) += span;
    }
    if (!empty && (lo < 0 || hi >= static_cast<std::int64_t>(a.size())))
        throw Error("asStrided view reaches outside the array");
    return gather(a, shape, strides, static_cast<std::int64_t>(offset));
}

Array take(const Array& input, const Array& indices, int axis) {
    const int ax = normAxis(axis, input.ndim());
    const auto idx = indices.toInts();
    const int axisLength = input.shape(ax);
    std::size_t outer = 1, inner = itemSize(input.dtype());
    for (int dim = 0; dim < ax; ++dim) outer *= static_cast<std::size_t>(input.shape(dim));
    for (int dim = ax + 1; dim < input.ndim(); ++dim) inner *= static_cast<std::size_t>(input.shape(dim));
    Shape shape;
    for (int dim = 0; dim < ax; ++dim) shape.push_back(input.shape(dim));
    for (int dim : indices.shape()) shape.push_back(dim);
    for (int dim = ax + 1; dim < input.ndim(); ++dim) shape.push_back(input.shape(dim));
    Array out(shape, input.dtype());
    auto* dst = const_cast<std::uint8_t*>(out.bytes());
    std::size_t written = 0;
    for (std::size_t outerIndex = 0; outerIndex < outer; ++outerIndex)
        for (std::int32_t i : idx) {
            const int position = i < 0 ? i + axisLength : i;
            if (position < 0 || position >= axisLength) throw Error("take index " + std::to_string(i) + " out of range " + std::to_string(axisLength));
            std::memcpy(dst + written, input.bytes() + (outerIndex * static_cast<std::size_t>(axisLength) + static_cast<std::size_t>(position)) * inner, inner);
            written += inner;
        }
    return out;
}

Array pad(const Array& a, int axis, int before, int after, float value) {
    const int ax = normAxis(axis, a.ndim());
    if (before < 0 || after < 0) throw Error("negative padding");
    std::vector<Array> parts;
    Shape s = a.shape();
    if (before > 0) {
        s[static_cast<std::size_t>(ax)] = before;
        parts.push_back(full(s, value, a.dtype()));
    }
    parts.push_back(a);
    if (after > 0) {
        s[static_cast<std::size_t>(ax)] = after;
        parts.push_back(full(s, value, a.dtype()));
    }
    return parts.size() == 1 ? a : concatenate(parts, ax);
}

Array repeat(const Array& a, int repeats, int axis) {
    return concatenate(std::vector<Array>(static_cast<std::size_t>(std::max(repeats, 1)), a), axis);
}

Array broadcastTo(const Array& a, const Shape& shape) {
    if (broadcastShapes(a.shape(), shape) != shape) throw Error("cannot broadcast " + shapeString(a.shape()) + " to " + shapeString(shape));
    if (a.shape() == shape) return a;
    return gather(a, shape, broadcastStrides(a.shape(), shape), 0);
}

Array add(const Array& a, const Array& b) { return binary(a, b, promote(a.dtype(), b.dtype()), std::plus<float>()); }
Array subtract(const Array& a, const Array& b) { return binary(a, b, promote(a.dtype(), b.dtype()), std::minus<float>()); }
Array multiply(const Array& a, const Array& b) { return binary(a, b, promote(a.dtype(), b.dtype()), std::multiplies<float>()); }
Array divide(const Array& a, const Array& b) {
    return binary(a, b, floatResult(promote(a.dtype(), b.dtype())), std::divides<float>());
}
Array maximum(const Array& lhs, const Array& rhs) {
    return binary(lhs, rhs, promote(lhs.dtype(), rhs.dtype()), [](float x, float y) { return std::isnan(x) || x > y ? x : y; });
}
Array less(const Array& lhs, const Array& rhs) { return binary(lhs, rhs, Dtype::boolean, [](float x, float y) { return x < y ? 1.0f : 0.0f; }); }
Array logicalAnd(const Array& lhs, const Array& rhs) {
    return binary(lhs, rhs, Dtype::boolean, [](float x, float y) { return x != 0.0f && y != 0.0f ? 1.0f : 0.0f; });
}
Array logicalNot(const Array& a) { return unary(a, Dtype::boolean, [](float x) { return x == 0.0f ? 1.0f : 0.0f; }); }

Array where(const Array& cond, const Array& whenTrue, const Array& whenFalse) {
    const Shape shape = broadcastShapes(broadcastShapes(cond.shape(), whenTrue.shape()), whenFalse.shape());
    const Array mask = broadcastTo(astype(cond, Dtype::boolean), shape);
    const Dtype outType = promote(whenTrue.dtype(), whenFalse.dtype());
    const Array trueValues = broadcastTo(whenTrue, shape), falseValues = broadcastTo(whenFalse, shape);
    FloatData fx(trueValues), fy(falseValues);
    std::vector<float> out(mask.size());
    const std::uint8_t* pc = mask.bytes();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = pc[i] ? fx.data()[i] : fy.data()[i];
    return Array::fromFloats(out, shape, outType);
}

Array sqrt(const Array& a) { return unary(a, floatResult(a.dtype()), [](float x) { return std::sqrt(x); }); }
Array exp(const Array& a) { return unary(a, floatResult(a.dtype()), [](float x) { return std::exp(x); }); }
Array log(const Array& a) { return unary(a, floatResult(a.dtype()), [](float x) { return std::log(x); }); }
Array sin(const Array& a) { return unary(a, floatResult(a.dtype()), [](float x) { return std::sin(x); }); }
Array cos(const Array& a) { return unary(a, floatResult(a.dtype()), [](float x) { return std::cos(x); }); }
Array square(const Array& a) { return unary(a, a.dtype(), [](float x) { return x * x; }); }
Array sigmoid(const Array& a) { return unary(a, floatResult(a.dtype()), [](float x) { return 1.0f / (1.0f + std::exp(-x)); }); }
Array tanh(const Array& a) { return unary(a, floatResult(a.dtype()), [](float x) { return std::tanh(x); }); }
// maximum(x, 0): a NaN passes through, so a poisoned weight shows in the output instead of vanishing.
Array relu(const Array& a) { return unary(a, a.dtype(), [](float x) { return std::isnan(x) || x > 0.0f ? x : 0.0f; }); }
Array silu(const Array& a) { return unary(a, floatResult(a.dtype()), [](float x) { return x / (1.0f + std::exp(-x)); }); }
Array gelu(const Array& a) {
    return unary(a, floatResult(a.dtype()), [](float x) { return 0.5f * x * (1.0f + std::erf(x / std::sqrt(2.0f))); });
}

Array abs(const Array& a) {
    if (a.dtype() != Dtype::complex64) return unary(a, a.dtype(), [](float x) { return std::fabs(x); });
    std::vector<float> out(a.size());
    const float* p = a.data<float>();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::hypot(p[2 * i], p[2 * i + 1]);
    return Array::fromFloats(out, a.shape(), Dtype::float32);
}

Array scalarLike(float value, const Array& a) { return Array::scalar(value, floatResult(a.dtype())); }
Array operator+(const Array& a, const Array& b) { return add(a, b); }
Array operator-(const Array& a, const Array& b) { return subtract(a, b); }
Array operator*(const Array& a, const Array& b) { return multiply(a, b); }
Array operator/(const Array& a, const Array& b) { return divide(a, b); }
Array operator+(const Array& a, float s) { return add(a, scalarLike(s, a)); }
Array operator-(const Array& a, float s) { return subtract(a, scalarLike(s, a)); }
Array operator*(const Array& a, float s) { return multiply(a, scalarLike(s, a)); }
Array operator/(const Array& a, float s) { return divide(a, scalarLike(s, a)); }
Array operator-(float s, const Array& a) { return subtract(scalarLike(s, a), a); }

namespace {

struct AxisSplit {
    std::size_t outer = 1, n = 1, inner = 1;
    Shape reduced;
};

AxisSplit splitAxis(const Array& a, int axis, bool keepDims) {
    const int ax = normAxis(axis, a.ndim());
    AxisSplit s;
    for (int d = 0; d < a.ndim(); ++d) {
        const auto du = static_cast<std::size_t>(a.shape(d));
        if (d < ax) s.outer *= du;
        else if (d == ax) s.n = du;
        else s.inner *= du;
        if (d != ax) s.reduced.push_back(a.shape(d));
        else if (keepDims) s.reduced.push_back(1);
    }
    return s;
}

template <typename F>
Array reduce(const Array& input, int axis, bool keepDims, Dtype outType, F fold) {
    const AxisSplit split = splitAxis(input, axis, keepDims);
    FloatData in(input);
    std::vector<float> out(split.outer * split.inner);
    std::vector<double> column(split.n);
    for (std::size_t outerIndex = 0; outerIndex < split.outer; ++outerIndex)
        for (std::size_t i = 0; i < split.inner; ++i) {
            for (std::size_t k = 0; k < split.n; ++k) column[k] = in.data()[(outerIndex * split.n + k) * split.inner + i];
            out[outerIndex * split.inner + i] = static_cast<float>(fold(column));
        }
    return Array::fromFloats(out, split.reduced, outType);
}

}  // namespace

Array sum(const Array& a, int axis, bool keepDims) {
    return reduce(a, axis, keepDims, isFloating(a.dtype()) ? a.dtype() : Dtype::int32,
                  [](const std::vector<double>& c) { return std::accumulate(c.begin(), c.end(), 0.0); });
}

Array mean(const Array& a, int axis, bool keepDims) {
    return reduce(a, axis, keepDims, floatResult(a.dtype()), [](const std::vector<double>& c) {
        return c.empty() ? std::numeric_limits<double>::quiet_NaN() : std::accumulate(c.begin(), c.end(), 0.0) / static_cast<double>(c.size());
    });
}

Array variance(const Array& input, int axis, bool keepDims, int ddof) {
    return reduce(input, axis, keepDims, floatResult(input.dtype()), [ddof](const std::vector<double>& column) {
        const double count = static_cast<double>(column.size());
        if (count - ddof <= 0) return std::numeric_limits<double>::quiet_NaN();
        const double mean = std::accumulate(column.begin(), column.end(), 0.0) / count;
        double ss = 0.0;
        for (double value : column) ss += (value - mean) * (value - mean);
        return ss / (count - ddof);
    });
}

Array argmax(const Array& a, int axis) {
    return reduce(a, axis, false, Dtype::int32, [](const std::vector<double>& c) {
        std::size_t best = 0;
        for (std::size_t k = 1; k < c.size(); ++k)
            if (c[k] > c[best]) best = k;
        return static_cast<double>(best);
    });
}

Array softmax(const Array& input, int axis) {
    const int ax = normAxis(axis, input.ndim());
    const AxisSplit split = splitAxis(input, ax, true);
    FloatData in(input);
    std::vector<float> out(input.size());
    for (std::size_t outerIndex = 0; outerIndex < split.outer; ++outerIndex)
        for (std::size_t i = 0; i < split.inner; ++i) {
            const auto at = [&](std::size_t offset) { return (outerIndex * split.n + offset) * split.inner + i; };
            float peak = -std::numeric_limits<float>::infinity();
            for (std::size_t k = 0; k < split.n; ++k) peak = std::max(peak, in.data()[at(k)]);
            float total = 0.0f;
            for (std::size_t k = 0; k < split.n; ++k) total += out[at(k)] = std::exp(in.data()[at(k)] - peak);
            for (std::size_t k = 0; k < split.n; ++k) out[at(k)] /= total;
        }
    return Array::fromFloats(out, input.shape(), floatResult(input.dtype()));
}

}  // namespace platform::mlx
