#!/usr/bin/env bash
# Keeps the author's guide, docs/writing-a-module.md, true: runs it as an
# author would, in a home folder of its own, taking the SDK one of the
# page's three ways:
#   scripts/check-guide.sh                 from this tree's builds of the five
#                                          presets (which the workflow presets
#                                          leave; scripts/test.sh runs them
#                                          first), installed into the home folder
#   scripts/check-guide.sh --archive FILE  from the release's SDK archive,
#                                          unpacked where the page says
#   scripts/check-guide.sh --package       from the Debian packages, installed
#                                          (scripts/check-fresh-machine.sh
#                                          installs them with apt-get on a new
#                                          Debian system and calls this there)
#
# The page's ```sh blocks run in order in one shell, with HOME a new
# temporary folder where the module is written and built; a block opened as
# ```sh ROUTE... runs only on those ways (source, archive, package). The
# source way starts in this folder, the others in a folder holding only the
# archive (or nothing). A block opened as ```cpp FILE or ```cmake FILE is
# a file the reader writes: it is written at that point, into the shell's
# folder, and must equal the example's file of that name byte for byte, and
# the blocks must cover every source of the example. ```text blocks are not
# run. Any failing command fails the check. Last, the installed ov-new-module
# is held to what it must refuse and what it must take as it is.
#
# From the source folder and the archive, the page's commands run with only
# the programs of the packages its `apt-get install` lines name on the PATH
# (with those packages' dependencies and the system's essential ones), so a
# package the page leaves out (Ninja, a cross compiler, wine) fails the
# check. (Headers and libraries are not fenced in the same way: the
# machine's are found wherever they come from.) The way of the Debian
# packages is meant for a machine that holds nothing but a minimal Debian and
# what apt installed with ov-sdk and ovhost, their dependencies and
# recommendations: scripts/check-fresh-machine.sh makes one and runs it
# there, with that machine's own PATH, headers and libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
guide=docs/writing-a-module.md
example=examples/wave_folder
usage="usage: scripts/check-guide.sh [--archive FILE | --package]"

route=source archive=
case ${1-} in
  "") ;;
  --archive)
    (($# == 2)) && [[ -f $2 ]] || { echo "$usage (no archive ${2-})" >&2; exit 2; }
    route=archive archive=$(realpath "$2") ;;
  --package) (($# == 1)) || { echo "$usage" >&2; exit 2; }; route=package ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

if [[ $route == source ]]; then
  for preset in linux-x86_64 linux-i686 windows-i686 linux-aarch64 wasm32; do
    [[ -f build/$preset/CMakeCache.txt ]] ||
      { echo "check-guide: build/$preset is missing: run 'cmake --workflow --preset $preset' first" >&2; exit 1; }
  done
elif [[ $route == package ]]; then
  for package in ov-sdk ovhost; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      { echo "check-guide: the package $package is not installed" >&2; exit 1; }
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ov-guide.XXXXXX")
# ovhost's companion for Windows leaves a wine server behind in the home
# folder's wine prefix for a few seconds: it is ended before the folder goes.
cleanup() {
  if [[ -d $work/home/.wine ]]; then WINEPREFIX=$work/home/.wine wineserver -k 2>/dev/null || true; fi
  rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work"; }
}
trap cleanup EXIT
mkdir "$work/home" "$work/start"
written=$work/written   # the files the page wrote, with the folder they went to
start=$work/start
case $route in
  source) start=$PWD sdk_prefix=$work/home/ov-sdk ;;
  archive) cp "$archive" "$start/"
           sdk_prefix=$start/$(tar -tzf "$archive" | sed -n '1s|/.*||p') ;;
  package) sdk_prefix=/usr ;;
esac

