#!/usr/bin/env bash
# The SDK's Debian packages on a machine that holds nothing else: a minimal
# Debian bookworm, made by debootstrap in build/fresh-machine/ from the
# mirror this machine's apt uses, with nothing of this machine's own packages,
# headers or libraries in reach. There, as root, the author's guide's
# (docs/writing-a-module.md) own lines: i386 added, `apt-get update`, and its
# `apt-get install ./ov-sdk_….deb ./ovhost_….deb` of the release's packages
# in dist/, apt pulling in what they depend on and recommend. Then a plain
# user runs the guide's commands the way of the packages
# (scripts/check-guide.sh --package): the Wave Folder example and a project of
# ov-new-module's template built, tested and validated for every target the
# packages' recommendations cover: linux-x86_64, linux-i686, windows-i686
# (tests and ovhost's companion under wine), linux-aarch64 (under qemu-user)
# and wasm32 (under node). Last,
# `dpkg --purge` of the two leaves none of their files behind.
#
# Every mount inside the machine (/proc, /sys, a pseudo-terminal and a
# shared-memory folder of its own) is undone at exit, on a failure and on
# Ctrl-C alike, and the machine removed (its logs stay in build/fresh-machine/);
# this machine's dpkg state is never touched. Each phase is bounded in time (OV_WAIT_SCALE multiplies the
# limits) and prints how long it took.
#
# Cost, measured on 15 processors and on 2 alike (the builds are small; most
# of it is unpacking and one program after another): debootstrap fetches
# about 32 MB and takes 25 to 30 s; apt fetches 16 MB of package lists and
# about 920 MB of packages, some 670 (3 s in all from this mirror; at 10 MB/s
# it would be a minute and a half), and installs them in 80 to 90 s;
# the guide's commands take 2.5 minutes; 4.5 to 5 minutes in all. The
# machine takes 4.8 GB of disk while it runs.
#
# Needs root (debootstrap, mount, chroot; elsewhere it runs itself with sudo)
# and dist/ as scripts/release.sh left it.
#
# usage: scripts/check-fresh-machine.sh
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -eq 0 ]] || { echo "usage: scripts/check-fresh-machine.sh" >&2; exit 2; }
if [[ $(id -u) -ne 0 ]]; then exec sudo -- "$PWD/scripts/check-fresh-machine.sh"; fi

guide=docs/writing-a-module.md
dist=$PWD/dist
# Its real path, as the kernel names mounts and roots.
machine=$(realpath -m build/fresh-machine)
root=$machine/root
user=author
suite=bookworm

fail() { echo "check-fresh-machine: $*" >&2; exit 1; }
phase() { echo "== $*"; phase_started=$SECONDS; }
phase_took() { echo "   took $((SECONDS - phase_started)) s"; }
[[ $root != *[[:space:]]* ]] || fail "the build folder's path holds a space: $root"

