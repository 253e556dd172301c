#!/usr/bin/env bash
# The share mount that the tests on a share run in (a CTest fixture):
#   fixture.sh mount SHARE_MOUNT FOLDER   shares FOLDER/disk at FOLDER/mnt
#   fixture.sh unmount FOLDER             takes it down and removes both
# The mount point exists only while mounted: where no mount can be made
# (no /dev/fuse, as in many containers) the tests find no scratch folder and
# are skipped, saying so.
set -euo pipefail
fuse_magic=65735546

unmount() {
  local dir=$1
  if [ -d "$dir/mnt" ]; then
    # Mounted, or a mount whose program is gone (the folder cannot be looked at).
    case $(stat -f -c %t "$dir/mnt" 2>/dev/null || echo gone) in
      $fuse_magic | gone) fusermount3 -u "$dir/mnt" 2>/dev/null || fusermount3 -u -z "$dir/mnt" 2>/dev/null || true ;;
    esac
    rmdir "$dir/mnt" 2>/dev/null || true
  fi
  rm -rf "$dir/disk"
}

case ${1:-} in
mount)
  program=$2 dir=$3
  unmount "$dir"  # what a run cut short left behind
  if [ ! -e /dev/fuse ]; then
    echo "no /dev/fuse on this machine: the tests on a share mount are skipped"
    exit 0
  fi
  mkdir -p "$dir/disk" "$dir/mnt"
  "$program" "$dir/disk" "$dir/mnt"
  [ "$(stat -f -c %t "$dir/mnt")" = $fuse_magic ] || { echo "the share mount did not come up at $dir/mnt"; exit 1; }
  echo "share mount at $dir/mnt"
  ;;
unmount)
  unmount "$2"
  ;;
*)
  echo "usage: $0 mount SHARE_MOUNT FOLDER | unmount FOLDER" >&2
  exit 2
  ;;
esac
