# Shared part of the sandbox's tool stand-ins (bash). Sourced, not run.
#
# Every run of a stand-in is one line in $SANDBOX_TOOLS_DIR/<tool>.log: the
# arguments joined by blanks, each argument escaped so the line splits back
# into the same words ('\' -> '\\', blank -> '\ ', tab -> '\t', newline -> '\n').
# A file <tool>.fail holding "STATUS" makes every run fail with that status,
# "N:STATUS" only the next N runs.

sandbox_tools_dir=${SANDBOX_TOOLS_DIR:-/var/sandbox-tools}
sandbox_tool=${0##*/}

sandbox_escape_arg() {
    local a=$1
    a=${a//\\/\\\\}
    a=${a// /\\ }
    a=${a//$'\t'/\\t}
    a=${a//$'\n'/\\n}
    printf '%s' "$a"
}

# Appends this run's arguments to the journal; sets sandbox_run to its number.
sandbox_record_run() {
    mkdir -p "$sandbox_tools_dir" || return 1
    local log=$sandbox_tools_dir/$sandbox_tool.log line='' a
    for a in "$@"; do
        line+="${line:+ }$(sandbox_escape_arg "$a")"
    done
    sandbox_run=1
    if [ -f "$log" ]; then
        sandbox_run=$(( $(wc -l < "$log") + 1 ))
    fi
    printf '%s\n' "$line" >> "$log"
}

# Keeps a copy of every argument that names a regular file, as
# <tool>-files/<run>-<basename>.
sandbox_keep_files() {
    local a dir=$sandbox_tools_dir/$sandbox_tool-files
    for a in "$@"; do
        if [ -f "$a" ]; then
            mkdir -p "$dir" && cp -- "$a" "$dir/$sandbox_run-${a##*/}"
        fi
    done
}

# Exits with the status the test asked for, when it asked for one.
sandbox_fail_if_told() {
    local ctl=$sandbox_tools_dir/$sandbox_tool.fail spec count status
    [ -f "$ctl" ] || return 0
    spec=$(tr -d ' \t\n' < "$ctl")
    if [[ $spec == *:* ]]; then
        count=${spec%%:*}
        status=${spec#*:}
        if [ "$count" -le 1 ]; then
            rm -f -- "$ctl"
        else
            printf '%s:%s\n' $((count - 1)) "$status" > "$ctl"
        fi
        [ "$count" -ge 1 ] || return 0
    else
        status=$spec
    fi
    echo "$sandbox_tool: failing as told (status $status)" >&2
    exit "$status"
}

# The usual start of a stand-in: record, keep the files, fail when told.
sandbox_tool_start() {
    sandbox_record_run "$@" || { echo "$sandbox_tool: cannot write $sandbox_tools_dir" >&2; exit 1; }
    sandbox_keep_files "$@"
    sandbox_fail_if_told
}

# Percent-encodes a remote path for a URL, keeping '/'.
sandbox_url_path() {
    local s=$1 out='' c i
    local LC_ALL=C
    for (( i = 0; i < ${#s}; i++ )); do
        c=${s:i:1}
        case $c in
            [A-Za-z0-9._~/-]) out+=$c ;;
            *) out+=$(printf '%%%02X' "'$c") ;;
        esac
    done
    printf '%s' "$out"
}

# Host part of a URL: an IPv6 address goes in brackets.
sandbox_url_host() {
    case $1 in
        *:*) printf '[%s]' "$1" ;;
        *) printf '%s' "$1" ;;
    esac
}
