#!/usr/bin/env bash
# Threads come from oneTBB: Debian's libtbb-dev. The ThreadSanitizer check
# needs a oneTBB built with ThreadSanitizer itself (the library's own
# synchronisation is invisible to the sanitizer otherwise): its source comes
# from Debian's archive (the source package onetbb), built by that check.
set -euo pipefail
need=()
[ -f /usr/include/oneapi/tbb.h ] || need+=(libtbb-dev)
command -v dpkg-source >/dev/null || need+=(dpkg-dev)
# The source package's list: deb-src beside each deb entry of the system's
# sources.
src_list=/etc/apt/sources.list.d/velmor-deb-src.sources
if [ ! -f "$src_list" ] && [ -f /etc/apt/sources.list.d/debian.sources ] &&
   ! grep -q '^Types:.*deb-src' /etc/apt/sources.list.d/debian.sources; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$src_list"
  need+=(--update)
fi
if [[ ${#need[@]} -eq 0 ]]; then
  echo "oneTBB and the source list are present"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
pkgs=()
for p in "${need[@]}"; do [ "$p" = --update ] || pkgs+=("$p"); done
if [[ ${#pkgs[@]} -gt 0 ]]; then
  echo "installing ${pkgs[*]}"
  apt-get install -y --no-install-recommends "${pkgs[@]}"
fi
