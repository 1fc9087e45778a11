#!/usr/bin/env bash
# The LV2 page's screenshot of the Sampler on an Ardour track, taken from
# Ardour's own window on a virtual screen (Xvfb) of this run's own, against a
# JACK server of its own on the dummy backend: ardour7-lua makes a session
# with one mono track holding the Sampler, Ardour opens it, shows its mixer
# and the Sampler's plug-in window beside the track's strip, and xwd takes the
# screen. Ardour's first-run questions are answered beforehand by a settings
# folder of this run's own (the "been here before" and memory-warning marks,
# and the JACK engine as the one to start).
#
# usage: scripts/lv2-ardour-screenshot.sh [--check]
#   without --check: writes docs/modules/screenshots/lv2-ardour-sampler.png
#   with --check (CI): takes the screenshot into a scratch folder and checks
#     that it was taken (a PNG of the screen's size, not blank), and the same
#     of the committed one; no pixel is compared, as fonts and timing may
#     move a few.
# Every process it starts it stops again, by its pid; under a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(pwd)
build=build/linux-x86_64
committed=docs/modules/screenshots/lv2-ardour-sampler.png
width=1600 height=900

check=0
[[ ${1-} == --check ]] && check=1
source scripts/lv2-host-session.sh lv2-ardour-screenshot \
  Xvfb xwd xwdtopnm pnmtopng pngtopnm xdotool xwininfo jackd jack_wait ardour ardour7-lua python3
# On failure the screen as it was goes to $build/lv2-ardour-screenshot-failed.png.
fail() {
  echo "FAIL: lv2-ardour-screenshot: $*" >&2
  if [[ -n ${DISPLAY-} ]] && xwd -root -silent 2> /dev/null | xwdtopnm 2> /dev/null | pnmtopng > "$tree/$build/lv2-ardour-screenshot-failed.png" 2> /dev/null; then
    echo "the screen then: $build/lv2-ardour-screenshot-failed.png" >&2
  fi
  [[ -f $work/ardour.log ]] && { echo "Ardour's last words:" >&2; grep -v '^Ardour: \[INFO\]' "$work/ardour.log" | tail -n 20 >&2; }
  exit 1
}
# wait_for SECONDS COMMAND...: until the command succeeds, or fail.
wait_for() {
  local tenths=$(($1 * 10)); shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}
window() { xwininfo -root -tree | grep -q "\"$1"; }

unset DISPLAY
export LV2_PATH=$tree/$build/lv2
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
settings=$XDG_CONFIG_HOME/ardour7
mkdir -p "$settings"
# Been here before (no new-user wizard), no memory-lock warning, and the JACK
# engine, already running, as the one to start: no audio setup dialog.
touch "$settings/.a7" "$settings/.nomemorywarning"
cat > "$settings/config" <<'CONFIG'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="JACK" driver="" device="" input-device="" output-device="" sample-rate="48000"
               buffer-size="256" n-periods="2" input-latency="0" output-latency="0" lm-input="" lm-output=""
               active="1" use-buffered-io="0" midi-option="" lru="1"><MIDIDevices/></State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
CONFIG
# The main window filling the screen.
cat > "$settings/instant.xml" <<INSTANT
<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <Main x="0" y="0" w="$width" h="$height"/>
</instant>
INSTANT

# The same name at every run, so that the entry of a server that did not end
# cleanly in JACK's machine-wide table of eight is taken back by the next.
export JACK_NO_AUDIO_RESERVATION=1 JACK_DEFAULT_SERVER=ov-lv2-screenshot
jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait --wait --timeout 10 > "$work/jack_wait.log" 2>&1 || { cat "$work/jackd.log" >&2; fail "the JACK server did not start"; }

OV_SESSION_DIR=$work/session timeout 120 ardour7-lua "$tree/bridges/lv2/tests/ardour_screenshot_session.lua" \
  > "$work/session.log" 2>&1 || grep -qx 'phase complete' "$work/session.log" ||
  { cat "$work/session.log" >&2; fail "ardour7-lua made no session with the Sampler"; }
[[ -f $work/session/sampler.ardour ]] || fail "ardour7-lua saved no session"

# A virtual screen on a display number Xvfb finds free and writes to fd 3.
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3> "$work/display" > "$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 10 grep -q . "$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
wait_for 10 xwininfo -root > /dev/null 2>&1 || { cat "$work/xvfb.log" >&2; fail "Xvfb does not answer on $DISPLAY"; }

ardour -a -n "$work/session/sampler.ardour" > "$work/ardour.log" 2>&1 &
ardour_pid=$!
pids+=("$ardour_pid")
wait_for 40 window "sampler - Ardour" || fail "Ardour's window did not open"
window "Audio/MIDI Setup" && fail "Ardour asks for its audio setup"
# Ardour draws its pages after the window maps.
sleep 3
kill -0 "$ardour_pid" 2>/dev/null || fail "Ardour ended"

# The "Mix" button at the window's top right shows the mixer page. The
# track's strip is the first on it; a double click on its first plug-in, the
# Sampler, opens the plug-in's window, moved beside the strip. A busy machine
# may lose a click while Ardour still draws: up to three tries.
for attempt in 1 2 3; do
  xdotool mousemove 1578 72 click 1
  sleep 1
  xdotool mousemove 374 215 click --repeat 2 --delay 80 1
  wait_for 5 window "Sampler track: Sampler" && break
  ((attempt < 3)) || fail "the Sampler's plug-in window did not open"
  echo "  (try $attempt: no plug-in window yet)"
done
plugin=$(xdotool search --name "^Sampler track: Sampler")
xdotool windowmove "$plugin" 480 180
xdotool mousemove 1100 700  # no tooltip
sleep 1.5

shot=$work/lv2-ardour-sampler.png
xwd -root -silent > "$work/screen.xwd" || fail "xwd took no picture"
xwdtopnm "$work/screen.xwd" 2> /dev/null > "$work/screen.ppm"
pnmtopng -compression 9 "$work/screen.ppm" > "$shot" 2> /dev/null

# check_shot PNG LABEL: a PNG of the screen's size showing a drawn window.
check_shot() {
  "$tree/scripts/check-screenshot.sh" "$1" "$2" "$width" "$height" || fail "$2 does not show Ardour's window"
}
check_shot "$shot" "the screenshot just taken"
if ((check)); then
  check_shot "$committed" "$committed"
  echo "the screenshot of the Sampler in Ardour was taken; the committed one is a screenshot too"
else
  mkdir -p "$(dirname "$committed")"
  cp "$shot" "$committed"
  echo "wrote $committed"
fi
