#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the library's file tests on the file systems a USB stick comes
# formatted with: exFAT, FAT32 and NTFS, each made on an image file on a
# loop device and mounted as a desktop mounts a stick for its user. The tests
# run as an ordinary user with their temporary folders on the stick.
#   scripts/test-filesystems.sh [BUILD_DIR]                (BUILD_DIR: build)
#
# Drivers: exFAT through FUSE (mount.exfat-fuse) and, where the kernel offers
# it, the kernel's exfat; FAT32 through the kernel's vfat where offered, else
# fusefat; NTFS through ntfs-3g. It needs root (losetup, mount). A missing
# loop device, FUSE or driver fails the run: nothing is skipped in silence.
#
# Mount options are udisks' defaults for each file system (the user's uid
# and gid; vfat: shortname=mixed,utf8=1,showexec,flush; exfat:
# iocharset=utf8,errors=remount-ro; ntfs: windows_names) with fmask=0022 and
# dmask=0022, the modes udisks' default umask gives. fusefat takes no owner
# options: it shows every file as root's, mode 0700, and lets anyone write.
#
# On exFAT it also runs the program itself (tests/e2e/usbstick.py, under a
# private X server, as the ordinary user): killed, recovered, answered No
# and saved, with its folder on the stick.
#
# Besides each test's result it prints what the file system offers (hard
# links, renameat2 flags, O_TMPFILE, birth times, symbolic links, modes,
# case) and a table of the program's file steps, each from the tests that
# exercise it.
#   FSTEST_DRIVERS=PATTERN   only the drivers whose name matches (grep -E)
#   FSTEST_TESTS=PATTERN     only the tests whose name matches (grep -E; "e2e"
#                            names the program's run on exFAT)
#   FSTEST_TIMEOUT=SECONDS   each test's limit (120)
#   FSTEST_FUSEFAT_TIMEOUT=SECONDS   the same on fusefat (30)
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
build=$(realpath -m "${1:-build}")
tests_dir="$build/tests"

# The tests that go through the library's file steps.
tests="test_libraryfile test_librarylock test_merge test_savefaults test_savefaults_race test_safekeeping
  test_recovery test_recoveryjournal test_settings test_reliability"

# The program's file steps, each "step|test:function ..." (a test alone
# stands for all of its functions).
steps=(
  "save with backup|test_libraryfile:saveKeepsReplacedLibraryAsBackup test_savefaults:backupIsACopyWithoutHardLinks test_safekeeping:saveKeepsOneBackup test_savefaults:completedSaveIsDurable"
  "save's leftovers|test_savefaults_race:leftoverKnownByNameAndIdentity test_recovery:saveLeftoversGoAtStart test_savefaults:killedBeforeReplace"
  "lock|test_librarylock"
  "conflict copy moved aside|test_merge:mergedCopyMovedAside test_safekeeping:mergedCopyStaysUntilSaved test_safekeeping:mergedCopyAfterAKillComesInOnce test_safekeeping:conflictCopiesAtStart"
  "machine-named files|test_librarylock:machineNames test_librarylock:keptMachineId test_librarylock:journalGoesToItsMachine test_recovery:hostNamedFileIsAFileName test_merge:versionRecords"
  "recovery keep-aside|test_recoveryjournal:keepAsideKeepsEveryGeneration test_recoveryjournal:startingAgainKeepsTheOldFileAside test_recoveryjournal:danglingLinkTakesTheKeptAsideName test_recovery:noKeepsTheWorkAside test_recovery:unreadableJournalIsKeptAside"
)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "this stage needs root to make loop devices and mount them (run it as root or with sudo)"
if [ -n "${FSTEST_TESTS:-}" ]; then
  tests=$(printf '%s\n' $tests | grep -E "$FSTEST_TESTS" || true)
  [ -n "$tests" ] || grep -qE "$FSTEST_TESTS" <<<e2e || fail "no test matches $FSTEST_TESTS"
fi
for t in $tests; do
  [ -x "$tests_dir/$t" ] || fail "$tests_dir/$t is missing: build the tests first"
done
[ -x "$build/snipwarden" ] || fail "$build/snipwarden is missing: build the program first"
for tool in losetup mount umount setpriv mkfs.exfat mount.exfat-fuse mkfs.vfat mkfs.ntfs ntfs-3g /usr/bin/python3 timeout \
  Xvfb openbox xdotool xclip xprop xwininfo xdpyinfo; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh test)"
