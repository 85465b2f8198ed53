"""velmor: range-minimum queries over lines, answered exactly.

An Index is built once from n lines, line i being x -> slopes[i] * x +
intercepts[i], and answers, for ranges of lines [start, stop) and values x,
the smallest value at x among those lines: exact where it fits in 64 bits,
else reduced to 64 bits in two's complement (exact=True gives it whole, as
Python ints); argmin gives the line that has it. An index is immutable:
threads may share it.
"""

from __future__ import annotations

import operator as _operator

import numpy as _np

from . import _velmor

__all__ = ["Index", "__version__"]
__version__: str = _velmor.__version__

_INT64_MAX = (1 << 63) - 1
_UINT_MAX = (1 << 32) - 1  # the most threads the engine is asked for


def _as_int64(value, name):
    """value as an int64 array: itself when it is one, else converted once."""
    if isinstance(value, _np.ndarray) or _np.isscalar(value):
        a = _np.asarray(value)
    else:
        # A sequence: its items as they are, which numpy would otherwise turn
        # from bools into ints.
        a = _np.asarray(value, dtype=object)
        if a.size == 0:
            return a.astype(_np.int64)
    kind = a.dtype.kind
    if kind == "i":
        return a if a.dtype == _np.int64 else a.astype(_np.int64)
    if kind == "u":
        if a.size and int(a.max()) > _INT64_MAX:
            raise OverflowError(f"{name}: a value above 2**63 - 1")
        return a.astype(_np.int64)
    if kind == "O":
        # Python's ints and numpy's integers, of any size.
        for t in set(map(type, a.flat)):
            if issubclass(t, (bool, _np.bool_)) or not issubclass(t, (int, _np.integer)):
                raise TypeError(f"{name}: integers expected, not {t.__name__}")
        try:
            return a.astype(_np.int64)
        except OverflowError:
            raise OverflowError(f"{name}: an integer beyond 64 bits") from None
    raise TypeError(f"{name}: integers expected, not an array of {a.dtype}")


