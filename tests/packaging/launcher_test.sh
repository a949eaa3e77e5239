#!/usr/bin/env bash
# The launcher runs a fake papyro placed beside it, in a clean environment,
# and the test reads what the fake saw: its folder and its arguments.
# Usage: launcher_test.sh LAUNCHER
source "$(dirname "$0")/common.sh"
launcher=$1

mkdir -p "$TMP/bin" "$TMP/home"
install -m 755 "$launcher" "$TMP/bin/papyro-launch"
cat >"$TMP/bin/papyro" <<'FAKE'
#!/bin/sh
{ pwd; printf '%s\n' "$@"; } >"$FAKE_LOG"
# Holding on until released lets a test launch a second note meanwhile.
if [ -n "${FAKE_HOLD:-}" ]; then
    n=0
    while [ ! -e "$FAKE_HOLD" ] && [ $n -lt 500 ]; do sleep 0.02; n=$((n + 1)); done
fi
FAKE
chmod +x "$TMP/bin/papyro"

# launch LOG LAUNCHER [VAR=VALUE...] -- ARGS...: the environment a desktop
# session would give, nothing inherited from the test runner.
launch() {
    local log=$1 program=$2
    shift 2
    local vars=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
    shift
    env -i PATH=/usr/bin:/bin HOME="$TMP/home" FAKE_LOG="$log" "${vars[@]}" "$program" "$@"
}

expect_ran_in() {  # LOG FOLDER
    [ -f "$1" ] || fail "papyro was not run (log $1 missing)"
    [ "$(head -n 1 "$1")" = "$2" ] || fail "papyro ran in $(head -n 1 "$1"), expected $2"
}

# First use: folder made private, a default papyro.ini that gives a visible
# note, and the arguments handed on untouched.
data=$TMP/data
launch "$TMP/log1" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$data" -- --display=:7 --name "two words" --class "" ||
    fail "first launch failed"
note=$data/papyro
expect_ran_in "$TMP/log1" "$note"
printf '%s\n' "$note" --display=:7 --name "two words" --class "" | cmp -s - "$TMP/log1" ||
    fail "arguments were not passed on unchanged"
