# shellcheck shell=bash
# Sourced by the scripts that run real LV2 hosts (scripts/test-lv2-hosts.sh,
# scripts/lv2-ardour-screenshot.sh): checks that the native build's bundles
# ($build/lv2) and the named tools are there, gives a scratch folder ($work)
# removed at exit, and JACK servers of the run's own (start_jack, stop_jack).
# What the script starts is ended at its exit (scripts/processes.sh).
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
source scripts/processes.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/ov-$_session_name.XXXXXX")
at_exit rm -rf "$work"

# start_jack NAME: a JACK server on the dummy backend (48 kHz, 256 frames),
# made the default one (JACK_DEFAULT_SERVER) once it answers; any server of
# an earlier start_jack is stopped first. Its log is $work/jackd.log.
#
# JACK keeps a machine-wide table of eight servers and takes back the entry
# of one that did not end cleanly only for a new one of the same name, so
# the names are the same at every run: NAME-1, or NAME-2, ... while another
# run holds the lower ones (a lock file per name, held by the run and by its
# server, which outlives a run killed outright). The server runs its clients in step with it (--sync), and gives
# a client ten seconds, not half of one, to answer its cycle: on a busy
# machine a host that misses it, or whose requests cross, is thrown out.
export JACK_NO_AUDIO_RESERVATION=1
jack_pid='' _jack_lock=''
start_jack() {
  local slot lock
  stop_jack
  for slot in 1 2 3 4; do
    lock=${TMPDIR:-/tmp}/ov-jack-$1-$slot.lock
    exec {_jack_lock}>>"$lock"
    flock -n "$_jack_lock" && break
    exec {_jack_lock}>&-
    _jack_lock=
  done
  [[ -n $_jack_lock ]] || { echo "$_session_name: four runs hold the JACK servers $1-1 to -4" >&2; exit 1; }
  export JACK_DEFAULT_SERVER=$1-$slot
  start jackd --no-realtime --sync --timeout 10000 --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 \
    > "$work/jackd.log" 2>&1
  jack_pid=$started
  held_fds+=("$_jack_lock")  # the server's and this script's, no other's
  bounded 60 jack_wait --wait --timeout "$(_scaled 60)" > /dev/null 2>&1 ||
    { cat "$work/jackd.log" >&2; echo "$_session_name: the JACK server $JACK_DEFAULT_SERVER did not start" >&2; exit 1; }
}
# jack_clients+=(PID): a started client of the current server, stopped with it
# (a client outliving its server would hold the name of the next one's).
jack_clients=()
stop_jack() {
  [[ -n $jack_pid ]] || return 0
  ((${#jack_clients[@]} == 0)) || stop_group "${jack_clients[@]}"
  jack_clients=()
  stop_group "$jack_pid"
  jack_pid=''
  local fd kept=()
  for fd in "${held_fds[@]}"; do [[ $fd == "$_jack_lock" ]] || kept+=("$fd"); done
  held_fds=("${kept[@]}")
  exec {_jack_lock}>&-
  _jack_lock=''
}
