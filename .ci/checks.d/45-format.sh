#!/usr/bin/env bash
# The project's C++ sources as .clang-format lays them out; any change fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
format=$(command -v clang-format-14 || command -v clang-format)
git ls-files '*.cpp' '*.hpp' | xargs "$format" --dry-run -Werror
echo "clang-format: clean"
