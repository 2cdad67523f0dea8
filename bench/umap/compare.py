#!/usr/bin/python3
"""Quality and speed of our UMAP library side by side with umap-learn and uwot (not run in CI).

    /usr/bin/python3 bench/umap/compare.py [--speed-sizes 2000,20000,100000] [--peer-max 20000]

Builds bench/umap into build-umap-bench, then embeds with all three, single-threaded, with the
same parameters (n_neighbors 15, min_dist 0.1, 2 components, seed 1234):
  quality: trustworthiness at k = 15 and the fraction of each point's 15 input neighbours kept
           among its 15 embedding neighbours, on synthetic cohorts (21 small-integer features from
           five cluster signatures) and on scikit-learn's digits (1,797 x 64);
  speed:   wall time of the embedding call and peak resident memory of the process, on cohorts of
           the given sizes (peers only up to --peer-max points: they take minutes beyond);
  recall:  of our approximate neighbours against exact ones, where the approximate search is used.
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np
from sklearn.datasets import load_digits
from sklearn.manifold import trustworthiness
from sklearn.neighbors import NearestNeighbors

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build-umap-bench")
CLI = os.path.join(BUILD, "umap_embed_cli")
K = 15
SINGLE_THREAD = dict(os.environ, NUMBA_NUM_THREADS="1", OMP_NUM_THREADS="1",
                     OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")

PEER_UMAP_LEARN = r"""
import sys, time, numpy as np, umap
x = np.loadtxt(sys.argv[1], delimiter=",", ndmin=2)
umap.UMAP(n_neighbors=15, min_dist=0.1, random_state=1234).fit_transform(x[:200])  # compile
start = time.perf_counter()
y = umap.UMAP(n_neighbors=15, min_dist=0.1, random_state=1234).fit_transform(x)
print("seconds", time.perf_counter() - start)
np.savetxt(sys.argv[2], y, delimiter=",")
"""

PEER_UWOT = r"""
args <- commandArgs(trailingOnly = TRUE)
x <- as.matrix(read.csv(args[1], header = FALSE))
set.seed(1234)
start <- proc.time()[["elapsed"]]
y <- uwot::umap(x, n_neighbors = 15, min_dist = 0.1, n_threads = 1, n_sgd_threads = 1)
cat("seconds", proc.time()[["elapsed"]] - start, "\n")
write.table(y, args[2], sep = ",", row.names = FALSE, col.names = FALSE)
"""


def cohort(n, seed):
    rng = np.random.default_rng(seed)
    rates = np.where(rng.random((5, 21)) < 0.3, 0.6 + 0.3 * rng.random((5, 21)), 0.05)
    return rng.binomial(3, rates[rng.integers(0, 5, size=n)]).astype(np.float64)


def run(command):
    """Runs a command; returns the seconds it reports and its wall time."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=SINGLE_THREAD)
    out, err = process.communicate()
    if process.returncode != 0:
        sys.exit(f"{command[0]} failed ({process.returncode}): {err.decode()[-2000:]}")
    seconds = None
    for line in out.decode().splitlines():
        if line.startswith("seconds"):
            seconds = float(line.split()[1])
    return seconds, time.perf_counter() - start


def peak_mb_of(command):
    """Peak resident memory of a second run of the command, from the kernel's accounting."""
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execvpe(command[0], command, SINGLE_THREAD)
    _, status, usage = os.wait4(pid, 0)
    return usage.ru_maxrss / 1024.0


def embed(tool, x, workdir, tag):
    data = os.path.join(workdir, f"{tag}.csv")
    out = os.path.join(workdir, f"{tag}_{tool}.out.csv")
    if not os.path.exists(data):
        np.savetxt(data, x, delimiter=",", fmt="%.17g")
    if tool == "ours":
        command = [CLI, data, out, "1"]
    elif tool == "umap-learn":
        command = ["/usr/bin/python3", "-c", PEER_UMAP_LEARN, data, out]
    else:
        command = ["Rscript", "-e", PEER_UWOT, data, out]
    seconds, _ = run(command)
    peak = peak_mb_of(command)
    return np.loadtxt(out, delimiter=",", ndmin=2), seconds, peak


