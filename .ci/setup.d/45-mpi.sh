#!/usr/bin/env bash
# velmor-mpi is built and tested where Open MPI is installed: Debian's
# openmpi-bin (mpirun) and libopenmpi-dev (the headers and find_package(MPI)).
set -euo pipefail
need=()
command -v mpirun >/dev/null || need+=(openmpi-bin)
command -v mpicxx >/dev/null || need+=(libopenmpi-dev)
if [[ ${#need[@]} -eq 0 ]]; then
  echo "Open MPI is present"
  exit 0
fi
echo "installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${need[@]}"
