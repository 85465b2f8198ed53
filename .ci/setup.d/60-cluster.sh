#!/usr/bin/env bash
# velmor-mpi's cluster tests (tests/cluster/) make hosts of network
# namespaces: iproute2 for them, util-linux's unshare for the hosts' names,
# vde-switch and vde-wirefilter for a slow link (this kernel has no netem),
# nftables to cut one. Installed from Debian's archive where missing.
set -euo pipefail
need=()
command -v ip >/dev/null || need+=(iproute2)
command -v unshare >/dev/null || need+=(util-linux)
command -v vde_switch >/dev/null || need+=(vde-switch)
command -v wirefilter >/dev/null || need+=(vde-wirefilter)
command -v nft >/dev/null || need+=(nftables)
if [[ ${#need[@]} -eq 0 ]]; then
  echo "the cluster rig's tools are present"
  exit 0
fi
echo "installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${need[@]}"
