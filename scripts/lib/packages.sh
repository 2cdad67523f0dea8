# Installing Debian and npm packages, shared by scripts/setup and scripts/cross-test, which source
# this file after setting `caller` to their own name for the messages.

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# Waits for the package lock rather than failing while another installation runs.
apt_get=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive
         apt-get -o DPkg::Lock::Timeout=600 -q)
lists_updated=false

# Installs those of the named packages that are missing. When apt-get fails, each is tried on its
# own, so that the last line names the one that could not be fetched.
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if ! $lists_updated; then
    "${apt_get[@]}" update || true
    lists_updated=true
  fi
  "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}" && return 0
  for p in "${missing[@]}"; do
    if ! "${apt_get[@]}" install -y --no-install-recommends "$p"; then
      echo "$caller: cannot install the Debian package '$p'" >&2
      exit 1
    fi
  done
}

# Installs the pinned npm packages of a folder; a failure ends the script with one line naming it.
npm_install() {
  if ! (cd "$1" && npm ci --no-audit --no-fund --loglevel=error); then
    echo "$caller: cannot install the npm packages of $1" >&2
    exit 1
  fi
}
