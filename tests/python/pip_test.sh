#!/usr/bin/env bash
# The package as Python users install it: a copy of the source tree (no
# build in it) installed with `pip install --no-build-isolation` into a
# fresh venv made from PYTHON with its system site packages, and built as a
# wheel with `pip wheel --no-build-isolation`, installed into a second venv;
# each imported from outside the tree, its version, licence and engine
# checked, and the README's example run with it (readme_doctest.py). Exits
# 77 (skipped), saying why, where PYTHON lacks venv (with ensurepip, which
# gives a venv its pip), setuptools, wheel or numpy.
#
# usage: pip_test.sh PYTHON CMAKE SOURCE_DIR VERSION
set -uo pipefail

python=$1 cmake=$2 source=$(realpath "$3") version=$4
for what in venv ensurepip setuptools wheel numpy; do
  if ! "$python" -c "import $what" 2>/dev/null; then
    case $what in
      venv | ensurepip) package=python3-venv ;;
      *) package=python3-$what ;;
    esac
    echo "skipped: $python cannot import $what (Debian: apt-get install $package)"
    exit 77
  fi
done

unset PYTHONPATH
tmp=$(mktemp -d)
trap 'wait; rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The tree as a clone has it: nothing of a build, so that pip builds afresh.
mkdir "$tmp/src"
tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$tmp/src" -xf - ||
  { echo "FAIL: cannot copy $source" >&2; exit 1; }
export CMAKE="$cmake" PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INDEX=1
# The module's build is most of the test's time: its compile jobs as the
# processors allow, at most 8.
jobs=$(nproc 2>/dev/null || echo 4)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$((jobs < 8 ? jobs : 8))}

# checked VENV WHAT: the package VENV's Python imports, from outside the tree.
checked() {
  local venv=$1 what=$2 got
  got=$(cd "$tmp" && "$venv/bin/python" -c '
import sys, velmor
print(velmor.__version__, velmor.__file__.startswith(sys.prefix))' 2>&1)
  [[ $got == "$version True" ]] || fail "$what: velmor printed '$got', expected '$version True' (the venv's own)"
  # The module carries its engine: it loads no libvelmor.
  local module
  module=$(cd "$tmp" && "$venv/bin/python" -c 'import velmor._velmor as m; print(m.__file__)')
  if command -v readelf >/dev/null && readelf -d "$module" | grep -q 'NEEDED.*libvelmor'; then
    fail "$what: $module needs libvelmor"
  fi
  (cd "$tmp" && "$venv/bin/python" "$source/tests/python/readme_doctest.py" "$source/README.md") ||
    fail "$what: the README's example"
  local metadata
  metadata=$(cd "$tmp" && "$venv/bin/python" -c '
from importlib.metadata import metadata
m = metadata("velmor")
print(m["Version"], m["License"], m["Requires-Dist"])')
  [[ $metadata == "$version Apache-2.0 numpy" ]] || fail "$what: metadata '$metadata', expected '$version Apache-2.0 numpy'"
}

# The wheel's venv is made beside the build, which takes most of the time.
"$python" -m venv --system-site-packages "$tmp/venv2" >"$tmp/venv2.log" 2>&1 &
venv2=$!
"$python" -m venv --system-site-packages "$tmp/venv" || { echo "FAIL: $python -m venv" >&2; exit 1; }
if (cd "$tmp/src" && "$tmp/venv/bin/pip" install --no-build-isolation .) >"$tmp/install.log" 2>&1; then
  checked "$tmp/venv" "pip install"
else
  cat "$tmp/install.log" >&2
  fail "pip install --no-build-isolation . failed"
fi

if (cd "$tmp/src" && "$tmp/venv/bin/pip" wheel --no-build-isolation --no-deps -w "$tmp/wheels" .) \
     >"$tmp/wheel.log" 2>&1; then
  wheels=("$tmp"/wheels/velmor-"$version"-*.whl)
  if [[ ${#wheels[@]} -eq 1 && -f ${wheels[0]} ]]; then
    if ! wait "$venv2"; then
      cat "$tmp/venv2.log" >&2
      fail "$python -m venv for the wheel"
    elif "$tmp/venv2/bin/pip" install "${wheels[0]}" >"$tmp/install2.log" 2>&1; then
      checked "$tmp/venv2" "the wheel $(basename "${wheels[0]}")"
    else
      cat "$tmp/install2.log" >&2
      fail "the wheel does not install"
    fi
  else
    fail "pip wheel wrote: $(ls "$tmp/wheels")"
  fi
else
  cat "$tmp/wheel.log" >&2
  fail "pip wheel --no-build-isolation . failed"
fi

[[ $failures -eq 0 ]] || exit 1
echo "pip installed velmor $version into a venv and built its wheel; both answer the README's example"
