"""velmor's Python module against a plain Python oracle, its errors, its
threads and its memory."""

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


def wrapped(v):
    """v reduced to 64 bits in two's complement."""
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >= 1 << 63 else v


def lines(n, kind, rng):
    if kind == "small":
        return [rng.randint(-1000, 1000) for _ in range(n)], [rng.randint(-100, 100) for _ in range(n)]
    if kind == "any":
        return [rng.randint(-I64 - 1, I64) for _ in range(n)], [rng.randint(-I64 - 1, I64) for _ in range(n)]
    edges = [-I64 - 1, -I64, -1, 0, 1, I64 - 1, I64]
    return [rng.choice(edges) for _ in range(n)], [rng.choice(edges) for _ in range(n)]


def queries(n, q, rng):
    starts, stops, xs = [], [], []
    for _ in range(q):
        a, b = sorted((rng.randrange(n), rng.randrange(n)))
        starts.append(a)
        stops.append(b + 1)
        xs.append(rng.choice([-X + 1, -1, 0, 1, X, rng.randint(-X + 1, X), rng.randint(-1000, 1000)]))
    return starts, stops, xs


@pytest.mark.parametrize("kind", ["small", "any", "limits"])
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
    for i in range(0, 3000, 101):
        assert index.minimum(s[i], t[i], x[i]) == wrapped(want[i])
        assert index.minimum(s[i], t[i], x[i], exact=True) == want[i]
        assert type(index.minimum(s[i], t[i], x[i])) is int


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
    with pytest.raises(error, match=re.escape(says)):
        index.minimum(start, stop, x)
    with pytest.raises(error, match=re.escape(says)):
        index.minimum(start, stop, x, exact=True)
    starts = np.zeros((3, 2000), dtype=np.int64)
    stops = np.full((3, 2000), 4, dtype=np.int64)
    xs = np.ones((3, 2000), dtype=np.int64)
    starts[2, 1234], stops[2, 1234], xs[2, 1234] = start, stop, x
    with pytest.raises(error, match=r"query at \(2, 1234\): .*" + re.escape(says)):
        index.minimum(starts, stops, xs)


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
        ("3", TypeError),
    ],
)
def test_bad_types(value, error):
    index = velmor.Index([5, 0, 7, -3], [0, 1, -2, 3])
    with pytest.raises(error):
        index.minimum(0, 4, value)
    with pytest.raises(error):
        index.minimum(value, 4, 0)
    if np.ndim(value) == 1:
        with pytest.raises(error):
            velmor.Index(value, [0, 0])


def test_bad_indexes():
    with pytest.raises(ValueError, match="3 intercepts but 2 slopes"):
        velmor.Index([1, 2, 3], [1, 2])
    with pytest.raises(ValueError, match="one-dimensional"):
        velmor.Index([[1, 2]], [[1, 2]])
    with pytest.raises(ValueError):
        velmor.Index([1], [1], threads=-1)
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
    alone = big_index(threads=1).minimum(s, t, x)
    results = [None] * 4

    def call(k):
        results[k] = index.minimum(s, t, x)

    callers = [threading.Thread(target=call, args=(k,)) for k in range(4)]
    for c in callers:
        c.start()
    for c in callers:
        c.join()
    for r in results:
        assert np.array_equal(r, alone)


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


def test_an_index_needs_no_more_memory_than_the_command(tmp_path):
    # Peak memory of building from int64 arrays, beyond the arrays, against
    # the command's on the same lines.
    n = 1_000_000
    rng = np.random.default_rng(4)
    b = rng.integers(-(10**9), 10**9, n)
    m = rng.integers(-(10**9), 10**9, n)
    np.save(tmp_path / "b.npy", b)
    np.save(tmp_path / "m.npy", m)
    with open(tmp_path / "velmor.in", "w") as f:
        f.write(f"{n}\n")
        f.write("\n".join(f"{u} {v}" for u, v in zip(b.tolist(), m.tolist())))
        f.write("\n1\n1 1 1\n")
    grown = int(run_python(f"""
        import resource, numpy as np, velmor
        b = np.load({str(tmp_path / "b.npy")!r}); m = np.load({str(tmp_path / "m.npy")!r})
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        index = velmor.Index(b, m)
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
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
    assert velmor.__version__.count(".") == 2
