# Installs the Debian packages the build and the tests need, only when one is missing.
quorlan_install_deps() {
  local pkgs=(cmake ninja-build g++ binutils clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev nasm ccache libpng-dev python3 sox mtools dosfstools genisoimage libcdio-utils bchunk python3-scapy tshark lrzsz libgme-dev acl attr btrfs-progs xfsprogs)
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# The compiler launcher (ccache when present, with paths relative to the checkout so a
# fresh clone still hits the cache) as cmake arguments in QUORLAN_LAUNCHER.
quorlan_launcher() {
  QUORLAN_LAUNCHER=()
  if command -v ccache >/dev/null 2>&1; then
    QUORLAN_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  fi
}

# Configures the normal (optimised, warnings as errors) tree in directory $1 with the
# compiler's own Release flags, so CI tests what a packager builds (-U drops the -O2
# override an older tree keeps in its cache).
quorlan_configure_normal() {
  quorlan_launcher
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -UCMAKE_CXX_FLAGS_RELEASE \
    -DQUORLAN_WERROR=ON "${QUORLAN_LAUNCHER[@]}" >/dev/null
}
