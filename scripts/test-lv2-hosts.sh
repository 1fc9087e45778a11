#!/usr/bin/env bash
# The LV2 bundles of the native build in real hosts, under a JACK server of
# this run's own on the dummy backend (started here and stopped at the end):
#
#   Ardour (ardour7-lua, headless; bridges/lv2/tests/ardour_sampler.lua): the
#     Sampler on a mono track records the track through its Record switch's
#     automation and plays the take at the recorded speed through its Gate
#     switch, with nothing patched (the take's frames come back bit for bit);
#     the session is saved, closed, reopened with the recording's automation
#     cleared, and the take plays bit for bit as before. A MIDI track gets a
#     region of notes 60 and 72 written in Lua; a Sampler on it given the take
#     through a preset, then a sound file at 48 kHz, then the same sound at
#     44.1 kHz (each named by a preset), plays each bit for bit as the module
#     itself does under `ovhost render`; given a file that is no sound file it
#     says so in Ardour's log and plays the take it held; the session saved
#     with the 48 kHz file, closed and reopened plays it bit for bit again.
#   jalv: the Sampler loads with the state Ardour saved (jalv -l), a MIDI note
#     from jack_midiseq plays the take; without the state the same note plays
#     silence; a state naming a sound file (at 48 kHz, or at 44.1 kHz) loads
#     the file, and the note plays it; one naming a missing file plays silence
#     and jalv's log says why.
#
# scripts/test.sh runs it after the native workflow; about a minute on a fast
# machine. Whatever it starts ends with it (scripts/processes.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(pwd)
build=build/linux-x86_64
source scripts/lv2-host-session.sh test-lv2-hosts \
  jackd jack_wait jack_lsp jack_connect jack_midiseq jack_rec jalv ardour7-lua python3
fail() { echo "FAIL: $*" >&2; exit 1; }
levels() { python3 "$tree/bridges/lv2/tests/wav_levels.py" "$@"; }
[[ -x $build/bin/ovhost && -f $build/modules/sampler.so ]] ||
  fail "no $build/bin/ovhost or $build/modules/sampler.so: run 'cmake --workflow --preset linux-x86_64' first"

# Only our bundles, and the hosts' settings kept apart from the machine's.
export LV2_PATH=$tree/$build/lv2
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
# JACK servers of this run's own (start_jack), a fresh one for each host run.
# notes NAME: notes 60 and 72 by turns from jack_midiseq, each a quarter of a
# second, every half second, at NAME:out (for jalv).
notes() {
  start jack_midiseq "$1" 48000 0 60 12000 24000 72 12000 > /dev/null 2>&1
  jack_clients+=("$started")
  wait_until 60 port "$1:out"
}
port() { jack_lsp 2> /dev/null | grep -qxF "$1"; }
echo "JACK servers of this run on the dummy backend, 48 kHz, 256 frames"

# The notes of the MIDI track's region, NOTE:FRAME:FRAMES at 48 kHz, written
# into it in Lua (each frame a whole number of ticks, at no block's edge):
# note 60 plays the take at the recorded speed, note 72 twice as fast, each
# to the take's end before the next note.
region_notes=(60:12000:6000 72:60075:6000 60:96125:6000)

