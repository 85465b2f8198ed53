"""velmor's Python module against a plain Python oracle, its errors, its
threads and its memory."""

import inspect
import os
import random
import re
import subprocess
import sys
import textwrap
import threading
import _thread

import numpy as np
import pytest

import velmor

I64 = (1 << 63) - 1
X = 10**18


def oracle(b, m, start, stop, x):
    """The exact minimum over lines [start, stop) at x."""
    return min(m[i] * x + b[i] for i in range(start, stop))


def oracle_argmin(b, m, start, stop, x):
    """The smallest line index among those of [start, stop) whose value at x
    is the exact minimum."""
    best = oracle(b, m, start, stop, x)
    return next(i for i in range(start, stop) if m[i] * x + b[i] == best)


def wrapped(v):
    """v reduced to 64 bits in two's complement."""
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >= 1 << 63 else v


def lines(n, kind, rng):
    if kind == "small":
        return [rng.randint(-1000, 1000) for _ in range(n)], [rng.randint(-100, 100) for _ in range(n)]
    if kind == "any":
        return [rng.randint(-I64 - 1, I64) for _ in range(n)], [rng.randint(-I64 - 1, I64) for _ in range(n)]
    if kind == "ties":
        # Lines -s x + s (s - 1) / 2, each meeting the next at x = s, and
        # lines through (3, 5) and (10**18, 0), of a few s, repeated.
        b, m = [], []
        for _ in range(n):
            s = rng.randint(-20, 20)
            slope, intercept = rng.choice([(-s, s * (s - 1) // 2), (s, 5 - 3 * s), (s % 4, -(s % 4) * X)])
            b.append(intercept)
            m.append(slope)
        return b, m
    edges = [-I64 - 1, -I64, -1, 0, 1, I64 - 1, I64]
    return [rng.choice(edges) for _ in range(n)], [rng.choice(edges) for _ in range(n)]


def queries(n, q, rng):
    starts, stops, xs = [], [], []
    for _ in range(q):
        a, b = sorted((rng.randrange(n), rng.randrange(n)))
        starts.append(a)
        stops.append(b + 1)
        xs.append(rng.choice([-X + 1, -1, 0, 1, 3, X, rng.randint(-X + 1, X), rng.randint(-1000, 1000),
                              rng.randint(-25, 25)]))
    return starts, stops, xs


@pytest.mark.parametrize("kind", ["small", "any", "limits", "ties"])
@pytest.mark.parametrize("threads", [1, 4])
def test_answers_as_the_oracle(kind, threads):
    rng = random.Random(f"{kind}{threads}")
    b, m = lines(40, kind, rng)
    s, t, x = queries(40, 3000, rng)
    index = velmor.Index(np.array(b, dtype=np.int64), m, threads=threads)
    assert len(index) == 40
    want = [oracle(b, m, *q) for q in zip(s, t, x)]
    got = index.minimum(np.array(s), np.array(t), np.array(x))
    assert got.dtype == np.int64 and got.shape == (3000,)
    assert got.tolist() == [wrapped(v) for v in want]
    exact = index.minimum(s, t, x, exact=True)
    assert exact.dtype == object and exact.tolist() == want
    want_line = [oracle_argmin(b, m, *q) for q in zip(s, t, x)]
    line = index.argmin(np.array(s), t, x)
    assert line.dtype == np.int64 and line.shape == (3000,)
    assert line.tolist() == want_line
    for i in range(0, 3000, 101):
        assert index.minimum(s[i], t[i], x[i]) == wrapped(want[i])
        assert index.minimum(s[i], t[i], x[i], exact=True) == want[i]
        assert type(index.minimum(s[i], t[i], x[i])) is int
        assert index.argmin(s[i], t[i], x[i]) == want_line[i]
        assert type(index.argmin(s[i], t[i], x[i])) is int


def test_broadcast_scalars_and_out():
    b, m = [5, 0, 7, -3], [0, 1, -2, 3]
    index = velmor.Index(b, m)
    xs = np.arange(-6, 6).reshape(3, 4)
    got = index.minimum(0, 4, xs)
    assert got.shape == (3, 4)
    assert got.tolist() == [[oracle(b, m, 0, 4, int(v)) for v in row] for row in xs]
    # start and stop broadcast against x, other integer types converted.
    stops = np.array([[1], [2], [4]], dtype=np.int32)
    got = index.minimum(np.uint8(0), stops, xs)
    assert got.tolist() == [[oracle(b, m, 0, int(stops[r, 0]), int(v)) for v in xs[r]] for r in range(3)]
    # out: written in place, or through a copy when it is not in C order.
    out = np.full((3, 4), 99, dtype=np.int64)
    assert index.minimum(0, 4, xs, out=out) is out
    assert out.tolist() == index.minimum(0, 4, xs).tolist()
    strided = np.full((4, 3), 99, dtype=np.int64).T
    index.minimum(0, 4, xs, out=strided)
    assert strided.tolist() == out.tolist()
    exact_out = np.empty((3, 4), dtype=object)
    index.minimum(0, 4, xs, exact=True, out=exact_out)
    assert exact_out.tolist() == out.tolist()
    assert type(index.minimum(0, 4, np.array(3))) is int
    assert index.minimum([], [], []).shape == (0,)
    with pytest.raises(TypeError):
        index.minimum(0, 4, xs, out=np.empty((3, 4), dtype=np.int32))
    with pytest.raises(ValueError):
        index.minimum(0, 4, xs, out=np.empty((4, 3), dtype=np.int64))
    # argmin broadcasts alike; its lines count from the first line, not from
    # start.
    starts = np.array([[0], [1], [2]], dtype=np.int16)
    got = index.argmin(starts, 4, xs)
    assert got.dtype == np.int64 and got.shape == (3, 4)
    assert got.tolist() == [[oracle_argmin(b, m, int(starts[r, 0]), 4, int(v)) for v in xs[r]] for r in range(3)]
    for out in (np.full((3, 4), 99, dtype=np.int64), np.full((4, 3), 99, dtype=np.int64).T):
        assert index.argmin(starts, 4, xs, out=out) is out
        assert out.tolist() == got.tolist()
    assert type(index.argmin(0, 4, np.array(3))) is int
    assert index.argmin(0, 2, 5) == 0 and index.argmin(2, 4, -10) == 3 and index.argmin([], [], []).shape == (0,)
    with pytest.raises(TypeError):
        index.argmin(0, 4, xs, out=np.empty((3, 4), dtype=object))
    with pytest.raises(ValueError):
        index.argmin(0, 4, xs, out=np.empty((4, 3), dtype=np.int64))
    with pytest.raises(ValueError, match="read-only"):
        index.argmin(0, 4, xs, out=np.broadcast_to(np.int64(0), (3, 4)))


BAD_QUERIES = [
    # start, stop, x, error, what the message says
    (-1, 2, 0, IndexError, "outside the 4 lines"),
    (0, 5, 0, IndexError, "outside the 4 lines"),
    (5, 6, 0, IndexError, "outside the 4 lines"),
    (2, 2, 0, ValueError, "is empty"),
    (3, 1, 0, ValueError, "is reversed"),
    (0, 4, -X, ValueError, "x = -1000000000000000000 is outside"),
    (0, 4, X + 1, ValueError, "is outside -10**18 < x <= 10**18"),
]


@pytest.mark.parametrize("start,stop,x,error,says", BAD_QUERIES)
def test_bad_queries_name_their_position(start, stop, x, error, says):
    index = velmor.Index([5, 0, 7, -3], [0, 1, -2, 3])
    calls = [index.minimum, lambda *q: index.minimum(*q, exact=True), index.argmin]
    for call in calls:
        # A scalar query: the reason alone, no position.
        with pytest.raises(error, match="^range|^x") as e:
            call(start, stop, x)
        assert says in str(e.value) and "()" not in str(e.value)
    # A batch whose bad query lies past the first internal batch: its position
    # counted from the call's start, in the caller's shape.
    batch = index._index.batch
    shape = (4, (batch + 5000) // 4)
    row, column = divmod(batch + 1234, shape[1])
    starts = np.zeros(shape, dtype=np.int64)
    stops = np.full(shape, 4, dtype=np.int64)
    xs = np.ones(shape, dtype=np.int64)
    starts[row, column], stops[row, column], xs[row, column] = start, stop, x
    for call in calls:
        with pytest.raises(error, match=rf"^query at \({row}, {column}\): .*" + re.escape(says)):
            call(starts, stops, xs)
    with pytest.raises(error, match=rf"^query at \({batch + 1234},\): .*" + re.escape(says)):
        index.minimum(starts.reshape(-1), stops.reshape(-1), xs.reshape(-1))


@pytest.mark.parametrize(
    "value,error",
    [
        (np.array([1.0, 2.0]), TypeError),
        (np.array([True, False]), TypeError),
        (1.5, TypeError),
        (True, TypeError),
        (np.array([1, 2**63], dtype=np.uint64), OverflowError),
        (2**64, OverflowError),
        (-(2**63) - 1, OverflowError),
        ([1, 2**70], OverflowError),
        ([np.int64(1), 2**70], OverflowError),
        (np.array([np.uint64(2**64 - 1), 1], dtype=object), OverflowError),
        ([True, 0], TypeError),
        ([0, np.bool_(False)], TypeError),
        ([1, 2.0], TypeError),
        ("3", TypeError),
    ],
)
def test_bad_types(value, error):
    index = velmor.Index([5, 0, 7, -3], [0, 1, -2, 3])
    with pytest.raises(error):
        index.minimum(0, 4, value)
    with pytest.raises(error):
        index.minimum(value, 4, 0)
    with pytest.raises(error):
        index.argmin(0, value, 0)
    if np.ndim(value) == 1:
        with pytest.raises(error):
            velmor.Index(value, [0, 0])


def test_numpy_integers_are_integers():
    index = velmor.Index(np.array([np.int64(5), np.int32(0), np.uint8(7), -3], dtype=object), [0, np.int16(1), -2, 3])
    assert index.minimum(0, 4, 0) == -3
    xs = np.array([np.int64(1), np.int32(-1)], dtype=object)
    assert index.minimum([np.int64(0), 0], np.array([4, np.uint64(2)], dtype=object), xs).tolist() == [0, -1]
    assert index.minimum(0, 4, [np.int8(5), 2**40], exact=True).tolist() == [-3, 7 - 2 * 2**40]


def test_bad_indexes():
    with pytest.raises(ValueError, match="3 intercepts but 2 slopes"):
        velmor.Index([1, 2, 3], [1, 2])
    with pytest.raises(ValueError, match="one-dimensional"):
        velmor.Index([[1, 2]], [[1, 2]])
    with pytest.raises(ValueError, match="threads must be 0 .* or more, not -1"):
        velmor.Index([1], [1], threads=-1)
    for bad in (True, 1.0, "2", None):
        with pytest.raises(TypeError, match="threads must be an integer"):
            velmor.Index([1], [1], threads=bad)
    # Any integer: more threads than the processors are the processors.
    for threads in (2**32, 2**70, np.int64(2), np.uint8(0)):
        index = velmor.Index([1, 2], [3, 4], threads=threads)
        assert 1 <= index.threads <= os.cpu_count() and index.minimum(0, 2, 1) == 4
    index = velmor.Index(np.array([], dtype=np.int64), [])
    with pytest.raises(ValueError):
        index.minimum(0, 0, 0)
    with pytest.raises(IndexError):
        index.minimum(0, 1, 0)


def test_uint64_below_the_limit_is_taken():
    index = velmor.Index(np.array([I64, 3], dtype=np.uint64), np.array([0, 0], dtype=np.uint64))
    assert index.minimum(0, 1, 0) == I64 and index.minimum(0, 2, 0) == 3


def big_index(threads=1):
    rng = np.random.default_rng(1)
    n = 200_000
    return velmor.Index(rng.integers(-(10**9), 10**9, n), rng.integers(-(10**9), 10**9, n), threads=threads)


def queries_over(n, q, seed):
    rng = np.random.default_rng(seed)
    a = rng.integers(0, n, q)
    b = rng.integers(0, n, q)
    return np.minimum(a, b), np.maximum(a, b) + 1, rng.integers(-(2**32), 2**32, q)


def test_threads_share_an_index():
    index = big_index(threads=4)
    s, t, x = queries_over(len(index), 300_000, 2)
    one = big_index(threads=1)
    alone = one.minimum(s, t, x)
    alone_lines = one.argmin(s, t, x)
    results = [None] * 4
    lines_of = [None] * 4

    def call(k):
        results[k] = index.minimum(s, t, x)
        lines_of[k] = index.argmin(s, t, x)

    callers = [threading.Thread(target=call, args=(k,)) for k in range(4)]
    for c in callers:
        c.start()
    for c in callers:
        c.join()
    for r in results:
        assert np.array_equal(r, alone)
    for r in lines_of:
        assert np.array_equal(r, alone_lines)


SENTINEL = np.iinfo(np.int64).min


def test_the_gil_is_released_and_ctrl_c_interrupts_a_call():
    # A second thread waits until the call has answered its first batch and
    # not its last, which it can see only while the call is under way; it
    # then sends Ctrl-C, which ends the call before its last batch.
    index = big_index()
    s, t, x = queries_over(len(index), 60 * index._index.batch, 3)
    for _attempt in range(20):
        out = np.full(len(x), SENTINEL, dtype=np.int64)
        seen = threading.Event()
        done = threading.Event()

        def watch():
            while not done.is_set():
                if out[0] != SENTINEL and out[-1] == SENTINEL:
                    seen.set()
                    _thread.interrupt_main()
                    return

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            index.minimum(s, t, x, out=out)
            interrupted = False
        except KeyboardInterrupt:
            interrupted = True
        done.set()
        watcher.join()
        if seen.is_set():
            assert interrupted, "Ctrl-C during the call did not end it"
            assert out[-1] == SENTINEL, "the call went on after Ctrl-C"
            return
        assert not interrupted
    pytest.fail("the second thread never ran while a call was under way")


# out in each layout the module writes: in place (C order) or through its own
# array (strided, reversed, Fortran order); 2-d where the queries are.
OUT_LAYOUTS = {
    "contiguous": lambda shape, dtype: np.empty(shape, dtype),
    "strided": lambda shape, dtype: np.empty((shape[0], 2 * shape[1]), dtype)[:, ::2],
    "reversed": lambda shape, dtype: np.empty(shape, dtype)[::-1, ::-1],
    "fortran": lambda shape, dtype: np.empty(shape, dtype, order="F"),
}


def held_out(layout, shape, exact):
    """out in that layout, each cell holding what no answer is, and a copy."""
    out = OUT_LAYOUTS[layout](shape, object if exact else np.int64)
    cells = int(np.prod(shape))
    if exact:
        out[...] = np.array([f"held {i}" for i in range(cells)], dtype=object).reshape(shape)
    else:
        out[...] = (np.iinfo(np.int64).min + np.arange(cells)).reshape(shape)
    assert out.flags.c_contiguous == (layout == "contiguous")
    return out, out.copy()


def check_out(out, held, want, done):
    """out holds the answers want[:done] (in C order) and, past them, what it
    held, byte for byte (for objects, the same objects)."""
    got = out.reshape(-1)  # in C order, a copy where out is not contiguous
    was = held.reshape(-1)
    if out.dtype == object:
        assert [int(v) for v in got[:done]] == want[:done].tolist()
        assert all(a is b for a, b in zip(got[done:], was[done:])), "out past the batches done changed"
    else:
        assert np.array_equal(got[:done], want[:done])
        assert np.array_equal(got[done:], was[done:]), "out past the batches done changed"


# The batch calls: each mode's call with out=, and its answers without.
MODES = ["int64", "exact", "argmin"]


def batch_call(index, mode):
    if mode == "argmin":
        return index.argmin
    return lambda s, t, x, out=None: index.minimum(s, t, x, exact=mode == "exact", out=out)


def answers_of(index, mode, s, t, x):
    return (index.argmin if mode == "argmin" else index.minimum)(s, t, x).reshape(-1)


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("layout", list(OUT_LAYOUTS))
def test_a_failed_call_leaves_out_as_it_was_past_the_batches_done(layout, mode):
    exact = mode == "exact"
    # 200,000 queries, the bad one at 150,000: the internal batches before
    # its own are answered, the rest of out holds what it held.
    index = velmor.Index([5, 0, 7, -3], [0, 1, -2, 3])
    batch = index._index.batch
    shape = (400, 500)
    rng = np.random.default_rng(5)
    s = rng.integers(0, 2, shape)
    t = rng.integers(2, 5, shape)
    x = rng.integers(-1000, 1000, shape)
    want = answers_of(index, mode, s, t, x)
    t[300, 0] = s[300, 0]  # query 150,000: an empty range
    out, held = held_out(layout, shape, exact)
    with pytest.raises(ValueError, match=r"^query at \(300, 0\): range \[\d, \d\) is empty"):
        batch_call(index, mode)(s, t, x, out=out)
    check_out(out, held, want, 150_000 // batch * batch)


def calling_the_module(thread):
    """Whether `thread` stands at the lines of Index._batch that call the
    module's batch call (so, most likely, inside it)."""
    code = velmor.Index._batch.__code__
    if not hasattr(calling_the_module, "lines"):
        source, start = inspect.getsourcelines(code)
        calling_the_module.lines = {start + i for i, line in enumerate(source) if "into(*flat" in line}
    frame = sys._current_frames().get(thread)
    return frame is not None and frame.f_code is code and frame.f_lineno in calling_the_module.lines


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("layout", list(OUT_LAYOUTS))
def test_ctrl_c_leaves_out_as_it_was_past_the_batches_done(layout, mode):
    exact = mode == "exact"
    # A second thread sends Ctrl-C while the call is under way; the call ends
    # at its next internal batch, the batches answered by then in out, the
    # rest of out holding what it held.
    index = velmor.Index([5, 0, 7, -3], [0, 1, -2, 3])
    batch = index._index.batch
    shape = ((8 if exact else 40) * batch // 512, 512)
    rng = np.random.default_rng(6)
    s = rng.integers(0, 2, shape)
    t = rng.integers(2, 5, shape)
    x = rng.integers(-1000, 1000, shape)
    want = answers_of(index, mode, s, t, x)
    main = threading.get_ident()
    for _attempt in range(20):
        out, held = held_out(layout, shape, exact)
        done = threading.Event()

        def watch():
            while not done.is_set():
                if calling_the_module(main):
                    _thread.interrupt_main()
                    return

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            try:
                batch_call(index, mode)(s, t, x, out=out)
                interrupted = False
            except KeyboardInterrupt:
                interrupted = True
            done.set()
            watcher.join()
        except KeyboardInterrupt:
            # Sent as the call ended, and taken after it: try again.
            done.set()
            watcher.join()
            continue
        if not interrupted:
            continue
        flat = out.reshape(-1)
        answered = 0
        while answered < flat.size and all(v == w for v, w in zip(flat[answered:answered + 4], want[answered:])):
            answered += batch
        check_out(out, held, want, min(answered, flat.size))
        if answered > 0:
            assert answered < flat.size, "the call went on to its end after Ctrl-C"
            return
        # Ctrl-C came before the call's first batch was done: try again.
    pytest.fail("no Ctrl-C ended a call with an internal batch answered and written to out")


def test_an_input_that_shares_memory_with_out_is_read_as_it_was():
    # out = buf[1:], x = buf[:-1]: each internal batch's answers would be the
    # next batch's first x; so with start, and with a strided out over its
    # own x, written a batch at a time.
    index = velmor.Index([5, 0, 7, -3], [0, 1, -2, 3])
    m = 3 * index._index.batch + 10
    buf = np.random.default_rng(7).integers(-1000, 1000, m + 1)
    want = index.minimum(0, 4, buf[:-1].copy())
    assert index.minimum(np.zeros(m, dtype=np.int64), 4, buf[:-1], out=buf[1:]) is not None
    assert np.array_equal(buf[1:], want)
    starts = np.zeros(m + 1, dtype=np.int64)
    index.minimum(starts[1:], 4, 3, out=starts[:-1])
    assert np.array_equal(starts[:-1], np.full(m, index.minimum(0, 4, 3)))
    buf = np.random.default_rng(8).integers(-1000, 1000, 2 * m)
    want = index.minimum(0, 4, buf[::2].copy())
    index.minimum(0, 4, buf[::2], out=buf[::2])
    assert np.array_equal(buf[::2], want)


def run_python(code, **env):
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env={**os.environ, **env}, timeout=300)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def test_out_of_memory_is_a_memory_error():
    out = run_python("""
        import resource, numpy as np, velmor
        b = np.zeros(20_000_000, dtype=np.int64)
        m = np.zeros(20_000_000, dtype=np.int64)
        b[:] = 1; m[:] = 2
        with open('/proc/self/statm') as f:
            pages = int(f.read().split()[0])
        room = pages * resource.getpagesize() + (64 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (room, room))
        try:
            velmor.Index(b, m)
            print('built')
        except MemoryError:
            print('MemoryError')
    """)
    assert out.strip() == "MemoryError"


@pytest.mark.parametrize("kind", ["random", "envelope"])
def test_an_index_needs_no_more_memory_than_the_command(tmp_path, kind):
    # Peak memory of building from int64 arrays, beyond the arrays, against
    # the command's on the same lines: random ones (short hulls) and every
    # line on the hulls (slope -i, intercept i^2), whose tree the command
    # builds wide.
    n = 1_000_000
    if kind == "random":
        rng = np.random.default_rng(4)
        b = rng.integers(-(10**9), 10**9, n)
        m = rng.integers(-(10**9), 10**9, n)
    else:
        i = np.arange(n, dtype=np.int64)
        b, m = i * i, -i
    np.save(tmp_path / "b.npy", b)
    np.save(tmp_path / "m.npy", m)
    with open(tmp_path / "velmor.in", "w") as f:
        f.write(f"{n}\n")
        f.write("\n".join(f"{u} {v}" for u, v in zip(b.tolist(), m.tolist())))
        f.write("\n1\n1 1 1\n")
    # The peak of this process's own memory (VmHWM, ru_maxrss of a process
    # that no big one started: a child's ru_maxrss starts at its parent's
    # peak, which pytest's, having written velmor.in, is).
    grown = int(run_python(f"""
        import numpy as np, velmor
        def peak():
            with open("/proc/self/status") as f:
                return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
        b = np.load({str(tmp_path / "b.npy")!r}); m = np.load({str(tmp_path / "m.npy")!r})
        before = peak()
        index = velmor.Index(b, m)
        print(peak() - before)
    """))
    binary = os.environ.get("VELMOR_BINARY")
    if not binary:
        pytest.skip("VELMOR_BINARY is not set (the test is run from ctest)")
    # In a process of its own, whose only child is the command.
    command = int(run_python(f"""
        import resource, subprocess
        subprocess.run([{binary!r}], cwd={str(tmp_path)!r}, check=True, timeout=300)
        print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
    """))
    assert (tmp_path / "velmor.out").read_text() == f"{b[0]}\n"
    assert grown <= command, f"the index grew by {grown} kB, the command's peak is {command} kB"


def test_docs_and_version():
    assert velmor.Index.__doc__ and "threads" in velmor.Index.__doc__
    assert "IndexError" in velmor.Index.minimum.__doc__
    assert "absolute 0-based" in velmor.Index.argmin.__doc__
    assert velmor.__version__.count(".") == 2
