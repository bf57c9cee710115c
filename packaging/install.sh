#!/bin/sh
# Installs Brimstack from this folder: for the user who runs it by default, for every user with
# --system (as root), and removes exactly what it installed with --uninstall (with --system for
# the copy installed for every user). Needs only a POSIX shell and coreutils.
set -eu

usage() {
  echo "usage: $0 [--system] [--uninstall]"
  echo "  (no option)  the VST3 into ~/.vst3, the LV2 into ~/.lv2, the app and brimstack-render"
  echo "               into ~/.local/bin, menu entry, icon and manual pages into ~/.local/share"
  echo "  --system     the same for every user: /usr/local/lib/vst3, /usr/local/lib/lv2,"
  echo "               /usr/local/bin and /usr/local/share (run it as root)"
  echo "  --uninstall  removes what this script installed there, and the folders it made"
}

system=no uninstall=no
for arg in "$@"; do
  case $arg in
    --system) system=yes ;;
    --uninstall) uninstall=yes ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

if [ "$system" = yes ]; then
  [ "$(id -u)" -eq 0 ] || { echo "$0: --system writes to /usr/local and needs root: sudo $0 $*" >&2; exit 1; }
  vst3=/usr/local/lib/vst3 lv2=/usr/local/lib/lv2 bin=/usr/local/bin share=/usr/local/share
else
  if [ -z "${HOME:-}" ] || [ ! -d "$HOME" ]; then echo "$0: HOME is not a folder" >&2; exit 1; fi
  vst3=$HOME/.vst3 lv2=$HOME/.lv2 bin=$HOME/.local/bin share=${XDG_DATA_HOME:-$HOME/.local/share}
fi

# What this script put there, one line each: "file PATH" or "folder PATH" for a folder it made.
manifest=$share/doc/brimstack/installed-files

# Removes the files an earlier run installed; with "folders", also the folders it made, where
# they hold nothing else. Keeps the folders' names in $kept otherwise.
kept=
remove_installed() {
  [ -f "$manifest" ] || return 0
  while IFS= read -r line; do
    case $line in
      "file "*) rm -f "${line#file }" ;;
      "folder "*) kept="$kept${line#folder }
" ;;
    esac
  done < "$manifest"
  if [ "$1" = folders ]; then
    # A folder sorts before everything in it, so the reversed order empties the inner ones first.
    printf '%s' "$kept" | sort -r | while IFS= read -r folder; do rmdir "$folder" 2> /dev/null || true; done
  fi
}

if [ "$uninstall" = yes ]; then
  if [ ! -f "$manifest" ]; then
    echo "Nothing to remove: this script has not installed Brimstack in $share."
    exit 0
  fi
  remove_installed folders
  echo "Removed Brimstack from $vst3, $lv2, $bin and $share."
  exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
[ -x "$here/bin/brimstack-render" ] || { echo "$0: run me from the unpacked Brimstack folder" >&2; exit 1; }

# An earlier version's files go first, so that none is left over; the folders it made stay
# recorded as made by us.
remove_installed files
list=$(mktemp)
trap 'rm -f "$list"' EXIT
printf '%s' "$kept" | while IFS= read -r folder; do echo "folder $folder"; done > "$list"

make_folder() {
  [ -d "$1" ] && return 0
  make_folder "$(dirname "$1")"
  mkdir "$1"
  echo "folder $1" >> "$list"
}

# A new file takes the old one's name in one step: a host that has the plug-in loaded keeps
# running on the old copy.
put() {
  make_folder "$(dirname "$2")"
  cp "$1" "$2.installing"
  mv -f "$2.installing" "$2"
  echo "file $2" >> "$list"
}

put_tree() {
  for entry in "$1"/*; do
    if [ -d "$entry" ]; then
      put_tree "$entry" "$2/${entry##*/}"
    elif [ -e "$entry" ]; then
      put "$entry" "$2/${entry##*/}"
    fi
  done
}

put_tree "$here/lib/vst3" "$vst3"
put_tree "$here/lib/lv2" "$lv2"
put_tree "$here/bin" "$bin"
put_tree "$here/share" "$share"

# The menu entry names the app by its full path, as ~/.local/bin is not on every user's PATH.
if [ "$system" = no ]; then
  desktop=$share/applications/brimstack.desktop
  while IFS= read -r line; do
    case $line in
      Exec=*) echo "Exec=\"$bin/brimstack\"" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done < "$here/share/applications/brimstack.desktop" > "$desktop.installing"
  mv -f "$desktop.installing" "$desktop"
fi

make_folder "$(dirname "$manifest")"
echo "file $manifest" >> "$list"
cp "$list" "$manifest"

echo "Installed Brimstack:"
echo "  VST3  $vst3/Brimstack.vst3"
echo "  LV2   $lv2/Brimstack.lv2"
echo "  app   $bin/brimstack, and brimstack-render beside it"
if [ "$system" = yes ]; then again="$0 --system --uninstall"; else again="$0 --uninstall"; fi
echo "Rescan plug-ins in your DAW. To remove Brimstack again: $again"
case ":$PATH:" in
  *":$bin:"*) ;;
  *) echo "$bin is not on your PATH: start the programs by their full path, or add it." ;;
esac
