# bash completion for quillpost-cli                           -*- shell-script -*-

_quillpost_cli() {
    local cur prev words cword
    _init_completion || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            send | listen | peers | interfaces | id | trust)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $prev in
        --block-size)
            COMPREPLY=($(compgen -W '1024 65536 1048576' -- "$cur"))
            return
            ;;
        --parallel | --retries | --timeout | --count | --peer | --name | --max-per-peer | --max-connections)
            return
            ;;
        --dir)
            _filedir -d
            return
            ;;
    esac

    case $command in
        "")
            COMPREPLY=($(compgen -W 'send listen peers interfaces id trust --help --version' -- "$cur"))
            ;;
        send)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--block-size --parallel --retries --timeout --json --secure --peer --quiet --no-progress --help --version' -- "$cur"))
            else
                # The first word after the options is the destination, the rest are files.
                local operands=0
                for ((i = i + 1; i < cword; i++)); do
                    case ${words[i]} in
                        --block-size | --parallel | --retries | --timeout) ((i++)) ;;
                        --peer) ((i++, operands++)) ;;
                        -*) ;;
                        *) ((operands++)) ;;
                    esac
                done
                if ((operands == 0)); then
                    _known_hosts_real -- "$cur"
                else
                    _filedir
                fi
            fi
            ;;
        listen)
            COMPREPLY=($(compgen -W '--block-size --dir --count --timeout --max-per-peer --max-connections --json --no-sync --secure --announce --name --quiet --no-progress --help --version' -- "$cur"))
            ;;
        peers)
            COMPREPLY=($(compgen -W '--timeout --all --json --help --version' -- "$cur"))
            ;;
        interfaces | id)
            COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
            ;;
        trust)
            local action="" j
            for ((j = i + 1; j < cword; j++)); do
                case ${words[j]} in
                    add | list | remove)
                        action=${words[j]}
                        break
                        ;;
                esac
            done
            case $action in
                "") COMPREPLY=($(compgen -W 'add list remove --help --version' -- "$cur")) ;;
                add) [[ $cur == -* ]] && COMPREPLY=($(compgen -W '--name --help' -- "$cur")) ;;
                list) COMPREPLY=($(compgen -W '--json --help' -- "$cur")) ;;
                remove) [[ $cur == -* ]] && COMPREPLY=($(compgen -W '--help' -- "$cur")) ;;
            esac
            ;;
    esac
} && complete -F _quillpost_cli quillpost-cli
