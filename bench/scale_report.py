#!/usr/bin/env python3
"""Turns the measurements of bench/scale.sh into docs/scale.csv, docs/scale.md
and the two data files that gnuplot draws.

Figures derived from the median wall times t(n, q):
  per line                 t(n, 0) / n             (reading, building, process start)
  per query, whole run     t(n, q) / q
  per query, queries only  (t(n, q) - t(n, 0)) / q

The last is a difference of two medians: where the queries take less than
MIN_SHARE of the run it is within the noise of the two, and left out.
"""
import argparse
import csv
import math
import os

MIN_SHARE = 0.10


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("raw")
    ap.add_argument("out")
    ap.add_argument("--command", required=True)
    ap.add_argument("--machine", required=True)
    ap.add_argument("--date", required=True)
    ap.add_argument("--minutes", required=True)
    ap.add_argument("--qa", type=int, required=True)
    ap.add_argument("--nb", type=int, required=True)
    ap.add_argument("--plot-data", required=True)
    ap.add_argument("--budget", type=int, required=True)
    ap.add_argument("--seed", required=True)
    args = ap.parse_args()

    with open(args.raw, newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    # One measurement per (n, q, program), whichever sweep it was made for.
    m = {}
    envelope_rss = {}
    for r in rows:
        if r["sweep"] == "memory":
            envelope_rss[int(r["n"])] = (int(r["peak_rss_kib"]), float(r["median_s"]))
        else:
            m[(int(r["n"]), int(r["q"]), r["program"])] = r

    with open(os.path.join(args.out, "scale.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["sweep", "n", "q", "program", "median_s", "runs", "peak_rss_kib", "note"])
        for r in rows:
            w.writerow([r["sweep"], r["n"], r["q"], r["program"], r["median_s"], r["runs"], r["peak_rss_kib"], r["note"]])

    def t(n, q, prog):
        r = m.get((n, q, prog))
        return float(r["median_s"]) if r and r["median_s"] else None

    def rss(n, q, prog):
        r = m.get((n, q, prog))
        return int(r["peak_rss_kib"]) if r and r["peak_rss_kib"] else None

    def note(n, q, prog):
        r = m.get((n, q, prog))
        return r["note"] if r else "not measured"

    def per_line(n, prog):
        t0 = t(n, 0, prog)
        return None if t0 is None else t0 / n * 1e9

    def whole_run(n, q, prog):
        tq = t(n, q, prog)
        return None if tq is None or q == 0 else tq / q * 1e9

    def queries_only(n, q, prog):
        tq, t0 = t(n, q, prog), t(n, 0, prog)
        if tq is None or t0 is None or q == 0 or tq - t0 < MIN_SHARE * tq:
            return None
        return (tq - t0) / q * 1e9

    def num(v, digits=3):
        if v is None:
            return "–"
        if v >= 100:
            return f"{v:,.0f}"
        return f"{v:.{digits}g}"

    def sec(v):
        return "–" if v is None else f"{v:.4f}" if v < 1 else f"{v:.2f}"

    def mib(kib):
        return "–" if kib is None else f"{kib / 1024:.1f}"

    def nan(v):
        return "NaN" if v is None else f"{v:.6g}"

    def power(v):
        e = round(math.log10(v)) if v > 0 else 0
        return f"10^{e}" if v == 10**e else f"{v:,}"

    lines_ns = sorted({int(r["n"]) for r in rows if r["sweep"] == "lines"})
    queries_qs = sorted({int(r["q"]) for r in rows if r["sweep"] == "queries" and int(r["q"]) > 0})
    qa, nb = args.qa, args.nb

    with open(os.path.join(args.plot_data, "lines.tsv"), "w") as f:
        for n in lines_ns:
            f.write("\t".join([str(n), nan(per_line(n, "velmor")), nan(queries_only(n, qa, "velmor")),
                               nan(per_line(n, "baseline")), nan(queries_only(n, qa, "baseline"))]) + "\n")
    with open(os.path.join(args.plot_data, "queries.tsv"), "w") as f:
        for q in queries_qs:
            f.write("\t".join([str(q), nan(whole_run(nb, q, "velmor")), nan(queries_only(nb, q, "velmor")),
                               nan(whole_run(nb, q, "baseline")), nan(queries_only(nb, q, "baseline"))]) + "\n")

    md = []
    md.append("# How the cost grows")
    md.append("")
    md.append(f"Measured {args.date} by `{args.command}` in {args.minutes} minutes, on {args.machine}.")
    md.append("")
    md.append(f"Random workload (`velmor-gen random N Q {args.seed}`). Times are the median wall time of 3 to 10 runs "
              "from hyperfine, process start and file reading and writing included; peak memory is the maximum "
              "resident set size from GNU time (`%M`) in MiB (2^20 bytes). Per line: the run with no queries over "
              "n. Per query, whole run: the run over q. Per query, queries only: what the queries add to the run "
              f"with no queries, over q; left out (–) where they take less than {MIN_SHARE:.0%} of the run, "
              "within the noise. The baseline runs only up to 100,010 lines and where it would take under about "
              f"{args.budget} s. Every figure in ns unless marked. Data: [scale.csv](scale.csv).")
    md.append("")
    md.append("![ns per line and per query, log-log](scale.png)")
    md.append("")
    md.append(f"## Lines: n grows, q = {power(qa)}")
    md.append("")
    md.append(f"| n | velmor, q = 0 (s) | velmor q = {power(qa)} (s) | velmor per line | velmor per query | "
              f"baseline, q = 0 (s) | baseline q = {power(qa)} (s) | baseline per line | baseline per query |")
    md.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n in lines_ns:
        cells = [power(n)]
        for prog in ("velmor", "baseline"):
            t0, tq = t(n, 0, prog), t(n, qa, prog)
            if t0 is None and tq is None:
                cells += [note(n, 0, prog)] + ["–"] * 3
                continue
            cells += [sec(t0) if t0 is not None else note(n, 0, prog),
                      sec(tq) if tq is not None else note(n, qa, prog),
                      num(per_line(n, prog)), num(queries_only(n, qa, prog))]
        md.append("| " + " | ".join(cells) + " |")
    md.append("")
    md.append(f"## Queries: q grows, n = {power(nb)}")
    md.append("")
    md.append("| q | velmor (s) | velmor per query, whole run | velmor per query, queries only | "
              "baseline (s) | baseline per query, whole run | baseline per query, queries only |")
    md.append("|---:|---:|---:|---:|---:|---:|---:|")
    md.append(f"| 0 | {sec(t(nb, 0, 'velmor'))} | – | – | {sec(t(nb, 0, 'baseline'))} | – | – |")
    for q in queries_qs:
        cells = [power(q)]
        for prog in ("velmor", "baseline"):
            tq = t(nb, q, prog)
            if tq is None:
                cells += [note(nb, q, prog), "–", "–"]
                continue
            cells += [sec(tq), num(whole_run(nb, q, prog)), num(queries_only(nb, q, prog))]
        md.append("| " + " | ".join(cells) + " |")
    md.append("")
    md.append("## Peak memory of velmor")
    md.append("")
    md.append("Random lines, and the envelope workload's lines (x -> i² − 2ix, each the minimum at x = i, so "
              "every line is on the hull of every node above it; one run with q = 0, its time in the last column). "
              "Bytes per line: peak RSS over n. Added per line: the growth of the peak RSS from the previous n, "
              "over the lines added.")
    md.append("")
    md.append(f"| n | random, q = 0 (MiB) | bytes per line | added per line | random, q = {power(qa)} (MiB) | "
              f"baseline, random, q = {power(qa)} (MiB) | envelope, q = 0 (MiB) | bytes per line | added per line | "
              "envelope run (s) |")
    md.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")

    def growth(n, kib, prev):
        per = None if kib is None else kib * 1024 / n
        added = None if prev is None or kib is None else (kib - prev[1]) * 1024 / (n - prev[0])
        return per, added

    prev = prev_env = None
    for n in lines_ns:
        r0 = rss(n, 0, "velmor")
        per, added = growth(n, r0, prev)
        env, env_s = envelope_rss.get(n, (None, None))
        env_per, env_added = growth(n, env, prev_env)
        md.append(f"| {power(n)} | {mib(r0)} | {num(per)} | {num(added)} | {mib(rss(n, qa, 'velmor'))} | "
                  f"{mib(rss(n, qa, 'baseline'))} | {mib(env)} | {num(env_per)} | {num(env_added)} | "
                  f"{'–' if env_s is None else f'{env_s:.2f}'} |")
        if r0 is not None:
            prev = (n, r0)
        if env is not None:
            prev_env = (n, env)
    md.append("")
    md.append(f"Peak RSS with n = {power(nb)} as q grows: " + ", ".join(
        f"q = {power(q)}: {mib(rss(nb, q, 'velmor'))} MiB" for q in [0] + queries_qs) + ".")
    md.append("")
    with open(os.path.join(args.out, "scale.md"), "w") as f:
        f.write("\n".join(md))


if __name__ == "__main__":
    main()
