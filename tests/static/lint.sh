#!/usr/bin/env bash
# The linters over the project's scripts and test tables:
#   tests/static/lint.sh shellcheck|flake8|format
# ShellCheck over every tracked shell script, flake8 over every tracked
# Python file (.flake8 at the top of the tree), clang-format's layout
# (.clang-format) over every tracked C and C++ source of the product, its
# tools and tests. Exit status 0 when clean, 77 (skipped) when the tool is
# missing (scripts/deps.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/../.."
tool=${1:?usage: lint.sh shellcheck|flake8|format}
case $tool in
  format) program=clang-format ;;
  *) program=$tool ;;
esac
command -v "$program" >/dev/null || { echo "$program not installed (scripts/deps.sh)" >&2; exit 77; }
git rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout: no list of files" >&2; exit 77; }
case $tool in
  shellcheck) git ls-files -z '*.sh' | xargs -0 shellcheck -f gcc ;;
  flake8) git ls-files -z '*.py' | xargs -0 flake8 ;;
  format)
    git ls-files -z 'base/*' 'codecs/*' 'extract/*' 'ui/*' 'startup/*' 'stub/*' 'hostrun/*' 'platform/*' \
      'tools/*' 'tests/*' 'fuzz/*' 'bench/*' | grep -z -E '\.(c|cpp|h)$' | xargs -0 clang-format --dry-run -Werror ;;
  *) echo "unknown tool: $tool" >&2; exit 2 ;;
esac
echo "$tool: clean"
