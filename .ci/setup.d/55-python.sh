#!/usr/bin/env bash
# The Python module is built with pybind11 against Debian's Python and numpy,
# and tested with pytest: install them from Debian's archive where the machine
# lacks them (for /usr/bin/python3, whatever python3 is first on PATH).
set -euo pipefail
need=()
[ -f /usr/lib/cmake/pybind11/pybind11Config.cmake ] || need+=(pybind11-dev)
/usr/bin/python3 -c 'import numpy' 2>/dev/null || need+=(python3-numpy)
/usr/bin/python3 -c 'import pytest' 2>/dev/null || need+=(python3-pytest)
# Python's own headers, which pybind11-dev does not pull in.
/usr/bin/python3 -c 'import os, sys, sysconfig
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null ||
  need+=(python3-dev)
if [[ ${#need[@]} -eq 0 ]]; then
  echo "pybind11, numpy and pytest are present"
  exit 0
fi
echo "installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${need[@]}"