# The mounts below the machine's root, deepest first.
mounts_inside() {
  awk -v root="$root" '$5 == root || index($5, root "/") == 1 {print $5}' /proc/self/mountinfo | sort -r
}
# What still runs inside the machine, by its root: a wine server lingers a few
# seconds after its last program, and would keep the mounts busy.
stop_inside() {
  local process pids=()
  for process in /proc/[0-9]*; do
    [[ $(readlink "$process/root" 2>/dev/null) == "$root" ]] && pids+=("${process#/proc/}")
  done
  ((${#pids[@]})) || return 0
  kill -KILL "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 50); do
    local alive=0 pid
    for pid in "${pids[@]}"; do [[ -e /proc/$pid ]] && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
}
# Undoes the mounts, then removes the machine, but never through a mount: with
# one left (a mount the kernel keeps busy) it stays, and says so. The logs
# beside it stay.
release_machine() {
  local point
  stop_inside
  while IFS= read -r point; do
    umount "$point" 2>/dev/null || umount --lazy "$point"
  done < <(mounts_inside)
  if [[ -n $(mounts_inside) ]]; then
    echo "check-fresh-machine: still mounted, $root left in place:" >&2
    mounts_inside >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}

source scripts/processes.sh
# A machine a stopped run left behind goes first.
release_machine || fail "cannot remove the machine an earlier run left"
at_exit release_machine
rm -rf --one-file-system "$machine"
mkdir -p "$machine"
# The machine's 4.8 GB, with room to spare, before anything is fetched.
free_kb=$(df -Pk "$machine" | awk 'NR == 2 {print $4}')
((free_kb >= 6 * 1024 * 1024)) || fail "the machine needs 6 GB free in $machine; there are $((free_kb / 1024)) MB"

# The release's packages, as the guide's line names them.
install_line=$(sed -n 's/^sudo apt-get install \(\.\/.*\)$/\1/p' "$guide")
[[ -n $install_line ]] || fail "$guide has no 'sudo apt-get install ./…' line of the packages"
read -r -a package_files <<<"$install_line"
for file in "${package_files[@]}"; do
  [[ -f $dist/${file#./} ]] || fail "$guide installs $file, which dist/ does not hold: run scripts/release.sh"
done
for line in 'sudo dpkg --add-architecture i386' 'sudo apt-get update'; do
  grep -qxF "$line" "$guide" || fail "$guide has no line '$line'"
done

# The mirror: the Debian sources of this machine's apt for the suite and its
# updates, with the settings of how apt reaches them.
sources=$(LC_ALL=C apt-cache policy | awk -v suite="$suite" '
  $1 ~ /^[0-9]+$/ && $2 ~ /^https?:\/\// { uri = $2; split($3, at, "/"); name = at[1]; component = at[2]; next }
  $1 == "release" && uri != "" {
    if ($2 ~ /(^|,)o=Debian(,|$)/ && (name == suite || index(name, suite "-") == 1)) print uri, name, component
    uri = ""
  }' | sort -u | awk '{key = $1 " " $2; if (!(key in seen)) order[++n] = key; seen[key] = seen[key] " " $3}
                      END {for (i = 1; i <= n; i++) print "deb " order[i] seen[order[i]]}')
mirror=$(awk -v suite="$suite" '$3 == suite {print $2; exit}' <<<"$sources")
[[ -n $mirror ]] ||
  fail "this machine's apt has no Debian source of $suite ('apt-get update' first?); apt-cache policy shows: $(apt-cache policy | head -n 20)"
acquire=$(apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy) ' || true)
eval "$(apt-config shell http_proxy Acquire::http::Proxy https_proxy Acquire::https::Proxy)"
[[ -z ${http_proxy-} ]] || export http_proxy
[[ -z ${https_proxy-} ]] || export https_proxy
echo "check-fresh-machine: Debian $suite from $mirror, in $root"

# A command inside the machine, as root, with a clean environment.
inside() {  # seconds, command...
  local seconds=$1
  shift
  bounded "$seconds" chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    TERM=dumb DEBIAN_FRONTEND=noninteractive "$@"
}
logged() {  # log, what, command...
  local log=$1 what=$2
  shift 2
  "$@" >"$log" 2>&1 || { tail -n 80 "$log" >&2; fail "$what failed (the whole log: $log)"; }
}

phase "debootstrap --variant=minbase $suite"
logged "$machine/debootstrap.log" debootstrap \
  bounded 900 debootstrap --variant=minbase --arch=amd64 "$suite" "$root" "$mirror"
phase_took

# The machine's apt: the same sources and settings; no service starts
# (policy-rc.d), as in any chroot.
printf '%s\n' "$sources" >"$root/etc/apt/sources.list"
[[ -z $acquire ]] || printf '%s\n' "$acquire" >"$root/etc/apt/apt.conf.d/50this-machine"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -sf pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"

mkdir "$root/root/release"
for file in "${package_files[@]}"; do cp "$dist/${file#./}" "$root/root/release/"; done
phase "the guide's lines, as root: dpkg --add-architecture i386, apt-get update, apt-get install $install_line"
logged "$machine/apt.log" "adding i386 and apt-get update" inside 600 sh -c 'dpkg --add-architecture i386 && apt-get update -q'
logged "$machine/install.log" "apt-get install of the packages" \
  inside 2400 sh -c 'cd /root/release && apt-get install -y -q "$@"' sh "${package_files[@]}"
grep -hE '^(Need to get|Fetched) |newly installed' "$machine/apt.log" "$machine/install.log" | sed 's/^/   /'
phase_took
for package in ov-sdk ovhost; do
  [[ $(inside 60 dpkg-query -W -f='${Status}' "$package") == 'install ok installed' ]] ||
    fail "apt-get did not install $package"
done

phase "the guide's commands, the way of the packages, as the user $user"
inside 60 useradd --create-home --shell /bin/bash "$user"
mkdir "$root/home/$user/ov-modules"
tar -c scripts/check-guide.sh "$guide" examples/wave_folder | tar -x -C "$root/home/$user/ov-modules"
inside 60 chown -R "$user:$user" "/home/$user/ov-modules"
logged "$machine/guide.log" "the guide's commands from the packages" \
  bounded 3600 chroot --userspec="$user:$user" "$root" env -i HOME="/home/$user" USER="$user" \
  LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 TERM=dumb \
  bash -c 'cd ~/ov-modules && scripts/check-guide.sh --package'
tail -n 1 "$machine/guide.log" | sed 's/^/   /'
phase_took

phase "dpkg --purge ov-sdk ovhost"
inside 60 dpkg-query -L ov-sdk ovhost | sort -u >"$machine/files"
logged "$machine/purge.log" "dpkg --purge" inside 300 dpkg --purge ov-sdk ovhost
left=$(while IFS= read -r path; do
  if [[ -L $root$path || -f $root$path ]]; then echo "$path"; fi
done <"$machine/files")
[[ -z $left ]] || fail "dpkg --purge left files of the packages behind:"$'\n'"$left"
phase_took

echo "check-fresh-machine: on a new Debian $suite, the packages and what apt brought with them build, test and validate the guide's modules for linux-x86_64, linux-i686, windows-i686, linux-aarch64 and wasm32"
