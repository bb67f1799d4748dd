# Sourced by the scripts that install what they need: install PACKAGE... runs apt-get, with
# sudo unless already root. apt-get's own output goes to a log whose name is said on
# standard error, with its end there too when apt-get fails.
install() {
  local sudo="" log
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  log=$(mktemp "${TMPDIR:-/tmp}/brix-apt.XXXXXX.log")
  echo "Installing $* with apt-get (its output: $log) ..." >&2
  if ! { $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive \
         $sudo apt-get install -y -q --no-install-recommends "$@"; } >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "apt-get could not install $*; its whole output is in $log" >&2
    return 1
  fi
}