# ardour PHASE [FROM]: one phase of bridges/lv2/tests/ardour_sampler.lua, on a
# fresh JACK server, from a copy of the session the phase FROM saved (none: a
# new one); what the phase saves is kept as $work/PHASE.session and each of
# its bounces as $work/NAME.wav. A phase's region is written, not recorded
# live, and it renders by bouncing (Ardour's export now and then damages
# ardour7-lua 7.3's heap, with our plug-ins out of the session too), so it
# runs once; only when the JACK server throws Ardour out (on a small busy
# machine) is it run again, on a fresh server, up to three times. A fault
# while ardour7-lua closes the session, after the phase completed (its
# bounces and saves done), is reported, not failed.
ardour() {
  local phase=$1 from=${2:-} log=$work/ardour-$1.log name bounced try
  for try in 1 2 3; do
    rm -rf "$work/session"
    [[ -z $from ]] || cp -a "$work/$from.session" "$work/session"
    start_jack ov-lv2-hosts
    OV_PHASE=$phase OV_SESSION_DIR=$work/session OV_NOTES="${region_notes[*]}" \
      bounded 600 ardour7-lua "$tree/bridges/lv2/tests/ardour_sampler.lua" > "$log" 2>&1 && break
    if grep -qx 'phase complete' "$log"; then
      echo "  (ardour7-lua faulted while closing the session, after the phase completed)"
      break
    fi
    if grep -q '^JACK HALTED' "$log" && ((try < 3)); then
      echo "  (try $try of the $phase phase: the JACK server threw Ardour out; once more on a fresh server)"
      continue
    fi
    cat "$log"
    fail "Ardour, the $phase phase"
  done
  grep -v '^\[\|^No synth\|^Butler\|^lua/\|^phase complete\|^double free\|^corrupted\|^free()\|^munmap' "$log" |
    sed 's/^/  /'
  rm -rf "$work/$phase.session"
  cp -a "$work/session" "$work/$phase.session"
  while read -r _ name; do
    bounced=$(find "$work/session/interchange" -name "$name.wav" | head -n 1)
    [[ -n $bounced ]] || fail "Ardour's session holds no bounce $name.wav"
    cp "$bounced" "$work/$name.wav"
  done < <(grep '^bounced ' "$log")
}

# What the Sampler on the MIDI track must play: the module itself under
# `ovhost render` (the host layer's companion, no LV2 and no Ardour), fed the
# take's frames with Record high and then the region's notes as the LV2 page
# says the bridge plays them (note_render_input.py); the take's frames are the
# preset's (the take file the session keeps) or the sound file's, read and,
# at another rate, converted as the page says, by a program of the test's own.
# expected TAKE NAME: the render of the host's three seconds in
# $work/NAME-expected.wav, from frame $offset on.
expected() {
  offset=$(python3 "$tree/bridges/lv2/tests/note_render_input.py" "$1" "$work/$2-in.wav" "${region_notes[@]}")
  local in=$work/$2-in.wav
  "$build/bin/ovhost" render "$build/modules/sampler.so" --in "Input=$in:1" --in "Pitch=$in:2" \
    --in "Gate=$in:3" --in "Record=$in:4" --out "Output=$work/$2-expected.wav" > /dev/null ||
    fail "ovhost render of $2's notes"
}
# bit_for_bit NAME WHAT: NAME.wav, Ardour's bounce, is WHAT-expected.wav from $offset.
bit_for_bit() {
  local result
  result=$(levels bits "$work/$1.wav" 0 "$work/$2-expected.wav" "$offset" 144000)
  [[ $result == same* ]] || fail "Ardour: $1's three seconds are not the module's render ($result)"
  echo "  $1: the three seconds are the module's own render of the notes, bit for bit (${result#same } frames sounding)"
}

