# shellcheck shell=bash
# Sourced by the scripts that run real LV2 hosts (scripts/test-lv2-hosts.sh,
# scripts/lv2-ardour-screenshot.sh): checks that the native build's bundles
# ($build/lv2) and the named tools are there, and gives a scratch folder
# ($work) and a list of the processes the script starts ($pids), stopped by
# their pids and the folder removed at exit.
#
# usage: source scripts/lv2-host-session.sh SCRIPT-NAME TOOL...   (with $build set)
# shellcheck disable=SC2154  # $build is the sourcing script's
_session_name=$1
shift
[[ -f $build/lv2/sampler.lv2/manifest.ttl ]] ||
  { echo "$_session_name: no $build/lv2: run 'cmake --workflow --preset linux-x86_64' first" >&2; exit 1; }
for tool in "$@"; do
  command -v "$tool" >/dev/null ||
    { echo "$_session_name: $tool is not installed (scripts/install-dependencies.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ov-$_session_name.XXXXXX")
pids=()
stop() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT
