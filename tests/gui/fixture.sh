# shellcheck shell=bash disable=SC2034  # the variables are read by the scripts that source it
# The folders the desktop test's two jobs work on; sourced by drive-window.sh and test-window.sh.
#
# make_job_tree WORK: the first job, everything the run can meet once:
#   WORK/dst/d                          taken name in the destination
#   WORK/src/photos  (3 files, 300 KiB)  -> moved to dst/photos
#   WORK/src/music   (2 MiB)             -> too large for the 1M limit, stays
#   WORK/src/notes.txt                   -> not a folder
#   WORK/src/d       (10 bytes)          -> moved to dst/d_000
#   WORK/run/                            the working folder (kumoneri.ini)
#
# make_slow_source WORK: the second job, a long run: WORK/slow/big (32 files of 30 KiB, under the
# 1M limit) on a small ext4 disk image of its own that reads at slow_bytes_per_second, as a USB
# stick does: the files are written, the disk is mounted again so that nothing of them is cached,
# and reads of that disk by the processes in the blkio cgroup $slow_cgroup are throttled. The run
# moves it to WORK/dst/big, across filesystems: a copy, then the removal of the source. Needs
# root, loop devices and the cgroup v1 blkio controller; prints why and fails when one is missing.
# slow_enter PID puts a process into the cgroup; slow_cleanup removes the cgroup and unmounts the
# disk again (a private mount namespace, where the caller has one, would drop the mount anyway,
# but a chroot has none and the mount would stay in the caller's).

slow_files=32
slow_file_bytes=30720
slow_bytes=$((slow_files * slow_file_bytes))
slow_bytes_per_second=$((160 * 1024))
slow_cgroup=
slow_disk=

make_job_tree() {
    local work=$1
    mkdir -p "$work/dst/d" "$work/src/photos/2024" "$work/src/music" "$work/src/d" "$work/run"
    head -c 102400 /dev/zero >"$work/src/photos/a.jpg"
    head -c 102400 /dev/zero >"$work/src/photos/b.jpg"
    head -c 102400 /dev/zero >"$work/src/photos/2024/c.jpg"
    head -c 2097152 /dev/zero >"$work/src/music/song.flac"
    head -c 10 /dev/zero >"$work/src/d/z"
    echo memo >"$work/src/notes.txt"
}

make_slow_source() {
    local work=$1 image=$1/slow.img disk=$1/slow blkio=/sys/fs/cgroup/blkio
    [ "$(id -u)" -eq 0 ] || { echo "needs root (loop mount, blkio cgroup)"; return 1; }
    [ -w "$blkio" ] || { echo "no writable cgroup v1 blkio controller at $blkio"; return 1; }
    command -v mkfs.ext4 >/dev/null || { echo "mkfs.ext4 is missing (e2fsprogs)"; return 1; }
    if ! { truncate -s 16M "$image" && mkfs.ext4 -q -F "$image" && mkdir -p "$disk"; }; then
        echo "cannot make the disk image $image"
        return 1
    fi
    mount -o loop "$image" "$disk" || { echo "cannot loop-mount $image"; return 1; }
    slow_disk=$disk
    mkdir -p "$disk/big"
    local i
    for i in $(seq -w 1 "$slow_files"); do
        head -c "$slow_file_bytes" /dev/urandom >"$disk/big/part-$i.bin"
    done
    # Mounted again, the disk's pages are no longer in the cache: the run reads them from the
    # throttled disk.
    umount "$disk" && mount -o loop "$image" "$disk" || { echo "cannot mount $image again"; return 1; }
    local device
    device=$(findmnt -n -o MAJ:MIN --target "$disk" | tr -d ' ')
    [ -n "$device" ] || { echo "no device number for $disk"; return 1; }
    # Groups left by drives that were killed outright go now: those whose drive (the number in
    # the name) no longer runs. A drive that runs beside this one may not have entered its
    # group yet, and rmdir would take it away from under it.
    local stale
    for stale in "$blkio"/kumoneri-desktop-test-*; do
        [ -d "$stale" ] || continue
        kill -0 "${stale##*-}" 2>/dev/null || rmdir "$stale" 2>/dev/null || true
    done
    slow_cgroup=$blkio/kumoneri-desktop-test-$$
    mkdir "$slow_cgroup" &&
        echo "$device $slow_bytes_per_second" >"$slow_cgroup/blkio.throttle.read_bps_device" ||
        { echo "cannot throttle $device in $slow_cgroup"; slow_cgroup=; return 1; }
}

slow_enter() {
    [ -n "$slow_cgroup" ] || { echo "slow_enter: no slow disk was made" >&2; return 1; }
    echo "$1" >"$slow_cgroup/cgroup.procs"
}

slow_cleanup() {
    if [ -n "$slow_cgroup" ]; then
        # The cgroup can be removed once it is empty: its processes go back to the parent first.
        local pid
        while read -r pid; do
            echo "$pid" >"$(dirname "$slow_cgroup")/cgroup.procs" 2>/dev/null || true
        done <"$slow_cgroup/cgroup.procs"
        rmdir "$slow_cgroup" 2>/dev/null || true
        slow_cgroup=
    fi
    if [ -n "$slow_disk" ]; then
        # A program still reading it keeps it busy: detached, it goes when the program does
        # (the loop device with it).
        umount "$slow_disk" 2>/dev/null || umount -l "$slow_disk" 2>/dev/null || true
        slow_disk=
    fi
}
