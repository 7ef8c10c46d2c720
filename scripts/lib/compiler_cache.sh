# Sourced by the build scripts: compiles through ccache where it is installed, with one cache per
# machine shared by every checkout (as the Windows libraries are), so that a fresh clone or a
# second build folder recompiles only what changed. Sets `compiler_cache` to the CMake option.
compiler_cache=()
if command -v ccache >/dev/null; then
  if [[ $(id -u) -eq 0 ]]; then
    export CCACHE_DIR=${CCACHE_DIR:-/var/cache/corvantis/ccache}
  else
    export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvantis/ccache}
  fi
  # Paths relative to the checkout, whichever folder it is in.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
  compiler_cache=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
