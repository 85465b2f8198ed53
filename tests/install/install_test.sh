#!/usr/bin/env bash
# Installs the build into a fresh prefix with the plain `cmake --install` and
# checks what a user gets there: exactly the program, its manual page and
# completion, velmor-mpi and its page where built, the library's files and
# the Python package where built; a program that answers the bundled example,
# and pages that render without warnings, velmor's synopsis the program's own
# usage line, each footer naming this version.
#
# usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION threads|no-threads LIBDIR
#                        mpi|no-mpi python|no-python
set -uo pipefail

cmake=$1 build=$2 source=$3 version=$4 threads=$5 libdir=$6 mpi=$7 python=$8
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# shellcheck source=tests/install/build_lock.sh
source "$(dirname "$0")/build_lock.sh"
if ! "${build_lock[@]}" "$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  echo "FAIL: cmake --install $build --prefix $prefix" >&2
  exit 1
fi

# Exactly these files, nothing from the tests or the benchmarks (the Python
# package's directory, which depends on the Python, as PYDIR; the CMake
# targets' file of the build type as CONFIG).
bin=$prefix/bin/velmor
man=$(ls "$prefix"/share/man/man1/velmor.1.gz "$prefix"/share/man/man1/velmor.1 2>/dev/null)
page_suffix=${man#"$prefix"/share/man/man1/velmor.1}
(cd "$prefix" && find . -type f | sed -E 's|^\./lib/python3[^/]*/[a-z]+-packages/|PYDIR/|;
                                         s|velmorTargets-[a-z]+\.cmake$|velmorTargets-CONFIG.cmake|' | sort) >"$tmp/files"
{
  printf '%s\n' ./bin/velmor ./share/bash-completion/completions/velmor "./share/man/man1/velmor.1$page_suffix" \
    ./include/velmor/velmor.hpp "./$libdir/libvelmor.a" "./$libdir/libvelmor.so.$version" \
    "./$libdir/pkgconfig/velmor.pc" "./$libdir/cmake/velmor/velmorConfig.cmake" \
    "./$libdir/cmake/velmor/velmorConfigVersion.cmake" "./$libdir/cmake/velmor/velmorTargets.cmake" \
    "./$libdir/cmake/velmor/velmorTargets-CONFIG.cmake"
  [[ $mpi == mpi ]] && printf '%s\n' ./bin/velmor-mpi "./share/man/man1/velmor-mpi.1$page_suffix"
  [[ $python == python ]] && printf 'PYDIR/velmor/%s\n' __init__.py __init__.pyi py.typed \
    "$(cd "$build/python/velmor" && ls _velmor.*)"
} | sort >"$tmp/files.expected"
if ! diff -u "$tmp/files.expected" "$tmp/files" >&2; then
  fail "the prefix holds other files than the build's programs, pages, completion, library and module"
fi
[[ -x $bin ]] || fail "$bin is not executable"

# The page as installed, uncompressed, is the page in the source tree.
page=$tmp/velmor.1
case $man in
  *.gz) gzip -dc "$man" >"$page" || fail "$man is not a gzip file" ;;
  *) cp "$man" "$page" ;;
esac
cmp -s "$page" "$source/docs/velmor.1" || fail "the installed page differs from docs/velmor.1"

# The installed program answers the bundled example, from its own directory.
mkdir "$tmp/work"
cp "$source/examples/velmor.in" "$tmp/work/"
printf -- '-3\n5\n1\n-1\n-36\n' >"$tmp/expected.out"
(cd "$tmp/work" && "$bin" 2>"$tmp/run.err")
status=$?
[[ $status -eq 0 ]] || fail "velmor on the example exited $status: $(cat "$tmp/run.err")"
[[ -s $tmp/run.err ]] && fail "velmor on the example wrote to stderr: $(cat "$tmp/run.err")"
cmp "$tmp/expected.out" "$tmp/work/velmor.out" >&2 || fail "velmor.out of the example differs from the expected answers"

# A velmor built without oneTBB says so after its version.
want="velmor $version"
[[ $threads == threads ]] || want+=" (built without threads: -j N runs on one)"
got=$("$bin" --version)
[[ $got == "$want" ]] || fail "velmor --version printed '$got', expected '$want'"

# Rendering: groff where it is, else mandoc. Either is needed to check the page.
if command -v groff >/dev/null; then
  lint() { groff -ww -z -man -Tutf8 "$1"; }
  render() { groff -man -Tascii -P-cbou "$1"; }
