# shellcheck shell=bash
# Sourced by the scripts that drive other programs (the LV2 hosts, the
# screenshot's X server, wine, a browser): whatever such a script starts it
# ends again, at its exit, on a failure and on Ctrl-C or a TERM alike, and it
# waits for what it needs by looking at the thing itself, within a time limit.
#
#   start COMMAND...          in the background, in a process group of its
#                             own (so what it starts in turn ends with it),
#                             its input and output the caller's redirections;
#                             its pid in $started
#   bounded SECONDS COMMAND...  in the foreground, ended after SECONDS or
#                             when this script is stopped; its status
#   wait_until SECONDS COMMAND...  until the command succeeds, polled five
#                             times a second; 1 if it did not in SECONDS
#   stop_group PID...         ends a started command now
#   at_exit COMMAND...        run at exit, once the started processes have
#                             ended (removing a scratch folder, say)
#   private_wine_server PREFIX  one wine server for the run, ended at exit
#   held_fds+=(FD)            a descriptor the commands started after it do
#                             not inherit
#
# The limits are generous: a small machine, or one busy with other work,
# takes many times what a fast idle one does, and a limit only tells a hang
# from slowness. OV_WAIT_SCALE (default 1) multiplies every limit.
_started_groups=()
_exit_commands=()
# Descriptors the script holds for itself (a lock, say), closed in what it starts.
held_fds=()

_launch() {
  local fd
  for fd in "${held_fds[@]}"; do exec {fd}>&-; done
  exec setsid "$@"
}

start() {
  # A background job of a non-interactive shell is not a group leader, so
  # setsid makes the command one without forking: $! is the command's pid.
  # Its input is the caller's (a background job's would be /dev/null), but
  # never the terminal, which the command would then contend for.
  if [[ -t 0 ]]; then
    _launch "$@" < /dev/null &
  else
    _launch "$@" <&0 &
  fi
  started=$!
  _started_groups+=("$started")
}

# forget PID: a process that has ended and been waited for, whose number may
# be given to another.
forget() {
  local pid kept=()
  for pid in "${_started_groups[@]}"; do [[ $pid == "$1" ]] || kept+=("$pid"); done
  _started_groups=("${kept[@]}")
}

_scaled() { echo $(($1 * ${OV_WAIT_SCALE:-1})); }

bounded() {
  local seconds status=0
  seconds=$(_scaled "$1")
  shift
  # In the background and waited for, not run in the foreground: the shell
  # runs its traps only once a foreground command has ended.
  start timeout --kill-after=10 "$seconds" "$@"
  wait "$started" || status=$?
  forget "$started"
  return "$status"
}

wait_until() {
  local deadline
  deadline=$((SECONDS + $(_scaled "$1")))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

at_exit() { _exit_commands+=("$(printf '%q ' "$@")"); }

private_wine_server() {
  export WINEPREFIX=$1
  # Started by each wine command, a server ends a moment after the last wine
  # process, and a command starting just then finds it going away
  # ("recvmsg: Connection reset by peer"): one persistent server for the run.
  wineserver -p
  at_exit wineserver -k
}

# stop_group PID...: TERM to each process group, then KILL to what is left
# after ten seconds (an X client or a host may hang on its way out).
stop_group() {
  local pid left
  for pid in "$@"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for _ in $(seq 100); do
    left=0
    for pid in "$@"; do kill -0 -- "-$pid" 2>/dev/null && left=1; done
    ((left)) || break
    sleep 0.1
  done
  for pid in "$@"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; forget "$pid"; done
}

_stop_everything() {
  local status=$? command
  trap - EXIT INT TERM HUP
  ((${#_started_groups[@]} == 0)) || stop_group "${_started_groups[@]}"
  for command in "${_exit_commands[@]}"; do eval "$command" 2>/dev/null || true; done
  exit "$status"
}
trap _stop_everything EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