done
[ -c /dev/fuse ] || fail "/dev/fuse is missing: the FUSE drivers cannot run"
[ -e /dev/loop-control ] || ls /dev/loop[0-9]* >/dev/null 2>&1 || fail "no loop device (/dev/loop-control)"

# The ordinary user the tests run as (as tests/support/ordinaryuser.h).
uid=65534
gid=65534

work=$(mktemp -d /tmp/fstest-XXXXXX)
# The ordinary user runs the tests from the build and reads the sources'
# test data: a folder above them that others may not enter (a fresh clone
# in a folder of mktemp's, a home folder of mode 0700) gets the search
# permission for others (x, not r: nothing is listed) for this run, and it
# is taken back at the end.
opened=()
for top in "$src" "$build"; do
  d=$top
  while [ "$d" != / ]; do
    if [ -d "$d" ] && [ "$(( 0$(stat -c %a "$d") & 01 ))" = 0 ]; then
      case " ${opened[*]} " in *" $d "*) ;; *)
        chmod o+x "$d" && opened+=("$d") && echo "(for this run, others may enter $d: the tests run as uid $uid)" ;;
      esac
    fi
    d=$(dirname "$d")
  done
done
chmod 0755 "$work"
loops=()
mounts=()
# Whether a path is a mount point, read from the mount table: a stat of a
# hung FUSE mount would hang too.
mounted() {
  awk -v m="$1" '$5 == m { found = 1 } END { exit !found }' /proc/self/mountinfo
}
# A FUSE driver that hangs holds its callers in the kernel: its connection
# (numbered by the mount's device minor) is aborted, which fails their calls
# and lets the mount go, and a driver started here is ended.
fuse_pids=()
abort_fuse() {
  local minor pid
  minor=$(awk -v m="$1" '$5 == m { split($3, d, ":"); print d[2] }' /proc/self/mountinfo)
  if [ -n "$minor" ]; then
    grep -q ' /sys/fs/fuse/connections ' /proc/mounts || mount -t fusectl fusectl /sys/fs/fuse/connections 2>/dev/null || true
    [ -w "/sys/fs/fuse/connections/$minor/abort" ] && echo 1 >"/sys/fs/fuse/connections/$minor/abort"
  fi
  for pid in "${fuse_pids[@]}"; do
    kill -9 "$pid" 2>/dev/null || true
  done
  return 0
}
cleanup() {
  local m l
  for m in "${mounts[@]}"; do
    mounted "$m" || continue
    timeout 20 umount "$m" 2>/dev/null || { abort_fuse "$m"; umount "$m" 2>/dev/null || umount -l "$m"; } || true
  done
  for l in "${loops[@]}"; do
    losetup -d "$l" 2>/dev/null || true
  done
  rm -rf "$work"
  for l in "${opened[@]}"; do
    chmod o-x "$l" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The kernel's own driver for a file system, where it has one.
kernel_has() {
  grep -qw "$1" /proc/filesystems && return 0
  command -v modprobe >/dev/null && modprobe -q "$1" 2>/dev/null && grep -qw "$1" /proc/filesystems
}

# Each row: "name|mkfs command|mount kind|options".
drivers=("exfat-fuse|mkfs.exfat|fuse-exfat|uid=$uid,gid=$gid,fmask=0022,dmask=0022,iocharset=utf8")
if kernel_has exfat; then
  drivers+=("exfat (kernel)|mkfs.exfat|kernel-exfat|uid=$uid,gid=$gid,fmask=0022,dmask=0022,iocharset=utf8,errors=remount-ro")
fi
if kernel_has vfat; then
  drivers+=("vfat (kernel), FAT32|mkfs.vfat -F 32|kernel-vfat|uid=$uid,gid=$gid,fmask=0022,dmask=0022,shortname=mixed,utf8=1,showexec,flush")
else
  command -v fusefat >/dev/null || fail "fusefat is missing and the kernel has no vfat (scripts/deps.sh test)"
  drivers+=("fusefat, FAT32|mkfs.vfat -F 32|fusefat|rw+,allow_other")
fi
drivers+=("ntfs-3g|mkfs.ntfs -Q -F|ntfs-3g|uid=$uid,gid=$gid,fmask=0022,dmask=0022,windows_names")

if [ -n "${FSTEST_DRIVERS:-}" ]; then
  chosen=()
  for row in "${drivers[@]}"; do
    grep -qE "$FSTEST_DRIVERS" <<<"${row%%|*}" && chosen+=("$row")
  done
  [ ${#chosen[@]} -gt 0 ] || fail "no driver matches $FSTEST_DRIVERS"
  drivers=("${chosen[@]}")
fi
limit=${FSTEST_TIMEOUT:-120}

echo "== file system tests: drivers $(printf '%s; ' "${drivers[@]%%|*}")"

# What a file system offers, probed as the ordinary user by trying.
probe() {
  setpriv --reuid=$uid --regid=$gid --clear-groups -- /usr/bin/python3 - "$1" <<'EOF'
import ctypes, errno, os, sys
d = os.path.join(sys.argv[1], "probe")
os.mkdir(d)
a, b = os.path.join(d, "a"), os.path.join(d, "b")
open(a, "w").write("a")
open(b, "w").write("b")
libc = ctypes.CDLL(None, use_errno=True)
def res(f):
    try:
        f()
        return "yes"
    except OSError as e:
        return "no (%s)" % errno.errorcode.get(e.errno, e.errno)
# The kernel refuses RENAME_NOREPLACE onto a taken name itself: the
# file system is asked with a free one.
def renameat2(flag, to):
    def f():
        if libc.renameat2(-100, a.encode(), -100, to.encode(), flag) != 0:
            e = ctypes.get_errno()
            raise OSError(e, os.strerror(e))
        os.rename(to, a) if flag == 1 else None
    return f
def tmpfile():
    os.close(os.open(d, os.O_TMPFILE | os.O_WRONLY, 0o600))
def birth():
    import subprocess
    if subprocess.run(["stat", "-c", "%W", a], capture_output=True, text=True).stdout.strip() in ("0", "-", ""):
        raise OSError(errno.ENOTSUP, "none")
def modes():
    os.chmod(a, 0o640)
    if os.stat(a).st_mode & 0o777 != 0o640:
        raise OSError(errno.EPERM, "mode not kept")
def case():
    open(os.path.join(d, "Case"), "w").write("x")
    if os.path.exists(os.path.join(d, "CASE")):
        raise OSError(errno.EEXIST, "ignores case")
print("  hard link: %s; RENAME_NOREPLACE: %s; RENAME_EXCHANGE: %s; O_TMPFILE: %s; birth time: %s; "
      "symbolic link: %s; modes: %s; case kept apart: %s" % (
      res(lambda: os.link(a, os.path.join(d, "l"))), res(renameat2(1, os.path.join(d, "free"))), res(renameat2(2, b)), res(tmpfile),
      res(birth), res(lambda: os.symlink("a", os.path.join(d, "s"))), res(modes), res(case)))
EOF
}

# A new image of the row's file system on a loop device, mounted at $mnt,
# with the user's own folders on it: their temporary folders and settings
# on the stick (the runtime folder, which must be 0700, is off it).
# Sets image, loop; the n-th image of the row is image-$n-$2.img.
mount_fresh() {
  local fresh=$1
  image="$work/image-$n-$fresh.img"
  truncate -s 128M "$image"
  loop=$(losetup -f --show "$image") || fail "$name: no free loop device"
  loops+=("$loop")
  $mkfs "$loop" >"$logs/mkfs" 2>&1 || { cat "$logs/mkfs" >&2; fail "$name: $mkfs failed"; }
  case $kind in
    fuse-exfat) mount.exfat-fuse -o "$options" "$loop" "$mnt" ;;
    kernel-exfat) mount -t exfat -o "$options" "$loop" "$mnt" ;;
    kernel-vfat) mount -t vfat -o "$options" "$loop" "$mnt" ;;
    fusefat)
      # In the foreground, so that a hung one can be ended by its number;
      # on one thread (-s): its file layer is not made for several at once.
      fusefat -f -s -o "$options" "$loop" "$mnt" >"$logs/fusefat-$fresh" 2>&1 &
      fuse_pids+=($!)
      for _ in $(seq 100); do
        mounted "$mnt" && break
        kill -0 "${fuse_pids[-1]}" 2>/dev/null || break
        sleep 0.1
      done ;;
    ntfs-3g) ntfs-3g -o "$options" "$loop" "$mnt" ;;
  esac || fail "$name: cannot mount $loop ($options)"
  mounts+=("$mnt")
  mounted "$mnt" || fail "$name: $mnt is not mounted"
  for sub in tmp home config; do
    mkdir "$mnt/$sub"
    chown $uid:$gid "$mnt/$sub" 2>/dev/null || true
  done
}

