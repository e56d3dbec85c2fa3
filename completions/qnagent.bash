# bash completion for qnagent
_qnagent() {
  local cur prev words cword
  _init_completion || return

  local global_options="--config-dir --cacert --connect-timeout --max-time -v --verbose -h --help --version"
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
      COMPREPLY=($(compgen -W "sh powershell cmd" -- "$cur"))
      return
      ;;
    --connect-timeout | --max-time | --entity-id)
      return
      ;;
  esac

  # The command is the first word that is not an option or an option's value.
  local i command="" sub=""
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --config-dir | --cacert | --connect-timeout | --max-time | --entity-id | --shell) ((i++)) ;;
      -*) ;;
      *)
        if [[ -z $command ]]; then
          command=${words[i]}
        elif [[ -z $sub ]]; then
          sub=${words[i]}
        fi
        ;;
    esac
  done

  case $command in
    "")
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$global_options" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "login post addurl config status logout help" -- "$cur"))
      fi
      ;;
    login)
      COMPREPLY=($(compgen -W "--password-stdin --json --export --shell --remember --entity-id --help $global_options" -- "$cur"))
      ;;
    config)
      if [[ -z $sub ]]; then
        COMPREPLY=($(compgen -W "list get set path" -- "$cur"))
      elif [[ $sub == get || $sub == set ]] && [[ $prev == "$sub" ]]; then
        COMPREPLY=($(compgen -W "serverUri rememberUserName rememberPwd lastUserName lastPassword curVersion patchUrl autoShowService showWhatNew autoShowFirst defaultAcct DisableCC ServiceUrl AssistantUrl SSOUrl CrmUrl CommUrl" -- "$cur"))
      fi
      ;;
    help)
      [[ -z $sub ]] && COMPREPLY=($(compgen -W "login post addurl config status logout" -- "$cur"))
      ;;
    status)
      COMPREPLY=($(compgen -W "--json --help $global_options" -- "$cur"))
      ;;
    logout)
      COMPREPLY=($(compgen -W "--all --help $global_options" -- "$cur"))
      ;;
    post | addurl)
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--help $global_options" -- "$cur"))
      ;;
  esac
}
complete -F _qnagent qnagent
