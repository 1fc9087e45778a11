#!/bin/sh
# objcopy for a file of either processor the packages hold (OvRelease.cmake,
# scripts/release.sh): this machine's binutils for the x86 files, the cross
# binutils' for the aarch64 ones (ovhost's aarch64 companion), which this
# machine's objcopy cannot read. The file is the first argument that is not
# an option, as in every call CPack and the release make.
set -e
tool=objcopy
for argument do
  case $argument in -*) continue ;; esac
  # e_machine, little-endian at byte 18 of an ELF file: 0xb7 AArch64.
  if [ -f "$argument" ] && [ "$(od -An -c -N4 "$argument" | tr -d ' ')" = '177ELF' ] &&
    [ "$(od -An -tx1 -j18 -N2 "$argument" | tr -d ' ')" = b700 ]; then
    tool=aarch64-linux-gnu-objcopy
  fi
  break
done
exec "$tool" "$@"
