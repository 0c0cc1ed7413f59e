#!/usr/bin/env bash
# Builds the guest's initramfs: our init, the modules of MODULES_TXT and their
# dependencies, and /modules.list with the load order and parameters.
# Usage: make_initramfs.sh KERNEL_TREE INIT MODULES_TXT OUTPUT
set -euo pipefail
tree=$1 init=$2 spec=$3 out=$4

moddirs=("$tree"/lib/modules/*/kernel)
[ -d "${moddirs[0]}" ] || { echo "make_initramfs: no modules under $tree/lib/modules" >&2; exit 1; }
moddir=${moddirs[0]}

declare -A file_of params_of state
order=()

find_module() {
    # Module names use '_' where file names may use '-', and the other way.
    local name=$1 alt=${1//_/-} f
    f=$(find "$moddir" \( -name "$name.ko" -o -name "$alt.ko" -o -name "${name//-/_}.ko" \) -print -quit)
    [ -n "$f" ] || { echo "make_initramfs: module $name not found in $moddir" >&2; exit 1; }
    printf '%s\n' "$f"
}

depends_of() {
    objcopy -O binary -j .modinfo "$1" /dev/stdout | tr '\0' '\n' | sed -n 's/^depends=//p' | tr ',' ' '
}

# Depth-first: every dependency is listed before the module that needs it.
visit() {
    local name=$1 f dep
    case ${state[$name]:-} in
        done) return ;;
        active) echo "make_initramfs: dependency loop at $name" >&2; exit 1 ;;
    esac
    state[$name]=active
    f=$(find_module "$name")
    file_of[$name]=$f
    for dep in $(depends_of "$f"); do
        visit "$dep"
    done
    state[$name]=done
    order+=("$name")
}

while read -r name rest; do
    case $name in ''|'#'*) continue ;; esac
    params_of[$name]=$rest
    visit "$name"
done < "$spec"

stage=$(mktemp -d "${out}.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/modules" "$stage/dev" "$stage/proc" "$stage/sys" "$stage/newroot"
install -m 0755 "$init" "$stage/init"
for name in "${order[@]}"; do
    cp "${file_of[$name]}" "$stage/modules/$name.ko"
    printf '/modules/%s.ko %s\n' "$name" "${params_of[$name]:-}" >> "$stage/modules.list"
done
(cd "$stage" && find . -mindepth 1 | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) > "$out.tmp"
mv "$out.tmp" "$out"
echo "make_initramfs: $(wc -l < "$stage/modules.list") modules: ${order[*]}"
