// velmor._velmor: the library's index for Python, over buffers that the
// package (velmor/__init__.py) has checked and shaped: one-dimensional int64
// arrays in C order, read in place. The GIL is released while the library
// builds and answers, and taken back between a call's internal batches to
// let Ctrl-C through.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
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

// A bad query as the Python exception of its kind, its arguments the
// library's message and the query's position in the batch, for the package
// to name it in the caller's shape.
[[noreturn]] void raise_at(PyObject* type, const std::exception& e, std::size_t position) {
  PyErr_SetObject(type, py::make_tuple(e.what(), position).ptr());
  throw py::error_already_set();
}

// f() with the GIL released and the library's query errors raised as
// IndexError and ValueError (the other exceptions as pybind11 maps them:
// std::bad_alloc a MemoryError).
template <class F>
auto released(F&& f) {
  try {
    py::gil_scoped_release unlocked;
    return f();
  } catch (const velmor::query_error<std::out_of_range>& e) {
    raise_at(PyExc_IndexError, e, e.position());
  } catch (const velmor::query_error<std::invalid_argument>& e) {
    raise_at(PyExc_ValueError, e, e.position());
  }
}

// Between two internal batches: a pending Ctrl-C ends the call.
void check_signals() {
  py::gil_scoped_acquire locked;
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

class py_index {
 public:
  py_index(const int64_array& intercepts, const int64_array& slopes, unsigned threads)
      : index_(released([&] { return velmor::index(in(intercepts), in(slopes), threads); })) {}

  [[nodiscard]] std::size_t size() const noexcept { return index_.size(); }
  [[nodiscard]] unsigned threads() const noexcept { return index_.threads(); }
  [[nodiscard]] std::size_t batch() const noexcept { return index_.batch(); }

  [[nodiscard]] std::int64_t minimum(std::int64_t first, std::int64_t last, std::int64_t x) const {
    try {
      return index_.minimum(first, last, x);
    } catch (const velmor::query_error<std::out_of_range>& e) {
      raise_at(PyExc_IndexError, e, 0);
    } catch (const velmor::query_error<std::invalid_argument>& e) {
      raise_at(PyExc_ValueError, e, 0);
    }
  }

  [[nodiscard]] py::object minimum_exact(std::int64_t first, std::int64_t last, std::int64_t x) const {
    const velmor::int128 v = released([&] { return index_.minimum_exact(first, last, x); });
    return to_python(v);
  }

  // out[i] = the minimum of query i, in place.
  void minimum_into(const int64_array& first, const int64_array& last, const int64_array& x,
                    py::array_t<std::int64_t, py::array::c_style>& out) const {
    const std::span<std::int64_t> answers(out.mutable_data(), static_cast<std::size_t>(out.size()));
    released([&] {
      index_.minimum(in(first), in(last), in(x), answers, check_signals);
      return 0;
    });
  }

  // out[i] = the exact minimum of query i as a Python int, out an object
  // array.
  void minimum_exact_into(const int64_array& first, const int64_array& last, const int64_array& x,
                          py::array& out) const {
    std::vector<velmor::int128> answers(static_cast<std::size_t>(x.size()));
    released([&] {
      index_.minimum_exact(in(first), in(last), in(x), answers, check_signals);
      return 0;
    });
    auto* cells = static_cast<PyObject**>(out.mutable_data());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      py::object v = to_python(answers[i]);
      Py_XDECREF(cells[i]);
      cells[i] = v.release().ptr();
    }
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
      .def("minimum_into", &py_index::minimum_into)
      .def("minimum_exact_into", &py_index::minimum_exact_into);
}
