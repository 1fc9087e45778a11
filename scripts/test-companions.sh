#!/usr/bin/env bash
# The native ovhost with the libraries of all three targets: each module's
# three builds (linux-x86_64, linux-i686 in its companion, windows-i686 in
# its companion under wine) render every session of tests/companions/sessions
# into files that agree byte for byte, with the same host requests; describe
# themselves alike; and pass validate's checks, which on the faulty test
# module fail alike. Then what a user meets when wine, the companion or the
# right kind of library is missing, or a companion answers wrongly.
# Needs the three presets built; scripts/test.sh runs it after their
# workflows. About a minute, most of it validate under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

ovhost=$root/build/linux-x86_64/bin/ovhost
kinds=(linux-x86_64 linux-i686 windows-i686)
declare -A suffix=([linux-x86_64]=so [linux-i686]=so [windows-i686]=dll)
export WINEDEBUG=-all
for kind in "${kinds[@]}"; do
  for library in modules/sampler modules/pulse_train tests/broken_module/ov_broken_module; do
    file=$root/build/$kind/$library.${suffix[$kind]}
    [[ -f $file ]] || { echo "missing $file: build the $kind preset first" >&2; exit 1; }
  done
done

# One wine server for the whole run, in the wine prefix of the windows-i686
# build, which its tests have set up; it and the scratch folder go at exit,
# also on a failure or Ctrl-C.
source scripts/processes.sh
private_wine_server "$root/build/windows-i686/wine"
work=$(mktemp -d)
at_exit rm -rf "$work"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

library() {  # kind, name
  if [[ $2 == ov_broken_module ]]; then
    echo "$root/build/$1/tests/broken_module/$2.${suffix[$1]}"
  else
    echo "$root/build/$1/modules/$2.${suffix[$1]}"
  fi
}

# An input file of the render sessions, read in the native process.
"$ovhost" render "$(library linux-x86_64 sampler)" --rate 44100 --length 1.5s \
  --in "Input=sweep:50:5000:0.9" --set Monitor=On --out "Output=$work/input.wav" >/dev/null
cp tests/companions/events.txt "$work/"