class Index:
    """An index over lines that answers range-minimum queries, exactly.

    Index(intercepts, slopes, *, threads=1) builds it from two one-dimensional
    sequences of integers of one length (Python's ints or numpy's integers;
    numpy arrays of int64 in C order are read in place, others converted
    once), on up to `threads` threads, any integer from 0 (0: the processors
    this process may use; never more than those). Its calls use the same
    threads; the GIL is released while it builds and answers. The index
    changes no setting of the process: oneTBB's workers keep the stacks the
    process gives them.

    Errors: TypeError for floats or bools (threads too), OverflowError for a
    value beyond 64 bits, ValueError for sequences that are not
    one-dimensional or differ in length and for a negative thread count,
    MemoryError when memory runs out.
    """

    __slots__ = ("_index",)

    def __init__(self, intercepts, slopes, *, threads: int = 1):
        b = _as_int64(intercepts, "intercepts")
        m = _as_int64(slopes, "slopes")
        if b.ndim != 1 or m.ndim != 1:
            raise ValueError("intercepts and slopes must be one-dimensional")
        if b.shape != m.shape:
            raise ValueError(f"{b.size} intercepts but {m.size} slopes")
        if isinstance(threads, (bool, _np.bool_)):
            raise TypeError("threads must be an integer, not bool")
        try:
            count = _operator.index(threads)
        except TypeError:
            raise TypeError(f"threads must be an integer, not {type(threads).__name__}") from None
        if count < 0:
            raise ValueError(f"threads must be 0 (the processors) or more, not {count}")
        count = min(count, _UINT_MAX)  # more than the processors are the processors
        self._index = _velmor.Index(_np.ascontiguousarray(b), _np.ascontiguousarray(m), count)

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

        Queries are answered in internal batches (of the index's batch
        size). An input that shares memory with `out` is copied first, as
        numpy's own out= does, so that every query is read as it was.

        Errors, naming the bad query's position in the broadcast shape (a
        scalar query's message names none): IndexError for a range outside
        the lines, ValueError for an empty or reversed range or an x outside
        -10**18 < x <= 10**18; TypeError for floats or bools, OverflowError
        for a value beyond 64 bits. A call that fails leaves in `out` the
        answers of the internal batches before the one that holds the bad
        query, and the rest of `out` as it was. Ctrl-C interrupts a long call
        between its internal batches (KeyboardInterrupt), leaving `out` so:
        the answers of the batches done, the rest as it was.
        """
        if out is None and type(start) is int and type(stop) is int and type(x) is int:
            try:
                if exact:
                    return self._index.minimum_exact(start, stop, x)
                return self._index.minimum(start, stop, x)
            except TypeError:
                pass  # beyond 64 bits: said below
            except (IndexError, ValueError) as e:
                raise _named(e, None, start, stop, x, len(self)) from None
        if exact:
            return self._batch(start, stop, x, out, _np.dtype(object), self._index.minimum_exact_into)
        return self._batch(start, stop, x, out, _np.dtype(_np.int64), self._index.minimum_into)

    def argmin(self, start, stop, x, *, out=None):
        """Which line gives the smallest value at x among the lines [start, stop).

        The index of a line whose value at x is the exact minimum (values
        compared exactly, as minimum(exact=True) gives them), and of several
        such lines the smallest: an absolute 0-based line index, counted from
        the first line, not from start (start <= index < stop). The same
        answer for any threads.

        start, stop, x, out, the broadcasting, the internal batches, the
        errors and Ctrl-C are minimum's: an int64 array of the broadcast
        shape (an int when all three are scalars and no `out` is given), and
        `out`, when given, an int64 array of that shape.
        """
        if out is None and type(start) is int and type(stop) is int and type(x) is int:
            try:
                return self._index.argmin(start, stop, x)
            except TypeError:
                pass  # beyond 64 bits: said below
            except (IndexError, ValueError) as e:
                raise _named(e, None, start, stop, x, len(self)) from None
        return self._batch(start, stop, x, out, _np.dtype(_np.int64), self._index.argmin_into)

    def _batch(self, start, stop, x, out, dtype, into):
        """The queries broadcast and answered by the module's call `into`
        (first, last, x, out) into `out` of `dtype` (made when None); a scalar
        when all three are scalars and no `out` is given."""
        s = _as_int64(start, "start")
        t = _as_int64(stop, "stop")
        k = _as_int64(x, "x")
        shape = _np.broadcast_shapes(s.shape, t.shape, k.shape)
        flat = [_np.ascontiguousarray(_np.broadcast_to(a, shape)).reshape(-1) for a in (s, t, k)]
        scalar = out is None and shape == ()
        if out is None:
            out = _np.empty(shape, dtype)
        elif not isinstance(out, _np.ndarray) or out.dtype != dtype:
            raise TypeError(f"out must be a numpy array of {dtype}")
        elif out.shape != shape:
            raise ValueError(f"out has the shape {out.shape}, the queries {shape}")
        elif not out.flags.writeable:
            raise ValueError("out is read-only")
        # An input that shares memory with out would read answers written
        # before it: copied first.
        flat = [a.copy() if _np.may_share_memory(a, out) else a for a in flat]
        try:
            # The module writes out in place, or a batch at a time through
            # its own array when out is not in C order.
            into(*flat, out)
        except (IndexError, ValueError) as e:
            if len(e.args) == 3:  # the library's: message, position, reason
                p = e.args[1]
                where = tuple(int(i) for i in _np.unravel_index(p, shape)) if shape else None
                raise _named(e, where, flat[0][p], flat[1][p], flat[2][p], len(self)) from None
            raise
        if scalar:
            return out[()] if dtype == _np.dtype(object) else int(out[()])
        return out


# What each reason the library gives for a bad query says.
_WHY = {
    "outside": "range [{start}, {stop}) is outside the {n} lines",
    "empty": "range [{start}, {stop}) is empty",
    "reversed": "range [{start}, {stop}) is reversed",
    "x_outside": "x = {x} is outside -10**18 < x <= 10**18",
}


def _named(e, where, start, stop, x, n):
    """The library's error e (message, position, reason) for the query
    (start, stop, x) at `where` in the caller's shape (None: a scalar)."""
    why = _WHY[e.args[2]].format(start=start, stop=stop, x=x, n=n)
    return type(e)(why if where is None else f"query at {where}: {why}")
