# bash completion for recodex: options, --toformat and --eol values and file
# names.
_recodex() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  local targets='utf-8 latin1 windows-1252 ascii utf8 l1 latin-1 iso-8859-1 iso8859-1 iso_8859-1 cp819 ibm819 cp1252 x-cp1252 us-ascii'
  local ends='crlf lf keep'
  case ${cur,,} in
    --toformat=*)
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -W "$targets" -- "${cur#*=}")
      return
      ;;
    --eol=*)
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -W "$ends" -- "${cur#*=}")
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
    --output)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--output --toformat --eol --bom --in-place --check --quiet --help --version -o -t -i -q -h -V' -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -o filenames -F _recodex recodex
