# Sourced by the scripts that name or check a release: the release's version
# as CMake wrote it into the native build tree (cmake/OvRelease.cmake writes
# build/<preset>/release-version at configure time), so that every script
# reads the version CMake built with, from one place.
#
#   release_version [FIELD]   prints FIELD of the file: version (the default,
#                             e.g. 1.0.0) or package_version (the Debian
#                             packages', e.g. 1.0.0-1)
#
# OV_RELEASE_VERSION_FILE names another build tree's file (an install of that
# tree reads its own).
release_version() {
  local field=${1:-version}
  local file=${OV_RELEASE_VERSION_FILE:-build/linux-x86_64/release-version} value
  [[ -f $file ]] ||
    { echo "$file is missing: configure the linux-x86_64 preset first (cmake --preset linux-x86_64)" >&2
      return 1; }
  value=$(sed -n "s/^$field=//p" "$file")
  [[ $value =~ ^[0-9]+(\.[0-9]+)*(-[0-9]+)?$ ]] ||
    { echo "$file gives no $field (found '$value')" >&2; return 1; }
  printf '%s\n' "$value"
}
