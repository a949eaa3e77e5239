#!/usr/bin/env bash
# Installs the package built by deb_build_test.sh with dpkg -i, then starts
# the note through the installed launcher under a private X server and
# window manager: a window must appear, take typed text into text.txt, and
# end with status 0 on a close request. Installing into the system needs
# consent: root with CI=true, or PAPYRO_TEST_DPKG=1; otherwise the test is
# skipped (exit 77). A package that was not installed before is removed
# again at the end.
# Usage: deb_run_test.sh DEB_DIR
source "$(dirname "$0")/common.sh"
debs=("$1"/papyro_*.deb)

sudo=()
if [ "${PAPYRO_TEST_DPKG:-}" != 1 ]; then
    if [ "$(id -u)" -ne 0 ] || [ "${CI:-}" != true ]; then
        echo "SKIP: installs into the system only as root with CI=true, or with PAPYRO_TEST_DPKG=1"
        exit 77
    fi
elif [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
[ -f "${debs[0]}" ] || fail "no package in $1 (deb_build_test.sh makes it)"

# dpkg refuses at once while another package tool holds its lock (an
# unattended upgrade, an install in another terminal): that is someone
# else's work, so wait for it, within a bound, instead of failing.
LOCK_WAIT_SECONDS=300
dpkg_when_free() {  # DPKG-ARGS...
    local deadline=$((SECONDS + LOCK_WAIT_SECONDS))
    until "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C dpkg "$@" >"$TMP/dpkg.log" 2>&1; do
        grep -q 'locked by another process' "$TMP/dpkg.log" && [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

pids=()
was_installed=0
dpkg-query -W -f='${Status}' papyro 2>/dev/null | grep -q 'install ok installed' && was_installed=1
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    stop_x
    [ $was_installed = 1 ] || dpkg_when_free -r papyro
    cleanup_tmp
}
trap cleanup EXIT

dpkg_when_free -i "${debs[0]}" || { cat "$TMP/dpkg.log"; fail "dpkg -i failed"; }
[ -x /usr/bin/papyro ] && [ -x /usr/bin/papyro-launch ] || fail "the package did not install its programs in /usr/bin"

start_x
x_env=("${X_ENV[@]}")

# The launcher execs papyro, so its pid is the note's.
mkdir "$TMP/home"
"${x_env[@]}" HOME="$TMP/home" XDG_DATA_HOME="$TMP/data" /usr/bin/papyro-launch 2>"$TMP/papyro.err" &
note=$!
pids+=($note)
note_window() {
    kill -0 $note 2>/dev/null || return 0
    window=$("${x_env[@]}" xdotool search --onlyvisible --pid $note 2>/dev/null | head -n 1)
    [ -n "$window" ]
}
wait_for 10 note_window || fail "no papyro window appeared within 10 s"
if ! kill -0 $note 2>/dev/null; then
    wait $note
    status=$?
    cat "$TMP/papyro.err" >&2
    fail "papyro exited (status $status) before showing a window"
fi
[ -f "$TMP/data/papyro/papyro.ini" ] || fail "the launcher made no papyro.ini"

"${x_env[@]}" xdotool windowactivate --sync "$window" >/dev/null 2>&1 || fail "the note window cannot take the focus"
"${x_env[@]}" xdotool type --delay 20 "packaged" || fail "xdotool could not type"
saved() { [ "$(cat "$TMP/data/papyro/text.txt" 2>/dev/null)" = packaged ]; }
wait_for 3 saved || fail "typed text was not saved to text.txt (it holds '$(cat "$TMP/data/papyro/text.txt" 2>/dev/null)')"

"${x_env[@]}" wmctrl -i -c "$window" || fail "wmctrl could not send the close request"
wait_for 5 eval '! kill -0 $note 2>/dev/null' || fail "papyro did not end within 5 s of the close request"
wait $note
status=$?
cat "$TMP/papyro.err" >&2
[ $status -eq 0 ] || fail "papyro ended with status $status on a close request"
echo "installed package: window shown, text saved, closed with status 0"
