#!/usr/bin/env bash
# Runs every shell block of the pages readers paste from (the README, the
# manual in docs/modules/, the patch format and the playground's README) from
# the folder the page says it runs in, as a reader would:
#
#   <!-- runs in: the clone -->        a fresh clone of this commit, after the
#                                      README's main command, scripts/demo.sh
#   <!-- runs in: the SDK archive -->  the release's SDK archive, unpacked
#                                      (dist/ov-sdk-<version>-linux-x86_64.tar.gz)
#   <!-- not run: WHY -->              a block that cannot run here, and why
#
# on the line before the block's opening fence. A block with none of these
# fails the check, as does a block that fails, prints to standard error an
# error of ovhost's, or takes more than five minutes. Each block runs in a
# shell of its own (bash -eo pipefail), with HOME a scratch folder, so a
# block that copies into ~/.lv2 leaves the machine's home alone.
#
# usage: scripts/check-doc-commands.sh   (after scripts/release.sh, which makes dist/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

pages=(README.md docs/modules/*.md docs/patches.md web/playground/README.md)
fail() { echo "doc commands: $*" >&2; exit 1; }

source scripts/release-version.sh
version=$(release_version)
archive=dist/ov-sdk-$version-linux-x86_64.tar.gz

git diff --quiet HEAD -- "${pages[@]}" ||
  fail "the pages have changes the clone would not: commit them first"

work=$(mktemp -d "${TMPDIR:-/tmp}/ov-doc-commands.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/blocks" "$work/home"

# The blocks, one file each, named by page and line; the folder each runs in
# in blocks/N.folder.
python3 - "$work/blocks" "${pages[@]}" <<'PY'
import re, sys
out, pages = sys.argv[1], sys.argv[2:]
status, count = 0, 0
for page in pages:
    lines = open(page).read().split("\n")
    at = 0
    while at < len(lines):
        if lines[at].strip() != "```sh":
            at += 1
            continue
        end = next((i for i in range(at + 1, len(lines)) if lines[i].strip() == "```"), None)
        if end is None:
            sys.exit("%s:%d: a shell block without its closing fence" % (page, at + 1))
        note = lines[at - 1].strip() if at > 0 else ""
        where = re.fullmatch(r"<!-- runs in: (the clone|the SDK archive) -->", note)
        if where is None and not re.fullmatch(r"<!-- not run: .+ -->", note):
            print("%s:%d: a shell block that says neither where it runs (<!-- runs in: the "
                  "clone -->, <!-- runs in: the SDK archive -->) nor why it is not run "
                  "(<!-- not run: WHY -->)" % (page, at + 1), file=sys.stderr)
            status = 1
        elif where is not None:
            count += 1
            name = "%s/%03d" % (out, count)
            with open(name + ".sh", "w") as f:
                f.write("\n".join(lines[at + 1:end]) + "\n")
            with open(name + ".where", "w") as f:
                f.write("%s:%d\n%s\n" % (page, at + 1, where.group(1)))
        at = end + 1
sys.exit(status)
PY

# The clone, after the main command.
git clone -q --no-local --no-checkout "$root" "$work/clone"
git -C "$work/clone" checkout -q --detach "$(git rev-parse HEAD)"
(cd "$work/clone" && scripts/demo.sh >"$work/demo.log" 2>&1) ||
  { tail -20 "$work/demo.log" >&2; fail "scripts/demo.sh failed in a fresh clone"; }

# The SDK archive, unpacked, when a block runs there.
if grep -qx "the SDK archive" "$work"/blocks/*.where 2>/dev/null; then
  [[ -f $archive ]] || fail "no $archive: run scripts/release.sh first"
  mkdir "$work/archive"
  tar -xzf "$archive" -C "$work/archive"
fi

status=0 ran=0
for block in "$work"/blocks/*.sh; do
  { read -r place; read -r where; } <"${block%.sh}.where"
  case $where in
    "the clone") folder=$work/clone ;;
    "the SDK archive") folder=$work/archive/ov-sdk-$version-linux-x86_64 ;;
  esac
  ran=$((ran + 1))
  if ! (cd "$folder" && HOME=$work/home timeout 300 bash -eo pipefail "$block") \
      >"$work/out" 2>"$work/err" || grep -q "^ovhost.*: error:" "$work/err"; then
    echo "doc commands: $place, run in $where, failed:" >&2
    sed 's/^/  | /' "$block" >&2
    tail -15 "$work/err" >&2
    status=1
  fi
done
((status == 0)) || exit 1
echo "doc commands: $ran shell blocks of ${#pages[@]} pages ran where their pages say; every other block says why it does not"
