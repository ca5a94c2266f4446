#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# exchanges-check over the nodes of one batch job, one rank a node: every pair of them
# tried, and the three programs run across them. Submit it with the nodes to check:
#
#   sbatch -N 64 exchanges-check.sbatch            (or -w 'node[001-064]', -p PARTITION)
#
# The report goes to exchanges-check-JOBID.out, the verdicts as JUnit XML beside it;
# the job's exit status is the check's (0 passed, 1 a check failed). srun takes the
# process-management interface from SLURM_MPI_TYPE, or the site's MpiDefault; where
# that is none (Slurm's own default), the one this check's MPI library speaks (PMIx for
# Open MPI, PMI-2 for MPICH), if this Slurm offers it, or the job stops at once saying so.
#SBATCH --job-name=exchanges-check
#SBATCH --ntasks-per-node=1
#SBATCH --time=00:05:00
#SBATCH --output=exchanges-check-%j.out
set -u
mpi=${SLURM_MPI_TYPE:-}
if [ -z "$mpi" ] && [ "$(scontrol show config 2>/dev/null | awk '$1 == "MpiDefault" { print $3 }')" = none ]; then
  case $(exchanges-check --version 2>/dev/null | sed -n 's/^built for //p') in
    "Open MPI"*) mpi=pmix ;;
    MPICH*) mpi=pmi2 ;;
  esac
  if [ -z "$mpi" ] || ! srun --mpi=list 2>&1 | grep -qw -- "$mpi"; then
    echo "exchanges-check.sbatch: this Slurm's MpiDefault is none, and it offers no ${mpi:-interface} for this" \
      "check's MPI library: add --mpi=pmix to srun, or set MpiDefault; srun --mpi=list shows what this Slurm offers" >&2
    exit 2
  fi
fi
exec exchanges-check --junit "exchanges-check-${SLURM_JOB_ID}.xml" -- srun ${mpi:+--mpi="$mpi"} --kill-on-bad-exit=1
