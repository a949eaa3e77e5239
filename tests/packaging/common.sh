# Shared by the packaging tests: failing with a message, a temporary folder
# that goes away with the test, and bounded polling in place of sleeps.
set -u

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

TMP=$(mktemp -d "${TMPDIR:-/tmp}/papyro-pkg.XXXXXX")
cleanup_tmp() { rm -rf "$TMP"; }
trap cleanup_tmp EXIT

# wait_for SECONDS COMMAND...: runs COMMAND every 20 ms until it succeeds.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.02
    done
}

# start_x: a private Xvfb and openbox for this test. Sets X_ENV, a clean X
# client environment to prefix commands with (GTK modules or a foreign
# locale from the runner would print warnings or change the text), and
# adds the servers to X_PIDS; stop_x ends them.
X_PIDS=()
start_x() {
    X_ENV=(env -u GTK_MODULES -u LC_ALL -u LC_CTYPE -u LANGUAGE LANG=C.UTF-8)
    local tool
    for tool in Xvfb openbox wmctrl xdotool xmessage xprop; do
        command -v $tool >/dev/null || fail "$tool is missing (scripts/lib/common.sh installs it)"
    done
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$TMP/display" 2>"$TMP/xvfb.log" &
    X_PIDS+=($!)
    wait_for 10 grep -q '^[0-9]' "$TMP/display" || { cat "$TMP/xvfb.log"; fail "Xvfb did not start"; }
    X_ENV+=(DISPLAY=:$(head -n 1 "$TMP/display"))
    "${X_ENV[@]}" openbox --sm-disable >"$TMP/openbox.log" 2>&1 &
    X_PIDS+=($!)
    wait_for 10 "${X_ENV[@]}" wmctrl -m >/dev/null 2>&1 || { cat "$TMP/openbox.log"; fail "openbox did not start"; }
    # openbox may drop a map request made while it starts, leaving a window
    # unmapped for good: it is ready once it has framed a probe window.
    local attempt
    for attempt in 1 2 3 4 5; do
        probe_framed && return 0
    done
    fail "openbox framed no probe window"
}

probe_framed() {
    "${X_ENV[@]}" xmessage -title papyro-probe -geometry +0+0 probe >/dev/null 2>&1 &
    local probe=$! framed=1
    managed() {
        local w
        w=$("${X_ENV[@]}" xdotool search --name '^papyro-probe$' 2>/dev/null | head -n 1)
        [ -n "$w" ] && "${X_ENV[@]}" xprop -id "$w" WM_STATE 2>/dev/null | grep -q 'Normal'
    }
    wait_for 2 managed && framed=0
    kill $probe 2>/dev/null
    wait $probe 2>/dev/null
    return $framed
}

stop_x() {
    local pid
    for pid in "${X_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${X_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
    X_PIDS=()
}
