# bash completion for brevlink: commands and options as the tool's own help
# lists them, file names for the files of write, compare and batch and for
# --output and --resume, and port numbers from
# the port mapping (BREVLINK_COM<n> and the [Ports] section of the settings
# file). Port numbers are not found by running 'brevlink ports': testing the
# ports stores a new default port, which a key press must not do.

_brevlink_words() {
  # $1: empty for the global help, else a command
  local help
  if [[ -z $1 ]]; then
    help=$(brevlink --help 2>/dev/null)
  else
    help=$(brevlink "$1" --help 2>/dev/null)
  fi
  # "  --name ..." or "  -p, --name ...": the long name.
  printf '%s\n' "$help" | sed -n 's/^  \(-[a-zA-Z], \)\{0,1\}\(--[a-z-]*\).*/\2/p'
}

_brevlink_commands() {
  brevlink --help 2>/dev/null | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p'
}

_brevlink_ports() {
  local settings=${BREVLINK_SETTINGS:-${XDG_CONFIG_HOME:-$HOME/.config}/Brevlink/settings.ini}
  {
    env | sed -n 's/^BREVLINK_COM\([0-9][0-9]*\)=.*/\1/p'
    [[ -f $settings ]] && sed -n '/^[[:space:]]*\[[Pp][Oo][Rr][Tt][Ss]\]/,/^[[:space:]]*\[/s/^[[:space:]]*[Cc][Oo][Mm]\([0-9][0-9]*\)[[:space:]]*=.*/\1/p' "$settings"
  } | sort -un
}

_brevlink() {
  local cur prev command i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands
  commands=$(_brevlink_commands)
  for ((i = 1; i < COMP_CWORD; i++)); do
    if grep -qx -- "${COMP_WORDS[i]}" <<<"$commands"; then
      command=${COMP_WORDS[i]}
      break
    fi
  done
  case $prev in
    --port | -p)
      # A number of the mapping, or a device path.
      if [[ $cur == /* || $cur == .* ]]; then COMPREPLY=($(compgen -f -- "$cur")); else COMPREPLY=($(compgen -W "$(_brevlink_ports)" -- "$cur")); fi
      return ;;
    --device) COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}")); return ;;
    --output | --resume) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --baud | -b) COMPREPLY=($(compgen -W "9600 19200 38400 57600 115200 230400 460800 921600" -- "$cur")); return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_brevlink_words) $([[ -n $command ]] && _brevlink_words "$command")" -- "$cur"))
  elif [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  elif [[ $command == write || $command == compare || $command == batch ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -F _brevlink brevlink