def preservation(x, y):
    def neighbours(z):
        return NearestNeighbors(n_neighbors=K + 1).fit(z).kneighbors(z, return_distance=False)[:, 1:]
    a, b = neighbours(x), neighbours(y)
    return float(np.mean([len(set(p) & set(q)) / K for p, q in zip(a, b)]))


def recall(x, workdir, tag):
    data = os.path.join(workdir, f"{tag}.csv")
    out = os.path.join(workdir, f"{tag}_knn.csv")
    if not os.path.exists(data):
        np.savetxt(data, x, delimiter=",", fmt="%.17g")
    subprocess.run([CLI, "--neighbours", data, out, "1"], check=True)
    ours = np.loadtxt(out, delimiter=",", dtype=np.int64)
    dist, _ = NearestNeighbors(n_neighbors=K).fit(x).kneighbors(x)
    kth = dist[:, -1]
    # Ties at the k-th distance make several lists right: count a neighbour as found when it is no
    # further than the true k-th neighbour.
    d = np.sqrt(((x[:, None, :] - x[ours]) ** 2).sum(axis=2))
    return float(np.mean(d <= kth[:, None] + 1e-9))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--speed-sizes", default="2000,20000,100000")
    parser.add_argument("--quality-sizes", default="2000,5000")
    parser.add_argument("--peer-max", type=int, default=20000)
    args = parser.parse_args()

    subprocess.run(["cmake", "-S", os.path.join(ROOT, "bench", "umap"), "-B", BUILD,
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "umap_embed_cli", "-j8"], check=True,
                   stdout=subprocess.DEVNULL)
    tools = ["ours", "umap-learn", "uwot"]
    with tempfile.TemporaryDirectory() as workdir:
        sets = [(f"cohort {n}", f"cohort{n}", cohort(n, 100 + n))
                for n in map(int, args.quality_sizes.split(","))]
        sets.append(("digits", "digits", load_digits().data.astype(np.float64)))
        print("## Quality (k = 15)\n")
        print("| data | " + " | ".join(f"{t} trust | {t} 15-NN kept" for t in tools) + " |")
        print("|---" * (1 + 2 * len(tools)) + "|")
        for name, tag, x in sets:
            cells = []
            for tool in tools:
                y, _, _ = embed(tool, x, workdir, tag)
                cells += [f"{trustworthiness(x, y, n_neighbors=K):.4f}", f"{preservation(x, y):.4f}"]
            print(f"| {name} | " + " | ".join(cells) + " |", flush=True)

        print("\n## Speed (single thread; seconds of the embedding call, peak MB of the process)\n")
        print("| points | " + " | ".join(f"{t} s | {t} MB" for t in tools) + " |")
        print("|---" * (1 + 2 * len(tools)) + "|")
        for n in map(int, args.speed_sizes.split(",")):
            x = cohort(n, 7 + n)
            cells = []
            for tool in tools:
                if tool != "ours" and n > args.peer_max:
                    cells += ["-", "-"]
                    continue
                _, seconds, peak = embed(tool, x, workdir, f"speed{n}")
                cells += [f"{seconds:.2f}", f"{peak:.0f}"]
            print(f"| {n:,} | " + " | ".join(cells) + " |", flush=True)

        print("\n## Recall of our approximate neighbours (above 4,096 distinct rows)\n")
        print("| points | recall at 15 |")
        print("|---|---|")
        for n in [20000]:
            print(f"| {n:,} | {recall(cohort(n, 7 + n), workdir, f'speed{n}'):.4f} |", flush=True)


if __name__ == "__main__":
    main()
