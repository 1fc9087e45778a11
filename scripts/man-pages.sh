#!/usr/bin/env bash
# The manual pages of ovhost, of each of its commands and of ov-new-module,
# made by help2man from their --help, into docs/man/ (installed gzipped into
# share/man/man1). Their date is the release date of the project's version in
# CHANGELOG.md, so that the pages change only with the help texts.
#
#   scripts/man-pages.sh           write docs/man/*.1 from the native build's ovhost
#   scripts/man-pages.sh --check   make them afresh and fail where docs/man differs
#                                  (CI: the pages say what --help says) or where
#                                  a page, as man renders it, tears a sentence
#                                  into two paragraphs
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case ${1-} in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/man-pages.sh [--check]" >&2; exit 2 ;;
esac
fail() { echo "man-pages: $*" >&2; exit 1; }

ovhost=$PWD/build/linux-x86_64/bin/ovhost
[[ -x $ovhost ]] || fail "$ovhost is missing: build the linux-x86_64 preset first"
source scripts/release-version.sh
version=$(release_version) || exit 1
released=$(sed -n "s/^## ${version//./\\.} (\([0-9-]*\))\$/\1/p" CHANGELOG.md)
[[ -n $released ]] || fail "CHANGELOG.md has no heading '## $version (YYYY-MM-DD)'"
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(date -u -d "$released" +%s)

work=$(mktemp -d "${TMPDIR:-/tmp}/ov-man-pages.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/pages"

# help2man runs a program by the page's name: each command of ovhost gets a
# two-line stand-in, ovhost-COMMAND, that runs it.
commands=(info render patch validate)
ln -s "$ovhost" "$work/bin/ovhost"
for command in "${commands[@]}"; do
  printf '#!/bin/sh\nexec %q %s "$@"\n' "$ovhost" "$command" >"$work/bin/ovhost-$command"
  chmod +x "$work/bin/ovhost-$command"
done
cp templates/ov-new-module "$work/bin/ov-new-module"

page() {  # name, one-line description, SEE ALSO text
  printf '[SEE ALSO]\n%s\n' "$3" >"$work/$1.h2m"
  help2man --no-info --section=1 --version-string="$version" \
    --source="ov-modules $version" --manual="Module tools" \
    --name="$2" --include="$work/$1.h2m" --output="$work/pages/$1.1" "$work/bin/$1" ||
    fail "help2man could not make $1.1"
}
see_commands=$(printf '.BR ovhost-%s (1),\n' "${commands[@]}" | sed '$s/,$//')
page ovhost "command-line host for module libraries" "$see_commands"
page ovhost-info "show a module library's properties and pins" ".BR ovhost (1)"
page ovhost-render "render audio through a module library" ".BR ovhost (1)"
page ovhost-patch "render a patch of module instances cabled together" ".BR ovhost-render (1)"
page ovhost-validate "check a module library before the host runs it" ".BR ovhost (1)"
page ov-new-module "start a module project from the SDK's template" ".BR ovhost-validate (1)"

# Each page as man shows it: a paragraph that ends without closing its
# sentence and a next one that goes on in lower case, indented as deep or
# deeper (not the next item's tag, which sits left of the descriptions), are
# one sentence torn apart, which help2man does to a help text whose
# continuation lines are not aligned with the option's description. The text
# comparison below cannot see that; the rendered page can.
rendered_breaks() {  # page.1: prints each torn sentence, fails when there is one
  MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$1" 2>/dev/null | col -b | expand | awk -v page="${1##*/}" '
    /^[[:space:]]*$/ { blank = 1; next }
    {
      line = $0; sub(/^[[:space:]]+/, "", line)
      indent = length($0) - length(line)
      if (blank && last ~ /[[:alnum:],]$/ && line ~ /^[[:lower:]]/ && indent >= last_indent) {
        printf "man-pages: %s breaks a sentence into a new paragraph: \"%s\" / \"%s\"\n", page, last, line
        torn = 1
      }
      blank = 0; last = line; last_indent = indent
    }
    END { exit torn }' >&2
}

if ((check)); then
  status=0
  for page in "$work"/pages/*.1; do rendered_breaks "$page" || status=1; done
  for name in $({ ls "$work/pages"; ls docs/man; } | sort -u); do
    if ! diff -u "docs/man/$name" "$work/pages/$name" >"$work/diff" 2>&1; then
      cat "$work/diff" >&2
      echo "man-pages: docs/man/$name does not say what --help says: run scripts/man-pages.sh" >&2
      status=1
    fi
  done
  ((status == 0)) && echo "man-pages: docs/man/*.1 agree with --help of ovhost, its commands and ov-new-module, and read as whole sentences in man"
  exit $status
fi
rm -f docs/man/*.1
cp "$work"/pages/*.1 docs/man/
ls docs/man
