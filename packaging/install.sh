#!/bin/sh
# Installs Brimstack from this folder: for the user who runs it by default, for every user with
# --system (as root), and removes exactly what it installed with --uninstall (with --system for
# the copy installed for every user). Needs only a POSIX shell and coreutils.
#
# An install never leaves a broken copy behind: every name it is about to write is recorded
# first (so --uninstall and the next install know it, even after Ctrl-C or a full disk), every
# file is staged beside its place, and only when all are staged do they take their places, each
# in one rename. Anything that fails or interrupts it before then puts back what was there: the
# earlier version complete, or nothing at all.
set -eu

usage() {
  echo "usage: $0 [--system] [--uninstall]"
  echo "  (no option)  the VST3 into ~/.vst3, the LV2 into ~/.lv2, the CLAP into ~/.clap, the app"
  echo "               and brimstack-render into ~/.local/bin, menu entry, icon and manual pages"
  echo "               into ~/.local/share"
  echo "  --system     the same for every user: /usr/local/lib/vst3, /usr/local/lib/lv2,"
  echo "               /usr/local/lib/clap, /usr/local/bin and /usr/local/share (run it as root)"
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
  vst3=/usr/local/lib/vst3 lv2=/usr/local/lib/lv2 clap=/usr/local/lib/clap bin=/usr/local/bin share=/usr/local/share
else
  if [ -z "${HOME:-}" ] || [ ! -d "$HOME" ]; then echo "$0: HOME is not a folder" >&2; exit 1; fi
  vst3=$HOME/.vst3 lv2=$HOME/.lv2 clap=$HOME/.clap bin=$HOME/.local/bin share=${XDG_DATA_HOME:-$HOME/.local/share}
fi

# What this script put there, one line each: "file PATH" or "folder PATH" for a folder it made.
manifest=$share/doc/brimstack/installed-files
staged=.brimstack-new kept_aside=.brimstack-old
nl='
'

# Every file and the folders recorded in a manifest's text: the files removed, the folders
# removed where they hold nothing else, the innermost first (a folder sorts before its insides).
remove_recorded() {
  folders=
  while IFS= read -r line; do
    case $line in
      "file "*) rm -f "${line#file }" ;;
      "folder "*) folders="$folders${line#folder }$nl" ;;
    esac
  done << EOF
$1
EOF
  printf '%s' "$folders" | sort -r | while IFS= read -r folder; do rmdir "$folder" 2> /dev/null || true; done
}

if [ "$uninstall" = yes ]; then
  if [ ! -f "$manifest" ]; then
    echo "Nothing to remove: this script has not installed Brimstack in $share."
    exit 0
  fi
  remove_recorded "$(cat "$manifest")"
  echo "Removed Brimstack from $vst3, $lv2, $clap, $bin and $share."
  exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
[ -x "$here/bin/brimstack-render" ] || { echo "$0: run me from the unpacked Brimstack folder" >&2; exit 1; }

# Calls "$1 SOURCE TARGET" for every file this folder installs.
each_file() {
  walk "$1" "$here/lib/vst3" "$vst3"
  walk "$1" "$here/lib/lv2" "$lv2"
  walk "$1" "$here/lib/clap" "$clap"
  walk "$1" "$here/bin" "$bin"
  walk "$1" "$here/share" "$share"
}
walk() {
  for entry in "$2"/*; do
    if [ -d "$entry" ]; then
      walk "$1" "$entry" "$3/${entry##*/}"
    elif [ -e "$entry" ]; then
      "$1" "$entry" "$3/${entry##*/}"
    fi
  done
}

# The plan: the files, and the folders that do not exist yet (the manifest's first).
targets='' missing=''
needs_folder() {
  folder=$1
  while [ ! -d "$folder" ]; do
    case "$nl$missing" in *"$nl$folder$nl"*) return 0 ;; esac
    missing="$missing$folder$nl"
    folder=$(dirname "$folder")
  done
}
plan() {
  targets="$targets$2$nl"
  needs_folder "$(dirname "$2")"
}
needs_folder "$(dirname "$manifest")"
for_manifest=$missing
each_file plan

before=
[ -f "$manifest" ] && before=$(cat "$manifest")

# A manifest's text written whole under its name, or not at all.
write_manifest() {
  printf '%s\n' "$1" > "$manifest$staged" && mv -f "$manifest$staged" "$manifest"
}

