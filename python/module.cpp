// velmor._velmor: the library's index for Python, over buffers that the
// package (velmor/__init__.py) has checked and shaped: one-dimensional int64
// arrays in C order, read in place, and `out` of the right type and size in
// any layout. The GIL is released while the library builds and answers, and
// taken back between a call's internal batches to let Ctrl-C through.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "velmor/velmor.hpp"

namespace py = pybind11;

namespace {

using int64_array = py::array_t<std::int64_t, py::array::c_style>;

std::span<const std::int64_t> in(const int64_array& a) { return {a.data(), static_cast<std::size_t>(a.size())}; }

// Python's int of a 128-bit minimum.
py::object to_python(const velmor::int128& v) {
  if (v.fits()) return py::int_(v.wrapped());
  return (py::int_(v.high) << py::int_(64)) | py::int_(v.low);
}

// The reason of a bad query as the package names it.
const char* reason_name(velmor::query_reason r) {
  switch (r) {
    case velmor::query_reason::outside:
      return "outside";
    case velmor::query_reason::empty:
      return "empty";
    case velmor::query_reason::reversed:
      return "reversed";
    case velmor::query_reason::x_outside:
      break;
  }
  return "x_outside";
}

// A bad query as the Python exception of its kind, its arguments the
// library's message, the query's position in the batch and its reason, for
// the package to name it in the caller's shape.
template <class E>
[[noreturn]] void raise_at(PyObject* type, const velmor::query_error<E>& e) {
  PyErr_SetObject(type, py::make_tuple(e.what(), e.position(), reason_name(e.reason())).ptr());
  throw py::error_already_set();
}

// f() with the library's query errors raised as IndexError and ValueError
// (the other exceptions as pybind11 maps them: std::bad_alloc a
// MemoryError).
template <class F>
auto raised(F&& f) {
  try {
    return f();
  } catch (const velmor::query_error<std::out_of_range>& e) {
    raise_at(PyExc_IndexError, e);
  } catch (const velmor::query_error<std::invalid_argument>& e) {
    raise_at(PyExc_ValueError, e);
  }
}

// The same with the GIL released while f runs.
template <class F>
auto released(F&& f) {
  return raised([&] {
    py::gil_scoped_release unlocked;
    return f();
  });
}

// Whether the library may write a's cells in place: C order, aligned.
bool in_place(const py::array& a) {
  const py::object flags = a.attr("flags");
  return flags.attr("c_contiguous").cast<bool>() && flags.attr("aligned").cast<bool>();
}

// The caller's `out` as a batch call fills it: the answers of each internal
// batch put into `out` once the batch is done (with the GIL held), so that a
// call that fails or is interrupted leaves in `out` the answers of the
// internal batches before it and, past them, what `out` held. Put(from, to)
// puts the answers [from, to).
template <class Put>
class batches_into {
 public:
  batches_into(std::size_t size, std::size_t batch, Put put) : size_(size), batch_(batch), put_(std::move(put)) {}

  // Between internal batches: the one just done put, then a pending Ctrl-C
  // ends the call.
  void between() {
    py::gil_scoped_acquire locked;
    put_to(std::min(size_, (++done_batches_) * batch_));
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  // After the call: the last batch put.
  void finish() { put_to(size_); }

 private:
  void put_to(std::size_t to) {
    if (to > put_so_far_) put_(put_so_far_, to);
    put_so_far_ = to;
  }

  std::size_t size_;
  std::size_t batch_;
  Put put_;
  std::size_t done_batches_ = 0;
  std::size_t put_so_far_ = 0;
};

// out.flat[from:to] = values: cells [from, to) of `out` in C order, whatever
// its layout.
void put_flat(const py::array& out, std::size_t from, std::size_t to, const py::handle& values) {
  out.attr("flat")[py::slice(static_cast<py::ssize_t>(from), static_cast<py::ssize_t>(to), 1)] = values;
}

class py_index {
 public:
  py_index(const int64_array& intercepts, const int64_array& slopes, unsigned threads)
      : index_(released([&] { return velmor::index(in(intercepts), in(slopes), threads); })) {}

  [[nodiscard]] std::size_t size() const noexcept { return index_.size(); }
  [[nodiscard]] unsigned threads() const noexcept { return index_.threads(); }
  [[nodiscard]] std::size_t batch() const noexcept { return index_.batch(); }

  // One query, the GIL held.
  [[nodiscard]] std::int64_t minimum(std::int64_t first, std::int64_t last, std::int64_t x) const {
    return raised([&] { return index_.minimum(first, last, x); });
  }

