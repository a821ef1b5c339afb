# bash completion of kvfs: the commands, their options, .vfs archives for
# ARCHIVE and --template, folders for FOLDER and --output, files and folders
# to add, a few counts for --jobs. Installed as /usr/share/bash-completion/completions/kvfs, loaded
# by bash-completion, whose helpers (_init_completion, _filedir) it uses.

_kvfs() {
  local cur prev words cword split
  _init_completion -s || return

  # The command, and how many of its positional arguments come before the
  # word being completed: option values and options are not counted.
  local command="" positionals=0 options_end=false i
  for ((i = 1; i < cword; i++)); do
    if $options_end || [[ ${words[i]} != -* ]]; then
      if [[ -z $command ]]; then
        command=${words[i]}
      else
        ((++positionals))
      fi
    elif [[ ${words[i]} == -- ]]; then
      options_end=true
    elif [[ ${words[i]} == @(--output|--only|--template|-j|--jobs|--into) ]]; then
      ((++i))
    fi
  done

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W '--help --version' -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W 'unpack pack list add delete' -- "$cur")
    fi
    return
  fi

  if ! $options_end; then
    case $prev in
      --output)
        _filedir -d
        return
        ;;
      --template)
        _filedir vfs
        return
        ;;
      --only | --into)
        # A pattern or a folder of the archive's paths: nothing on disk to offer.
        return
        ;;
      -j | --jobs)
        # Any count from 1 to 64 is taken; these are the usual ones.
        [[ $command == unpack ]] && mapfile -t COMPREPLY < <(compgen -W '1 2 4 8' -- "$cur")
        return
        ;;
    esac
    $split && return
    if [[ $cur == -* ]]; then
      local options
      case $command in
        unpack) options='--keep-existing --output --only --jobs --help' ;;
        pack) options='--template --help' ;;
        list) options='--json --help' ;;
        add) options='--into --backup --help' ;;
        delete) options='--backup --help' ;;
        *) return ;;
      esac
      mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
      return
    fi
  fi

  case $command in
    unpack) _filedir vfs ;;
    pack)
      if ((positionals == 0)); then
        _filedir -d
      elif ((positionals == 1)); then
        _filedir vfs
      fi
      ;;
    list)
      if ((positionals == 0)); then
        _filedir vfs
      fi
      ;;
    add)
      if ((positionals == 0)); then
        _filedir vfs
      else
        _filedir
      fi
      ;;
    delete)
      # After the archive come patterns of its paths.
      if ((positionals == 0)); then
        _filedir vfs
      fi
      ;;
  esac
}
complete -F _kvfs kvfs