# Whatever stops the install before every file is in place puts back what was there.
made='' placed='' done=no
roll_back() {
  set +e
  printf '%s' "$targets" | while IFS= read -r target; do rm -f "$target$staged"; done
  printf '%s' "$placed" | while IFS= read -r target; do
    if [ -e "$target$kept_aside" ]; then mv -f "$target$kept_aside" "$target"; else rm -f "$target"; fi
  done
  printf '%s' "$targets" | while IFS= read -r target; do rm -f "$target$kept_aside"; done
  if [ -z "$before" ]; then
    rm -f "$manifest"
  else
    # A manifest that cannot be put back is still a true record: it names more, not less.
    write_manifest "$before"
  fi
  rm -f "$manifest$staged"
  printf '%s' "$made" | sort -r | while IFS= read -r folder; do rmdir "$folder" 2> /dev/null; done
}
finish() {
  status=$?
  [ "$done" = yes ] && return 0
  trap - EXIT
  trap '' INT TERM HUP  # a second Ctrl-C must not stop the putting back half way
  roll_back
  echo "$0: the install did not complete; Brimstack is as it was before it" >&2
  exit $(( status == 0 ? 1 : status ))
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Folders from a list, one a line, parents first.
make_folders() {
  set -f; IFS=$nl
  for folder in $(printf '%s' "$1" | sort); do
    if [ ! -d "$folder" ]; then
      # Recorded first: an interrupt that stops mkdir may come after the folder is made.
      made="$made$folder$nl"
      mkdir "$folder"
    fi
  done
  unset IFS; set +f
}

# 1. Recorded before anything else is written: what earlier runs wrote, the folders about to be
#    made, and every name this run may leave behind, staged and set aside ones too.
make_folders "$for_manifest"
journal=$before
set -f; IFS=$nl
for folder in $missing; do journal="$journal${journal:+$nl}folder $folder"; done
for target in $targets; do journal="$journal${journal:+$nl}file $target${nl}file $target$staged${nl}file $target$kept_aside"; done
unset IFS; set +f
write_manifest "$journal${nl}file $manifest"

# 2. Every file staged beside its place; what an interrupted earlier run may have left under the
#    staged and set-aside names first goes, as it is nobody's copy. The menu entry names the app
#    by its full path, as ~/.local/bin is not on every user's PATH.
printf '%s' "$targets" | while IFS= read -r target; do rm -f "$target$staged" "$target$kept_aside"; done
make_folders "$missing"
stage() {
  if [ "$system" = no ] && [ "$2" = "$share/applications/brimstack.desktop" ]; then
    while IFS= read -r line; do
      case $line in
        Exec=*) echo "Exec=\"$bin/brimstack\"" ;;
        *) printf '%s\n' "$line" ;;
      esac
    done < "$1" > "$2$staged"
  else
    cp "$1" "$2$staged"
  fi
}
each_file stage

# 3. Each file takes its place in one rename, the earlier one kept aside until all have: a host
#    that has the plug-in loaded keeps running on the old copy.
set -f; IFS=$nl
for target in $targets; do
  if [ -e "$target" ]; then ln -f "$target" "$target$kept_aside" 2> /dev/null || cp -p "$target" "$target$kept_aside"; fi
  placed="$placed$target$nl"
  mv -f "$target$staged" "$target"
done
unset IFS; set +f
# What is left only tidies up, and is not to be interrupted half way.
trap '' INT TERM HUP
done=yes

# 4. Done: what was kept aside goes, and with it whatever an earlier version had that this one
#    has not; the manifest names what is there now.
printf '%s' "$targets" | while IFS= read -r target; do rm -f "$target$kept_aside"; done
printf '%s\n' "$before" | while IFS= read -r line; do
  case $line in
    "file "*)
      path=${line#file }
      case "$nl$targets" in *"$nl$path$nl"*) ;; *) [ "$path" = "$manifest" ] || rm -f "$path" ;; esac ;;
  esac
done
record=$( { printf '%s\n' "$before" | grep '^folder ' || true; printf '%s' "$made" | sed 's/^/folder /'; } | sort -u)
record="$record$(printf '%s' "$targets" | while IFS= read -r target; do printf '\nfile %s' "$target"; done)"
# Should the disk be full by now, the manifest written first stays: it names more, not less.
write_manifest "${record#"$nl"}${nl}file $manifest" 2> /dev/null || rm -f "$manifest$staged"

echo "Installed Brimstack:"
echo "  VST3  $vst3/Brimstack.vst3"
echo "  LV2   $lv2/Brimstack.lv2"
echo "  CLAP  $clap/Brimstack.clap"
echo "  app   $bin/brimstack, and brimstack-render beside it"
if [ "$system" = yes ]; then again="$0 --system --uninstall"; else again="$0 --uninstall"; fi
echo "Rescan plug-ins in your DAW. To remove Brimstack again: $again"
case ":$PATH:" in
  *":$bin:"*) ;;
  *) echo "$bin is not on your PATH: start the programs by their full path, or add it." ;;
esac
