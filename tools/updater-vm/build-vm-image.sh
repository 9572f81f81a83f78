#!/usr/bin/env bash
# Builds what updater-vm boots, once, into a cache folder: Debian's armhf kernel, an initramfs
# with an ARM busybox and the kernel modules the device needs (with their modules.dep), and the
# guest helper. Rebuilt when this folder's files or the kernel change.
#
#   build-vm-image.sh CACHE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$1
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

kernel_version=$(ls /lib/modules | grep -- '-armmp$' | sort -V | tail -1)
[ -n "$kernel_version" ] || { echo "no armmp kernel installed (scripts/setup.sh)" >&2; exit 1; }
stamp="$kernel_version $(cat "$here"/build-vm-image.sh "$here"/guest/* | sha256sum | cut -c1-16)"
if [ -f "$cache/stamp" ] && [ "$(cat "$cache/stamp")" = "$stamp" ]; then exit 0; fi

# What the device needs: its disks, the disc drive, the loopback sound card with OSS, the
# keyboard, the host's ports, and the root file system (ext2, served by the ext4 driver).
modules=(virtio_pci virtio_blk virtio_scsi sr_mod isofs virtio_input virtio_console crc32c_generic ext4
         snd-aloop snd-pcm-oss snd-mixer-oss)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,newroot,lib/modules/"$kernel_version"}

# An ARM busybox for the guest (the host's own is for the host).
if [ ! -x "$cache/busybox" ]; then
  (cd "$work" && apt-get download -qq busybox-static:armhf)
  dpkg-deb -x "$work"/busybox-static_*_armhf.deb "$work/bb"
  cp "$work/bb/bin/busybox" "$cache/busybox"
fi
cp "$cache/busybox" "$root/bin/busybox"
for tool in sh mount umount mkdir insmod modprobe switch_root cat ls sleep echo poweroff; do
  ln -s busybox "$root/bin/$tool"
done

for module in "${modules[@]}"; do
  modprobe -S "$kernel_version" --show-depends "$module" | awk '$1 == "insmod" {print $2}'
done | sort -u | while read -r file; do
  mkdir -p "$root$(dirname "$file")"
  cp "$file" "$root$file"
done
for list in modules.order modules.builtin modules.builtin.modinfo; do
  cp "/lib/modules/$kernel_version/$list" "$root/lib/modules/$kernel_version/"
done
depmod -b "$root" "$kernel_version"

cp "$here/guest/initramfs-init" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$cache/initramfs.gz"
cp "/boot/vmlinuz-$kernel_version" "$cache/vmlinuz"

arm-linux-gnueabi-gcc -static -O2 -Wall -Wextra -Werror -pthread -o "$cache/vm-guest" "$here/guest/vm_guest.c"
cp "$here/guest/device-init" "$cache/device-init"
echo "$stamp" > "$cache/stamp"
