#!/usr/bin/env bash
# The install test renders the manual page with groff and reads it with man:
# install them from Debian's archive where the machine lacks them.
set -euo pipefail
need=()
command -v groff >/dev/null || need+=(groff-base)
command -v man >/dev/null || need+=(man-db)
if [[ ${#need[@]} -eq 0 ]]; then
  echo "groff and man are present"
  exit 0
fi
echo "installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${need[@]}"
