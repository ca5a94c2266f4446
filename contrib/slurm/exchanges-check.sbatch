#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# exchanges-check over the nodes of one batch job, one rank a node: every pair of them
# tried, and the three programs run across them. Submit it with the nodes to check:
#
#   sbatch -N 64 exchanges-check.sbatch            (or -w 'node[001-064]', -p PARTITION)
#
# The report goes to exchanges-check-JOBID.out, the verdicts as JUnit XML beside it;
# the job's exit status is the check's (0 passed, 1 a check failed). srun takes the
# process-management interface from the site's MpiDefault, or from SLURM_MPI_TYPE.
#SBATCH --job-name=exchanges-check
#SBATCH --ntasks-per-node=1
#SBATCH --time=00:05:00
#SBATCH --output=exchanges-check-%j.out
set -u
exec exchanges-check --junit "exchanges-check-${SLURM_JOB_ID}.xml" -- srun --kill-on-bad-exit=1
