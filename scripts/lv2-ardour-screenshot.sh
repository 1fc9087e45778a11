#!/usr/bin/env bash
# The LV2 page's screenshot of the Sampler on an Ardour track, taken from
# Ardour's own window on a virtual screen (Xvfb) of this run's own, against a
# JACK server of its own on the dummy backend: ardour7-lua makes a session
# with one mono track holding the Sampler, Ardour opens it, shows its mixer
# and the Sampler's plug-in window beside the track's strip, and xwd takes the
# screen once it holds still. Ardour's first-run questions are answered beforehand by a settings
# folder of this run's own (the "been here before" and memory-warning marks,
# and the JACK engine as the one to start).
#
# usage: scripts/lv2-ardour-screenshot.sh [--check]
#   without --check: writes docs/modules/screenshots/lv2-ardour-sampler.png and,
#   four times as large, the strip's plug-in box (lv2-ardour-sampler-routing.png)
#   with --check (CI): takes the screenshot into a scratch folder and checks
#     that it was taken (a PNG of the screen's size, not blank), and the same
#     of the committed one; no pixel is compared, as fonts and timing may
#     move a few.
# Whatever it starts ends with it, also on a failure or Ctrl-C
# (scripts/processes.sh). About 15 s on a fast machine; each wait is for the
# thing itself (a window by its name, the screen holding still), within a
# limit many times that.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(pwd)
build=build/linux-x86_64
committed=docs/modules/screenshots/lv2-ardour-sampler.png
committed_inset=docs/modules/screenshots/lv2-ardour-sampler-routing.png
width=1600 height=900

check=0
[[ ${1-} == --check ]] && check=1
source scripts/lv2-host-session.sh lv2-ardour-screenshot \
  Xvfb xwd xwdtopnm pnmtopng pngtopnm pnmcut pamscale xdotool xwininfo jackd jack_wait jack_lsp ardour ardour7-lua python3
