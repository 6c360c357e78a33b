#!/usr/bin/python3
"""A catalogue of a large WAVE collection on a Dask cluster.

wavhost is the per-file step: each task runs `wavhost info --jsonl` on a
batch of files on whichever worker the scheduler picks, and this script
writes the JSON lines in the order of the files, so that the output is the
same whatever the cluster. Every worker needs wavhost and must see the files
under the same paths (shared storage).

    catalogue_dask.py --wavhost /opt/wave/bin/wavhost --out catalogue.jsonl DIR...
    catalogue_dask.py --scheduler tcp://scheduler:8786 ... DIR...   # a running cluster

Without --scheduler a cluster of --workers local processes is started. The
exit status is 1 when any file failed (its line carries "error"), as for
wavhost itself.
"""
import argparse
import os
import subprocess
import sys

from dask.distributed import Client, LocalCluster

WAVE_ENDINGS = (b".wav", b".wave", b".bwf", b".rf64", b".bw64")


def wave_files(folders):
    """The WAVE files below each folder, as wavhost info -r orders them:
    a folder's files in byte order of their names, then its folders."""
    for folder in folders:
        for top, dirs, files in os.walk(os.fsencode(folder)):
            dirs.sort()
            for name in sorted(files):
                if name.lower().endswith(WAVE_ENDINGS):
                    yield os.path.join(top, name)


def describe(wavhost, paths):
    """wavhost's JSON lines for a batch of files, and its exit status."""
    done = subprocess.run([wavhost, "info", "--jsonl", "-j", "1", "--", *paths],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    return done.returncode, done.stdout, done.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folders", nargs="+", metavar="DIR")
    parser.add_argument("--wavhost", default="wavhost", help="the tool on every worker")
    parser.add_argument("--out", default="-", help="the JSON lines (default: standard output)")
    parser.add_argument("--scheduler", help="a running cluster's scheduler address")
    parser.add_argument("--workers", type=int, default=os.cpu_count(), help="local workers")
    # One task a batch: starting wavhost costs more than describing a file.
    parser.add_argument("--batch", type=int, default=256, help="files a task")
    args = parser.parse_args()

    paths = list(wave_files(args.folders))
    batches = [paths[i:i + args.batch] for i in range(0, len(paths), args.batch)]
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                     processes=True, dashboard_address=None))
    out = sys.stdout.buffer if args.out == "-" else open(args.out, "wb")
    status = 0
    try:
        futures = client.map(describe, [args.wavhost] * len(batches), batches, pure=False)
        for future in futures:
            code, lines, messages = future.result()
            out.write(lines)
            sys.stderr.buffer.write(messages)
            if code != 0:
                status = 1
            future.release()
    finally:
        if out is not sys.stdout.buffer:
            out.close()
        client.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
