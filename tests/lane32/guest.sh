#!/bin/bash
# The 32-bit guest of the lane32 tests: a small Debian 12 system for
# qemu-system-x86_64 (TCG, so no KVM is needed) whose own kernel runs 32-bit
# user code, with 32-bit Wine in a win32 prefix, Xvfb and Python.
#
#   guest.sh ensure          build the guest unless the cache holds it; prints
#                            its folder (vmlinuz, initrd.img, disk.img)
#   guest.sh boot SHARE SEC  boot it once: the guest runs SHARE/job.py with
#                            the SHARE folder mounted at /mnt/share and powers
#                            off; SEC bounds the whole boot
#
# The guest is cached per machine under $TARVOK_LANE32_CACHE (default
# /var/cache/tarvok-lane32), in a folder named by the hash of this file: a
# change of the recipe below builds a new guest, and older ones are removed.
# Building takes a few minutes (about ten on a loaded machine) and downloads
# the Debian packages from the mirror that this machine's apt uses.
#
# Exit status of ensure: 0 ready; 77 the guest cannot be built here, with a
# line "SKIPPED: <reason>" on stderr (no QEMU, no mirror, a failed step).
set -euo pipefail

SELF=$(readlink -f "${BASH_SOURCE[0]}")
CACHE=${TARVOK_LANE32_CACHE:-/var/cache/tarvok-lane32}
RECIPE=$(sha256sum "$SELF" | cut -c1-16)
GUEST=$CACHE/guest-$RECIPE
SKIP=77

# What the guest holds. wine32:i386 is the 32-bit Wine; the `wine` package
# gives /usr/bin/wine, which takes it when there is no 64-bit Wine. The
# initramfs tools and kmod put the guest's own kernel modules in reach.
SUITE=bookworm
PACKAGES=linux-image-amd64,initramfs-tools,kmod,mount,procps,python3,tzdata
PACKAGES+=,wine,wine32:i386,libwine:i386,fonts-wine,xvfb,xauth,x11-apps

# The kernel command line. QEMU 7.2's TCG with SMAP faults the guest kernel
# on its first return to 32-bit user code, so SMAP is off on both sides.
APPEND="console=ttyS0 root=/dev/vda rw init=/sbin/lane32-init quiet loglevel=3 nosmap mitigations=off"

say() { printf '[lane32 guest %(%H:%M:%S)T] %s\n' -1 "$*" >&2; }
skip() { echo "SKIPPED: $*" >&2; exit $SKIP; }

# boot IMAGE_MODE SHARE SECONDS: IMAGE_MODE "snapshot" leaves disk.img as it
# is (every run starts from the same prefix, and runs may overlap);
# "write" keeps what the guest changes (the prefix is made that way).
boot() {
  local snapshot=on
  [ "$1" = write ] && snapshot=off
  timeout -k 20 "$3" qemu-system-x86_64 -machine q35 -accel tcg,thread=multi \
    -cpu max,-smap -smp 2 -m 2048 \
    -kernel "$GUEST/vmlinuz" -initrd "$GUEST/initrd.img" -append "$APPEND" \
    -drive file="$GUEST/disk.img",format=raw,if=virtio,cache=unsafe,snapshot=$snapshot \
    -virtfs local,path="$2",mount_tag=share,security_model=none,id=share \
    -nic none -display none -monitor none -serial file:"$2/console.log" -no-reboot \
    > "$2/qemu.log" 2>&1
}

# PID 1 of the guest: mount what Wine needs, run the job from the share,
# power off. The job's own output goes to the share.
write_init() {
  cat > "$1" <<'EOF'
#!/bin/sh
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
# The initramfs has already moved /proc, /sys and /dev here.
mount -t proc proc /proc 2>/dev/null
mount -t sysfs sysfs /sys 2>/dev/null
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
for d in /dev/shm /run /tmp; do mount -t tmpfs tmpfs "$d"; done
modprobe 9pnet_virtio
mkdir -p /mnt/share
if mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /mnt/share; then
  echo "lane32: job start" > /dev/console
  python3 /mnt/share/job.py > /mnt/share/job.log 2>&1
  echo "$?" > /mnt/share/job.rc
  echo "lane32: job end" > /dev/console
  # Whatever the job left running (Xvfb, wineserver) goes before the unmount.
  kill -TERM -1; sleep 1; kill -KILL -1
  sync
  umount /mnt/share
else
  echo "lane32: cannot mount the share" > /dev/console
fi
sync
echo o > /proc/sysrq-trigger
sleep 60
EOF
  chmod 755 "$1"
}

# The prefix job: a win32 prefix, made once and kept in disk.img. Wine's
# crash dialog is turned off: a crash must end a run, not wait for a click.
write_prefix_job() {
  cat > "$1" <<'EOF'
import os, subprocess, sys, time
env = dict(os.environ, HOME="/root", WINEPREFIX="/root/.wine", WINEARCH="win32",
           WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=":9")
xvfb = subprocess.Popen(["Xvfb", ":9", "-screen", "0", "1024x768x24", "-nolisten", "tcp"])
for _ in range(300):
    if os.path.exists("/tmp/.X11-unix/X9"):
        break
    time.sleep(0.2)
def run(*cmd, check=True):
    print("+", *cmd, flush=True)
    subprocess.run(cmd, env=env, check=check)
# The first start of Wine makes the prefix in the background and waits for
# it five minutes at most: under emulation on a busy machine that can be too
# short, and the command then fails while the prefix is still being made.
# Waiting for the wineserver to end waits for the prefix; a second start
# must then succeed.
run("wineboot", "-i", check=False)
run("wineserver", "-w")
run("wineboot")
run("wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog",
    "/t", "REG_DWORD", "/d", "0", "/f")
run("wineserver", "-w")
with open("/root/.wine/system.reg") as f:
    if "#arch=win32" not in f.read():
        sys.exit("the prefix is not a win32 prefix")
subprocess.run(["sync"])
EOF
}

