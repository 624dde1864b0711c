# Sourced by tools/test.sh and tools/example.sh: one compiler cache for every
# clone on this machine. Paths under the clone's root are hashed relative to
# it and the build folder is not hashed, so a second clone of the same commit,
# in another folder, reuses the first one's objects.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