  [[nodiscard]] std::int64_t argmin(std::int64_t first, std::int64_t last, std::int64_t x) const {
    return raised([&] { return index_.argmin(first, last, x); });
  }

  [[nodiscard]] py::object minimum_exact(std::int64_t first, std::int64_t last, std::int64_t x) const {
    const velmor::int128 v = released([&] { return index_.minimum_exact(first, last, x); });
    return to_python(v);
  }

  // The cells of `out`, in C order, = the minima of the queries (int64_into).
  void minimum_into(const int64_array& first, const int64_array& last, const int64_array& x, py::array& out) const {
    int64_into(first, last, x, out, [this](auto&&... args) { index_.minimum(args...); });
  }

  // The same, the lines of the minima (argmin).
  void argmin_into(const int64_array& first, const int64_array& last, const int64_array& x, py::array& out) const {
    int64_into(first, last, x, out, [this](auto&&... args) { index_.argmin(args...); });
  }

  // The cells of `out`, in C order, = call(first, last, x, answers, between)'s
  // answers, an int64 array of the queries' number in any layout: written in
  // place when it lies in C order, else through an array of the call's own, a
  // batch at a time.
  template <class Call>
  void int64_into(const int64_array& first, const int64_array& last, const int64_array& x, py::array& out,
                  Call call) const {
    if (!py::isinstance<py::array_t<std::int64_t>>(out) || out.size() != x.size())
      throw py::type_error("out must be an int64 array of one cell a query");
    const bool direct = in_place(out);
    const py::array_t<std::int64_t> own = direct ? py::array_t<std::int64_t>() : py::array_t<std::int64_t>(x.size());
    py::array target = direct ? out : py::array(own);
    const std::span<std::int64_t> answers(static_cast<std::int64_t*>(target.mutable_data()),
                                          static_cast<std::size_t>(x.size()));
    batches_into into(answers.size(), index_.batch(), [&](std::size_t from, std::size_t to) {
      if (direct) return;
      const py::object part = own[py::slice(static_cast<py::ssize_t>(from), static_cast<py::ssize_t>(to), 1)];
      put_flat(out, from, to, part);
    });
    released([&] {
      call(in(first), in(last), in(x), answers, velmor::between_batches([&] { into.between(); }));
      return 0;
    });
    into.finish();
  }

  // minimum_into's exact twin, each minimum a Python int, `out` an object
  // array.
  void minimum_exact_into(const int64_array& first, const int64_array& last, const int64_array& x,
                          py::array& out) const {
    if (!out.dtype().is(py::dtype("O")) || out.size() != x.size())
      throw py::type_error("out must be an object array of one cell a query");
    std::vector<velmor::int128> answers(static_cast<std::size_t>(x.size()));
    const bool direct = in_place(out);
    // Python's ints of answers [from, to) into cells, a C array of as many.
    const auto fill = [&](PyObject** cells, std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        PyObject* v = to_python(answers[i]).release().ptr();
        std::swap(cells[i - from], v);
        Py_XDECREF(v);
      }
    };
    batches_into into(answers.size(), index_.batch(), [&](std::size_t from, std::size_t to) {
      if (direct) {
        fill(static_cast<PyObject**>(out.mutable_data()) + from, from, to);
        return;
      }
      py::array part = py::module_::import("numpy").attr("empty")(to - from, "object");
      fill(static_cast<PyObject**>(part.mutable_data()), from, to);
      put_flat(out, from, to, part);
    });
    released([&] {
      index_.minimum_exact(in(first), in(last), in(x), answers, [&] { into.between(); });
      return 0;
    });
    into.finish();
  }

 private:
  velmor::index index_;
};

}  // namespace

PYBIND11_MODULE(_velmor, m) {
  m.doc() = "velmor's engine: the index the package velmor wraps (use velmor.Index).";
  m.attr("__version__") = velmor::version();
  m.attr("threaded") = velmor::threaded();
  py::class_<py_index>(m, "Index")
      .def(py::init<const int64_array&, const int64_array&, unsigned>(), py::arg("intercepts"), py::arg("slopes"),
           py::arg("threads"))
      .def_property_readonly("size", &py_index::size)
      .def_property_readonly("threads", &py_index::threads)
      .def_property_readonly("batch", &py_index::batch)
      .def("minimum", &py_index::minimum)
      .def("minimum_exact", &py_index::minimum_exact)
      .def("argmin", &py_index::argmin)
      .def("minimum_into", &py_index::minimum_into)
      .def("argmin_into", &py_index::argmin_into)
      .def("minimum_exact_into", &py_index::minimum_exact_into);
}
