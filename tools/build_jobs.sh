# Sourced by tools/test.sh and tools/example.sh: sets `jobs`, the build's
# parallel jobs: BX_JOBS when set (a shared machine wants fewer), else one per
# core, at most 8.
if [ -n "${BX_JOBS:-}" ]; then
  case "$BX_JOBS" in
    *[!0-9]* | 0*) echo "$(basename "$0"): BX_JOBS must be a positive integer, not '$BX_JOBS'" >&2; exit 2 ;;
  esac
  jobs=$BX_JOBS
else
  jobs=$(nproc)
  if [ "$jobs" -gt 8 ]; then jobs=8; fi
fi
