#!/usr/bin/env bash
# The LV2 bundles of the native build in real hosts, under a JACK server of
# this run's own on the dummy backend (started here and stopped at the end):
#
#   Ardour (ardour7-lua, headless): the Sampler on a mono track records the
#     track through its Record switch's automation and plays the take at the
#     recorded speed through its Gate switch, with nothing patched (the take's
#     frames come back bit for bit); the session is saved, closed, reopened
#     with the recording's automation cleared, and the take plays bit for bit
#     as before. A MIDI track records a region from jack_midiseq (notes 60 and
#     72 by turns); a Sampler on it with the take (through a preset) plays the
#     take at the two notes, an octave apart, the same at every repeat; so does
#     one given a sound file by a preset naming it.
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

# Only our bundles, and the hosts' settings kept apart from the machine's.
export LV2_PATH=$tree/$build/lv2
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$XDG_CONFIG_HOME/ardour7/export"
# JACK servers of this run's own (start_jack), a fresh one for each host run.
# notes NAME: notes 60 and 72 by turns from jack_midiseq, each a quarter of a
# second, every half second, at NAME:out.
notes() {
  start jack_midiseq "$1" 48000 0 60 12000 24000 72 12000 > /dev/null 2>&1
  jack_clients+=("$started")
  wait_until 60 port "$1:out"
}
port() { jack_lsp 2> /dev/null | grep -qxF "$1"; }
echo "JACK servers of this run on the dummy backend, 48 kHz, 256 frames"

# Ardour exports 32-bit float WAV files through a preset of ours.
preset=6f1f0c52-5b8e-4c55-9f5e-0a0b0c0d0e01
cat > "$XDG_CONFIG_HOME/ardour7/export/ov-float.preset" <<PRESET
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset" name="32-bit float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename><Folder relative="0" path=""/><Field name="label" enabled="1"/></ExportFilename>
</ExportPreset>
PRESET

# One phase of bridges/lv2/tests/ardour_sampler.lua. ardour7-lua 7.3 itself now
# and then fails an export or ends in a heap fault while closing the session
# (it does so with Ardour's own plug-ins in their place too, and more often on
# a small or busy machine), so a phase is tried up to five times, each time from the session as the first phase saved
# it, and a fault after the phase completed (its export and save done) is
# reported, not failed.
ardour() {
  local attempt log=$work/ardour-$1.log
  for attempt in 1 2 3 4 5; do
    rm -rf "$work/$1"
    mkdir -p "$work/$1"
    # Every phase after the first starts from the session as it was saved.
    rm -rf "$work/session"
    [[ $1 == record ]] || cp -a "$work/saved" "$work/session"
    # A fresh server for every try: a host that faulted, even after its
    # phase completed, may have left its client in the last one, which then
    # takes no new client.
    start_jack ov-lv2-hosts
    if [[ $1 == midi || $1 == file ]] && ! notes ov-notes-$attempt; then
      echo "  (attempt $attempt of the $1 phase: jack_midiseq shows no port ov-notes-$attempt:out)"
      ((attempt < 5)) || fail "jack_midiseq shows no ov-notes-$attempt:out five times"
      continue
    fi
    if OV_PHASE=$1 OV_MIDI_SOURCE=ov-notes-$attempt:out OV_SESSION_DIR=$work/session OV_EXPORT_DIR=$work/$1 OV_EXPORT_PRESET=$preset \
      bounded 600 ardour7-lua "$tree/bridges/lv2/tests/ardour_sampler.lua" > "$log" 2>&1; then
      break
    elif grep -qx 'phase complete' "$log"; then
      echo "  (ardour7-lua faulted while closing the session, after the phase completed)"
      break
    fi
    echo "  (attempt $attempt of the $1 phase failed: $(grep -v '^\[' "$log" | tail -n 1))"
    ((attempt < 5)) || { cat "$log"; fail "Ardour, $1"; }
  done
  [[ $1 == record ]] && cp -a "$work/session" "$work/saved"
  grep -v '^\[\|^No synth\|^Butler\|^lua/\|^phase complete\|^double free\|^corrupted\|^free()\|^munmap' "$log" |
    sed 's/^/  /'
  exported=$(find "$work/$1" -name '*.wav' | head -n 1)
  [[ -n $exported ]] || fail "Ardour exported nothing ($1)"
  mv "$exported" "$work/$1.wav"
}

