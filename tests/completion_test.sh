#!/usr/bin/env bash
# The bash completion script parses, and completes options and --toformat
# values.
#   completion_test.sh SCRIPT
set -euo pipefail
bash -n "$1"
source "$1"
complete -p recodex >/dev/null
reply() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _recodex
  echo "${COMPREPLY[*]}"
}
test "$(reply recodex in.xml --toformat w)" = "windows-1252"
test "$(reply recodex in.xml --ToFormat '')" = "utf-8 latin1 windows-1252 cp1252"
test "$(reply recodex --q)" = "--quiet"
test "$(reply recodex --o)" = "--output"
