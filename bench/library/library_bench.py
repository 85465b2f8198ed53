"""The Python module's batch call alone on a velmor.in's lines and queries,
as velmor-library-bench does for C++: read and built untimed, one call timed.

    library_bench.py VELMOR_IN [THREADS [SCALARS]]

Prints the call's seconds; with SCALARS, also the time a query of that many
scalar calls in a Python loop, against the vectorised call's.
"""

import sys
import time

import numpy as np

import velmor


def main():
    path = sys.argv[1]
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    scalars = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    v = np.fromfile(path, dtype=np.int64, sep=" ")
    n = int(v[0])
    lines = v[1 : 1 + 2 * n].reshape(n, 2)
    q = int(v[1 + 2 * n])
    queries = v[2 + 2 * n : 2 + 2 * n + 3 * q].reshape(q, 3)
    # velmor.in's queries `l r k` are 1-based and inclusive at x = k - 1.
    start = queries[:, 0] - 1
    stop = np.ascontiguousarray(queries[:, 1])
    x = queries[:, 2] - 1
    index = velmor.Index(np.ascontiguousarray(lines[:, 0]), np.ascontiguousarray(lines[:, 1]), threads=threads)
    # Touched before the clock starts, as velmor-library-bench's zeroed
    # vector is: the first touch of 80 MB of fresh pages took about a tenth
    # of the call's time here.
    out = np.zeros(q, dtype=np.int64)
    out.fill(0)
    t0 = time.perf_counter()
    index.minimum(start, stop, x, out=out)
    took = time.perf_counter() - t0
    print(f"{took:.4f} s, checksum {int(out.sum(dtype=np.uint64))}")
    if scalars:
        s, t, k = start[:scalars].tolist(), stop[:scalars].tolist(), x[:scalars].tolist()
        t0 = time.perf_counter()
        for i in range(scalars):
            index.minimum(s[i], t[i], k[i])
        loop = (time.perf_counter() - t0) / scalars
        print(f"scalar calls: {loop * 1e6:.2f} us a query, the vectorised call {took / q * 1e6:.3f} us: "
              f"{loop / (took / q):.0f} times as long")


if __name__ == "__main__":
    main()
