#!/usr/bin/env bash
# Keeps the author's guide, docs/writing-a-module.md, true: runs it as an
# author would, from this tree's builds (which the workflow presets leave,
# scripts/test.sh runs them first) in a home folder of its own.
#
# The page's ```sh blocks run in order in one shell, starting in this folder,
# with HOME a new temporary folder: the SDK installs into it, the module is
# written and built there. A block opened as ```cpp FILE or ```cmake FILE is
# a file the reader writes: it is written at that point, into the shell's
# folder, and must equal the example's file of that name byte for byte, and
# the blocks must cover every source of the example. ```text blocks are not
# run. Any failing command fails the check. Last, the installed ov-new-module
# is held to what it must refuse and what it must take as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
guide=docs/writing-a-module.md
example=examples/wave_folder

for preset in linux-x86_64 linux-i686 windows-i686; do
  [[ -f build/$preset/CMakeCache.txt ]] ||
    { echo "check-guide: build/$preset is missing: run 'cmake --workflow --preset $preset' first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ov-guide.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"
written=$work/written   # the files the page wrote, with the folder they went to

# The page as one script.
awk -v written="$written" '
  function quote(text) { gsub(/\047/, "\047\\\047\047", text); return "\047" text "\047" }
  !inside && /^```/ {
    inside = 1
    split(substr($0, 4), info, " ")
    kind = info[1]; file = info[2]
    if (kind == "sh") mode = "run"
    else if (file != "") {
      mode = "file"
      print "cat > " quote(file) " <<\047OV_GUIDE_FILE\047"
    } else mode = "skip"
    next
  }
  inside && /^```$/ {
    if (mode == "file") {
      print "OV_GUIDE_FILE"
      print "printf \"%s\\n\" \"$PWD/" file "\" >> " quote(written)
    }
    inside = 0
    next
  }
  inside && mode != "skip" { print }
  END { if (inside) { print "check-guide: a block is never closed" > "/dev/stderr"; exit 1 } }
' "$guide" > "$work/guide.sh"

# A clean environment apart from the tools: no SDK or host folder of the
# caller's leaks in.
env -i PATH="$PATH" HOME="$work/home" TERM="${TERM:-dumb}" LANG=C.UTF-8 \
  bash -euo pipefail -x "$work/guide.sh"

# The page's files are the example's.
status=0
while IFS= read -r path; do
  file=$(basename "$path")
  if ! cmp -s "$path" "$example/$file"; then
    echo "check-guide: $file on the page differs from $example/$file:" >&2
    diff -u "$example/$file" "$path" >&2 || true
    status=1
  fi
done < "$written"
for source in "$example"/*; do
  file=$(basename "$source")
  [[ $file == README.md ]] && continue
  grep -qx ".*/$file" "$written" ||
    { echo "check-guide: the page never writes $example/$file" >&2; status=1; }
done

# The template command the guide ends with, on what it must refuse and what it
# must take as it is.
new_module=$work/home/ov-sdk/linux-x86_64/bin/ov-new-module
refuses() {
  local code=0
  (cd "$work" && "$new_module" "$@" > /dev/null 2>&1) || code=$?
  ((code == 2)) || { echo "check-guide: ov-new-module $* answered $code, not 2" >&2; status=1; }
}
refuses
refuses "2 Filters" "me 2 Filters"
refuses "My Filter" 'me "My" Filter'
refuses "My\\Filter" "me My Filter"
mkdir "$work/taken" && touch "$work/taken/file"
refuses "My Filter" "me My Filter" "$work/taken"
"$new_module" "dc-blocker" 'R&D <DC> Blocker' "$work/literal" > /dev/null
grep -qF 'properties->id = "R&D <DC> Blocker";' "$work/literal/Properties.cpp" &&
  grep -qF 'properties->name = "Dc Blocker";' "$work/literal/Properties.cpp" &&
  [[ -f $work/literal/dc_blocker_test.cpp ]] ||
  { echo "check-guide: ov-new-module did not take NAME and IDENTIFIER as they are" >&2; status=1; }

((status == 0)) && echo "check-guide: every command of $guide ran; its files are $example's"
exit $status
