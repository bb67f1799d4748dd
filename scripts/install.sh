# Sourced by the scripts that install what they need: install PACKAGE... runs apt-get, with
# sudo unless already root.
install() {
  echo "Installing: $*"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@" >/dev/null
}
