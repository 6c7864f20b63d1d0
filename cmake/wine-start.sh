# Every start of a Wine program by a script goes through wine_start (sourced
# by wine-run.sh, the package tests and the fixtures):
#
#   wine_start [--stream] [--what TEXT] COMMAND [ARGS...]
#
# runs COMMAND (the Wine loader and its program, or a wrapper that runs them)
# and tells a start that failed from a program that ran. Under load Wine now
# and then fails to start a process before any of the program has run: the
# loader cannot map the shared user data at its fixed address ("failed to map
# the shared user data", then the loader's own exit with 1), or start.exe,
# through which a name may be resolved, reports Wine's internal error
# ("ShellExecuteEx failed: Internal error."). Only such a start is made again,
# at most ZEL_WINE_START_TRIES times in all; the test's output says so, and
# each new try is a line of the pool's reruns.txt. A program that ran keeps its
# exit code and its output, whatever they are: they are the test's verdict.
# When no try started, the output says so and the exit code is
# ZEL_WINE_NOT_STARTED: a read that never happened must fail its check as
# "could not read ...", never be compared as an answer.
#
# The output of a try is held until it ends, so that a failed try leaves
# nothing in what the caller reads; --stream (or ZEL_WINE_STREAM=1) passes
# the standard output on as it comes and leaves the standard error the
# caller's (for a long program whose output is a log, not an answer, and
# whose children write where the caller reads).
ZEL_WINE_START_TRIES=3
ZEL_WINE_NOT_STARTED=121

# Whether a try's output shows a start that failed (the program never ran).
# The loader that cannot map the shared user data says so and exits with 1
# before the program has run, so that it wrote nothing: a child of a program
# that ran may fail alike and leave the same line in its parent's output, but
# that program's own code and output stand. Without the standard error (a
# streamed try, whose standard error is the caller's, since the program's
# children inherit it), exit code 1 and no output at all: every program run
# so prints something first.
wine_start_failed() { # rc stdout-file [stderr-file]
    [ "$1" -ne 0 ] || return 1
    if [ "$1" -eq 1 ] && ! tr -d '\r' <"$2" | grep -q '[^[:space:]]' &&
       { [ -z "${3:-}" ] || tr -d '\r' <"$3" | grep -qF 'failed to map the shared user data'; }; then
        return 0
    fi
    tr -d '\r' <"$2" | grep -qF 'ShellExecuteEx failed: Internal error.'
}

# The loader reports its failure to map on the channel err:virtual, which the
# callers' WINEDEBUG (-all) silences: it is turned on for each try, and its
# lines are kept from the caller unless the caller asked for them.
wine_start_debug() {
    case ${WINEDEBUG:-} in
        *virtual*) echo "$WINEDEBUG";;
        '') echo err+virtual;;
        *) echo "$WINEDEBUG,err+virtual";;
    esac
}
wine_start_own_lines() {
    case ${WINEDEBUG:-} in *virtual*) cat;; *) grep -av '^[0-9a-f:]*err:virtual:' || true;; esac
}

wine_start_rerun_line() { # what try
    local pool=${ZEL_WINE_POOL:-}
    [ -n "$pool" ] || return 0
    mkdir -p "$pool"
    echo "$(date -u +%FT%TZ) wine start: $1 did not start (try $2 of $ZEL_WINE_START_TRIES)" >>"$pool/reruns.txt"
}

# Where the notes of a start made again go: the caller's standard error, or
# the descriptor ZEL_WINE_START_SAYS (a test that keeps its programs' errors
# from its output names its own output there).
wine_start_says() {
    if [ -n "${ZEL_WINE_START_SAYS:-}" ]; then echo "$*" >&"$ZEL_WINE_START_SAYS"; else echo "$*" >&2; fi
}

wine_start() {
    local stream= what= try rc out err debug pid tee_pid
    while :; do
        case ${1:-} in
            --stream) stream=1; shift;;
            --what) what=$2; shift 2;;
            *) break;;
        esac
    done
    [ -n "$what" ] || what="'$*'"
    [ -n "${ZEL_WINE_STREAM:-}" ] && stream=1
    debug=$(wine_start_debug)
    out=$(mktemp) err=$(mktemp)
    for ((try = 1; ; try++)); do
        # In the background, so that a timeout's or ctest's TERM reaches the
        # program at once; its standard input stays the caller's.
        if [ -n "$stream" ]; then
            rm -f "$out.fifo"; mkfifo "$out.fifo"
            tee "$out" <"$out.fifo" &
            tee_pid=$!
            "$@" <&0 >"$out.fifo" &
        else
            WINEDEBUG=$debug "$@" <&0 >"$out" 2>"$err" &
        fi
        pid=$!
        trap 'kill -TERM $pid 2>/dev/null' TERM INT
        wait "$pid"; rc=$?
        while [ "$rc" -gt 128 ] && kill -0 "$pid" 2>/dev/null; do wait "$pid"; rc=$?; done
        trap - TERM INT
        [ -n "$stream" ] && { wait "$tee_pid"; rm -f "$out.fifo"; }
        if [ -n "$stream" ]; then wine_start_failed "$rc" "$out" || break
        else wine_start_failed "$rc" "$out" "$err" || break; fi
        if [ "$try" -ge "$ZEL_WINE_START_TRIES" ]; then
            wine_start_says "wine start: $what did not start in $try tries (Wine's start failure each time);" \
                            "nothing was read from it"
            rm -f "$out" "$err"
            return "$ZEL_WINE_NOT_STARTED"
        fi
        wine_start_says "wine start: $what did not start (Wine's start failure: $(cat "$err" "$out" | tr -d '\r' |
             grep -aoE 'failed to map the shared user data|ShellExecuteEx failed: Internal error\.' | head -n 1 |
             grep . || echo 'exit code 1 and no output'));" "try $((try + 1)) of $ZEL_WINE_START_TRIES"
        wine_start_rerun_line "$what" "$((try + 1))"
    done
    if [ -z "$stream" ]; then
        cat "$out"
        wine_start_own_lines <"$err" >&2
    fi
    rm -f "$out" "$err"
    return "$rc"
}

# wine-test.sh: whether a test's run earns it one more, in a group made anew:
# it failed (not skipped, 77), and its output names Wine's start failure in
# the one line of WINE_START_FAILURE (tests/support/win/wintest.h). Any other
# failure is the test's verdict.
ZEL_WINE_TEST_START_FAILURE='wine start failure: a process start gave 1359 (ERROR_INTERNAL_ERROR)'
wine_test_rerun_earned() { # rc output-file
    [ "$1" -ne 0 ] && [ "$1" -ne 77 ] && tr -d '\r' <"$2" | grep -qF "$ZEL_WINE_TEST_START_FAILURE"
}
