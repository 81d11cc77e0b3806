#!/usr/bin/env bash
# GUI start: Vardel's start path (one instance, configuration, log, skin, languages, the skinned
# main window shown at once) from exec to its first paint, and its peak memory, against a bare
# Qt program that shows one QDialog of the same size with the line "Vardel", and against the
# same bare program drawing a line in the language's script (in Chinese that loads the CJK font
# that our first window needs too). The three alternate RUNS times (default 9), each a fresh
# process; medians and the ratio of each pair are printed. Goal: at most 1.5 times the bare
# program's time and memory. Needs a build (scripts/build). The offscreen platform is
# used unless QT_QPA_PLATFORM is set. The service is stood in for by a process that holds its
# instance lock (the GUI then finds it running and starts none).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
[ -n "$QUICK" ] && : "${RUNS:=1}"
RUNS=${RUNS:-9}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

[ -f build/CMakeCache.txt ] || { echo "build first: scripts/build" >&2; exit 1; }
cmake --build build -j"$(nproc)" --target vardel_bench_gui_first_paint vardel_bench_bare_dialog \
  vardel_gui_install_files >/dev/null

tree=$(mktemp -d /tmp/vardel-gui-bench-XXXXXX)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/bin/roaming" "$tree/bin/DuiSkin" "$tree/conf" "$tree/home" "$tree/run"
chmod 700 "$tree/run"
cp build/bench/vardel_bench_gui_first_paint "$tree/bin/Vardel"
cp build/bench/vardel_bench_bare_dialog "$tree/bin/bare_dialog"
cp build/gui/install/roaming/*.gif resources/roaming/HtmlDlg.htm resources/roaming/vd_config.cfg \
  "$tree/bin/roaming/"
cp resources/*.vdl "$tree/conf/"
find build -name 'DuiSkin*.rcc' -path '*DuiSkin/*' -exec cp {} "$tree/bin/DuiSkin/" \; 2>/dev/null || true
# The language of the skin and texts: 0 simplified Chinese, 1 English, 2 traditional Chinese.
sed -i "s/^Language=.*/Language=${LANGUAGE_NUMBER:-0}/" "$tree/bin/roaming/vd_config.cfg"

export HOME=$tree/home XDG_CONFIG_HOME=$tree/home/.config XDG_RUNTIME_DIR=$tree/run
# --no-fork: the holder is the sleep itself, so killing it ends it and frees the lock.
flock -n --no-fork "$tree/run/342cfb6a-1374-11e2-a327-dd69792138b9.lock" sleep 100000 &
lock_holder=$!
trap 'kill $lock_holder 2>/dev/null; wait $lock_holder 2>/dev/null || true; rm -rf "$tree"' EXIT

# The bare program's line in the language's script: the first window's (the login dialog's)
# account label, password label and button.
case "${LANGUAGE_NUMBER:-0}" in
  0) script_text="账号 密码 登录" ;;
  2) script_text="帳號 密碼 登入" ;;
  *) script_text="Account Password Sign in" ;;
esac

# One run: "milliseconds KiB".
run() {
  local start out
  start=$(date +%s%N)
  out=$("$@")
  echo "$out" | awk -v start="$start" '{ printf "%.1f %d\n", ($1 - start) / 1e6, $2 }'
}

ours_ms=() ours_kib=() bare_ms=() bare_kib=() time_ratio=() mem_ratio=()
same_ms=() same_kib=() same_time_ratio=() same_mem_ratio=()
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
run "$tree/bin/Vardel" >/dev/null   # first start restores the configuration folder
for i in $(seq "$RUNS"); do
  read -r o_ms o_kib < <(run "$tree/bin/Vardel")
  read -r b_ms b_kib < <(run "$tree/bin/bare_dialog")
  read -r s_ms s_kib < <(run "$tree/bin/bare_dialog" "$script_text")
  ours_ms+=("$o_ms") ours_kib+=("$o_kib") bare_ms+=("$b_ms") bare_kib+=("$b_kib")
  same_ms+=("$s_ms") same_kib+=("$s_kib")
  time_ratio+=("$(ratio "$o_ms" "$b_ms")") mem_ratio+=("$(ratio "$o_kib" "$b_kib")")
  same_time_ratio+=("$(ratio "$o_ms" "$s_ms")") same_mem_ratio+=("$(ratio "$o_kib" "$s_kib")")
  printf 'run %d: Vardel %s ms %s KiB | bare %s ms %s KiB | bare, same script %s ms %s KiB\n' \
    "$i" "$o_ms" "$o_kib" "$b_ms" "$b_kib" "$s_ms" "$s_kib"
done

med() { printf '%s\n' "$@" | median; }
echo "== medians over $RUNS runs ($QT_QPA_PLATFORM)"
printf 'start to first paint: Vardel %s ms, bare QDialog %s ms, ratio %s (goal <= 1.5)\n' \
  "$(med "${ours_ms[@]}")" "$(med "${bare_ms[@]}")" "$(med "${time_ratio[@]}")"
printf 'peak memory:          Vardel %s KiB, bare QDialog %s KiB, ratio %s (goal <= 1.5)\n' \
  "$(med "${ours_kib[@]}")" "$(med "${bare_kib[@]}")" "$(med "${mem_ratio[@]}")"
echo "against the bare program drawing \"$script_text\":"
printf 'start to first paint: Vardel %s ms, bare QDialog %s ms, ratio %s\n' \
  "$(med "${ours_ms[@]}")" "$(med "${same_ms[@]}")" "$(med "${same_time_ratio[@]}")"
printf 'peak memory:          Vardel %s KiB, bare QDialog %s KiB, ratio %s\n' \
  "$(med "${ours_kib[@]}")" "$(med "${same_kib[@]}")" "$(med "${same_mem_ratio[@]}")"
