# Sourced by the scripts in tools/: installs Debian packages that are
# missing, when this user may (root, or sudo without a password).

# Seconds in all that apt may wait for another program's hold on its locks
# (apt-daily's update, unattended-upgrades) before we give up and say so.
TARRY_APT_LOCK_WAIT=${TARRY_APT_LOCK_WAIT:-300}

# tarry_apt COMMAND ARG...: runs apt-get or dpkg (with "sudo" in TARRY_SUDO
# where needed), waiting while another program holds their lock (apt-daily's
# update, unattended-upgrades), up to TARRY_APT_LOCK_WAIT seconds in all:
# a command that met a held lock starts again a moment later. (apt-get's own
# wait, DPkg::Lock::Timeout, covers neither an update nor dpkg, and says
# nothing that it waits.) Where the lock stays held, it returns 75 with the
# holder, in the program's own words, in TARRY_APT_BUSY, having said so on
# standard error.
# TARRY_APT_OPTIONS: more apt-get options, split on blanks (for tests).
TARRY_APT_BUSY_STATUS=75
tarry_apt() {
  local deadline=$((SECONDS + TARRY_APT_LOCK_WAIT)) err rc held waited="" options=()
  TARRY_APT_BUSY=""
  err=$(mktemp) || return 1
  while :; do
    # shellcheck disable=SC2206
    [ "$1" = apt-get ] && options=(${TARRY_APT_OPTIONS:-})
    LC_ALL=C DEBIAN_FRONTEND=noninteractive ${TARRY_SUDO:-} "$1" "${options[@]}" "${@:2}" 2>"$err"
    rc=$?
    held=$(grep -m 1 -i -e 'could not get lock' -e 'unable to acquire the dpkg frontend lock' \
      -e 'unable to lock' -e 'lock was locked by another process' -e 'database is locked' "$err")
    if [ "$rc" -eq 0 ] || [ -z "$held" ]; then
      cat "$err" >&2
      rm -f "$err"
      return "$rc"
    fi
    held=${held#E: }
    if [ "$SECONDS" -ge "$deadline" ]; then
      rm -f "$err"
      TARRY_APT_BUSY=$held
      echo "== apt is busy: another program held its lock for all of $TARRY_APT_LOCK_WAIT s" \
        "($held); nothing was installed, try again once it is done" >&2
      return "$TARRY_APT_BUSY_STATUS"
    fi
    if [ -z "$waited" ]; then
      echo "== waiting up to $TARRY_APT_LOCK_WAIT s for apt's lock: $held" >&2
      waited=1
    fi
    sleep 1
  done
}

# Installs what is missing of the named packages. Returns non-zero, with the
# missing names in TARRY_MISSING, when they could not be installed; when
# that is because apt stayed busy, TARRY_APT_BUSY says who held its lock.
tarry_ensure_packages() {
  TARRY_MISSING=""
  TARRY_APT_BUSY=""
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      TARRY_MISSING="$TARRY_MISSING $pkg"
  done
  [ -z "$TARRY_MISSING" ] && return 0
  TARRY_SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      TARRY_SUDO="sudo"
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
      tarry_apt dpkg --add-architecture "$arch" || return 1
      TARRY_APT_UPDATED=""
    fi
  done
  if [ -z "${TARRY_APT_UPDATED:-}" ]; then
    tarry_apt apt-get update -q >/dev/null || return 1
    TARRY_APT_UPDATED=1
  fi
  # shellcheck disable=SC2086
  tarry_apt apt-get install -y -q --no-install-recommends $TARRY_MISSING >/dev/null || return 1
  TARRY_MISSING=""
}

# What building the launcher alone needs, and with it its test suites.
TARRY_BUILD_PACKAGES="cmake ninja-build g++"
TARRY_BASE_PACKAGES="$TARRY_BUILD_PACKAGES libgtest-dev"
