#!/usr/bin/env bash
# The packer plugin's costs, through tests/plugin's host (wcx_host) as a file
# manager calls it:
# - listing the 20,000 entries of the `small` set (one block) and of the
#   `deep` set (20,000 chained blocks);
# - taking one file of 100 MiB out of an archive of 1 GiB (ten such files,
#   the one taken in a chained block), with the bytes the process read:
#   the results of its read, pread64 and copy_file_range calls (the file
#   layer copies in the kernel where it can), as strace shows them.
# Usage: bench/plugin.sh [BUILD_FOLDER]   (build/native by default)
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$KVFS_ROOT/build/native}" && pwd)
host=$build/bin/wcx_host
plugin=$build/bin/kvfs.wcx
data=$build/bench-plugin
cmake --build "$build" --target wcx_host kvfs_plugin make_archives >/dev/null
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT

[ -f "$data/small.vfs" ] || "$build/bin/make_archives" "$data" small deep >/dev/null
for set in small deep; do
  "$host" "$plugin" "$data/$set.vfs" >/dev/null  # once to have the file in the cache
  for round in 1 2 3; do
    /usr/bin/time -f "list $set ($round): %e s, %M KiB peak" "$host" "$plugin" "$data/$set.vfs" >/dev/null
  done
done

# 1 GiB: nine files of 100 MiB in the first block, the tenth in a chained
# block; the data is a sparse file's zeros, since only the bytes read count.
python3 - "$data/big.vfs" <<'PY'
import os, struct, sys
mib = 1 << 20
first = [f"part{i}.bin".encode() for i in range(9)]
block, taken = "Текстуры".encode("cp1251"), "камень.dds".encode("cp1251")
directory = 12 + sum(17 + len(n) for n in first) + 1 + len(block) + 8 + 17 + len(taken)
out = bytearray(8) + struct.pack("<i", len(first))
offset = directory
for name in first:
    out += bytes([len(name)]) + name + struct.pack("<ii", 100 * mib, offset) + bytes(8)
    offset += 100 * mib
out[-1] = 1  # the width of the chained block's name length
out += bytes([len(block)]) + block + bytes(4) + struct.pack("<i", 1)
out += bytes([len(taken)]) + taken + struct.pack("<ii", 100 * mib, offset) + bytes(8)
assert len(out) == directory
with open(sys.argv[1], "wb") as f:
    f.write(out)
    f.truncate(offset + 100 * mib)
PY
echo "big.vfs: $(stat -c %s "$data/big.vfs") bytes"
mkdir -p "$data/out"
/usr/bin/time -f "one 100 MiB file out of 1 GiB: %e s, %M KiB peak" \
  "$host" "$plugin" "$data/big.vfs" "$data/out" "Текстуры/камень.dds" | tail -1
# -y names each call's file: the archive's calls are counted apart.
strace -f -y -e trace=read,pread64,copy_file_range,sendfile -o "$data/calls" \
  "$host" "$plugin" "$data/big.vfs" "$data/out" "Текстуры/камень.dds" >/dev/null
for call in read pread64 copy_file_range sendfile; do
  awk -v call="$call" 'index($2, call "(") == 1 && $NF ~ /^[0-9]+$/ {
      if (index($2, "big.vfs>") > 0) { n++; total += $NF } else { other += $NF }
    }
    END { printf "%s: %d calls on the archive, %d bytes of it; %d bytes of other files\n", call, n, total, other }' \
    "$data/calls"
done
cmp -n $((100 << 20)) "$data/out/Текстуры/камень.dds" /dev/zero && echo "the file holds its 100 MiB"
