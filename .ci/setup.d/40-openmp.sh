#!/usr/bin/env bash
# Threads come from OpenMP: g++ brings its own runtime (libgomp), clang++ (the
# fuzz and ThreadSanitizer builds) needs Debian's libomp-dev, with its archer
# tool for ThreadSanitizer.
set -euo pipefail
if find /usr/lib/llvm-*/lib -name libarcher.so 2>/dev/null | grep -q . &&
   echo 'int main() {}' | clang++ -fopenmp -x c++ - -o /dev/null 2>/dev/null; then
  echo "clang's OpenMP runtime is present"
  exit 0
fi
echo "installing libomp-dev"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends libomp-dev
