#!/bin/sh
# Installs this Parvell release bundle for the current user, or removes it again.
#
#   ./install.sh [--prefix DIR] [--autostart | --no-autostart]
#                                 install, or install again over an earlier copy
#   ./install.sh --uninstall [--prefix DIR]     remove what an install put in place
#
# An install copies the bundle to DIR/Parvell (DIR is ~/.local/lib/parvell unless given), links
# its program as ~/.local/bin/parvell-desktop, and puts the desktop entry, the icons and the
# AppStream metadata under ~/.local/share. --autostart adds an entry that starts Parvell in the
# tray at login, --no-autostart removes it; without either, an install keeps what the user chose
# before (also with the tray menu's "Start at login"). The installed copy updates itself in
# place. The uninstall refuses while Parvell runs, and leaves the user's own files: the log and
# window state, the website data (the sign-in) and the cache.
set -eu

usage() {
  sed -n '2,14s/^# \{0,1\}//p' "$0"
}

die() {
  printf 'install.sh: %s\n' "$*" >&2
  exit 1
}

action=install
autostart=no
prefix=
while [ $# -gt 0 ]; do
  case $1 in
    --autostart) autostart=yes ;;
    --no-autostart) autostart=remove ;;
    --uninstall) action=uninstall ;;
    --prefix)
      [ $# -ge 2 ] || die "--prefix needs a directory"
      prefix=$2
      shift
      ;;
    --prefix=*) prefix=${1#--prefix=} ;;
    -h | --help)
      usage
      exit 0
      ;;
    *) die "unknown option: $1 (see --help)" ;;
  esac
  shift
done
if [ "$action" = uninstall ] && [ "$autostart" != no ]; then
  die "--autostart and --no-autostart do not go with --uninstall"
fi

# The bundle this script belongs to, and who it says it is.
bundle=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd -P)
[ -f "$bundle/bundle.json" ] || die "$bundle is not a Parvell bundle: it has no bundle.json"
identifier=$(sed -n 's/.*"identifier"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' \
  "$bundle/bundle.json" | head -n 1)
case $identifier in
  '' | .* | *. | *..* | *[!a-z0-9.-]*) die "bundle.json names no valid identifier" ;;
  *.*) ;;
  *) die "bundle.json names no valid identifier" ;;
esac

[ -n "${HOME:-}" ] || die "HOME is not set"
# XDG base directories count only when they are absolute paths.
data_home=$HOME/.local/share
case ${XDG_DATA_HOME:-} in /*) data_home=$XDG_DATA_HOME ;; esac
config_home=$HOME/.config
case ${XDG_CONFIG_HOME:-} in /*) config_home=$XDG_CONFIG_HOME ;; esac
bin_dir=$HOME/.local/bin
link=$bin_dir/parvell-desktop
applications=$data_home/applications
desktop_entry=$applications/$identifier.desktop
autostart_entry=$config_home/autostart/$identifier.desktop
metainfo=$data_home/metainfo/$identifier.metainfo.xml
# For a system-wide install (as root): the action under which pkexec runs the bundle's helper
# when a user of the bundle installs an update.
polkit_action=/usr/share/polkit-1/actions/$identifier.update.policy
hicolor=$data_home/icons/hicolor

newline='
'
absolute() {
  case $1 in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$(pwd -P)" "$1" ;;
  esac
}

# True when directory $1 holds a bundle of this identifier.
is_our_bundle() {
  [ -f "$1/bundle.json" ] &&
    sed -n 's/.*"identifier"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' "$1/bundle.json" |
    head -n 1 | grep -qx -F -- "$identifier"
}

# The program's path as one argument of a desktop entry's Exec line: quoted when it holds
# anything but plain path characters, with ", `, $ and \ escaped inside the quotes, every
# backslash doubled again for the string level, and % doubled (it starts a field code).
exec_argument() {
  case $1 in
    *[!A-Za-z0-9/._+-]*)
      printf '"%s"' "$(printf '%s' "$1" |
        sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')"
      ;;
    *) printf '%s' "$1" ;;
  esac
}

# Writes file $2 from $1 with its Exec line naming program $3 (followed by the options $4, if
# given); written beside the target and renamed into place, so a desktop never reads half a file.
write_entry() {
  mkdir -p "$(dirname -- "$2")"
  EXEC_LINE="Exec=$(exec_argument "$3")${4:+ $4}" awk '
    /^Exec=/ { print ENVIRON["EXEC_LINE"]; next }
    { print }
  ' "$1" >"$2.new"
  chmod 644 "$2.new"
  mv -f "$2.new" "$2"
}

install_file() {
  mkdir -p "$(dirname -- "$2")"
  cp "$1" "$2.new"
  chmod 644 "$2.new"
  mv -f "$2.new" "$2"
}

do_install() {
  prefix=$(absolute "${prefix:-$HOME/.local/lib/parvell}")
  case $prefix in *"$newline"*) die "the directory name must not hold a line break" ;; esac
  target=$prefix/Parvell
  [ -x "$bundle/parvell-desktop" ] || die "$bundle has no parvell-desktop program"
  source_entry=$bundle/share/applications/$identifier.desktop
  [ -f "$source_entry" ] || die "$bundle has no desktop entry ($source_entry)"
  if [ -e "$link" ] && [ ! -L "$link" ]; then
    die "$link exists and is not a link: move it away first"
  fi

  mkdir -p "$prefix"
  prefix=$(CDPATH='' cd -- "$prefix" && pwd -P)
  target=$prefix/Parvell
  if [ "$bundle" != "$target" ]; then
    if [ -e "$target" ] && ! is_our_bundle "$target"; then
      die "$target exists and is not a Parvell bundle: move it away first"
    fi
    # The copy is made beside the target and renamed into place, so a half-copied bundle is
    # never found at the target, and an earlier install stays whole until the new one is there.
    staging=$(mktemp -d "$prefix/.Parvell-new.XXXXXX")
    trap 'rm -rf "$staging"' EXIT
    cp -R -P -p "$bundle/." "$staging/"
    chmod 755 "$staging"
    if [ -e "$target" ]; then
      previous=$(mktemp -d "$prefix/.Parvell-old.XXXXXX")
      mv "$target" "$previous/Parvell"
      if ! mv "$staging" "$target"; then
        mv "$previous/Parvell" "$target"
        die "could not move the new bundle to $target"
      fi
      rm -rf "$previous"
    else
      mv "$staging" "$target"
    fi
    trap - EXIT
  fi
  program=$target/parvell-desktop
  shared=$target/share

  mkdir -p "$bin_dir"
  ln -sfn "$program" "$link"

  write_entry "$shared/applications/$identifier.desktop" "$desktop_entry" "$program"
  # The start at login, in the tray: as asked, else as the user left it (an entry from an earlier
  # install, or from the tray menu, follows the program too).
  if [ "$autostart" = remove ]; then
    rm -f "$autostart_entry"
  elif [ "$autostart" = yes ] || [ -f "$autostart_entry" ]; then
    write_entry "$shared/applications/$identifier.desktop" "$autostart_entry" "$program" --hidden
  fi
  if [ -f "$shared/metainfo/$identifier.metainfo.xml" ]; then
    install_file "$shared/metainfo/$identifier.metainfo.xml" "$metainfo"
  fi
  for icon in "$shared"/icons/hicolor/*/apps/"$identifier".png; do
    [ -f "$icon" ] || continue
    size=$(basename -- "$(dirname -- "$(dirname -- "$icon")")")
    install_file "$icon" "$hicolor/$size/apps/$identifier.png"
  done
  # Icon theme caches notice a change by the theme directory's time.
  if [ -d "$hicolor" ]; then touch "$hicolor"; fi
  policy_template=$shared/polkit-1/$identifier.update.policy.in
  if [ "$(id -u)" = 0 ] && [ -f "$policy_template" ] && [ -d "$(dirname -- "$polkit_action")" ]; then
    helper_path=$(printf '%s' "$target/parvell-swap" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' \
      -e 's/>/\&gt;/g' -e 's/[\/&]/\\&/g')
    sed "s/@PARVELL_SWAP_PATH@/$helper_path/" "$policy_template" >"$polkit_action.new"
    chmod 644 "$polkit_action.new"
    mv -f "$polkit_action.new" "$polkit_action"
  fi

  echo "Parvell is installed in $target"
  echo "Start it from the applications menu, or run $link"
  case ":${PATH:-}:" in
    *":$bin_dir:"*) ;;
    *) echo "($bin_dir is not on your PATH)" ;;
  esac
  if [ -f "$autostart_entry" ]; then
    echo "It starts in the tray when you log in ($autostart_entry)"
  fi
}

