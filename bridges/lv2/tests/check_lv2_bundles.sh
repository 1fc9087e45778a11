#!/usr/bin/env bash
# The LV2 bundles checked with LV2's own tools, one check per call:
#
#   check_lv2_bundles.sh CHECK LV2_DIR MODULES_DIR OVHOST WAV_TOOL WORK_DIR
#
# LV2_DIR holds the bundles, MODULES_DIR the module libraries as built; the
# validate check needs neither ovhost nor the WAV tool ("-" for them).
#
#   validate  lv2_validate finds no error in either bundle, and the Sampler takes a sound file
#   list      lv2ls lists both plug-ins, and nothing else, from LV2_DIR and from the bundles
#             `cmake --install --component lv2` puts into <prefix>/lib/lv2
#   info      lv2info shows every port with its symbol, name, range, default and scale points
#   render    lv2apply renders through each plug-in match ovhost render bit for bit, for every
#             pulse-train mode and the Sampler's take played once, looped, reversed and monitored
#   bench     lv2bench runs both plug-ins under valgrind with no error and no leak
set -euo pipefail

check=$1 lv2_dir=$2 modules=$3 ovhost=$4 wav_tool=$5 work=$6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pulse_train_uri='urn:orvane:module:wexlor-signal-to-pulse-train'
sampler_uri='urn:orvane:module:wexlor-sampler-module'

# Only these bundles: nothing installed on the machine takes part.
export LV2_PATH=$lv2_dir
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

tools=(lv2_validate sord_validate)
[[ $check == validate ]] || tools+=(lv2ls lv2info lv2apply lv2bench valgrind)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-dependencies.sh)"
done
for bundle in pulse_train sampler; do
  [[ -f $lv2_dir/$bundle.lv2/manifest.ttl ]] || fail "no bundle $lv2_dir/$bundle.lv2"
  # The bundle carries the module library exactly as built.
  cmp "$modules/$bundle.so" "$lv2_dir/$bundle.lv2/$bundle.so" ||
    fail "$bundle.lv2/$bundle.so is not the built module library"
done

