#!/usr/bin/env bash
# Static analysis of the product's sources (base/, codecs/, extract/, ui/,
# startup/, stub/, hostrun/, platform/) and the host tools (tools/mksfx,
# tools/unsfx).
#
#   tests/static/run.sh clang-tidy|cppcheck HOST_BUILD_DIR
#
# HOST_BUILD_DIR is a host build configured with
# CMAKE_EXPORT_COMPILE_COMMANDS=ON: the files it compiles are checked with
# its own flags. The Windows-only files (platform/win32*.cpp, the dialog
# code in ui/, stub/) are checked against the mingw-w64 headers for
# x86_64-w64-mingw32. Checks and their exceptions: .clang-tidy at the top
# of the tree, tests/static/cppcheck-suppressions.txt. Exit status 0 when
# nothing is found; findings are printed as the tools report them.
set -euo pipefail

tool=${1:?usage: run.sh clang-tidy|cppcheck HOST_BUILD_DIR}
build=$(cd "${2:?usage: run.sh clang-tidy|cppcheck HOST_BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
jobs=${TARVOK_STATIC_JOBS:-2}
case $tool in
  clang-tidy | cppcheck) ;;
  *) echo "unknown tool: $tool" >&2; exit 2 ;;
esac

# 77: skipped (ctest SKIP_RETURN_CODE).
if [[ ! -f $build/compile_commands.json ]]; then
  echo "$build/compile_commands.json missing: configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON" >&2
  exit 77
fi
command -v "$tool" > /dev/null || { echo "$tool not installed (scripts/deps.sh)" >&2; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-static.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$here/sources.py" "$src" "$build" "$work" > "$work/files"
echo "$(grep -c '^host ' "$work/files" || true) host files, $(grep -c '^windows ' "$work/files" || true) Windows-only files"

case $tool in
  clang-tidy)
    # One process per file, $jobs at a time; each file's report is kept
    # and printed whole.
    status=0
    # The sh -c script expands its own arguments.
    # shellcheck disable=SC2016
    awk '{print $1 " " $2}' "$work/files" |
      xargs -P "$jobs" -L 1 sh -c \
        'out=$(clang-tidy --quiet -p "$0/$1" "$2" 2>&1) || { printf "%s\n" "$out" > "$(mktemp "$0/fail.XXXXXX")"; }' \
        "$work" || status=1
    failed=$(find "$work" -name 'fail.*' | wc -l)
    if ((failed)); then
      cat "$work"/fail.* | grep -v -e '^[0-9]* warnings\? generated\.$' -e '^Suppressed [0-9]* warnings' \
        -e '^Use -header-filter=' -e 'warnings\? treated as errors$' || true
      echo "clang-tidy: findings in $failed file(s)"
      exit 1
    fi
    ((status == 0)) || { echo "clang-tidy: a run failed" >&2; exit 1; }
    echo "clang-tidy: clean"
    ;;
  cppcheck)
    # shellcheck disable=SC2054  # --enable takes a list with commas
    common=(--quiet --error-exitcode=1 --inline-suppr -j "$jobs" --std=c++17
            --enable=warning,performance,portability,style
            --suppressions-list="$here/cppcheck-suppressions.txt"
            --template='{file}:{line}:{column}: {severity}: {message} [{id}]'
            --cppcheck-build-dir="$work/cache-host")
    mkdir -p "$work/cache-host" "$work/cache-windows"
    status=0
    cppcheck "${common[@]}" --platform=unix64 --project="$work/host/compile_commands.json" || status=1
    common[-1]=--cppcheck-build-dir="$work/cache-windows"
    cppcheck "${common[@]}" --platform=win64 --library=windows \
      --project="$work/windows/compile_commands.json" || status=1
    ((status == 0)) || { echo "cppcheck: findings above"; exit 1; }
    echo "cppcheck: clean"
    ;;
esac
