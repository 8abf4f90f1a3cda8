# Sourced by the scripts in tools/: installs Debian packages that are
# missing, when this user may (root, or sudo without a password).

# Installs what is missing of the named packages. Returns non-zero, with the
# missing names in TARRY_MISSING, when they could not be installed.
tarry_ensure_packages() {
  TARRY_MISSING=""
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      TARRY_MISSING="$TARRY_MISSING $pkg"
  done
  [ -z "$TARRY_MISSING" ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      sudo="sudo"
    else
      return 1
    fi
  fi
  echo "== installing:$TARRY_MISSING"
  # A package of another architecture (wine32:i386) needs that
  # architecture known to dpkg, and package lists fetched for it.
  local arch
  for arch in $(printf '%s\n' $TARRY_MISSING | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    if [ "$arch" != "$(dpkg --print-architecture)" ] &&
      ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      $sudo dpkg --add-architecture "$arch" || return 1
      TARRY_APT_UPDATED=""
    fi
  done
  if [ -z "${TARRY_APT_UPDATED:-}" ]; then
    $sudo apt-get update -q >/dev/null && TARRY_APT_UPDATED=1
  fi
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
    $TARRY_MISSING >/dev/null || return 1
  TARRY_MISSING=""
}

# What building the launcher alone needs, and with it its test suites.
TARRY_BUILD_PACKAGES="cmake ninja-build g++"
TARRY_BASE_PACKAGES="$TARRY_BUILD_PACKAGES libgtest-dev"