# Renders: every session through each build, in a folder per build, so
# their summaries name the same files.
sessions=0
while IFS='|' read -r name module arguments; do
  [[ -z $name || $name == \#* ]] && continue
  sessions=$((sessions + 1))
  eval "args=($arguments)"
  for kind in "${kinds[@]}"; do
    mkdir -p "$work/$kind"
    (cd "$work/$kind" && "$ovhost" render "$(library "$kind" "$module")" "${args[@]}" --verbose \
      >"$name.summary") || fail "render $name through the $kind build"
    # The processing time is the one line that may differ.
    sed -i 's/: [0-9.]* s processing, .*$//' "$work/$kind/$name.summary"
  done
  for kind in linux-i686 windows-i686; do
    for file in "$work/linux-x86_64/$name".*; do
      cmp -s "$file" "$work/$kind/$(basename "$file")" ||
        fail "$name: $kind's $(basename "$file") differs from linux-x86_64's"
    done
  done
done <tests/companions/sessions
echo "renders: $sessions sessions, each module's three builds byte for byte the same"

# Descriptions and validation, seed fixed so the checks draw the same cases.
for module in pulse_train sampler ov_broken_module; do
  for kind in "${kinds[@]}"; do
    "$ovhost" info --json "$(library "$kind" "$module")" | sed 's/"library":"[^"]*"//' \
      >"$work/$module.$kind.info"
    status=0
    "$ovhost" validate "$(library "$kind" "$module")" --seed 7 --no-timing \
      >"$work/$module.$kind.validate" || status=$?
    expected=0
    [[ $module == ov_broken_module ]] && expected=1
    [[ $status == "$expected" ]] ||
      fail "validate $module ($kind) exited with $status, not $expected"
    # Which checks pass, fail or are skipped; details may name the system
    # (a signal on Linux, an exception's code on Windows).
    sed -n 's/^\(PASS\|FAIL\|SKIP\)  \([^:]*\):.*/\1 \2/p; /passed, .* failed$/p' \
      "$work/$module.$kind.validate" >"$work/$module.$kind.results"
  done
  for kind in linux-i686 windows-i686; do
    cmp -s "$work/$module.linux-x86_64.info" "$work/$module.$kind.info" ||
      fail "info of $module: $kind's differs from linux-x86_64's"
    cmp -s "$work/$module.linux-x86_64.results" "$work/$module.$kind.results" ||
      fail "validate of $module: $kind's results differ: $(diff "$work/$module.linux-x86_64.results" "$work/$module.$kind.results" | tr '\n' ' ')"
  done
  echo "$module: info and validate alike on the three builds ($(tail -1 "$work/$module.windows-i686.results"))"
done
# The faulty module's NaN crash, seen where it happens on each system.
grep -q 'FAIL  NaN.*the module crashed in Process (signal 6, Aborted) during NaN inputs' \
  "$work/ov_broken_module.linux-i686.validate" || fail "the linux-i686 crash not reported"
grep -q 'FAIL  NaN.*the module crashed in Process (abort) during NaN inputs' \
  "$work/ov_broken_module.windows-i686.validate" || fail "the windows-i686 crash not reported"

# What a user meets: exit status 2, one line naming the cause, no output.
expect_error() {  # description, expected text, command...
  local what=$1 text=$2
  shift 2
  local status=0
  (cd "$work/errors" && "$@" >"$work/errors.out" 2>"$work/errors.err") || status=$?
  if [[ $status != 2 ]]; then
    fail "$what: exit status $status, not 2"
  elif ! grep -qF -- "$text" "$work/errors.err"; then
    fail "$what: no '$text' in: $(cat "$work/errors.err")"
  elif [[ $(wc -l <"$work/errors.err") != 1 ]]; then
    fail "$what: not one line: $(cat "$work/errors.err")"
  elif [[ -n $(ls "$work/errors") ]]; then
    fail "$what: left $(ls "$work/errors")"
  fi
}
mkdir -p "$work/errors" "$work/lone/bin" "$work/fake/bin" "$work/fake/lib/ovhost/linux-i686"
so=$(library linux-i686 pulse_train)
dll=$(library windows-i686 pulse_train)

expect_error "no wine" "no 'wine' on the PATH" env PATH=/nonexistent "$ovhost" info "$dll"
cp "$ovhost" "$work/lone/bin/ovhost"
expect_error "no linux-i686 companion" "no linux-i686 companion to run the library in" \
  "$work/lone/bin/ovhost" render "$so" --out "Pulse Train Out=out.au"
expect_error "no windows-i686 companion" "no windows-i686 companion to run the library in" \
  "$work/lone/bin/ovhost" validate "$dll" --seed 1
# The companion dies with the module: of an abort (a NaN input) and of a
# fault (an infinite one, a store through a null pointer), told by the
# signal it ended on, or on Windows by its own report of the abort or of
# the exception's code.
while IFS='|' read -r kind input how; do
  expect_error "the $kind companion dies with the module (In=$input)" \
    "the module crashed in Process ($how); no output written" \
    "$ovhost" render "$(library "$kind" ov_broken_module)" --in "In=$input" --out Out=out.au
done <<'CASES'
linux-i686|nan|signal 6, Aborted
windows-i686|nan|abort
linux-i686|inf|signal 11, Segmentation fault
windows-i686|inf|exception 0xc0000005
CASES

# Libraries of kinds ovhost cannot run, told by their headers whatever
# their names: the native library with its ELF machine made RISC-V (243),
# the DLL with its PE machine made x86-64 (0x8664).
cp "$(library linux-x86_64 pulse_train)" "$work/riscv.so"
printf '\xf3\x00' | dd of="$work/riscv.so" bs=1 seek=18 conv=notrunc status=none
cp "$dll" "$work/x86_64.dll"
pe=$(od -An -tu4 -j60 -N4 "$work/x86_64.dll" | tr -d ' ')
printf '\x64\x86' | dd of="$work/x86_64.dll" bs=1 seek=$((pe + 4)) conv=notrunc status=none
cp "$so" "$work/named-like-a.dll"
expect_error "a RISC-V library" "it is ELF 64-bit RISC-V" "$ovhost" info "$work/riscv.so"
expect_error "a 64-bit DLL" "it is PE x86-64" "$ovhost" validate "$work/x86_64.dll"
expect_error "a text file" "it is not a shared library" "$ovhost" info "$root/README.md"
status=0
grep -q "Signal to Pulse Train" <<<"$("$ovhost" info "$work/named-like-a.dll")" || status=1
[[ $status == 0 ]] || fail "a linux-i686 library named .dll not run in its companion"

# Companions that answer wrongly, put where an installed ovhost looks.
cp "$ovhost" "$work/fake/bin/ovhost"
fake() {  # what the fake companion writes (printf format)
  printf '#!/usr/bin/env bash\nprintf %q\n' "$1" >"$work/fake/lib/ovhost/linux-i686/ovhost-companion"
  chmod +x "$work/fake/lib/ovhost/linux-i686/ovhost-companion"
}
hello='\x01\x00\x00\x00\x12\x00\x00\x00\x02\x00\x00\x00\x0a\x00\x00\x00linux-i686'
fake ''
expect_error "a silent companion" "did not start: the linux-i686 companion ended" \
  "$work/fake/bin/ovhost" info "$so"
fake 'hello, ovhost\n'
expect_error "a companion speaking something else" "is not one ovhost can talk to: a message of unknown tag" \
  "$work/fake/bin/ovhost" info "$so"
fake '\x01\x00\x00\x00\x12\x00\x00\x00\x03\x00\x00\x00\x0a\x00\x00\x00linux-i686'
expect_error "a companion of another version" "it speaks protocol 3, this ovhost 2" \
  "$work/fake/bin/ovhost" info "$so"
fake '\x01\x00\x00\x00\x14\x00\x00\x00\x02\x00\x00\x00\x0c\x00\x00\x00windows-i686'
expect_error "a companion of another kind" "it is a windows-i686 companion" \
  "$work/fake/bin/ovhost" info "$so"
fake "$hello"'\x03\x00\x00\x00\x24\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff'
expect_error "a description of 4294967295 pins" "4294967295 pins, more than 1024" \
  "$work/fake/bin/ovhost" info "$so"
fake "$hello"'\x03\x00\x00\x00\x10\x00\x00\x00\x01\x00\x00\x00'
expect_error "a description cut short" "the linux-i686 companion ended inside a message" \
  "$work/fake/bin/ovhost" info "$so"
echo "errors: no wine, no companion, a module that aborts or faults, three wrong kinds and six wrong answers each refused"

# The installed tree: the native install, and each 32-bit build's companion
# installed into the same prefix, where its ovhost finds them.
prefix=$work/prefix
cmake --install build/linux-x86_64 --prefix "$prefix" >/dev/null
for kind in linux-i686 windows-i686; do
  cmake --install "build/$kind" --prefix "$prefix" --component companion >/dev/null
  "$prefix/bin/ovhost" render "$(library "$kind" pulse_train)" --in "Signal In=sine:150:0.8" \
    --set Mode=0 --length 0.5s --out "2=$work/installed-$kind.au" >/dev/null ||
    fail "the installed ovhost with the installed $kind companion"
  cmp -s "$work/installed-$kind.au" "$work/linux-x86_64/pt-pos-pos.au" ||
    fail "the installed $kind companion renders differently"
done
echo "installed: $(cd "$prefix" && ls lib/ovhost/*/ovhost-companion* | tr '\n' ' ')found by bin/ovhost"

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "companions: all passed"