# True while a process of the program in bundle $1 runs (the processes this user may look at).
bundle_running() {
  for process in /proc/[0-9]*; do
    exe=$(readlink -- "$process/exe" 2>/dev/null) || continue
    case $exe in
      "$1/parvell-desktop" | "$1/parvell-desktop (deleted)") return 0 ;;
    esac
  done
  return 1
}

do_uninstall() {
  # The installed bundle: the one given, else the one the link leads to, else the default place.
  if [ -n "$prefix" ]; then
    target=$(absolute "$prefix")/Parvell
  elif [ -L "$link" ]; then
    target=$(dirname -- "$(readlink -- "$link")")
  else
    target=$HOME/.local/lib/parvell/Parvell
  fi

  # A running program would lose its files under it, and its update would put them back.
  if [ -d "$target" ] && bundle_running "$target"; then
    die "Parvell is running: quit it first (tray menu, Quit), then uninstall again"
  fi

  if [ -L "$link" ] && [ "$(readlink -- "$link")" = "$target/parvell-desktop" ]; then
    rm -f "$link"
  fi
  rm -f "$desktop_entry" "$autostart_entry" "$metainfo"
  if [ "$(id -u)" = 0 ] && [ -f "$polkit_action" ] &&
    grep -qF ">$target/parvell-swap<" "$polkit_action"; then
    rm -f "$polkit_action"
  fi
  for icon in "$hicolor"/*/apps/"$identifier".png; do
    rm -f "$icon"
  done
  if [ -d "$target" ]; then
    if is_our_bundle "$target"; then
      rm -rf "$target"
    else
      echo "left $target alone: it is not a Parvell bundle" >&2
    fi
  fi
  # Directories an install made, when nothing else is in them now.
  for directory in "$hicolor"/*/apps "$hicolor"/* "$hicolor" "$data_home/icons" \
    "$data_home/metainfo" "$applications" "$config_home/autostart" "$bin_dir" \
    "$(dirname -- "$target")"; do
    if [ -d "$directory" ]; then rmdir "$directory" 2>/dev/null || true; fi
  done
  state_home=$HOME/.local/state
  case ${XDG_STATE_HOME:-} in /*) state_home=$XDG_STATE_HOME ;; esac
  cache_home=$HOME/.cache
  case ${XDG_CACHE_HOME:-} in /*) cache_home=$XDG_CACHE_HOME ;; esac
  echo "Parvell is uninstalled. These folders of yours stay; delete them to remove every trace:"
  echo "  $state_home/$identifier (the log, the window state and zoom)"
  echo "  $data_home/$identifier (the website data: your sign-in)"
  echo "  $cache_home/$identifier (the cache)"
}

if [ "$action" = install ]; then
  do_install
else
  do_uninstall
fi