[ "$(stat -c %a "$note")" = 700 ] || fail "note folder has mode $(stat -c %a "$note"), expected 700"
mapfile -t ini <"$note/papyro.ini"
[ ${#ini[@]} -eq 11 ] || fail "default papyro.ini has ${#ini[@]} lines, expected 11"
for i in 0 1; do [[ ${ini[$i]} =~ ^[0-9]+$ ]] || fail "default position line $((i + 1)) is '${ini[$i]}'"; done
for i in 2 3; do [[ ${ini[$i]} =~ ^[0-9]+$ ]] && [ "${ini[$i]}" -ge 100 ] || fail "default size line $((i + 1)) is '${ini[$i]}'"; done
[ -n "${ini[4]}" ] && [[ ${ini[5]} =~ ^[1-9][0-9]*$ ]] || fail "default font is '${ini[4]}' at '${ini[5]}' points"
[ "${ini[6]}${ini[7]}" = 00 ] && [ "${ini[8]}" = 000000 ] || fail "default style is not plain black text"
[ -z "${ini[9]}" ] && [ "${ini[10]}" = A8F7FF ] || fail "default wrap '${ini[9]}' and background '${ini[10]}', expected wrap on and yellow"

# Later launches keep the user's own settings, byte for byte.
printf '5\n6\n200\n150\nMonospace\n9\n1\n0\n0000FF' >"$note/papyro.ini"
cp "$note/papyro.ini" "$TMP/edited"
launch "$TMP/log2" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$data" -- || fail "second launch failed"
expect_ran_in "$TMP/log2" "$note"
cmp -s "$TMP/edited" "$note/papyro.ini" || fail "an edited papyro.ini was changed"

# Without a usable XDG_DATA_HOME the folder is under HOME; a relative one is
# invalid by the base-directory rules.
n=0
for value in unset "" relative/data; do
    n=$((n + 1))
    vars=()
    [ "$value" = unset ] || vars=(XDG_DATA_HOME="$value")
    rm -rf "$TMP/home/.local"
    (cd "$TMP" && launch "$TMP/log-home$n" "$TMP/bin/papyro-launch" "${vars[@]}" --) ||
        fail "launch with XDG_DATA_HOME '$value' failed"
    expect_ran_in "$TMP/log-home$n" "$TMP/home/.local/share/papyro"
    [ -f "$TMP/home/.local/share/papyro/papyro.ini" ] || fail "no papyro.ini under HOME for XDG_DATA_HOME '$value'"
done
[ ! -e "$TMP/relative" ] || fail "a relative XDG_DATA_HOME was used"

# Reached through a symlink elsewhere, the launcher still finds papyro.
mkdir "$TMP/links"
ln -s "$TMP/bin/papyro-launch" "$TMP/links/papyro-launch"
launch "$TMP/log-link" "$TMP/links/papyro-launch" XDG_DATA_HOME="$data" -- || fail "launch through a symlink failed"
expect_ran_in "$TMP/log-link" "$note"

# papyro locks its folder itself: the launcher holds no lock that papyro
# would inherit (and then find its own folder taken), and a second launch
# while the note runs goes to papyro, which brings the first note forward.
launch "$TMP/log-first" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$data" FAKE_HOLD="$TMP/release" -- &
first=$!
wait_for 10 test -s "$TMP/log-first" || fail "held note did not start"
flock -n "$note/papyro.lock" true || fail "the launcher holds a lock on papyro.lock"
launch "$TMP/log-second" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$data" -- ||
    fail "second launch while running did not exit 0"
expect_ran_in "$TMP/log-second" "$note"
touch "$TMP/release"
wait "$first" || fail "held note ended with an error"
launch "$TMP/log-after" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$data" -- || fail "launch after the note ended failed"
expect_ran_in "$TMP/log-after" "$note"

# Named notes live under notes/: a NAME gets its folder and default
# settings on first use, and the user's edits to them are kept.
launch "$TMP/log-shop" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$data" -- shop --display=:7 || fail "launch of note 'shop' failed"
shop=$note/notes/shop
printf '%s\n' "$shop" --display=:7 | cmp -s - "$TMP/log-shop" || fail "note 'shop' ran as: $(cat "$TMP/log-shop")"
[ "$(stat -c %a "$shop")" = 700 ] || fail "note folder 'shop' has mode $(stat -c %a "$shop")"
[ "$(wc -l <"$shop/papyro.ini")" -eq 11 ] || fail "note 'shop' has no default papyro.ini"
printf '1\n2\n300\n200\nMonospace\n9\n0\n0\nFF0000' >"$shop/papyro.ini"
cp "$shop/papyro.ini" "$TMP/edited-shop"
launch "$TMP/log-shop2" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$data" -- shop || fail "second launch of note 'shop' failed"
cmp -s "$TMP/edited-shop" "$shop/papyro.ini" || fail "the edited papyro.ini of note 'shop' was changed"

# A bad name is refused before anything is made.
for bad in "two words" ../up a/b .hidden a.b "é" "" "tab	x"; do
    status=0
    launch "$TMP/log-bad" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$TMP/data-bad" -- "$bad" 2>"$TMP/err" || status=$?
    [ $status -eq 2 ] || fail "name '$bad' gave status $status, expected 2"
    grep -q 'note name' "$TMP/err" || fail "name '$bad' refused without saying why"
    [ ! -e "$TMP/data-bad" ] && [ ! -e "$TMP/log-bad" ] || fail "name '$bad' made a folder or ran papyro"
done

# Every argument is checked before anything is made: only the toolkit's
# options go on to papyro, which would refuse anything else once the
# folder was there.
while read -r args; do
    status=0
    eval "set -- $args"
    launch "$TMP/log-opt" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$TMP/data-opt" -- "$@" 2>"$TMP/err" || status=$?
    [ $status -eq 2 ] || fail "papyro-launch $args gave status $status, expected 2"
    grep -q "usage:" "$TMP/err" || fail "papyro-launch $args gave no usage"
    [ ! -e "$TMP/data-opt" ] && [ ! -e "$TMP/log-opt" ] || fail "papyro-launch $args made a folder or ran papyro"
done <<'ARGS'
-x
--new -x
--new extra
shop -x
shop extra
--display
shop --sync --name
--display=:7 --bogus
--sync -- shop
ARGS

# --new takes the next free names and places each note apart from the last
# one made, and from the note it was placed after.
position() { sed -n '1p;2p' "$1/papyro.ini" | paste -sd,; }
for n in 2 3; do
    launch "$TMP/log-new$n" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$data" -- --new || fail "--new failed"
    expect_ran_in "$TMP/log-new$n" "$note/notes/note-$n"
done
[ "$(position "$note/notes/note-2")" != "$(position "$note/notes/note-3")" ] &&
    [ "$(position "$note/notes/note-2")" != "$(position "$shop")" ] ||
    fail "new notes are not placed apart: $(position "$shop") $(position "$note/notes/note-2") $(position "$note/notes/note-3")"
# ... and gives each the next pale background colour.
colours=$(for n in note-2 note-3; do sed -n 11p "$note/notes/$n/papyro.ini"; done)
[ "$(echo "$colours" | grep -Ec '^[0-9A-F]{6}$')" = 2 ] && [ "$(echo "$colours" | sort -u | wc -l)" = 2 ] ||
    fail "new notes have the backgrounds $(echo "$colours" | paste -sd' ')"

# --new started several times at once: each note gets a name and a place of
# its own.
crowd=$TMP/data-crowd
pids=()
for i in 1 2 3 4 5 6; do
    launch "$TMP/log-crowd$i" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$crowd" -- --new &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a --new started among others failed"; done
for i in 1 2 3 4 5 6; do head -n 1 "$TMP/log-crowd$i"; done | sort -u | wc -l | grep -qx 6 ||
    fail "--new started together shared folders: $(cat "$TMP"/log-crowd*)"
places=$(for n in 2 3 4 5 6 7; do position "$crowd/papyro/notes/note-$n"; done)
[ "$(sort -u <<<"$places" | wc -l)" -eq 6 ] || fail "--new started together stacked notes: $(echo $places)"

# --list names every note with its folder; stray entries are not notes.
mkdir "$note/notes/not a note"
touch "$note/notes/plain-file"
launch "$TMP/log-list" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$data" -- --list >"$TMP/list" || fail "--list failed"
printf '(default)\t%s\n' "$note" | cat - <(for n in note-2 note-3 shop; do printf '%s\t%s\n' $n "$note/notes/$n"; done) |
    diff -u - "$TMP/list" || fail "--list output differs"
[ ! -e "$TMP/log-list" ] || fail "--list started a note"

# Login start is written only on request, validates, and goes away again.
config=$TMP/config
[ ! -e "$config" ] && [ ! -e "$TMP/home/.config" ] || fail "a note launch wrote into the configuration folder"
launch "$TMP/log-auto" "$TMP/bin/papyro-launch" XDG_CONFIG_HOME="$config" -- --autostart on || fail "--autostart on failed"
entry=$config/autostart/papyro.desktop
out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] || { echo "$out"; fail "the login entry does not validate"; }
grep -qx "Exec=$TMP/bin/papyro-launch --all" "$entry" || fail "the login entry runs: $(grep ^Exec "$entry")"
for i in 1 2; do
    launch "$TMP/log-auto" "$TMP/bin/papyro-launch" XDG_CONFIG_HOME="$config" -- --autostart off || fail "--autostart off failed"
    [ ! -e "$entry" ] || fail "--autostart off left $entry"
done
status=0
launch "$TMP/log-auto" "$TMP/bin/papyro-launch" XDG_CONFIG_HOME="$config" -- --autostart yes 2>/dev/null || status=$?
[ $status -eq 2 ] && [ ! -e "$entry" ] || fail "--autostart yes gave status $status"

# --delete asks the running note to close, then moves its folder to the
# trash with a .trashinfo saying where it was; done by hand where gio is
# missing or fails, and under a free name when the trash has one already.
mkdir "$TMP/nogio"
printf '#!/bin/sh\nexit 1\n' >"$TMP/nogio/gio"
chmod +x "$TMP/nogio/gio"
spaced="$TMP/my data"
for entry in gone gone.2; do
    mkdir -p "$spaced/papyro/notes/gone"
    echo "$entry" >"$spaced/papyro/notes/gone/text.txt"
    launch "$TMP/log-delete" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$spaced" PATH="$TMP/nogio:/usr/bin:/bin" -- --delete gone ||
        fail "--delete gone failed"
    printf '%s\n' --send close "$spaced/papyro/notes/gone" | cmp -s - <(tail -n +2 "$TMP/log-delete") ||
        fail "--delete ran papyro as: $(cat "$TMP/log-delete")"
    [ ! -e "$spaced/papyro/notes/gone" ] && [ "$(cat "$spaced/Trash/files/$entry/text.txt")" = "$entry" ] ||
        fail "note 'gone' is not in the trash as $entry"
    info=$spaced/Trash/info/$entry.trashinfo
    [ "$(sed -n 1p "$info")" = '[Trash Info]' ] && grep -qx "Path=$TMP/my%20data/papyro/notes/gone" "$info" &&
        grep -Eqx 'DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}' "$info" ||
        fail "the trash entry $entry says: $(cat "$info" 2>&1)"
done

# The first note, names that are no note and bad names are refused: nothing
# is made, nothing deleted, no note is asked to close.
(cd "$data" && find . | sort) >"$TMP/before"
for args in --delete "--delete shop extra" "--delete missing" "--delete (default)" "--delete ../notes/shop" "--delete ."; do
    for home in "$data" "$TMP/data-bad"; do
        status=0
        # shellcheck disable=SC2086
        launch "$TMP/log-bad" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$home" -- $args 2>/dev/null || status=$?
        [ $status -eq 2 ] || fail "'$args' gave status $status, expected 2"
        [ ! -e "$TMP/data-bad" ] && [ ! -e "$TMP/log-bad" ] || fail "'$args' made a folder or ran papyro"
    done
done
(cd "$data" && find . | sort) | diff -u "$TMP/before" - || fail "a refused --delete changed the notes"

# Failures are reported and leave nothing behind.
mkdir "$TMP/lonely"
install -m 755 "$launcher" "$TMP/lonely/papyro-launch"
if launch "$TMP/log-lonely" "$TMP/lonely/papyro-launch" XDG_DATA_HOME="$TMP/data-lonely" -- 2>"$TMP/err"; then
    fail "launcher without papyro beside it exited 0"
fi
grep -q 'cannot find papyro' "$TMP/err" || fail "missing papyro not reported"
[ ! -e "$TMP/data-lonely" ] || fail "launcher without papyro created the note folder"

touch "$TMP/plain-file"
if launch "$TMP/log-blocked" "$TMP/bin/papyro-launch" XDG_DATA_HOME="$TMP/plain-file/data" -- 2>"$TMP/err"; then
    fail "launcher exited 0 although the note folder cannot be made"
fi
grep -q 'cannot create' "$TMP/err" || fail "unmakeable note folder not reported"
[ ! -e "$TMP/log-blocked" ] || fail "papyro ran without its note folder"
echo "launcher: ok"
