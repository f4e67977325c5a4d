# Sourced by every step: strict mode, the repository as the working folder,
# and the cores this step may use (RHOFAC_CI_JOBS, set by .ci/run when steps
# share the machine; every core when a step runs alone).
set -Eeuo pipefail
trap 'echo "${0##*/}: line $LINENO failed (exit $?): $BASH_COMMAND" >&2' ERR
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
jobs=${RHOFAC_CI_JOBS:-$(nproc)}
