"""velmor: range-minimum queries over lines, answered exactly.

An Index is built once from n lines, line i being x -> slopes[i] * x +
intercepts[i], and answers, for ranges of lines [start, stop) and values x,
the smallest value at x among those lines: exact where it fits in 64 bits,
else reduced to 64 bits in two's complement (exact=True gives it whole, as
Python ints). An index is immutable: threads may share it.
"""

from __future__ import annotations

import numpy as _np

from . import _velmor

__all__ = ["Index", "__version__"]
__version__: str = _velmor.__version__

_INT64_MAX = (1 << 63) - 1


def _as_int64(value, name):
    """value as an int64 array: itself when it is one, else converted once."""
    a = _np.asarray(value)
    kind = a.dtype.kind
    if a.size == 0 and not isinstance(value, _np.ndarray):
        return a.astype(_np.int64)  # an empty sequence, which numpy makes floats
    if kind == "i":
        return a if a.dtype == _np.int64 else a.astype(_np.int64)
    if kind == "u":
        if a.size and int(a.max()) > _INT64_MAX:
            raise OverflowError(f"{name}: a value above 2**63 - 1")
        return a.astype(_np.int64)
    if kind == "O":
        # Python ints beyond 64 bits, which numpy keeps as objects.
        for v in a.flat:
            if not isinstance(v, int) or isinstance(v, bool):
                raise TypeError(f"{name}: integers expected, not {type(v).__name__}")
        try:
            return a.astype(_np.int64)
        except OverflowError:
            raise OverflowError(f"{name}: an integer beyond 64 bits") from None
    raise TypeError(f"{name}: integers expected, not an array of {a.dtype}")


class Index:
    """An index over lines that answers range-minimum queries, exactly.

    Index(intercepts, slopes, *, threads=1) builds it from two one-dimensional
    sequences of integers of one length (numpy arrays of int64 in C order are
    read in place, others converted once), on up to `threads` threads (0: the
    processors this process may use). Its calls use the same threads; the GIL
    is released while it builds and answers.

    Errors: TypeError for floats or bools, OverflowError for a value beyond
    64 bits, ValueError for sequences that are not one-dimensional or differ
    in length, MemoryError when memory runs out.
    """

    __slots__ = ("_index",)

    def __init__(self, intercepts, slopes, *, threads: int = 1):
        b = _as_int64(intercepts, "intercepts")
        m = _as_int64(slopes, "slopes")
        if b.ndim != 1 or m.ndim != 1:
            raise ValueError("intercepts and slopes must be one-dimensional")
        if b.shape != m.shape:
            raise ValueError(f"{b.size} intercepts but {m.size} slopes")
        if isinstance(threads, bool) or not isinstance(threads, int) or threads < 0:
            raise ValueError(f"threads must be a non-negative int, not {threads!r}")
        self._index = _velmor.Index(_np.ascontiguousarray(b), _np.ascontiguousarray(m), threads)

    def __len__(self) -> int:
        """The number of lines."""
        return self._index.size

    @property
    def threads(self) -> int:
        """The threads the index's calls run on."""
        return self._index.threads

    def __repr__(self) -> str:
        return f"velmor.Index({len(self)} lines, threads={self.threads})"

    def minimum(self, start, stop, x, *, exact: bool = False, out=None):
        """The smallest value at x among the lines [start, stop).

        start, stop and x are ints or arrays of ints, broadcast against each
        other. Ranges are 0-based and half-open; no negative indices, no
        clipping. Returns an int64 array of the broadcast shape (an int when
        all three are scalars and no `out` is given), each minimum exact where
        it fits in 64 bits, else reduced to 64 bits in two's complement; with
        exact=True an object array of Python ints, each exact. `out`, when
        given, is an array of that shape (int64, or object with exact=True)
        that receives the answers and is returned.

        Errors, naming the bad query's position in the broadcast shape:
        IndexError for a range outside the lines, ValueError for an empty or
        reversed range or an x outside -10**18 < x <= 10**18; TypeError for
        floats or bools, OverflowError for a value beyond 64 bits. A call that
        fails leaves the answers of the queries before the bad one's internal
        batch written to `out`. Ctrl-C interrupts a long call between its
        internal batches (KeyboardInterrupt).
        """
        if out is None and type(start) is int and type(stop) is int and type(x) is int:
            try:
                if exact:
                    return self._index.minimum_exact(start, stop, x)
                return self._index.minimum(start, stop, x)
            except TypeError:
                pass  # beyond 64 bits: said below
            except (IndexError, ValueError) as e:
                raise _named(e, (), start, stop, x, len(self)) from None
        s = _as_int64(start, "start")
        t = _as_int64(stop, "stop")
        k = _as_int64(x, "x")
        shape = _np.broadcast_shapes(s.shape, t.shape, k.shape)
        flat = [_np.ascontiguousarray(_np.broadcast_to(a, shape)).reshape(-1) for a in (s, t, k)]
        dtype = _np.dtype(object) if exact else _np.dtype(_np.int64)
        scalar = out is None and shape == ()
        if out is None:
            out = _np.empty(shape, dtype)
        elif not isinstance(out, _np.ndarray) or out.dtype != dtype:
            raise TypeError(f"out must be a numpy array of {dtype}")
        elif out.shape != shape:
            raise ValueError(f"out has the shape {out.shape}, the queries {shape}")
        elif not out.flags.writeable:
            raise ValueError("out is read-only")
        target = out if out.flags.c_contiguous else _np.empty(shape, dtype)
        try:
            if exact:
                self._index.minimum_exact_into(*flat, target.reshape(-1))
            else:
                self._index.minimum_into(*flat, target.reshape(-1))
        except (IndexError, ValueError) as e:
            if len(e.args) == 2:
                p = e.args[1]
                where = _np.unravel_index(p, shape) if shape else ()
                raise _named(e, tuple(int(i) for i in where), flat[0][p], flat[1][p], flat[2][p], len(self)) from None
            raise
        finally:
            if target is not out:
                out[...] = target
        if scalar:
            return out[()] if exact else int(out[()])
        return out


def _named(e, where, start, stop, x, n):
    """The library's error e for the query (start, stop, x) at `where`."""
    if isinstance(e, IndexError):
        why = f"range [{start}, {stop}) is outside the {n} lines"
    elif start >= stop:
        why = f"range [{start}, {stop}) is empty" if start == stop else f"range [{start}, {stop}) is reversed"
    else:
        why = f"x = {x} is outside -10**18 < x <= 10**18"
    return type(e)(f"query at {where}: {why}")