# The page as one script.
awk -v written="$written" -v route="$route" '
  function quote(text) { gsub(/\047/, "\047\\\047\047", text); return "\047" text "\047" }
  !inside && /^```/ {
    inside = 1
    split(substr($0, 4), info, " ")
    kind = info[1]; file = info[2]
    if (kind == "sh") {
      # ```sh alone runs on every way; ```sh ROUTE... on those named.
      mode = info[2] == "" ? "run" : "skip"
      for (i = 2; i in info; i++) if (info[i] == route) mode = "run"
    } else if (file != "") {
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

programs=(cmake ninja g++ i686-w64-mingw32-g++-posix wine clang++-14 qemu-aarch64 aarch64-linux-gnu-nm
  emcc node lv2_validate sord_validate)
if [[ $route == package ]]; then
  # What apt installed with the packages is all the machine holds.
  guide_path=/usr/local/bin:/usr/bin:/bin
  for program in "${programs[@]}"; do
    PATH=$guide_path command -v "$program" >/dev/null ||
      { echo "check-guide: the packages and what they recommend bring no $program" >&2; exit 1; }
  done
  echo "check-guide: the page's commands run with what apt installed with ov-sdk and ovhost"
else
  # The packages of the page's apt-get lines, and a PATH of their programs.
  read -r -a packages < <(sed -n 's/^sudo apt-get install //p' "$guide" | tr ' ' '\n' |
    grep -v '^\./' | grep . | sort -u | paste -sd ' ')
  ((${#packages[@]})) || { echo "check-guide: no packages: the page has no 'sudo apt-get install' line" >&2; exit 1; }
  grep -qx 'sudo dpkg --add-architecture i386' "$guide" && grep -qx 'sudo apt-get update' "$guide" ||
    { echo "check-guide: the page does not add i386 and update before installing" >&2; exit 1; }
  # A package missing here (another package this machine needs may have
  # replaced it) brings nothing to the PATH; the page's commands show whether
  # they do without it.
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      echo "check-guide: note: the page's package $package is not installed here" >&2
  done
  {
    printf '%s\n' "${packages[@]}"
    apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
      --no-breaks --no-replaces --no-enhances "${packages[@]}" | sed -n 's/^ *\(Pre\)\{0,1\}Depends: //p'
    # What every Debian system has: the essential packages and the others of
    # priority required (awk, for one), a minimal installation's.
    dpkg-query -W -f='${Package}:${Architecture} ${Essential} ${Priority}\n' |
      awk '$2 == "yes" || $3 == "required" { print $1 }'
  } | grep -v '^<' | sort -u > "$work/names"
  # Each installed instance by its full name (a library of two architectures has two).
  { xargs dpkg-query -W -f='${binary:Package}\n' < "$work/names" 2>/dev/null || true; } |
    sort -u > "$work/packages"
  mkdir "$work/bin"
  { xargs -n 1 dpkg-query -L < "$work/packages" 2>/dev/null || true; } | sort -u > "$work/files"
  # The packages' programs, and the alternatives' names (wine, c++) that lead to one.
  {
    grep -E '^(/usr)?/s?bin/[^/]+$' "$work/files"
    find /usr/bin /usr/sbin -maxdepth 1 -lname '/etc/alternatives/*' | while IFS= read -r name; do
      grep -qxF -- "$(readlink -f "$name")" "$work/files" && echo "$name" || true
    done
  } | while IFS= read -r program; do
    if [[ -x $program && ! -d $program && ! -e $work/bin/${program##*/} ]]; then
      ln -s "$program" "$work/bin/${program##*/}"
    fi
  done
  for program in "${programs[@]}"; do
    [[ -e $work/bin/$program ]] ||
      { echo "check-guide: the packages bring no $program" >&2; exit 1; }
  done
  echo "check-guide: the page's commands run with the $(ls "$work/bin" | wc -l) programs of its packages"
  guide_path=$work/bin
fi

# A clean environment apart from those programs: no SDK or host folder of the
# caller's leaks in.
echo "check-guide: the page's commands the way of the $route, in $start"
(cd "$start" && env -i PATH="$guide_path" HOME="$work/home" TERM="${TERM:-dumb}" LANG=C.UTF-8 \
  bash -euo pipefail -x "$work/guide.sh")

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
new_module=$sdk_prefix/bin/ov-new-module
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
  grep -qF 'properties->name = "dc-blocker";' "$work/literal/Properties.cpp" &&
  grep -qF 'COMPANY "R&D"' "$work/literal/CMakeLists.txt" &&
  [[ -f $work/literal/dc_blocker_test.cpp ]] ||
  { echo "check-guide: ov-new-module did not take NAME and IDENTIFIER as they are" >&2; status=1; }

((status == 0)) && echo "check-guide: every command of $guide ran the way of the $route; its files are $example's"
exit $status