# One line per port from lv2info: index|symbol|name|kind|minimum|maximum|default|properties|scale
# points, the properties by their local names, the scale points in value order.
ports_of() {
  lv2info "$1" | awk '
    function flush() {
      if (index_ != "")
        print index_ "|" symbol "|" name "|" type "-" direction "|" minimum "|" maximum "|" default_ "|" props "\t" points
      index_ = ""; symbol = ""; name = ""; type = ""; direction = ""; minimum = ""; maximum = ""
      default_ = ""; points = ""; in_points = 0; props = ""; in_props = 0
    }
    /^\tPort [0-9]+:$/ { flush(); index_ = $2; sub(":", "", index_); next }
    index_ == "" { next }
    /^\t\tProperties: / { in_props = 1 }
    in_props && /#[A-Za-z]+$/ { p = $NF; sub(/.*#/, "", p); props = props (props == "" ? "" : ",") p; next }
    { in_props = 0 }
    /#AudioPort$/ { type = "audio" }
    /#AtomPort$/ { type = "atom" }
    /#ControlPort$/ { type = "control" }
    /#InputPort$/ { direction = "in" }
    /#OutputPort$/ { direction = "out" }
    /^\t\tScale Points:$/ { in_points = 1; next }
    in_points && /^\t\t\t/ { line = $0; sub(/^\t\t\t/, "", line); points = points (points == "" ? "" : ";") line; next }
    { in_points = 0 }
    /^\t\tSymbol: / { symbol = $2 }
    /^\t\tName: / { name = $0; sub(/^\t\tName:        /, "", name) }
    /^\t\tMinimum: / { minimum = $2 }
    /^\t\tMaximum: / { maximum = $2 }
    /^\t\tDefault: / { default_ = $2 }
    END { flush() }' |
    while IFS= read -r port; do
      # The scale points follow a tab, as item names may hold "|"; properties in name order.
      head=${port%%$'\t'*}
      props=$(tr ',' '\n' <<<"${head##*|}" | sort | paste -sd ',')
      echo "${head%|*}|$props|$(tr ';' '\n' <<<"${port#*$'\t'}" | sort -n | paste -sd ';')"
    done
}

case $check in
validate)
  for bundle in pulse_train sampler; do
    lv2_validate "$lv2_dir/$bundle.lv2"/*.ttl >validate.out 2>&1 ||
      { cat validate.out; fail "lv2_validate rejects $bundle.lv2"; }
    grep -q '^Found 0 errors' validate.out || { cat validate.out; fail "lv2_validate: $bundle.lv2"; }
    grep '^Found' validate.out | sed "s/^/$bundle.lv2: /"
  done
  # The Sampler of every target takes a sound file (a file chooser in the host).
  for statement in 'patch:writable <urn:orvane:lv2:take#sound-file>' 'rdfs:range atom:Path'; do
    grep -q "$statement" "$lv2_dir/sampler.lv2/sampler.ttl" || fail "sampler.ttl states no '$statement'"
  done
  echo "sampler.lv2: a sound file parameter"
  ;;

list)
  lv2ls | sort >listed.txt
  printf '%s\n' "$sampler_uri" "$pulse_train_uri" | sort >expected.txt
  diff expected.txt listed.txt || fail "lv2ls lists other plug-ins than the two bundles'"
  cat listed.txt
  cmake --install "$lv2_dir/.." --component lv2 --prefix "$work/prefix" >install.out
  LV2_PATH=$work/prefix/lib/lv2 lv2ls | sort >installed.txt
  diff expected.txt installed.txt || fail "lv2ls lists other plug-ins from the installed bundles"
  diff -r "$lv2_dir" "$work/prefix/lib/lv2" || fail "the installed bundles differ from the built ones"
  echo "installed into <prefix>/lib/lv2 unchanged"
  ;;

info)
  # What each bundle must show follows from its module's pin table and the
  # bundle's declarations, by the rules in expected_ports.py.
  ports_of "$pulse_train_uri" >pulse_train.ports
  ports_of "$sampler_uri" >sampler.ports
  for plugin in pulse_train sampler; do
    python3 "$here/expected_ports.py" "$ovhost" "$modules/$plugin.so" \
      "$lv2_dir/$plugin.lv2/declarations.txt" >$plugin.expected ||
      fail "no expected ports for $plugin"
  done
  for plugin in pulse_train sampler; do
    diff $plugin.expected $plugin.ports || fail "lv2info shows other ports for $plugin than expected"
    echo "$plugin: $(wc -l <$plugin.ports) ports as expected"
  done
  # Read whole before it is searched: grep -q stops at its first match, and
  # lv2info, cut off, would fail the pipeline whatever grep found.
  lv2info "$sampler_uri" >sampler.info || fail "lv2info cannot show the sampler"
  grep -q 'lv2core#hardRTCapable' sampler.info || fail "sampler: not hard real-time capable"
  # The extensions, one a line after "Extension Data:".
  sed -n '/Extension Data:/,/^	[A-Z]/p' sampler.info >extensions.txt
  grep -q 'http://lv2plug.in/ns/ext/state#interface' extensions.txt || fail "sampler: no state interface"
  grep -q 'http://lv2plug.in/ns/ext/worker#interface' extensions.txt || fail "sampler: no worker interface"
  # What lv2info leaves out, from the description itself: unit, MIDI, versions.
  ttl=$lv2_dir/sampler.lv2/sampler.ttl
  for statement in 'units:unit units:ms' 'atom:supports midi:MidiEvent' \
                   'lv2:minorVersion [0-9]*[02468] ;' \
                   'lv2:microVersion [0-9]* ;' 'doap:maintainer \[ foaf:name "[^"]' ; do
    grep -q "$statement" "$ttl" || fail "sampler.ttl states no '$statement'"
  done
  # The class and maintainer as a host shows them, with LV2's own descriptions beside the bundles.
  for plugin in "$sampler_uri Instrument" "$pulse_train_uri Converter"; do
    read -r uri class <<<"$plugin"
    shown=$(LV2_PATH=$lv2_dir:/usr/lib/lv2 lv2info "$uri")
    grep -q "^	Class: *$class Plugin\$" <<<"$shown" || fail "$uri: class is not $class"
    grep -q "^	Author: *the module team\$" <<<"$shown" || fail "$uri: no maintainer shown"
  done
  echo "side chains, switches, units, class, maintainer and versions as declared"
  if grep -q 'Required Features' sampler.info; then fail "sampler requires features"; fi
  ;;

render)
  # compare LV2_RENDER OVHOST_RENDER: bit for bit, or fail
  compare() { "$wav_tool" compare "$1" "$2" || fail "$1 and $2 differ"; }
  "$wav_tool" pulse-train-input pulse_in.wav 48000
  modes=("Pos|Pos" "Pos Only" "Pos|Neg")
  for mode in 0 1 2; do
    lv2apply -i pulse_in.wav -o pulse_lv2_$mode.wav -c mode $mode "$pulse_train_uri"
    "$ovhost" render "$modules/pulse_train.so" --in "Signal In=pulse_in.wav" \
      --set "Mode=${modes[$mode]}" --out "Pulse Train Out=pulse_ovhost_$mode.wav" >/dev/null
    echo -n "pulse train, mode ${modes[$mode]}: "
    compare pulse_lv2_$mode.wav pulse_ovhost_$mode.wav
  done

  # Four channels: Input, Pitch, Gate, Record, as the plug-in's four audio inputs;
  # the Pitch knob at 0, so that the Pitch channel alone sets the speed, as in ovhost.
  "$wav_tool" sampler-input sampler_in.wav 44100
  names_loop=(Off On) names_direction=(Foreward Reverse) names_monitor=(Off On)
  # loop direction monitor max_sample_ms
  for take in "0 0 0 5000" "1 0 0 5000" "0 1 0 5000" "1 1 0 1000" "0 0 1 5000" "1 1 1 300"; do
    read -r loop direction monitor ms <<<"$take"
    name=sampler_${loop}${direction}${monitor}_$ms
    lv2apply -i sampler_in.wav -o ${name}_lv2.wav -c loop $loop -c direction $direction \
      -c monitor $monitor -c max_sample_ms $ms -c pitch_knob 0 "$sampler_uri"
    "$ovhost" render "$modules/sampler.so" --in Input=sampler_in.wav:1 \
      --in Pitch=sampler_in.wav:2 --in Gate=sampler_in.wav:3 --in Record=sampler_in.wav:4 \
      --set Loop=${names_loop[$loop]} --set Direction=${names_direction[$direction]} \
      --set Monitor=${names_monitor[$monitor]} --set "Max Sample ms=$ms" \
      --out Output=${name}_ovhost.wav >/dev/null
    echo -n "sampler, Loop ${names_loop[$loop]}, ${names_direction[$direction]}, Monitor ${names_monitor[$monitor]}, $ms ms: "
    compare ${name}_lv2.wav ${name}_ovhost.wav
  done

  # The settings reach the module: renders of different settings differ.
  for pair in "pulse_lv2_0.wav pulse_ovhost_2.wav" "sampler_000_5000_lv2.wav sampler_100_5000_ovhost.wav" \
              "sampler_000_5000_lv2.wav sampler_010_5000_ovhost.wav"; do
    read -r a b <<<"$pair"
    if "$wav_tool" compare "$a" "$b" >/dev/null 2>&1; then fail "$a and $b are alike"; fi
  done
  echo "renders of different settings differ"
  ;;

bench)
  # 8192-frame blocks are cut in two for the module; 100-frame ones are not.
  for block in 8192 100; do
    valgrind --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
      --show-leak-kinds=definite,indirect,possible lv2bench -b $block -n 32768 >bench.out 2>valgrind.out ||
      { cat bench.out valgrind.out; fail "lv2bench under valgrind, blocks of $block"; }
    [[ $(grep -c urn:orvane bench.out) == 2 ]] || { cat bench.out; fail "lv2bench ran other plug-ins"; }
    grep -q 'ERROR SUMMARY: 0 errors' valgrind.out || { cat valgrind.out; fail "valgrind errors"; }
    echo "blocks of $block: $(grep -o 'definitely lost: .*' valgrind.out || echo 'all heap blocks freed'); $(grep -o 'ERROR SUMMARY: [0-9]* errors' valgrind.out)"
  done
  ;;

*)
  fail "unknown check '$check'"
  ;;
esac