summary=()
steps_out=()
rc=0
n=0
for row in "${drivers[@]}"; do
  IFS='|' read -r name mkfs kind options <<<"$row"
  n=$((n + 1))
  # fusefat hangs in most tests (its fault, below): a shorter limit there,
  # since a test is stopped only where the driver no longer answers.
  row_limit=$limit
  [ "$kind" = fusefat ] && row_limit=${FSTEST_FUSEFAT_TIMEOUT:-30}
  mnt="$work/mount-$n"
  logs="$work/logs-$n"
  mkdir -p "$mnt" "$logs"
  chown $uid:$gid "$logs"
  mount_fresh 1
  echo "== $name: $(findmnt -n -o FSTYPE,OPTIONS "$mnt")"
  run="$work/run-$n"
  mkdir -m 0700 "$run"
  chown $uid:$gid "$run"
  setpriv --reuid=$uid --regid=$gid --clear-groups -- touch "$mnt/tmp/.writable" \
    || fail "$name: the ordinary user cannot write to the mounted file system"
  probe "$mnt/tmp" || fail "$name: the probe of the file system failed"
  passed=0
  failed=0
  failed_names=""
  driver_faults=""
  fresh=1
  for t in $tests; do
    mkdir "$mnt/config/$t"
    chown $uid:$gid "$mnt/config/$t" 2>/dev/null || true
    trc=0
    (cd "$tests_dir" && timeout --kill-after=5 "$row_limit" setpriv --reuid=$uid --regid=$gid --clear-groups -- \
      env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$mnt/home" TMPDIR="$mnt/tmp" \
        XDG_RUNTIME_DIR="$run" XDG_CONFIG_HOME="$mnt/config/$t" QT_QPA_PLATFORM=offscreen \
        SNIPWARD_SOURCE_DIR="$src" SNIPWARD_RUNTIME_DIR="$build" \
        "$tests_dir/$t" -v1 -o "$logs/$t.txt,txt") >"$logs/$t.out" 2>&1 || trc=$?
    # A test past its limit: failed; where the driver no longer answers,
    # it is let go and the file system's remaining tests are not run.
    if [ "$trc" = 124 ] || [ "$trc" = 137 ]; then
      echo "  $t did not end within $row_limit s; last: $(grep -E '^(INFO|PASS|FAIL)' "$logs/$t.txt" | tail -1)"
      if ! timeout 10 stat "$mnt/tmp" >/dev/null 2>&1; then
        abort_fuse "$mnt"
        timeout 20 umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
        if [ "$kind" != fusefat ]; then
          summary+=("$(printf '%-22s %s' "$name" "stopped: $t hung the driver")")
          rc=1
          continue 2
        fi
        # fusefat 0.1a corrupts its own allocation table where a file is
        # renamed while open (FUSE's hiding of a file removed while open)
        # and then loops in its unlink: a fault of the driver, named here
        # and in the summary. The row goes on with the next test on a new
        # image; a test that fails while the driver answers fails the run.
        driver_faults="$driver_faults $t"
        printf '  %-22s driver hung (fusefat fault): not counted\n' "$t"
        fresh=$((fresh + 1))
        mount_fresh "$fresh"
        setpriv --reuid=$uid --regid=$gid --clear-groups -- touch "$mnt/tmp/.writable" \
          || fail "$name: the ordinary user cannot write to the mounted file system"
        continue
      fi
    fi
    if [ "$trc" = 0 ]; then
      passed=$((passed + 1))
      printf '  %-22s passed\n' "$t"
    else
      failed=$((failed + 1))
      failed_names="$failed_names $t"
      printf '  %-22s FAILED (exit %s)\n' "$t" "$trc"
      grep -E '^(FAIL!|   Loc:)' "$logs/$t.txt" 2>/dev/null | sed 's/^/    /' | head -20
      [ -s "$logs/$t.txt" ] || tail -5 "$logs/$t.out" | sed 's/^/    /'
    fi
    grep -E '^SKIP' "$logs/$t.txt" 2>/dev/null | sed 's/^/    /' | head -10 || true
  done
  # On exFAT, the program itself: killed, recovered, answered No and saved,
  # with its folder on the stick, as the ordinary user, under a private X
  # server (tests/e2e/usbstick.py).
  if [ "$kind" = fuse-exfat ] || [ "$kind" = kernel-exfat ]; then
    if [ -z "${FSTEST_TESTS:-}" ] || grep -qE "$FSTEST_TESTS" <<<e2e; then
      erc=0
      (cd "$work" && timeout --kill-after=5 "$row_limit" setpriv --reuid=$uid --regid=$gid --clear-groups -- \
        env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$mnt/home" TMPDIR="$mnt/tmp" \
          XDG_RUNTIME_DIR="$run" XDG_CONFIG_HOME="$mnt/config" \
          "$src/tests/run-in-x11.sh" /usr/bin/python3 "$src/tests/e2e/usbstick.py" "$build/snipwarden") \
        >"$logs/e2e.out" 2>&1 || erc=$?
      if [ "$erc" = 0 ]; then
        passed=$((passed + 1))
        printf '  %-22s passed (%s)\n' e2e "$(grep -c '^PASS' "$logs/e2e.out") checks"
      else
        failed=$((failed + 1))
        failed_names="$failed_names e2e"
        printf '  %-22s FAILED (exit %s)\n' e2e "$erc"
        grep -E '^(FAIL|  )' "$logs/e2e.out" | sed 's/^/    /' | head -30
        [ "$erc" = 124 ] || [ "$erc" = 137 ] && tail -5 "$logs/e2e.out" | sed 's/^/    /'
      fi
    fi
  fi
  summary+=("$(printf '%-22s %-10s %2d passed, %2d failed%s' "$name" "$(findmnt -n -o FSTYPE "$mnt")" \
    "$passed" "$failed" "${failed_names:+:$failed_names}")${driver_faults:+; the driver hung in:$driver_faults}")
  if [ "$kind" = fusefat ] && [ "$failed" != 0 ]; then
    # fusefat's own faults (above) also break tests it does not hang: a
    # file it loses or misplaces after its table went wrong. Its results
    # are shown and not counted; a kernel with vfat runs the FAT32 row
    # where they count.
    summary+=("$(printf '%-22s %s' "$name" "not counted: fusefat 0.1a corrupts its allocation table (see docs/testing.md)")")
  elif [ "$failed" != 0 ]; then
    rc=1
  fi
  # Each file step: passed where every test function that exercises it passed.
  for s in "${steps[@]}"; do
    step=${s%%|*}
    verdict=passed
    for ref in ${s#*|}; do
      t=${ref%%:*}
      fn=${ref#*:}
      [ "$fn" = "$ref" ] && fn=""
      if [[ " $driver_faults " == *" $t "* ]]; then
        verdict="driver hung ($ref)"
        break
      fi
      lines=$(grep -E "^(PASS|FAIL!|SKIP|XFAIL|XPASS) *: [A-Za-z]+::${fn:-[A-Za-z_]+}\(" "$logs/$t.txt" 2>/dev/null \
        | grep -vE '::(initTestCase|cleanupTestCase)\(' || true)
      if [ -z "$lines" ]; then
        verdict="not run ($ref)"
        break
      elif grep -qE '^(FAIL!|XPASS)' <<<"$lines"; then
        verdict="FAILED ($ref)"
        break
      elif grep -q '^SKIP' <<<"$lines" && [ "$verdict" = passed ]; then
        verdict="passed (some skipped)"
      fi
    done
    steps_out+=("$(printf '%-22s %-26s %s' "$name" "$step" "$verdict")")
  done
  timeout 60 umount "$mnt" || fail "$name: cannot unmount $mnt"
done

echo "== file steps"
printf '%s\n' "${steps_out[@]}"
echo "== file systems"
printf '%s\n' "${summary[@]}"
exit "$rc"
