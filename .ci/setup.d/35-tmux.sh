#!/usr/bin/env bash
# The progress tests run velmor in a real terminal, a tmux pane: install tmux
# from Debian's archive where the machine lacks it.
set -euo pipefail
if command -v tmux >/dev/null; then
  echo "tmux is present"
  exit 0
fi
echo "installing tmux"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends tmux