# The Debian mirror of this machine's apt sources (deb822 or one-line form).
mirror() {
  local m
  m=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
      grep -v security | head -1 || true)
  [ -n "$m" ] || m=$(sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\).*/\2/p' \
                     /etc/apt/sources.list 2>/dev/null | grep -v security | head -1 || true)
  echo "${TARVOK_LANE32_MIRROR:-$m}"
}

build() {
  local work=$CACHE/build-$RECIPE
  rm -rf "$work"
  mkdir -p "$work/share"
  local m; m=$(mirror)
  [ -n "$m" ] || skip "no Debian mirror in the apt sources (set TARVOK_LANE32_MIRROR)"

  # The initramfs: only what this guest boots from. Debian's default
  # (every module) takes minutes to make under TCG and boots slowly.
  printf 'MODULES=list\nCOMPRESS=gzip\n' > "$work/initramfs.conf"
  cat > "$work/initramfs-hook" <<'EOF'
#!/bin/sh
[ "$1" = prereqs ] && exit 0
. /usr/share/initramfs-tools/hook-functions
for m in virtio_pci virtio_blk ext4 9p 9pnet_virtio; do force_load "$m"; done
EOF
  write_init "$work/lane32-init"

  say "building the root file system from $m (a few minutes)"
  # --variant=apt leaves out the mount package; it is in PACKAGES. The
  # hooks' "$1" is expanded by the hooks' own shell.
  # shellcheck disable=SC2016
  mmdebstrap --variant=apt --architectures=amd64,i386 --include="$PACKAGES" \
    --essential-hook="mkdir -p \"\$1/etc/initramfs-tools/conf.d\" \"\$1/etc/initramfs-tools/hooks\"" \
    --essential-hook="cp '$work/initramfs.conf' \"\$1/etc/initramfs-tools/conf.d/lane32\"" \
    --essential-hook="install -m 755 '$work/initramfs-hook' \"\$1/etc/initramfs-tools/hooks/lane32\"" \
    --customize-hook="install -m 755 '$work/lane32-init' \"\$1/sbin/lane32-init\"" \
    --customize-hook='echo lane32 > "$1/etc/hostname"; ln -sf /usr/share/zoneinfo/Etc/UTC "$1/etc/localtime"' \
    --customize-hook='rm -rf "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*_Packages "$1"/usr/share/doc "$1"/usr/share/man' \
    "$SUITE" "$work/rootfs" "$m" > "$work/mmdebstrap.log" 2>&1 ||
    skip "mmdebstrap failed (log: $work/mmdebstrap.log): $(tail -1 "$work/mmdebstrap.log")"

  local kernel
  # shellcheck disable=SC2012  # kernel file names: no odd characters
  kernel=$(ls "$work"/rootfs/boot/vmlinuz-* 2>/dev/null | sort -V | tail -1 || true)
  [ -n "$kernel" ] || skip "the guest has no kernel"
  cp "$kernel" "$work/vmlinuz"
  cp "$work/rootfs/boot/initrd.img-${kernel##*/vmlinuz-}" "$work/initrd.img" ||
    skip "the guest has no initramfs"

  say "making the disk image"
  # Room for the prefix and the runs' files beside the system.
  local size=$(( $(du -sm "$work/rootfs" | cut -f1) + 1024 ))
  truncate -s "${size}M" "$work/disk.img"
  mkfs.ext4 -q -F -L lane32 -E root_owner=0:0 -d "$work/rootfs" "$work/disk.img" ||
    skip "mkfs.ext4 could not make the disk image"
  rm -rf "$work/rootfs"

  say "making the 32-bit Wine prefix in the guest (one boot)"
  write_prefix_job "$work/share/job.py"
  GUEST=$work boot write "$work/share" 900 ||
    skip "the guest did not finish its first boot (logs: $work/share)"
  [ "$(cat "$work/share/job.rc" 2>/dev/null)" = 0 ] ||
    skip "making the Wine prefix failed: $(tail -3 "$work/share/job.log" 2>/dev/null | tr '\n' ' ')(logs: $work/share)"

  mkdir -p "$GUEST.tmp"
  mv "$work/vmlinuz" "$work/initrd.img" "$work/disk.img" "$GUEST.tmp/"
  rm -rf "$work" "$GUEST"
  mv "$GUEST.tmp" "$GUEST"
  # Guests of older recipes are of no more use.
  find "$CACHE" -mindepth 1 -maxdepth 1 \( -name 'guest-*' -o -name 'build-*' \) \
    ! -name "*-$RECIPE" -exec rm -rf {} +
  say "ready: $GUEST"
}

ensure() {
  for tool in qemu-system-x86_64 mmdebstrap mkfs.ext4; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh installs it)"
  done
  mkdir -p "$CACHE" 2>/dev/null || skip "cannot make the cache folder $CACHE"
  # One builder at a time; a second caller waits and then finds it built.
  exec 9> "$CACHE/.lock"
  flock 9
  if [ ! -s "$GUEST/disk.img" ]; then
    local t0=$SECONDS
    build
    say "built in $((SECONDS - t0)) s"
  fi
  echo "$GUEST"
}

case "${1:-}" in
  ensure) ensure ;;
  boot)
    [ $# -eq 3 ] || { echo "usage: guest.sh boot SHARE SECONDS" >&2; exit 2; }
    boot snapshot "$2" "$3" ;;
  *) sed -n '2,20p' "$SELF" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
