# bash completion for recodex: options, --toformat, --from and --eol values
# and file names.
_recodex() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  local targets='utf-8 latin1 windows-1252 ascii utf8 l1 latin-1 iso-8859-1 iso8859-1 iso_8859-1 cp819 ibm819 cp1252 x-cp1252 us-ascii'
  local ends='crlf lf keep'
  local reports='json'
  local sources='auto utf-8 latin1 windows-1252 ascii utf-16 utf-16le utf-16be utf-32 utf-32le utf-32be'
  case ${cur,,} in
    --toformat=*)
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -W "$targets" -- "${cur#*=}")
      return
      ;;
    --eol=*)
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -W "$ends" -- "${cur#*=}")
      return
      ;;
    --include=*)
      COMPREPLY=()
      return
      ;;
    --jobs=*)
      COMPREPLY=()
      return
      ;;
    --report=*)
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -W "$reports" -- "${cur#*=}")
      return
      ;;
    --from=*)
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -W "$sources" -- "${cur#*=}")
      return
      ;;
  esac
  case $prev in
    -t)
      mapfile -t COMPREPLY < <(compgen -W "$targets" -- "$cur")
      return
      ;;
    -o)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    -f)
      mapfile -t COMPREPLY < <(compgen -W "$sources" -- "$cur")
      return
      ;;
    -j)
      COMPREPLY=()  # a count: nothing to offer
      return
      ;;
  esac
  case ${prev,,} in
    --toformat)
      mapfile -t COMPREPLY < <(compgen -W "$targets" -- "$cur")
      return
      ;;
    --eol)
      mapfile -t COMPREPLY < <(compgen -W "$ends" -- "$cur")
      return
      ;;
    --from)
      mapfile -t COMPREPLY < <(compgen -W "$sources" -- "$cur")
      return
      ;;
    --output)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --files0-from)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --include)
      COMPREPLY=()  # a pattern: nothing to offer
      return
      ;;
    --jobs)
      COMPREPLY=()  # a count: nothing to offer
      return
      ;;
    --report)
      mapfile -t COMPREPLY < <(compgen -W "$reports" -- "$cur")
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--output --toformat --from --fix-double-encoding --eol --bom --in-place --check --files0-from --recursive --include --jobs --report --quiet --help --version -o -t -f -i -r -j -q -h -V' -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -o filenames -F _recodex recodex
