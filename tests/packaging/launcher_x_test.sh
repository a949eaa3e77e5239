#!/usr/bin/env bash
# The launcher with the real papyro beside it, on a private X server under
# openbox. Mode "all": --all gives every listed note a window without
# starting an open one twice. Mode "again": a second launch of an open note
# makes its window the active one. Mode "hide": --hide-all, --show-all and
# --toggle hide and bring back every note, where it was. Mode "delete":
# --delete closes a running note and puts its folder in the trash.
# Usage: launcher_x_test.sh all|again|hide|delete LAUNCHER PAPYRO
source "$(dirname "$0")/common.sh"
mode=$1 launcher=$2 papyro=$3

cleanup() {
    local pid
    for pid in $(note_pids); do kill "$pid" 2>/dev/null; done
    stop_x
    cleanup_tmp
}
trap cleanup EXIT
start_x

mkdir -p "$TMP/bin" "$TMP/home"
install -m 755 "$launcher" "$TMP/bin/papyro-launch"
ln -s "$(readlink -f "$papyro")" "$TMP/bin/papyro"
data=$TMP/data
# A runtime folder of the test's own: --hide-all must reach these notes and
# no other test's.
mkdir -m 700 "$TMP/run"
launch() { "${X_ENV[@]}" HOME="$TMP/home" XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$TMP/run" "$TMP/bin/papyro-launch" "$@"; }

# Notes are told apart by their folders: papyro runs in its note's folder.
note_pids() { pgrep -f -- "^$TMP/bin/papyro( |\$)"; }
pids_in() { local p; for p in $(note_pids); do [ "$(readlink "/proc/$p/cwd")" = "$1" ] && echo "$p"; done; }
window_of() {  # FOLDER: the visible window of the one note running there; fails while there is none
    local pids
    pids=($(pids_in "$1"))
    [ ${#pids[@]} -eq 1 ] && "${X_ENV[@]}" xdotool search --onlyvisible --pid "${pids[0]}" 2>/dev/null | head -n 1 | grep .
}
launchers_running() { pgrep -f -- "$TMP/bin/papyro-launch" >/dev/null; }

# Three notes, one of them open before --all.
for name in first second third; do
    mkdir -p "$data/papyro/notes/$name"
done
launch first 2>"$TMP/first.err" &
wait_for 10 window_of "$data/papyro/notes/first" >/dev/null || { cat "$TMP/first.err"; fail "note 'first' showed no window"; }
first_pid=$(pids_in "$data/papyro/notes/first")
first_window=$(window_of "$data/papyro/notes/first")

if [ "$mode" = hide ]; then
    launch second 2>"$TMP/second.err" &
    wait_for 10 window_of "$data/papyro/notes/second" >/dev/null || { cat "$TMP/second.err"; fail "note 'second' showed no window"; }
    second_window=$(window_of "$data/papyro/notes/second")
    # Moved and restacked through the window manager, as a user would: the
    # note must come back so, not as it started.
    "${X_ENV[@]}" xdotool windowmove --sync "$second_window" 420 300 || fail "cannot move note 'second'"
    "${X_ENV[@]}" wmctrl -i -r "$second_window" -b remove,above || fail "cannot restack note 'second'"
    place() { "${X_ENV[@]}" xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | paste -sd' '; }
    above() { "${X_ENV[@]}" xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
    wait_for 5 eval '! above "$second_window"' || fail "note 'second' stays above"
    first_place=$(place "$first_window") second_place=$(place "$second_window")
    [[ $second_place == "X=420 Y=300 "* ]] || fail "note 'second' is at $second_place after the move"
    hidden() { ! window_of "$1" >/dev/null; }
    all_hidden() { hidden "$data/papyro/notes/first" && hidden "$data/papyro/notes/second"; }
    all_back() {
        [ "$(window_of "$data/papyro/notes/first")" = "$first_window" ] &&
            [ "$(window_of "$data/papyro/notes/second")" = "$second_window" ] &&
            [ "$(place "$first_window")" = "$first_place" ] && [ "$(place "$second_window")" = "$second_place" ] &&
            above "$first_window" && ! above "$second_window"
    }
    # --toggle hides all while any note is shown, else shows all.
    for step in --hide-all:hidden --show-all:back --toggle:hidden --toggle:back; do
        option=${step%:*} expect=${step#*:}
        launch "$option" 2>"$TMP/step.err" || { cat "$TMP/step.err"; fail "$option failed"; }
        if [ "$expect" = hidden ]; then
            wait_for 5 all_hidden || fail "$option left a note on the screen"
        else
            wait_for 5 all_back || fail "$option: first at $(place "$first_window") $(above "$first_window" || echo not) above, second at $(place "$second_window") $(above "$second_window" || echo not) above"
        fi
        [ "$(pids_in "$data/papyro/notes/first")" = "$first_pid" ] || fail "note 'first' ended after $option"
    done
    # Launching a hidden note shows it again.
    launch --hide-all && wait_for 5 all_hidden || fail "--hide-all left a note on the screen"
    launch first 2>"$TMP/again.err" || { cat "$TMP/again.err"; fail "launching hidden note 'first' failed"; }
    wait_for 5 eval '[ "$(window_of "$data/papyro/notes/first")" = "$first_window" ]' || fail "launching hidden note 'first' did not show it"
    echo "hide and show: ok"
    exit 0
fi

if [ "$mode" = delete ]; then
    # Typed just before: the note's last save must be in the trash with it.
    "${X_ENV[@]}" xdotool windowactivate --sync "$first_window" type kept >/dev/null 2>&1 || fail "cannot type into note 'first'"
    launch --delete first 2>"$TMP/delete.err" || { cat "$TMP/delete.err"; fail "--delete failed"; }
    [ -z "$(pids_in "$data/papyro/notes/first")" ] || fail "note 'first' still runs after --delete"
    [ ! -e "$data/papyro/notes/first" ] || fail "the folder of note 'first' is still there"
    [ "$(cat "$data/Trash/files/first/text.txt" 2>/dev/null)" = kept ] ||
        fail "the trash holds '$(cat "$data/Trash/files/first/text.txt" 2>&1)', not the note's last text"
    info=$data/Trash/info/first.trashinfo
    [ "$(sed -n 1p "$info")" = '[Trash Info]' ] && grep -qx "Path=$data/papyro/notes/first" "$info" &&
        grep -Eqx 'DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}' "$info" ||
        fail "the trash entry of note 'first' says: $(cat "$info" 2>&1)"
    [ -d "$data/papyro/notes/second" ] || fail "note 'second' went too"
    echo "delete: ok"
    exit 0
fi

if [ "$mode" = again ]; then
    launch second 2>"$TMP/second.err" &
    wait_for 10 window_of "$data/papyro/notes/second" >/dev/null || { cat "$TMP/second.err"; fail "note 'second' showed no window"; }
    "${X_ENV[@]}" xdotool windowactivate --sync "$(window_of "$data/papyro/notes/second")" >/dev/null 2>&1 ||
        fail "note 'second' cannot take the focus"
    launch first 2>"$TMP/again.err" || { cat "$TMP/again.err"; fail "a second launch of note 'first' failed"; }
    active() { "${X_ENV[@]}" xprop -root _NET_ACTIVE_WINDOW | grep -qi "window id # $(printf '0x%x' "$first_window")\$"; }
    wait_for 5 active || fail "a second launch did not make note 'first' active ($("${X_ENV[@]}" xprop -root _NET_ACTIVE_WINDOW))"
    [ "$(pids_in "$data/papyro/notes/first")" = "$first_pid" ] || fail "a second papyro stays in the folder of note 'first'"
    echo "second launch: ok"
    exit 0
fi

launch --all 2>"$TMP/all.err" || fail "--all failed"
mapfile -t folders < <(launch --list | cut -f2)
[ ${#folders[@]} -eq 3 ] || fail "--list gives ${#folders[@]} notes, expected 3"
for folder in "${folders[@]}"; do
    wait_for 10 window_of "$folder" >/dev/null || { cat "$TMP/all.err"; fail "--all showed no window for $folder"; }
done
# Once every launcher has finished, the open note is still the only one in
# its folder, with the same window.
wait_for 10 eval '! launchers_running' || fail "launchers still running 10 s after --all"
wait_for 5 eval '[ "$(pids_in "$data/papyro/notes/first")" = "$first_pid" ]' ||
    fail "note 'first' runs as $(pids_in "$data/papyro/notes/first" | paste -sd' '), expected only $first_pid"
[ "$(window_of "$data/papyro/notes/first")" = "$first_window" ] || fail "note 'first' has a new window"

echo "--all: ok"
