# bash completion for qnagent
_qnagent() {
  local cur prev words cword
  _init_completion || return

  # -h and --help are offered once, with each command's own options.
  local global_options="--config-dir --cacert --connect-timeout --max-time -v --verbose -q --quiet"
  local booleans="rememberUserName rememberPwd autoShowService showWhatNew autoShowFirst DisableCC"
  local writable="serverUri $booleans lastUserName lastPassword defaultAcct ServiceUrl AssistantUrl SSOUrl CrmUrl CommUrl cacert"
  local readable="$writable curVersion patchUrl"
  case $prev in
    --config-dir)
      _filedir -d
      return
      ;;
    --cacert)
      _filedir
      return
      ;;
    --shell)
      COMPREPLY=($(compgen -W "sh fish powershell cmd" -- "$cur"))
      return
      ;;
    --connect-timeout | --max-time | --entity-id | --user)
      return
      ;;
  esac

  # The command is the first word that is not an option or an option's
  # value; exec's own command starts at its first such word.
  local i command="" sub="" name="" words_after=0
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --config-dir | --cacert | --connect-timeout | --max-time | --entity-id | --shell | --user)
        ((i++))
        ;;
      --)
        if [[ $command == exec ]]; then
          _command_offset $((i + 1))
          return
        fi
        ;;
      -*) ;;
      *)
        if [[ -z $command ]]; then
          command=${words[i]}
        elif [[ $command == exec ]]; then
          _command_offset "$i"
          return
        elif [[ -z $sub ]]; then
          sub=${words[i]}
        elif [[ -z $name ]]; then
          name=${words[i]}
        else
          ((words_after++))
        fi
        ;;
    esac
  done

  case $command in
    "")
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$global_options -h --help --version" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "login exec post addurl config status logout help" -- "$cur"))
      fi
      ;;
    login)
      COMPREPLY=($(compgen -W "--password-stdin --json --export --shell --remember --entity-id --help $global_options" -- "$cur"))
      ;;
    exec)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--user --password-stdin --remember --entity-id --help $global_options" -- "$cur"))
      else
        COMPREPLY=($(compgen -c -- "$cur"))
      fi
      ;;
    config)
      if [[ -z $sub ]]; then
        COMPREPLY=($(compgen -W "list get set path" -- "$cur"))
      elif [[ $cur == -* ]]; then
        [[ $sub == set ]] && COMPREPLY=($(compgen -W "--force --help" -- "$cur"))
        [[ $sub != set ]] && COMPREPLY=($(compgen -W "--help" -- "$cur"))
      elif [[ $sub == get && -z $name ]]; then
        COMPREPLY=($(compgen -W "$readable" -- "$cur"))
      elif [[ $sub == set && -z $name ]]; then
        COMPREPLY=($(compgen -W "$writable" -- "$cur"))
      elif [[ $sub == set && $words_after == 0 ]]; then
        # The value: True or False for a boolean, a file for cacert.
        if [[ " ${booleans,,} " == *" ${name,,} "* ]]; then
          COMPREPLY=($(compgen -W "True False" -- "$cur"))
        elif [[ ${name,,} == cacert ]]; then
          _filedir
        elif [[ ${name,,} == lastpassword ]]; then
          COMPREPLY=(-)
        fi
      fi
      ;;
    help)
      [[ -z $sub ]] && COMPREPLY=($(compgen -W "login exec post addurl config status logout" -- "$cur"))
      ;;
    status)
      COMPREPLY=($(compgen -W "--json --help $global_options" -- "$cur"))
      ;;
    logout)
      COMPREPLY=($(compgen -W "--all --help $global_options" -- "$cur"))
      ;;
    post)
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--fail --help $global_options" -- "$cur"))
      ;;
    addurl)
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--help $global_options" -- "$cur"))
      ;;
  esac
}
complete -F _qnagent qnagent