elif command -v mandoc >/dev/null; then
  lint() { mandoc -T lint -W warning "$1"; }
  render() { mandoc -T ascii "$1" | sed 's/.\x08//g'; }
else
  echo "FAIL: neither groff nor mandoc is installed to check the manual page (apt-get install groff-base)" >&2
  exit 1
fi

if ! lint "$page" >"$tmp/lint" 2>&1 || [[ -s $tmp/lint ]]; then
  fail "the manual page does not render cleanly:"
  cat "$tmp/lint" >&2
fi
render "$page" >"$tmp/page.txt" 2>/dev/null

# The synopsis is the usage line of --help, and the footer names this version.
usage=$("$bin" --help | head -n 1)
synopsis=$(sed -n '/^SYNOPSIS/{n;p;q;}' "$tmp/page.txt" | sed 's/^ *//; s/ *$//')
[[ "usage: $synopsis" == "$usage" ]] || fail "SYNOPSIS '$synopsis' does not match the usage line '$usage'"
grep -q "^velmor $version " "$tmp/page.txt" || fail "the page's footer does not name velmor $version: $(tail -n 1 "$tmp/page.txt")"

# man finds the page under the prefix and renders it, as `man velmor` and as
# `man -l FILE`, with groff's warnings on where man is man-db.
if command -v man >/dev/null; then
  warn=()
  man --version 2>/dev/null | grep -q '^man ' && warn=(--warnings)
  found=$(LC_ALL=C MANPATH=$prefix/share/man man -w velmor 2>&1)
  [[ $found == "$man" ]] || fail "man -w velmor with MANPATH=$prefix/share/man gave '$found', expected '$man'"
  for how in "velmor" "-l $man"; do
    # shellcheck disable=SC2086 # $how is two words for -l
    LC_ALL=C MANPATH=$prefix/share/man man "${warn[@]}" -P cat $how >"$tmp/man.out" 2>"$tmp/man.err"
    status=$?
    if [[ $status -ne 0 || -s $tmp/man.err ]]; then
      fail "man $how exited $status or warned: $(cat "$tmp/man.err")"
    elif ! grep -qF -- "$synopsis" "$tmp/man.out"; then
      fail "man $how did not show the synopsis"
    fi
  done
else
  echo "note: no man command; checked the page with groff or mandoc only"
fi

# velmor-mpi's page: clean, its footer this version whatever the source says,
# the options of velmor-mpi's --help all in it, found by man.
if [[ $mpi == mpi ]]; then
  mpi_man=$prefix/share/man/man1/velmor-mpi.1$page_suffix
  mpi_page=$tmp/velmor-mpi.1
  case $mpi_man in
    *.gz) gzip -dc "$mpi_man" >"$mpi_page" || fail "$mpi_man is not a gzip file" ;;
    *) cp "$mpi_man" "$mpi_page" ;;
  esac
  if ! lint "$mpi_page" >"$tmp/lint" 2>&1 || [[ -s $tmp/lint ]]; then
    fail "velmor-mpi's manual page does not render cleanly:"
    cat "$tmp/lint" >&2
  fi
  render "$mpi_page" >"$tmp/mpi_page.txt" 2>/dev/null
  grep -q "^velmor $version " "$tmp/mpi_page.txt" ||
    fail "velmor-mpi's page's footer does not name velmor $version: $(tail -n 1 "$tmp/mpi_page.txt")"
  for section in SYNOPSIS OPTIONS "RUNNING IT WITH MPIRUN" "EXIT STATUS"; do
    grep -q "^$section" "$tmp/mpi_page.txt" || fail "velmor-mpi's page has no $section"
  done
  # Every option velmor-mpi's --help lists (run alone, as one process).
  for option in $("$prefix/bin/velmor-mpi" --help 2>/dev/null | grep -oE -- '--[a-z]+' | sort -u); do
    grep -qF -- "$option" "$tmp/mpi_page.txt" || fail "velmor-mpi's page does not mention $option"
  done
  if command -v man >/dev/null; then
    found=$(LC_ALL=C MANPATH=$prefix/share/man man -w velmor-mpi 2>&1)
    [[ $found == "$mpi_man" ]] || fail "man -w velmor-mpi gave '$found', expected '$mpi_man'"
  fi
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed into a fresh prefix: velmor answers the example, the manual pages render cleanly"
