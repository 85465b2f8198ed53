# bash completion for velmor: its options, a thread count after -j, files
# for INPUT and after -o. Installed as share/bash-completion/completions/velmor.
_velmor() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
    -j | --threads)
      mapfile -t COMPREPLY < <(compgen -W "0 1 2 4 8 $(nproc 2>/dev/null)" -- "$cur")
      return
      ;;
    -o | --output)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
  esac
  local word
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    [[ $word == -- ]] && { mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return; }
  done
  if [[ $cur == -?* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "-h -j -o --threads= --output= --sync --progress --which --help --version --" -- "$cur")
    [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -o filenames -F _velmor velmor
