#!/bin/sh
# dpkg-shlibdeps as CPack runs it for the Debian packages (OvRelease.cmake),
# over the x86 files alone: the packages' own amd64 programs and the 32-bit
# x86 ones, whose libraries are the i386 architecture's. A file of another
# processor (the SDK's linux-aarch64 part, ovhost's aarch64 companion) is code
# that only qemu-user runs, on the cross tree's libraries: what it needs is
# declared by hand, as the packages' Recommends and Suggests, and never read
# off this machine, where that processor's libraries may or may not be
# installed.
set -e
first=1
for argument do
  if [ -n "$first" ]; then set --; first=; fi
  if [ -f "$argument" ] && [ "$(od -An -c -N4 "$argument" | tr -d ' ')" = '177ELF' ]; then
    # e_machine, little-endian at byte 18: 0x3e x86-64, 0x03 i386.
    case $(od -An -tx1 -j18 -N2 "$argument" | tr -d ' ') in
      3e00 | 0300) ;;
      *) continue ;;
    esac
  fi
  set -- "$@" "$argument"
done
exec dpkg-shlibdeps "$@"