# 0.75 s of a 440 Hz sine at 0.3, 16-bit (as the recorded take: note 60's
# playback ends before the next note), at 48 kHz and at 44.1 kHz, named by a
# state as lilv saves a path (for jalv) and by LV2 presets beside the bundles
# (for Ardour): "file" and "file-44100"; "bad-file" names a file that is no
# sound file.
mkdir -p "$work/file-state" "$work/presets/ov-file.lv2"
sine() {  # PATH RATE: 0.75 s of the sine at that rate
  python3 - "$1" "$2" <<'PY'
import math, struct, sys, wave
rate = int(sys.argv[2])
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(1); out.setsampwidth(2); out.setframerate(rate)
    out.writeframes(b"".join(struct.pack("<h", round(0.3 * 32767 * math.sin(2 * math.pi * 440 * i / rate)))
                             for i in range(rate * 3 // 4)))
PY
}
sine "$work/file-state/sine.wav" 48000
cat > "$work/file-state/manifest.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <urn:orvane:module:wexlor-sampler-module> ; rdfs:seeAlso <state.ttl> .
TTL
cat > "$work/file-state/state.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ; lv2:appliesTo <urn:orvane:module:wexlor-sampler-module> ;
  state:state [ <urn:orvane:lv2:take#sound-file> <sine.wav> ] .
TTL
presets=$work/presets/ov-file.lv2
cp "$work/file-state/sine.wav" "$presets/sine.wav"
sine "$presets/sine-44100.wav" 44100
echo "RIFF, but no sound" > "$presets/bad.wav"
cat > "$presets/manifest.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
TTL
for named in file:sine.wav file-44100:sine-44100.wav bad-file:bad.wav; do
  label=${named%%:*} file=${named#*:}
  cat >> "$presets/manifest.ttl" <<TTL
<$label.ttl> a pset:Preset ; lv2:appliesTo <urn:orvane:module:wexlor-sampler-module> ;
  rdfs:seeAlso <$label.ttl> .
TTL
  cat > "$presets/$label.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<$label.ttl> a pset:Preset ; lv2:appliesTo <urn:orvane:module:wexlor-sampler-module> ;
  rdfs:label "$label" ;
  state:state [ <urn:orvane:lv2:take#sound-file> <$file> ] .
TTL
done
export LV2_PATH=$LV2_PATH:$work/presets

echo "== Ardour: the Sampler on a mono track"
ardour record
read -r gate take_start < <(levels take "$work/record.wav" 1.2)
[[ $gate != none ]] || fail "Ardour: the Gate switch played nothing"
[[ $take_start != none ]] || fail "Ardour: what the Gate switch played is not the recorded track"
# The take began where the Record switch rose (0.5 s) and plays where the
# Gate switch rose (1.5 s), each at the start of the block after it: a
# control port holds one value a block, and a bounce's blocks are 8192 frames.
((take_start >= 24000 && take_start < 24000 + 8192 && gate >= 72000 && gate < 72000 + 8192)) ||
  fail "Ardour: the take from frame $take_start plays at frame $gate"
echo "  the track's frames from $take_start, recorded, play bit for bit at the recorded speed from frame $gate"

echo "== Ardour: the session saved, closed and reopened"
state=$(find "$work/record.session/plugins" -name take.f32 | head -n 1)
[[ -n $state ]] || fail "Ardour's session holds no take file"
echo "  the take kept in the session as $(basename "$(dirname "$(dirname "$state")")")/$(basename "$(dirname "$state")")/take.f32 ($(stat -c %s "$state") bytes)"
ardour reopen record
[[ $(levels same "$work/record.wav" "$work/reopen.wav" "$gate") == same ]] ||
  fail "Ardour: the reopened session's take does not play as before"
echo "  the reopened session plays the take bit for bit as before, and nothing before the Gate switch"

echo "== Ardour: a MIDI region plays the take, given through a preset, at notes 60 and 72"
ardour midi record
expected "$state" take
bit_for_bit midi take

echo "== Ardour: the MIDI region plays sound files named by presets"
ardour file midi
expected "$presets/sine.wav" file
bit_for_bit file file
expected "$presets/sine-44100.wav" file-44100
bit_for_bit file-44100 file-44100
grep -q 'the sound file .*bad\.wav is not loaded: it is no sound file' "$work/ardour-file.log" ||
  fail "Ardour: the file that is no sound file is not refused in Ardour's log"
bit_for_bit bad-file file-44100
echo "  the file that is no sound file is refused in Ardour's log; the Sampler plays the take it held"

echo "== Ardour: the session with the sound file saved, closed and reopened"
# The session keeps the file's name beside the take, for the file chooser.
named=$(grep -l 'take#sound-file' "$work/file.session"/plugins/*/state*/state.ttl | head -n 1)
[[ -n $named ]] && grep 'take#sound-file' "$named" | grep -q 'sine\.wav' ||
  fail "Ardour's saved session does not name the sound file"
echo "  the session names the file: $(grep -o '<urn:orvane:lv2:take#sound-file> <[^>]*>' "$named" | tail -n 1)"
ardour file-reopen file
bit_for_bit file-reopen file
[[ $(levels same "$work/file.wav" "$work/file-reopen.wav" 0) == same ]] ||
  fail "Ardour: the reopened session does not play the sound file as before"

echo "== jalv: the take Ardour saved, played from MIDI"
jalv_take() {  # NAME [STATE_DIR]: jalv under JACK, note 60 from jack_midiseq, 2 s of its output
  local name=$1 args=(-x -n "$1")
  [[ -n ${2:-} ]] && args+=(-l "$2")
  mkfifo "$work/$name.in"
  # jalv reads commands until its input ends: the pipe kept open, for
  # reading and writing so that neither end waits for the other.
  exec {keep}<>"$work/$name.in"
  start jalv "${args[@]}" urn:orvane:module:wexlor-sampler-module < "$work/$name.in" > "$work/$name.log" 2>&1
  local jalv_pid=$started
  wait_until 120 port "$name:output" || { cat "$work/$name.log"; fail "jalv shows no $name:output"; }
  port "$name:midi_in" || { cat "$work/$name.log"; fail "jalv shows no $name:midi_in"; }
  notes "$name-notes" || fail "jack_midiseq shows no $name-notes:out"
  local notes_pid=$started
  bounded 60 jack_connect "$name-notes:out" "$name:midi_in" || fail "jack_connect $name-notes:out $name:midi_in"
  bounded 120 jack_rec -f "$work/$name.wav" -d 2 -b 32 "$name:output" > /dev/null 2>&1 || fail "jack_rec of $name:output"
  exec {keep}>&-
  stop_group "$jalv_pid" "$notes_pid"
}
start_jack ov-lv2-hosts  # not the last Ardour run's, which its host may have left unfit
jalv_take restored "$(dirname "$state")"
jalv_take fresh
restored=$(levels peak "$work/restored.wav") fresh=$(levels peak "$work/fresh.wav")
take_peak=$(levels peak "$state")
echo "  peak with Ardour's state: $restored (the take's: $take_peak); without: $fresh"
# At note 60 the take plays at the recorded speed: its own frames, its peak.
python3 -c "import sys; sys.exit(not ($take_peak > 0.01 and abs($restored - $take_peak) < 1e-6 and $fresh == 0.0))" ||
  fail "jalv: the note plays $restored with the state (the take's peak is $take_peak) and $fresh without"
echo "== jalv: states naming a sound file, played from MIDI"
# The same state naming the sine at 44.1 kHz (converted to the session's 48
# kHz as it loads), and naming a file that is not there (refused, with the
# reason in jalv's log: the note plays silence).
for other in 44100 missing; do
  mkdir -p "$work/file-state-$other"
  cp "$work/file-state/manifest.ttl" "$work/file-state/state.ttl" "$work/file-state-$other/"
  [[ $other == missing ]] || sine "$work/file-state-$other/sine.wav" "$other"
done
for case in "jalv-file file-state 0.3" "jalv-file-44100 file-state-44100 0.3" "jalv-file-missing file-state-missing 0"; do
  read -r name state peak <<<"$case"
  jalv_take "$name" "$work/$state"
  played=$(levels peak "$work/$name.wav")
  echo "  $state: the note plays a peak of $played"
  if [[ $peak == 0 ]]; then
    [[ $played == 0.000000 ]] && grep -q 'the sound file .*sine.wav is not loaded: it cannot be opened' "$work/$name.log" ||
      { cat "$work/$name.log"; fail "jalv: a missing sound file plays $played, or is not refused in the log"; }
  else
    python3 -c "import sys; sys.exit(not (0.29 < $played < 0.31))" ||
      { cat "$work/$name.log"; fail "jalv: the note plays $played from a file of peak 0.3 ($state)"; }
  fi
done
echo "every host check passed"
