#!/bin/sh
# Checks that the tracked C++ files are formatted as .clang-format says:
# prints each difference and exits 1 when there is one. Formats nothing.
# CLANG_FORMAT names another clang-format (default: clang-format).
set -eu
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
if ! git ls-files -z -- '*.cpp' '*.hpp' '*.h' ':!:build/*' |
    xargs -0 -r "$clang_format" --style=file --dry-run --Werror; then
    echo "check-format: files differ from .clang-format (clang-format -i fixes them)" >&2
    exit 1
fi