# 0.75 s of a 440 Hz sine at 0.3, 16-bit at 48 kHz (as the recorded take:
# note 60's playback lasts until note 72 half a second later, and note 72's,
# twice as fast, ends before the next note 60), named by a state as lilv
# saves a path (for jalv) and by an LV2 preset "file" beside the bundles (for
# Ardour): the Sampler loads the file as its take.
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
cp "$work/file-state/sine.wav" "$work/presets/ov-file.lv2/sine.wav"
cat > "$work/presets/ov-file.lv2/manifest.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<file.ttl> a pset:Preset ; lv2:appliesTo <urn:orvane:module:wexlor-sampler-module> ;
  rdfs:seeAlso <file.ttl> .
TTL
cat > "$work/presets/ov-file.lv2/file.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<file.ttl> a pset:Preset ; lv2:appliesTo <urn:orvane:module:wexlor-sampler-module> ;
  rdfs:label "file" ;
  state:state [ <urn:orvane:lv2:take#sound-file> <sine.wav> ] .
TTL
export LV2_PATH=$LV2_PATH:$work/presets

echo "== Ardour: the Sampler on a mono track"
ardour record
read -r gate take_start < <(levels take "$work/record.wav" 1.2)
[[ $gate != none ]] || fail "Ardour: the Gate switch played nothing"
[[ $take_start != none ]] || fail "Ardour: what the Gate switch played is not the recorded track"
# The take began where the Record switch rose (0.5 s, within Ardour's
# automation steps) and plays where the Gate switch rose (1.5 s).
((take_start >= 23800 && take_start <= 24300 && gate >= 71800 && gate <= 72300)) ||
  fail "Ardour: the take from frame $take_start plays at frame $gate"
echo "  the track's frames from $take_start, recorded, play bit for bit at the recorded speed from frame $gate"

echo "== Ardour: the session saved, closed and reopened"
state=$(find "$work/saved/plugins" -name take.f32 | head -n 1)
[[ -n $state ]] || fail "Ardour's session holds no take file"
echo "  the take kept in the session as $(basename "$(dirname "$(dirname "$state")")")/$(basename "$(dirname "$state")")/take.f32 ($(stat -c %s "$state") bytes)"
ardour reopen
[[ $(levels same "$work/record.wav" "$work/reopen.wav" "$gate") == same ]] ||
  fail "Ardour: the reopened session's take does not play as before"
echo "  the reopened session plays the take bit for bit as before, and nothing before the Gate switch"

echo "== Ardour: a MIDI region plays the take at two notes"
# The region is recorded live from jack_midiseq, whose cycle starts anywhere
# against Ardour's transport; a recording whose notes the analysis does not
# find in turn is made again, up to three times.
for take_try in 1 2 3; do
  ardour midi
  read -r c1 c2 c3 c4 repeated < <(levels notes "$work/midi.wav" 48000)
  [[ $c1 != none ]] || fail "Ardour: the MIDI region played nothing"
  echo "  zero crossings in 4000 frames of note 60, 72, 60, 72: $c1 $c2 $c3 $c4 (the second pair: $repeated)"
  # Note 72 plays the take twice as fast: twice the crossings of note 60's playback.
  python3 -c "
import sys
sys.exit(not ($c1 > 50 and abs($c2 - 2 * $c1) <= 4 and '$repeated' == 'repeat'))" && break
  ((take_try < 3)) ||
    fail "Ardour: the region's two notes do not play the take an octave apart, the same each time"
  echo "  (recording $take_try of the region does not show the notes in turn: once more)"
done

echo "== Ardour: a MIDI region plays a sound file at two notes"
for take_try in 1 2 3; do
  ardour file
  read -r c1 c2 c3 c4 repeated < <(levels notes "$work/file.wav" 48000)
  [[ $c1 != none ]] || fail "Ardour: the MIDI region played nothing of the sound file"
  echo "  zero crossings in 4000 frames of note 60, 72, 60, 72: $c1 $c2 $c3 $c4 (the second pair: $repeated)"
  # The file's 440 Hz at note 60: 73 crossings in 4000 frames; note 72 twice as many.
  python3 -c "
import sys
sys.exit(not (70 <= $c1 <= 76 and abs($c2 - 2 * $c1) <= 4 and '$repeated' == 'repeat'))" && break
  ((take_try < 3)) || fail "Ardour: the region's two notes do not play the sound file an octave apart"
  echo "  (recording $take_try of the region does not show the notes in turn: once more)"
done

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
echo "  peak with Ardour's state: $restored; without: $fresh"
python3 -c "import sys; sys.exit(not (0.45 < $restored < 0.55 and $fresh == 0.0))" ||
  fail "jalv: the note plays $restored with the state and $fresh without"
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
