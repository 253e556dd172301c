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
  kill -0 "$xvfb" 2>/dev/null || echo "the X server is gone" >&2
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
# The program's visible windows, one "ID TITLE" a line. Titles are read as
# the window system shows them (_NET_WM_NAME: a popup list has no WM_NAME).
windows() {
  local id
  for id in $(xdotool search --onlyvisible --class quorvane 2>/dev/null); do
    echo "$id $(xdotool getwindowname "$id" 2>/dev/null)"
  done
}
# The first visible window of the program titled exactly $1, other than the
# windows whose ids follow it.
find_window() {
  local title=$1 id name not
  shift
  while read -r id name; do
    [ "$name" = "$title" ] || continue
    for not in "$@"; do [ "$id" = "$not" ] && continue 2; done
    echo "$id"
    return 0
  done < <(windows)
  return 1
}
# Waits up to 10 s for such a window to be there, or to be gone.
window() {
  for _ in $(seq 100); do
    find_window "$@" && return 0
    sleep 0.1
  done
  return 1
}
gone() {
  for _ in $(seq 100); do
    find_window "$@" >/dev/null || return 0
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
# Waits up to 10 s for the window $1 (an id) to stand at "X Y WIDTH HEIGHT".
expect_geometry() {
  local got
  for _ in $(seq 100); do
    got=$(geometry "$1")
    [ "$got" = "$2" ] && return 0
    sleep 0.1
  done
  fail "$3 at $got, expected $2"
}
# The main window: the program's window titled with the application's title
# that has the main window's size (message boxes and popup lists are titled
# so too).
main_window() {
  local id
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null); do
      [ "$(geometry "$id" | cut -d' ' -f3-)" = "492 197" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
click() { xdotool mousemove "$1" "$2" click 1; }
# Types a path into the file dialog titled $1 and presses Enter, until the
# dialog closes: on a busy machine the dialog may show before it has the
# keyboard, and the first letters then go nowhere.
enter_path() {
  local title=$1 path=$2 dialog
  dialog=$(find_window "$title") || return 1
  for _ in $(seq 50); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$dialog" ] && break
    sleep 0.1
  done
  for _ in 1 2 3; do
    xdotool key ctrl+a
    xdotool type --delay 5 "$path"
    xdotool key Return
    gone "$title" && return 0
  done
  return 1
}
drag() {  # press at X Y, move by each DX DY step (at a hand's pace), release
  xdotool mousemove "$1" "$2" mousedown 1
  shift 2
  while [ $# -gt 0 ]; do
    xdotool mousemove_relative -- "$1" "$2"
    sleep 0.05
    shift 2
  done
  xdotool mouseup 1
}
# Starts an X server with a screen of WIDTHxHEIGHT, in place of the one
# started before; sets DISPLAY.
xvfb=
start_x() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -f "$work/display"
  exec 5>"$work/display"
  Xvfb -displayfd 5 -screen 0 "$1x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=($xvfb)
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "SKIP: Xvfb did not start"; exit 77; }
  export DISPLAY=:$(head -1 "$work/display")
}
# Waits up to 5 s for the program to end.
ended() {
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

# A screen of known size, 1600 x 1000.
start_x 1600x1000

"$cli" make-demo --companies 2 --articles 50 --notes "$work/db" >/dev/null
export QUORVANE_ENGINE_CONFIG=$work/db/engine.ini QT_QPA_PLATFORM=xcb
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

# The program is one window titled with the application's title, at its
# place (the screen holds it and its viewer); no title carries a suffix.
main=$(main_window) || fail "the main window did not appear"
expect_geometry "$main" "436 358 492 197" "the main window"
shot 1-start

# The company list, then its second item ("Firma 2 SRL") in the list opened
# over it (items 16 pixels high).
popup=
for _ in 1 2 3; do  # a busy machine may still be settling the new window
  click $((436 + 244)) $((358 + 77))
  popup=$(window Quorvane "$main") && break
done
[ -n "$popup" ] || fail "the company list did not open"
read -r px py _ _ <<<"$(geometry "$popup")"
click $((px + 100)) $((py + 2 + 16 + 8))
gone Quorvane "$main" || fail "the company list did not close"

# The file button; the dialog, titled exactly as the program names it, takes
# a typed path and Enter.
title="Alegeti fisierul de unde vreti sa faceti import"
click $((436 + 84)) $((358 + 25))
window "$title" >/dev/null || fail "no file dialog titled \"$title\": $(windows)"
shot 2-file-dialog
windows | grep -q ' — ' && fail "a window title carries a suffix: $(windows)"
enter_path "$title" "$work/db/import/note_articole.dbf" || fail "the file dialog did not close"
viewer=$(window fAtas) || fail "the viewer did not open after the file"
expect_geometry "$viewer" "928 358 436 350" "the viewer"
shot 3-choices

# Two quick clicks on ">" (a double-click's time apart) are two clicks: the
# viewer hides and shows again. "?" after them is handled after them: once
# the help window is up, the viewer shows what the two clicks left.
xdotool mousemove $((436 + 466)) $((358 + 42)) click --repeat 2 --delay 80 1
click $((436 + 466)) $((358 + 20))
window fHelp >/dev/null || fail "the help window did not open"
find_window fAtas >/dev/null || fail "a quick second click on > was lost: the viewer stayed hidden"
click $((625 + 182)) $((402 + 172))
gone fHelp || fail "the help window did not close"

# "Import date": some sample names match nothing, so the summary shows.
click $((436 + 74)) $((358 + 174))
window Quorvane "$main" >/dev/null || fail "no summary after the run"
shot 4-summary
xdotool key Return
gone Quorvane "$main" || fail "the summary did not close"
"$cli" dump "$work/db/FIRMA2/NARTPIC.DB" | grep -q "^1	.*20 mm" || fail "the note of article 1 was not written to FIRMA2"
"$cli" dump "$work/db/DEMO/NARTPIC.DB" | grep -q "^1	" && fail "a note went to the company not chosen"

# The main window dragged by "Alege baza de date:" keeps the viewer docked.
drag $((436 + 20)) $((358 + 52)) 10 5 30 -10 -5 40 60 20
expect_geometry "$main" "531 413 492 197" "the dragged main window"
expect_geometry "$viewer" "1023 413 436 350" "the viewer docked to the dragged main window"
# The viewer dragged by its title drags the main window along.
drag $((1023 + 20)) $((413 + 15)) -20 5 -40 -30
expect_geometry "$main" "471 388 492 197" "the main window dragged along"
expect_geometry "$viewer" "963 388 436 350" "the dragged viewer"
shot 5-dragged

# "?" opens the help window centred on the screen; its button closes it.
click $((471 + 466)) $((388 + 22))
help=$(window fHelp) || fail "the help window did not open"
expect_geometry "$help" "625 402 349 195" "the help window"
shot 6-help
click $((625 + 182)) $((402 + 172))
gone fHelp || fail "the help window did not close"

# "Inchide  X" ends the program.
click $((471 + 418)) $((388 + 174))
ended "$app_pid" || fail "the program did not end"
wait "$app_pid" || fail "the program ended with an error"

# On a screen of 800 x 600 the window and its viewer cannot stand at
# 436,358: the window opens at the screen's left edge, high enough for the
# viewer, and the viewer docks beside it.
start_x 800x600
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
main=$(main_window) || fail "the main window did not appear on the small screen"
expect_geometry "$main" "0 250 492 197" "the main window on the small screen"
click 84 $((250 + 25))
window "$title" >/dev/null || fail "the file dialog did not open on the small screen"
enter_path "$title" "$work/db/import/note_articole.dbf" || fail "the file dialog did not close on the small screen"
viewer=$(window fAtas) || fail "the viewer did not open on the small screen"
expect_geometry "$viewer" "492 250 436 350" "the viewer on the small screen"
shot 7-small-screen
click 418 $((250 + 174))
ended "$app_pid" || fail "the program did not end on the small screen"
wait "$app_pid" || fail "the program ended with an error on the small screen"
echo "PASS: driven on an X server; screenshots in $out"
