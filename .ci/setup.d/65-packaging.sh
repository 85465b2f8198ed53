#!/usr/bin/env bash
# The package tests run lintian on the Debian packages, and the Python
# package is installed with pip into a fresh venv and built as a wheel with
# setuptools (no package index needed: --no-build-isolation). Installed from
# Debian's archive where missing, for /usr/bin/python3.
set -euo pipefail
need=()
command -v lintian >/dev/null || need+=(lintian)
/usr/bin/python3 -m pip --version >/dev/null 2>&1 || need+=(python3-pip)
/usr/bin/python3 -c 'import ensurepip' 2>/dev/null || need+=(python3-venv)
/usr/bin/python3 -c 'import setuptools' 2>/dev/null || need+=(python3-setuptools)
/usr/bin/python3 -c 'import wheel' 2>/dev/null || need+=(python3-wheel)
command -v pkg-config >/dev/null || need+=(pkg-config)
if [[ ${#need[@]} -eq 0 ]]; then
  echo "lintian, pip, venv, setuptools, wheel and pkg-config are present"
  exit 0
fi
echo "installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${need[@]}"
