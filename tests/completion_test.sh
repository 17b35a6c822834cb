#!/usr/bin/env bash
# The bash completion script parses, and completes options and --toformat,
# --from and --eol values.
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
test "$(reply recodex in.xml --ToFormat '')" = "utf-8 latin1 windows-1252 ascii utf8 l1 latin-1 iso-8859-1 iso8859-1 iso_8859-1 cp819 ibm819 cp1252 x-cp1252 us-ascii"
test "$(reply recodex in.xml -t a)" = "ascii"
test "$(reply recodex in.xml --toformat=la)" = "--toformat=latin1 --toformat=latin-1"
test "$(reply recodex -V)" = "-V"
test "$(reply recodex --q)" = "--quiet"
test "$(reply recodex --o)" = "--output"
test "$(reply recodex in.xml --eol '')" = "crlf lf keep"
test "$(reply recodex in.xml --EOL=k)" = "--EOL=keep"
test "$(reply recodex --TOFORMAT=u)" = "--TOFORMAT=utf-8 --TOFORMAT=utf8 --TOFORMAT=us-ascii"
test "$(reply recodex --in)" = "--in-place --include"
test "$(reply recodex --ch)" = "--check"
test "$(reply recodex -i)" = "-i"
test "$(reply recodex --b)" = "--bom"
test "$(reply recodex in.xml --from a)" = "auto ascii"
test "$(reply recodex in.xml -f utf-16)" = "utf-16 utf-16le utf-16be"
test "$(reply recodex --FROM=w)" = "--FROM=windows-1252"
test "$(reply recodex -i a.xml --report '')" = "json"
test "$(reply recodex -i a.xml --REPORT=j)" = "--REPORT=json"
test "$(reply recodex -i a.xml --jobs '')" = ""
test "$(reply recodex --j)" = "--jobs"
