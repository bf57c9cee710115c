#!/usr/bin/env bash
# Downloads source packages of a Debian release into the current folder:
#   tools/debian-source.sh SUITE [apt-get source option]... PACKAGE[=VERSION]...
# with an apt state of its own in .deps/apt-SUITE, so that the machine's apt is left as it is,
# from the mirror the machine's apt is configured with. apt checks what it fetches against the
# release's signed index.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
suite=$1
shift

apt_dir="$root/.deps/apt-$suite"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $("$root/tools/debian-mirror.sh") $suite main" \
  > "$apt_dir/sources.list"
apt_opts=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root" -o "APT::Get::List-Cleanup=0"
)
apt-get "${apt_opts[@]}" update -q > /dev/null
apt-get "${apt_opts[@]}" source --download-only -q "$@" > /dev/null