# On failure the screen as it was goes to $build/lv2-ardour-screenshot-failed.png,
# the logs to $build/lv2-ardour-screenshot-failed/.
fail() {
  echo "FAIL: lv2-ardour-screenshot: $*" >&2
  if [[ -n ${DISPLAY-} ]] && xwd -root -silent 2> /dev/null | xwdtopnm 2> /dev/null | pnmtopng > "$tree/$build/lv2-ardour-screenshot-failed.png" 2> /dev/null; then
    echo "the screen then: $build/lv2-ardour-screenshot-failed.png" >&2
  fi
  [[ -f $work/ardour.log ]] && { echo "Ardour's last words:" >&2; grep -v '^Ardour: \[INFO\]' "$work/ardour.log" | tail -n 20 >&2; }
  [[ -f $work/jackd.log ]] && { echo "the JACK server's:" >&2; grep -v "^Unknown request" "$work/jackd.log" | tail -n 20 >&2; }
  mkdir -p "$tree/$build/lv2-ardour-screenshot-failed" && cp "$work"/*.log "$tree/$build/lv2-ardour-screenshot-failed/" &&
    echo "the logs: $build/lv2-ardour-screenshot-failed/" >&2
  exit 1
}
windows() { xwininfo -root -tree | sed -n 's/^ *0x[0-9a-f]* "\([^"]*\)".*/\1/p'; }
# grep -q is handed the whole list: reading a pipe, it would stop at its first
# match and leave the writer to die of SIGPIPE, which pipefail counts.
window() { grep -q "^$1" <<<"$(windows)"; }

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

start_jack ov-lv2-screenshot

OV_SESSION_DIR=$work/session bounded 300 ardour7-lua "$tree/bridges/lv2/tests/ardour_screenshot_session.lua" \
  > "$work/session.log" 2>&1 || grep -qx 'phase complete' "$work/session.log" ||
  { cat "$work/session.log" >&2; fail "ardour7-lua made no session with the Sampler"; }
[[ -f $work/session/sampler.ardour ]] || fail "ardour7-lua saved no session"
# Ardour opens the session on its mixer page, and the Sampler's plug-in
# window beside the track's strip, as a session saved so would: nothing is
# clicked, so nothing depends on where the buttons are drawn or how fast.
plugin_x=480 plugin_y=180
python3 - "$work/session" "$width" "$height" "$plugin_x" "$plugin_y" <<'PY' || fail "the session is not as ardour7-lua saves one"
import sys
import xml.etree.ElementTree as ET
folder, width, height, x, y = sys.argv[1:]
path = f"{folder}/sampler.ardour"
session = ET.parse(path)
track = session.find("./Routes/Route[@name='Sampler track']")
sampler = track.find("./Processor[@type='lv2'][@name='Sampler']")
extra = session.getroot().find("Extra")
if extra is None:
    extra = ET.SubElement(session.getroot(), "Extra")
ui = extra.find("UI")
if ui is None:
    ui = ET.SubElement(extra, "UI")
ET.SubElement(ui, "Window", {"name": f"P-{track.get('id')}-{sampler.get('id')}", "visible": "1",
                             "x-off": x, "y-off": y, "x-size": "-1", "y-size": "-1", "custom-ui": "1"})
session.write(path, encoding="UTF-8", xml_declaration=True)
with open(f"{folder}/instant.xml", "w") as instant:
    instant.write(f'''<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <Main x="0" y="0" w="{width}" h="{height}" current-tab="mixer"/>
</instant>
''')
PY

# A virtual screen on a display number Xvfb finds free and writes to fd 3.
start Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3> "$work/display" > "$work/xvfb.log" 2>&1
xvfb_pid=$started
wait_until 60 grep -q . "$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
wait_until 60 xwininfo -root > /dev/null 2>&1 || { cat "$work/xvfb.log" >&2; fail "Xvfb does not answer on $DISPLAY"; }
# The pointer where it shows no tooltip.
xdotool mousemove 1100 700 2> "$work/xdotool.log" ||
  fail "the X server on $DISPLAY does not take the pointer: $(cat "$work/xdotool.log"); Xvfb $(kill -0 "$xvfb_pid" 2> /dev/null && echo runs || echo ended): $(tail -n 5 "$work/xvfb.log")"

# Ardour's windows, by their names, and its engine running: the track's ports
# in the JACK server. A first-run question in their place fails at once.
track_ports() { jack_lsp 2> /dev/null | grep -q "Sampler track/audio_in 1"; }
halted() { grep -q '^JACK HALTED' "$work/ardour.log"; }
ready() {
  kill -0 "$ardour_pid" 2>/dev/null || fail "Ardour ended"
  ! window "Audio/MIDI Setup" || fail "Ardour asks for its audio setup"
  halted || { window "sampler - Ardour" && window "Sampler track: Sampler" && track_ports; }
}
# Ardour draws after its windows map: the picture is taken once the screen
# holds still, the same in two looks half a second apart, below the status
# line at the top, whose load figures change as they will.
look() { xwd -root -silent 2> /dev/null | xwdtopnm 2> /dev/null > "$work/screen-$1.ppm"; }
still() {
  halted || { look now && sleep 0.5 && look later &&
    python3 - "$work/screen-now.ppm" "$work/screen-later.ppm" "$width" <<'PY'; }
import sys
now, later, width = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), int(sys.argv[3])
status_line = 24 * width * 3
sys.exit(not (len(now) == len(later) > status_line and now[status_line:] == later[status_line:]))
PY
}
# One try: Ardour on a fresh JACK server (ardour7-lua's teardown now and then
# faults, and may leave its server unfit for the next host), from the session
# as made; 1 if the server threw Ardour out. On a busy machine Ardour 7.3's
# JACK client now and then garbles a request ("CheckSize error" in the
# server's log) and is dropped ("JACK HALTED"): that try is made again.
try_ardour() {
  start_jack ov-lv2-screenshot
  rm -rf "$work/session"
  cp -a "$work/made" "$work/session"
  start ardour -a -n "$work/session/sampler.ardour" > "$work/ardour.log" 2>&1
  ardour_pid=$started
  wait_until 180 ready ||
    fail "Ardour did not show its window and the Sampler's with its engine running (windows: $(windows | sort -u | tr '\n' ','))"
  ! halted || return 1
  plugin=$(xdotool search --name "^Sampler track: Sampler" | head -n 1)
  # Where the session put it, unless something moved it.
  at=$(xwininfo -id "$plugin" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x "," y }')
  [[ $at == "$plugin_x,$plugin_y" ]] || bounded 30 xdotool windowmove --sync "$plugin" "$plugin_x" "$plugin_y" ||
    fail "the plug-in window, at $at, does not move to $plugin_x,$plugin_y"
  wait_until 120 still || fail "Ardour's windows do not hold still"
  ! halted
}
cp -a "$work/session" "$work/made"
for attempt in 1 2 3 4 5; do
  try_ardour && break
  ((attempt < 5)) || fail "the JACK server threw Ardour out five times"
  echo "  (try $attempt: the JACK server threw Ardour out; once more on a fresh server)"
  stop_group "$ardour_pid"
done
shot=$work/lv2-ardour-sampler.png
pnmtopng -compression 9 "$work/screen-later.ppm" > "$shot" 2> /dev/null || fail "no PNG of the screen"
# The strip's plug-in box, four times as large: at the screen's size its pins
# (MIDI, then the four audio inputs, the track's wire into the first) are a few
# pixels each. The mixer puts the session's one strip at the same place every time.
inset=$work/lv2-ardour-sampler-routing.png
{ pnmcut -left 330 -top 176 -width 104 -height 72 "$work/screen-later.ppm" | pamscale 4 |
  pnmtopng -compression 9; } > "$inset" 2> /dev/null || fail "no PNG of the strip's plug-in box"

# check_shot PNG LABEL: a PNG of the screen's size showing a drawn window.
check_shot() {
  "$tree/scripts/check-screenshot.sh" "$1" "$2" "$width" "$height" || fail "$2 does not show Ardour's window"
}
check_shot "$shot" "the screenshot just taken"
"$tree/scripts/check-screenshot.sh" "$inset" "the strip's plug-in box just taken" 416 288 ||
  fail "the strip's plug-in box shows no drawn strip"
if ((check)); then
  check_shot "$committed" "$committed"
  "$tree/scripts/check-screenshot.sh" "$committed_inset" "$committed_inset" 416 288 ||
    fail "$committed_inset shows no drawn strip"
  echo "the screenshot of the Sampler in Ardour was taken; the committed ones are screenshots too"
else
  mkdir -p "$(dirname "$committed")"
  cp "$shot" "$committed"
  cp "$inset" "$committed_inset"
  echo "wrote $committed and $committed_inset"
fi
