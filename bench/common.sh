# Shared by compare.sh and scale.sh: tool checks, the Release build, peak
# memory and disk space. Sourced, not run.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

die() {
  printf '%s: %s\n' "${0##*/}" "$*" >&2
  exit 1
}

# Fails naming every missing tool and the Debian package that has it.
need_tools() {
  local missing=() tool pkg
  for tool in "$@"; do
    case $tool in
      /usr/bin/time) pkg=time ;;
      gnuplot) pkg=gnuplot-nox ;;
      python3) pkg=python3 ;;
      *) pkg=$tool ;;
    esac
    if [[ $tool == /* ]]; then
      [[ -x $tool ]] || missing+=("$pkg")
    else
      command -v "$tool" >/dev/null || missing+=("$pkg")
    fi
  done
  # GNU time, not another program at that path: it must know -f and -o.
  if [[ " $* " == *" /usr/bin/time "* && -x /usr/bin/time ]] &&
     ! /usr/bin/time -f %M -o /dev/null true 2>/dev/null; then
    missing+=(time)
  fi
  if ((${#missing[@]})); then
    die "missing: ${missing[*]} (Debian: apt-get install -y ${missing[*]})"
  fi
}

# build_targets DIR TARGET...: configures the project in Release in DIR,
# without the tests, and builds the targets.
build_targets() {
  local dir=$1 log
  shift
  mkdir -p "$dir"
  log=$dir/bench-build.log
  cmake -S "$bench_root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVELMOR_TESTS=OFF >"$log" 2>&1 ||
    { cat "$log" >&2; die "cmake configure failed (log above)"; }
  cmake --build "$dir" -j "$(nproc)" --target "$@" >>"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; die "build failed (log above)"; }
}

# Configures and builds velmor, velmor-baseline and velmor-gen in Release in
# the given build directory, without the tests.
build_programs() {
  build_targets "$1" velmor velmor-baseline velmor-gen
  velmor=$1/velmor
  baseline=$1/bench/velmor-baseline
  gen=$1/bench/velmor-gen
}

# The same for velmor, velmor-mpi and velmor-gen.
build_mpi_programs() {
  build_targets "$1" velmor velmor-mpi velmor-gen
  velmor=$1/velmor
  velmor_mpi=$1/velmor-mpi
  gen=$1/bench/velmor-gen
}

# peak_rss DIR PROGRAM [ARG...]: runs PROGRAM once in DIR under GNU time and
# prints its maximum resident set size in KiB (GNU time's %M). Fails if the
# program does.
peak_rss() {
  local dir=$1 out
  shift
  out=$(mktemp)
  if ! /usr/bin/time -f %M -o "$out" env -C "$dir" "$@"; then
    rm -f "$out"
    die "$* failed in $dir"
  fi
  tail -n 1 "$out"
  rm -f "$out"
}

# need_space DIR BYTES: fails unless the file system of DIR has BYTES free.
need_space() {
  local avail
  avail=$(df --output=avail -B1 "$1" | tail -n 1 | tr -d ' ')
  if ((avail < $2)); then
    die "$1 has $((avail >> 20)) MiB free, this needs about $(($2 >> 20)) MiB"
  fi
}

# The machine and the build, for the head of a report.
describe_machine() {
  local cpu
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
  printf '%s, %s cores, %s GiB memory, Linux %s, %s; velmor %s\n' \
    "${cpu:-unknown CPU}" "$(nproc)" "$(awk '/^MemTotal/ {printf "%.0f", $2 / 1048576}' /proc/meminfo)" \
    "$(uname -r)" "$(c++ --version 2>/dev/null | head -n 1)" \
    "$(git -C "$bench_root" describe --always --dirty 2>/dev/null || echo '(no git)')"
}

# mkrun DIR: DIR/velmor and DIR/baseline, each with DIR/velmor.in hard-linked
# (copied where links are not possible), so the two programs never share
# velmor.out.
mkrun() {
  local d
  for d in velmor baseline; do
    mkdir -p "$1/$d"
    rm -f "$1/$d/velmor.in" "$1/$d/velmor.out"
    ln "$1/velmor.in" "$1/$d/velmor.in" 2>/dev/null || cp "$1/velmor.in" "$1/$d/velmor.in"
  done
}

# The scratch directory: $scratch if set (made if missing), else a new one
# named after $1 under TMPDIR; removed at exit unless keep=1.
open_scratch() {
  if [[ -z $scratch ]]; then
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmor-$1.XXXXXX")
  else
    mkdir -p "$scratch"
  fi
  if ((keep)); then
    echo "scratch directory kept: $scratch" >&2
  else
    trap 'rm -rf "$scratch"' EXIT
  fi
}
