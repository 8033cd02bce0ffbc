#!/usr/bin/env bash
# One Wine test session: an Xvfb display, a fresh Wine prefix and one
# persistent wineserver, shared by every Wine test of a run.
#
#   tests/wine/session.sh start DIR   start the session kept in DIR
#   tests/wine/session.sh stop DIR    stop it (wineserver and Xvfb)
#   tests/wine/session.sh env DIR     print the environment as shell exports
#   tests/wine/session.sh run DIR PROGRAM.exe [ARGS...]
#                                     run a Windows program in the session
#
# Example, from the repository root:
#   tests/wine/session.sh start build/wine-session
#   eval "$(tests/wine/session.sh env build/wine-session)"
#   "$WINE" out/stub64.exe
#   tests/wine/session.sh stop build/wine-session
#
# TARVOK_WINE_KEEP_PREFIX=1 reuses an existing prefix in DIR instead of
# making a new one (saves the ~10 s of wineboot while working on tests).
set -euo pipefail

find_tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then
      command -v "$name"
      return 0
    fi
    # Debian's wine64 package keeps its programs off PATH.
    if [[ -x /usr/lib/wine/$name ]]; then
      echo "/usr/lib/wine/$name"
      return 0
    fi
  done
  echo "session.sh: none of $* found" >&2
  return 1
}

usage() {
  echo "usage: $0 start|stop|env DIR | run DIR PROGRAM [ARGS...]" >&2
  exit 2
}

[[ $# -ge 2 ]] || usage
cmd=$1
dir=$2
shift 2
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

write_env() {
  local display=$1
  cat >"$dir/env" <<EOF
export DISPLAY=:$display
export WINEPREFIX='$dir/prefix'
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml='
export WINEARCH=win64
export WINE='$(find_tool wine64 wine)'
export WINESERVER='$(find_tool wineserver64 wineserver)'
EOF
}

free_display() {
  local n
  for n in $(seq 90 199); do
    if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then
      echo "$n"
      return 0
    fi
  done
  echo "session.sh: no free X display" >&2
  return 1
}

stop_session() {
  if [[ -f "$dir/env" ]]; then
    # shellcheck disable=SC1091,SC2015  # nothing to do when the env is gone
    (source "$dir/env" && "$WINESERVER" -k >/dev/null 2>&1 || true)
  fi
  if [[ -f "$dir/xvfb.pid" ]]; then
    local pid
    pid=$(cat "$dir/xvfb.pid")
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
    fi
    rm -f "$dir/xvfb.pid"
  fi
}

# Wine's own fonts (Marlett, which draws the caption buttons; Tahoma; MS Sans
# Serif; ...) lie in the "fonts" folder of its data folder. Debian's Wine 8
# looks for them under "<data folder>\../fonts", a name that matches no
# folder, and a new prefix's Fonts folder is empty: its programs then see
# none of them (the close box of every caption shows the letter "r", and
# "MS Sans Serif" becomes whatever fontconfig offers). Linked into the
# prefix's Fonts folder, they are found as a Windows system's fonts are.
link_wine_fonts() {
  local data fonts font target
  # The data folder as Wine tells its programs, e.g. \??\Z:\usr\share\wine.
  data=$("$WINE" cmd /c echo %WINEDATADIR% </dev/null 2>/dev/null | tr -d '\r')
  # shellcheck disable=SC1003  # the quotes hold the NT prefix's backslashes
  data=$("$WINE" winepath -u "${data#'\??\'}" </dev/null 2>/dev/null)
  fonts=${data%/}/fonts
  if [[ -z $data || ! -d $fonts ]]; then
    echo "session.sh: Wine's fonts folder not found (${fonts}); scripts/deps.sh installs fonts-wine" >&2
    return 1
  fi
  target=$WINEPREFIX/drive_c/windows/Fonts
  mkdir -p "$target"
  for font in "$fonts"/*; do
    [[ -e $target/${font##*/} ]] || ln -s "$font" "$target/"
  done
}

case $cmd in
  start)
    stop_session
    # Another session may take the same display number at the same moment:
    # then Xvfb fails on its lock and the next free number is tried.
    started=0
    for _ in $(seq 10); do
      display=$(free_display)
      # Every long-lived process gets its own output files and no inherited
      # descriptors: a caller that reads this script's output (ctest) must
      # see it end.
      Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 </dev/null &
      echo $! >"$dir/xvfb.pid"
      for _ in $(seq 100); do
        if [[ -e /tmp/.X11-unix/X$display ]] && kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; then
          started=1
          break
        fi
        kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null || break
        sleep 0.1
      done
      [[ $started == 1 ]] && break
    done
    if [[ $started != 1 ]]; then
      echo "session.sh: Xvfb did not start" >&2
      cat "$dir/xvfb.log" >&2
      exit 1
    fi
    write_env "$display"
    rm -rf "$dir/work"
    # shellcheck disable=SC1091
    source "$dir/env"
    fresh=1
    if [[ ${TARVOK_WINE_KEEP_PREFIX:-0} == 1 && -f "$dir/prefix/system.reg" ]]; then
      fresh=0
    else
      rm -rf "$dir/prefix"
      mkdir -p "$dir/prefix"
    fi
    # One wineserver for the whole session, started before anything else so
    # that every Wine process of the session talks to it; it stays until
    # "stop".
    "$WINESERVER" -p >"$dir/wineserver.log" 2>&1 </dev/null
    if [[ $fresh == 1 ]]; then
      "$WINE" wineboot -i >"$dir/wineboot.log" 2>&1 </dev/null
    else
      "$WINE" wineboot >"$dir/wineboot.log" 2>&1 </dev/null
    fi
    link_wine_fonts
    # Windows without a window manager: unmanaged windows, so that Wine does
    # not wait for a window manager's answer each time a window goes.
    "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
      >>"$dir/wineboot.log" 2>&1 </dev/null
    echo "Wine session ready: DISPLAY=:$display WINEPREFIX=$WINEPREFIX"
    ;;
  stop)
    stop_session
    ;;
  env)
    [[ -f "$dir/env" ]] || { echo "session.sh: no session in $dir" >&2; exit 1; }
    cat "$dir/env"
    ;;
  run)
    [[ $# -ge 1 ]] || usage
    # shellcheck disable=SC1091
    source "$dir/env"
    exec "$WINE" "$@"
    ;;
  *)
    usage
    ;;
esac
