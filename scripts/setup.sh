#!/usr/bin/env bash
# Brings a fresh Debian machine to a working 32-bit build. Idempotent: a second
# run finds everything present and changes nothing. With the argument "fuzz"
# it also installs what the fuzzing build needs: clang and its sanitizer and
# libFuzzer runtimes, whose package carries the i386 ones too. With "bench",
# the decoders the machine's ffmpeg uses, for the benchmarks alone: they bring
# many libraries that the build and the tests do not need; and mediainfo, for
# the collection rates. With "windows", what the Windows build and its tests
# under Wine need: the i686 mingw-w64 compiler with the posix thread model,
# Wine's 32-bit loader, and GoogleTest's sources to build with that compiler.
set -euo pipefail

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo "$@"; else
      echo "setup: root is needed to install packages" >&2; exit 1; fi
  else "$@"; fi
}

packages=(
  g++-multilib gcc-multilib cmake make pkg-config
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
  libmpg123-dev:i386 libgsm1-dev:i386 libsndfile1-dev:i386 nlohmann-json3-dev libcli11-dev
  libcairo2-dev:i386 libebur128-dev:i386 nettle-dev:i386 libexpat1-dev:i386
  ffmpeg sox sndfile-programs espeak-ng valgrind libc6-dbg:i386 file clang-format
  parallel python3-distributed
)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi
if [ "${1:-}" = bench ]; then
  # mediainfo: a reader bench/collection_rate.sh compares against.
  packages+=(libavcodec-dev:i386 mediainfo)
fi
if [ "${1:-}" = windows ]; then
  # wine brings the loader scripts, wine32 the 32-bit loader and Wine's own
  # codec drivers; googletest the sources (libgtest-dev names them too).
  packages+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 googletest)
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_root dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  need_root apt-get update -qq
  need_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
