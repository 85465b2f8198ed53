#!/usr/bin/env bash
# Installs velmor into a fresh prefix and checks what a user gets there: exactly
# the program and its manual page, a program that answers the bundled example,
# and a page that renders without warnings and whose synopsis is the program's
# own usage line.
#
# usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION threads|no-threads
set -uo pipefail

cmake=$1 build=$2 source=$3 version=$4 threads=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! "$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  echo "FAIL: cmake --install $build --prefix $prefix" >&2
  exit 1
fi

# Exactly these files, nothing from the tests, the benchmarks or the libraries.
bin=$prefix/bin/velmor
man=$(ls "$prefix"/share/man/man1/velmor.1.gz "$prefix"/share/man/man1/velmor.1 2>/dev/null)
(cd "$prefix" && find . -type f | sort) >"$tmp/files"
printf './bin/velmor\n./share/bash-completion/completions/velmor\n./share/man/man1/%s\n' "$(basename "$man")" |
  sort >"$tmp/files.expected"
if ! diff -u "$tmp/files.expected" "$tmp/files" >&2; then
  fail "the prefix holds other files than bin/velmor, share/man/man1/velmor.1[.gz] and the bash completion"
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

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed into a fresh prefix: velmor answers the example, the manual page renders cleanly"
