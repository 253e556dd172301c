#!/usr/bin/env bash
# Drives the program from outside on an X server without a window manager, as
# a person would: clicks at the layout's coordinates, a path typed into the
# file dialog, drags with the pointer. Checks the windows' places and what the
# import wrote. Screenshots of the steps go to OUT_DIR.
#
# usage: x11_drive.sh QUORVANE QUORVANE_CLI OUT_DIR
# Exits 77 (skipped) when Xvfb or xdotool is missing.
set -euo pipefail
app=$1 cli=$2 out=$3
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"
rm -f "$out"/*.png

fail() {
  echo "FAIL: $*" >&2
  local log
  for log in app xvfb; do
    if [ -s "$work/$log.log" ]; then
      echo "what $log printed:" >&2
      sed 's/^/  /' "$work/$log.log" >&2
    fi
  done
  kill -0 "${pids[0]}" 2>/dev/null || echo "the X server is gone" >&2
  shot failure
  exit 1
}
shot() {  # a picture of the whole screen, when a tool for it is there
  if command -v import >/dev/null; then
    import -window root "$out/$1.png" 2>/dev/null || true
  elif command -v xwd >/dev/null; then
    xwd -root -silent -out "$out/$1.xwd" 2>/dev/null || true
  fi
}
# The program's visible window whose title matches the pattern $1 (a
# regular expression, anchored at the start); waits up to 10 s. Titles are
# read as the window system shows them (_NET_WM_NAME: a popup list has no
# WM_NAME).
find_window() {
  local id
  for id in $(xdotool search --onlyvisible --class quorvane 2>/dev/null); do
    if xdotool getwindowname "$id" 2>/dev/null | grep -Eq "^$1"; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
window() {
  for _ in $(seq 100); do
    find_window "$1" && return 0
    sleep 0.1
  done
  return 1
}
gone() {
  for _ in $(seq 100); do
    find_window "$1" >/dev/null || return 0
    sleep 0.1
  done
  return 1
}
# "X Y WIDTH HEIGHT" of a window.
geometry() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
expect_geometry() {
  local got
  got=$(geometry "$(window "$1")")
  [ "$got" = "$2" ] || fail "$1 at $got, expected $2"
}
click() { xdotool mousemove "$1" "$2" click 1; }
drag() {  # press at X Y, move by each DX DY step, release
  xdotool mousemove "$1" "$2" mousedown 1
  shift 2
  while [ $# -gt 0 ]; do
    xdotool mousemove_relative -- "$1" "$2"
    sleep 0.05
    shift 2
  done
  xdotool mouseup 1
  sleep 0.2
}

# A screen of known size, 1600 x 1000.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "SKIP: Xvfb did not start"; exit 77; }
export DISPLAY=:$(head -1 "$work/display")

"$cli" make-demo --companies 2 --articles 50 --notes "$work/db" >/dev/null
export QUORVANE_ENGINE_CONFIG=$work/db/engine.ini QT_QPA_PLATFORM=xcb
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

window fMain >/dev/null || fail "the main window did not appear"
sleep 0.3  # mapped; let it take input
expect_geometry fMain "436 358 492 197"
shot 1-start

# The company list, then its second item ("Firma 2 SRL") in the list opened
# over it (items 16 pixels high).
popup=
for _ in 1 2 3; do  # a busy machine may still be settling the new window
  click $((436 + 244)) $((358 + 77))
  popup=$(window 'Quorvane$') && break
done
[ -n "$popup" ] || fail "the company list did not open"
read -r px py _ _ <<<"$(geometry "$popup")"
click $((px + 100)) $((py + 2 + 16 + 8))
sleep 0.3

# The file button; the dialog takes a typed path and Enter.
click $((436 + 84)) $((358 + 25))
window Alegeti >/dev/null || fail "the file dialog did not open"
shot 2-file-dialog
xdotool type --delay 5 "$work/db/import/note_articole.dbf"
xdotool key Return
gone Alegeti || fail "the file dialog did not close"
window fAtas >/dev/null || fail "the viewer did not open after the file"
expect_geometry fAtas "928 358 436 350"
shot 3-choices

# "Import date": some sample names match nothing, so the summary shows.
click $((436 + 74)) $((358 + 174))
window 'Quorvane$' >/dev/null || fail "no summary after the run"
shot 4-summary
xdotool key Return
gone 'Quorvane$' || fail "the summary did not close"
"$cli" dump "$work/db/FIRMA2/NARTPIC.DB" | grep -q "^1	.*20 mm" || fail "the note of article 1 was not written to FIRMA2"
"$cli" dump "$work/db/DEMO/NARTPIC.DB" | grep -q "^1	" && fail "a note went to the company not chosen"

# The main window dragged by "Alege baza de date:" keeps the viewer docked.
drag $((436 + 20)) $((358 + 52)) 10 5 30 -10 -5 40 60 20
expect_geometry fMain "531 413 492 197"
expect_geometry fAtas "1023 413 436 350"
# The viewer dragged by its title drags the main window along.
drag $((1023 + 20)) $((413 + 15)) -20 5 -40 -30
expect_geometry fMain "471 388 492 197"
expect_geometry fAtas "963 388 436 350"
shot 5-dragged

# "?" opens the help window centred on the screen; its button closes it.
click $((471 + 466)) $((388 + 22))
window fHelp >/dev/null || fail "the help window did not open"
expect_geometry fHelp "625 402 349 195"
shot 6-help
click $((625 + 182)) $((402 + 172))
gone fHelp || fail "the help window did not close"

# "Inchide  X" ends the program.
click $((471 + 418)) $((388 + 174))
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end"
wait "$app_pid" || fail "the program ended with an error"
echo "PASS: driven on an X server; screenshots in $out"
