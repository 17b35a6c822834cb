# bash completion for recodex: options, --toformat values and file names.
_recodex() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  case ${prev,,} in
    --toformat)
      mapfile -t COMPREPLY < <(compgen -W 'utf-8 latin1 windows-1252 cp1252' -- "$cur")
      return
      ;;
    --output)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--output --toformat --quiet --help --version' -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -o filenames -F _recodex recodex
