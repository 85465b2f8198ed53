#!/usr/bin/env bash
# The library's batch call against the command's whole run, the batch argmin
# call against the batch minimum call, and the Python call against the C++
# call, on the same velmor.in: interleaved pairs, each
# pinned to one core, the median of the pairwise ratios with their min and
# max. The library's side is the call alone (lines and queries already in
# memory, the index built); the command's is its whole run at -j 1.
#
# usage: bench/library.sh [BUILD_DIR [N Q SEED [PAIRS [CORE]]]]
#   defaults: build/release, 10^6 random lines, 10^7 queries, seed 1, 15
#   pairs, core 3. PYTHON: the Python the module is built for
#   (/usr/bin/python3, which may not be the first python3 on PATH).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
need_tools /usr/bin/time taskset
python=${PYTHON:-/usr/bin/python3}

build=$(cd "${1:-$bench_root/build/release}" && pwd)
n=${2:-1000000} q=${3:-10000000} seed=${4:-1} pairs=${5:-15} core=${6:-3}
velmor=$build/velmor lib=$build/bench/velmor-library-bench gen=$build/bench/velmor-gen
[[ -x $velmor && -x $lib && -x $gen ]] || die "build velmor, velmor-library-bench and velmor-gen in $build first"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$gen" random "$n" "$q" "$seed" >"$tmp/velmor.in"
(cd "$tmp" && "$velmor" -j 1)
# The library's answers are the command's.
"$lib" "$tmp/velmor.in" 1 "$tmp/velmor.out" >/dev/null || die "the library's answers differ from velmor.out"

seconds() { sed -n 's/^\([0-9.]*\) s, checksum.*/\1/p'; }
ratios() { sort -g | awk '{r[NR] = $1} END {printf "median %.3f (min %.3f, max %.3f, %d pairs)\n", r[int((NR + 1) / 2)], r[1], r[NR], NR}'; }

echo "random $n lines, $q queries, seed $seed; core $core"
for ((i = 0; i < pairs; i++)); do
  command=$(cd "$tmp" && /usr/bin/time -f %e -o "$tmp/time" taskset -c "$core" "$velmor" -j 1 && cat "$tmp/time")
  call=$(taskset -c "$core" "$lib" "$tmp/velmor.in" 1 | seconds)
  echo "$command $call" | awk '{print $1 / $2}' >>"$tmp/library"
done
echo "the command's whole run / the library's batch call: $(ratios <"$tmp/library")"

# argmin's answers are velmor --which's lines.
(cd "$tmp" && "$velmor" -j 1 --which -o which.out)
"$lib" "$tmp/velmor.in" 1 "$tmp/which.out" argmin >/dev/null || die "the library's argmin differs from velmor --which"
for ((i = 0; i < pairs; i++)); do
  minimum=$(taskset -c "$core" "$lib" "$tmp/velmor.in" 1 - minimum | seconds)
  argmin=$(taskset -c "$core" "$lib" "$tmp/velmor.in" 1 - argmin | seconds)
  echo "$argmin $minimum" | awk '{print $1 / $2}' >>"$tmp/argmin"
done
echo "the batch argmin call / the batch minimum call: $(ratios <"$tmp/argmin")"

if PYTHONPATH=$build/python "$python" -c 'import velmor' 2>/dev/null; then
  for ((i = 0; i < pairs; i++)); do
    cpp=$(taskset -c "$core" "$lib" "$tmp/velmor.in" 1 | seconds)
    py=$(PYTHONPATH=$build/python taskset -c "$core" "$python" "$bench_root/bench/library/library_bench.py" "$tmp/velmor.in" 1 | seconds)
    echo "$py $cpp" | awk '{print $1 / $2}' >>"$tmp/python"
  done
  echo "the Python call / the C++ call: $(ratios <"$tmp/python")"
  PYTHONPATH=$build/python taskset -c "$core" "$python" "$bench_root/bench/library/library_bench.py" "$tmp/velmor.in" 1 100000 |
    tail -n 1
else
  echo "the Python module in $build/python does not import in $python: its figures are left out"
fi
