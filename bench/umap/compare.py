#!/usr/bin/python3
"""Quality and speed of our UMAP library side by side with umap-learn, uwot and umappp (not run in
CI).

    /usr/bin/python3 bench/umap/compare.py [--quality-sizes 2000,5000,20000] [--repeats 5]
        [--speed-sizes 2000,20000,100000] [--peer-max 20000] [--core 2]
        [--tools ours,umap-learn,uwot] [--umappp DRIVER] [--trust-sample N]
        [--results results.json]

Builds bench/umap into build-umap-bench, then embeds with each tool, single-threaded and pinned to
one core with taskset, with the same parameters (n_neighbors 15, min_dist 0.1, 2 components):
  quality: trustworthiness at k = 15 and the fraction of each point's 15 input neighbours kept
           among its 15 embedding neighbours, twice: "kept" counts the input neighbours that
           scikit-learn's search lists, "kept, ties" counts an embedding neighbour as kept when its
           input distance is at most the 15th-nearest input distance, whichever of the points tied
           there a search happens to list; on synthetic cohorts (21 small-integer features from
           five cluster signatures) and on scikit-learn's digits (1,797 x 64); each the mean and
           the spread (sample standard deviation) over --repeats runs, run r on the rows in the
           r-th random order with seed 1234 + r (run 0: the rows as made, seed 1234);
  speed:   wall time of the embedding call and peak resident memory of the process, on cohorts of
           the given sizes (peers only up to --peer-max points: they take minutes beyond).
umappp runs through the peer driver that its build.sh makes (--umappp or UMAPPP_DRIVER; with it,
umappp-exact and umappp-annoy join the default tools): its neighbour lists leave the point itself
out, so it is asked for 14, and it is given our epochs (500 up to 10,000 points, 200 above), whose
default differs. Tools for experiments on the neighbour graph, never by default: ours-permutation,
ours-pair and ours-symmetric (umap_graph_cli: points tied at the 15th distance chosen by one random
order of the points, by a hash of each ordered pair, or of each unordered pair, instead of by the
lower index), umappp-lists and umappp-pair-lists (umappp's descent fed our lists, or the
pair-hashed ones). --trust-sample N estimates trustworthiness from N fixed rows (their ranks still
over all points): at 100,000 points all rows take too long.
umap-learn compiles its code on first use, its approximate-neighbour search only on inputs above
4,096 points; each umap-learn process therefore embeds a 5,000-point cohort before the timed call.
--results keeps each run's measures in a file: runs found there are not repeated unless their tool
is named in --rerun, so the peers' slow runs are made once and ours again after every change.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from sklearn.datasets import load_digits
from sklearn.neighbors import NearestNeighbors

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build-umap-bench")
CLI = os.path.join(BUILD, "umap_embed_cli")
GRAPH_CLI = os.path.join(BUILD, "umap_graph_cli")
K = 15
TOOLS = ["ours", "umap-learn", "uwot"]
UMAPPP_TOOLS = ["umappp-exact", "umappp-annoy"]
UMAPPP_KNN = {"umappp-exact": "vptree", "umappp-annoy": "annoy"}
UMAPPP_DRIVER = os.environ.get("UMAPPP_DRIVER")
SINGLE_THREAD = dict(os.environ, NUMBA_NUM_THREADS="1", OMP_NUM_THREADS="1",
                     OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")

PEER_UMAP_LEARN = r"""
import sys, time, numpy as np, umap
x = np.loadtxt(sys.argv[1], delimiter=",", ndmin=2)
warm = np.loadtxt(sys.argv[4], delimiter=",", ndmin=2)
umap.UMAP(n_neighbors=15, min_dist=0.1, random_state=1).fit_transform(warm)  # compile
start = time.perf_counter()
y = umap.UMAP(n_neighbors=15, min_dist=0.1, random_state=int(sys.argv[3])).fit_transform(x)
print("seconds", time.perf_counter() - start)
np.savetxt(sys.argv[2], y, delimiter=",")
"""

PEER_UWOT = r"""
args <- commandArgs(trailingOnly = TRUE)
x <- as.matrix(read.csv(args[1], header = FALSE))
set.seed(as.integer(args[3]))
start <- proc.time()[["elapsed"]]
y <- uwot::umap(x, n_neighbors = 15, min_dist = 0.1, n_threads = 1, n_sgd_threads = 1)
cat("seconds", proc.time()[["elapsed"]] - start, "\n")
write.table(y, args[2], sep = ",", row.names = FALSE, col.names = FALSE)
"""


def cohort(n, seed):
    rng = np.random.default_rng(seed)
    rates = np.where(rng.random((5, 21)) < 0.3, 0.6 + 0.3 * rng.random((5, 21)), 0.05)
    return rng.binomial(3, rates[rng.integers(0, 5, size=n)]).astype(np.float64)


def pinned(command, core):
    return ["taskset", "-c", str(core)] + command


def run(command, env=None):
    """Runs a command; returns the seconds it reports and its peak resident memory in MB. The peak
    comes from GNU time, whose own small process forks the command: a child forked from this
    Python process would report at least this process's size."""
    process = subprocess.run(["/usr/bin/time", "-f", "maxrss_kb %M"] + command,
                             capture_output=True, env=dict(SINGLE_THREAD, **(env or {})))
    if process.returncode != 0:
        sys.exit(f"{command} failed ({process.returncode}): {process.stderr.decode()[-2000:]}")
    seconds = peak = None
    for line in process.stdout.decode().splitlines():
        if line.startswith("seconds"):
            seconds = float(line.split()[1])
    for line in process.stderr.decode().splitlines():
        if line.startswith("maxrss_kb"):
            peak = float(line.split()[1]) / 1024.0
    return seconds, peak


def write_csv(path, x):
    if not os.path.exists(path):
        np.savetxt(path, x, delimiter=",", fmt="%.17g")


def embed(tool, x, seed, workdir, tag, core):
    data = os.path.join(workdir, f"{tag}.csv")
    out = os.path.join(workdir, f"{tag}_{tool}.out.csv")
    write_csv(data, x)
    env = None
    if tool == "ours":
        command = [CLI, data, out, "1", str(seed)]
    elif tool in ("ours-permutation", "ours-pair", "ours-symmetric"):
        command = [GRAPH_CLI, tool[len("ours-"):], data, out, str(seed)]
    elif tool == "umap-learn":
        warm = os.path.join(workdir, "warm5000.csv")
        write_csv(warm, cohort(5000, 1))
        command = ["/usr/bin/python3", "-c", PEER_UMAP_LEARN, data, out, str(seed), warm]
    elif tool == "uwot":
        command = ["Rscript", "-e", PEER_UWOT, data, out, str(seed)]
    else:
        command, env = umappp_command(tool, data, out, seed, len(x), workdir, tag, core)
    seconds, peak = run(pinned(command, core), env)
    return np.loadtxt(out, delimiter=",", ndmin=2), seconds, peak


def umappp_command(tool, data, out, seed, n, workdir, tag, core):
    """The peer driver's command line and environment. Fed lists (umappp-lists, umappp-pair-lists)
    are made first, untimed, by our tools; the driver drops the point itself from them."""
    if not UMAPPP_DRIVER:
        sys.exit(f"{tool} needs the umappp peer driver: --umappp DRIVER or UMAPPP_DRIVER")
    epochs = "500" if n <= 10000 else "200"
    if tool in UMAPPP_KNN:
        return [UMAPPP_DRIVER, data, out, UMAPPP_KNN[tool], str(seed), str(K - 1), epochs], None
    lists = os.path.join(workdir, f"{tag}_{tool}.lists.csv")
    if tool == "umappp-lists":
        made = [CLI, "--neighbours", data, lists]
    elif tool == "umappp-pair-lists":
        made = [GRAPH_CLI, "pair", data, os.path.join(workdir, "discard.csv"), str(seed), lists]
    else:
        sys.exit(f"unknown tool {tool}")
    run(pinned(made, core))
    return [UMAPPP_DRIVER, data, out, "file", str(seed), str(K - 1), epochs], {"KNN_FILE": lists}


def input_measures(x, y, trust_rows=None, k=K, chunk=128):
    """Trustworthiness (Venna and Kaski) at k, as scikit-learn defines it, and the tie-aware share
    of input neighbours kept, in chunks of rows so that 20,000 points need no n x n table. Input
    ranks of tied distances follow the point index (a stable order), which integer features make
    common and scikit-learn leaves to its sort. With trust_rows, trustworthiness is estimated from
    those rows' terms alone (the ranks still over all points), whose cost grows with n per row."""
    n = len(x)
    emb = NearestNeighbors(n_neighbors=k + 1).fit(y).kneighbors(y, return_distance=False)[:, 1:]
    norms = (x * x).sum(axis=1)
    index = np.arange(n)
    ranked = np.ones(n, dtype=bool) if trust_rows is None else np.isin(index, trust_rows)
    total = kept = 0.0
    integers = np.all(x == np.rint(x))
    for start in range(0, n, chunk):
        rows = np.arange(start, min(n, start + chunk))
        d = norms[rows, None] + norms[None, :] - 2.0 * x[rows] @ x.T
        d = np.rint(d) if integers else d
        d[np.arange(len(rows)), rows] = np.inf
        dj = np.take_along_axis(d, emb[rows], axis=1)  # rows x k
        edge = np.partition(d, k - 1, axis=1)[:, k - 1]
        kept += np.sum(dj <= edge[:, None])
        if not ranked[rows].any():
            continue
        d, dj, e = d[ranked[rows]], dj[ranked[rows]], emb[rows][ranked[rows]]
        closer = (d[:, None, :] < dj[:, :, None]).sum(axis=2)
        tied = ((d[:, None, :] == dj[:, :, None]) & (index[None, None, :] < e[:, :, None]))
        rank = closer + tied.sum(axis=2) + 1
        total += np.sum(np.maximum(rank - k, 0))
    total *= n / ranked.sum()
    return 1.0 - total * (2.0 / (n * k * (2.0 * n - 3.0 * k - 1.0))), kept / (n * k)


def preservation(x, y):
    def neighbours(z):
        return NearestNeighbors(n_neighbors=K + 1).fit(z).kneighbors(z, return_distance=False)[:, 1:]
    a, b = neighbours(x), neighbours(y)
    return float(np.mean([len(set(p) & set(q)) / K for p, q in zip(a, b)]))


def quality_runs(tools, sets, repeats, workdir, core, results, rerun, save, trust_sample):
    for name, tag, x in sets:
        for tool in tools:
            for r in range(repeats):
                key = f"{tool}|{tag}|{r}"
                if key in results and "kept_ties" in results[key] and tool not in rerun:
                    continue
                order = np.arange(len(x)) if r == 0 else np.random.default_rng(r).permutation(len(x))
                xr = x[order]
                y, seconds, _ = embed(tool, xr, 1234 + r, workdir, f"{tag}_r{r}", core)
                sample = None
                if trust_sample and len(xr) > trust_sample:
                    sample = np.random.default_rng(99).choice(len(xr), trust_sample, replace=False)
                trust, kept_ties = input_measures(xr, y, sample)
                results[key] = {"trust": trust, "kept": preservation(xr, y),
                                "kept_ties": kept_ties, "seconds": seconds}
                save()
                print(f"  {key}: trust {trust:.4f} kept {results[key]['kept']:.4f}"
                      f" kept, ties {kept_ties:.4f} ({seconds:.2f} s)", file=sys.stderr, flush=True)


def mean_spread(values):
    values = np.asarray(values)
    return values.mean(), (values.std(ddof=1) if len(values) > 1 else 0.0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--speed-sizes", default="2000,20000,100000")
    parser.add_argument("--quality-sizes", default="2000,5000,20000")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--peer-max", type=int, default=20000)
    parser.add_argument("--core", type=int, default=2)
    parser.add_argument("--tools", default=None)
    parser.add_argument("--umappp", default=None,
                        help="the umappp peer driver (default: $UMAPPP_DRIVER)")
    parser.add_argument("--trust-sample", type=int, default=0,
                        help="estimate trustworthiness from this many rows (default: all rows)")
    parser.add_argument("--results", default=None)
    parser.add_argument("--rerun", default="ours")
    parser.add_argument("--no-speed", action="store_true")
    args = parser.parse_args()
    global UMAPPP_DRIVER
    UMAPPP_DRIVER = args.umappp or UMAPPP_DRIVER
    tools = (args.tools.split(",") if args.tools
             else TOOLS + (UMAPPP_TOOLS if UMAPPP_DRIVER else []))
    rerun = set(args.rerun.split(","))

    if any(t.startswith("ours") or t.endswith("lists") for t in tools):
        subprocess.run(["cmake", "-S", os.path.join(ROOT, "bench", "umap"), "-B", BUILD,
                        "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", BUILD, "--target", "umap_embed_cli", "umap_graph_cli",
                        "-j8"], check=True, stdout=subprocess.DEVNULL)
    results = {}
    if args.results and os.path.exists(args.results):
        with open(args.results) as f:
            results = json.load(f)

    def save():
        if args.results:
            with open(args.results + ".tmp", "w") as f:
                json.dump(results, f, indent=1)
            os.replace(args.results + ".tmp", args.results)

    with tempfile.TemporaryDirectory() as workdir:
        sets = [(f"cohort {n:,}", f"cohort{n}", cohort(n, 100 + n))
                for n in map(int, args.quality_sizes.split(","))]
        sets.append(("digits", "digits", load_digits().data.astype(np.float64)))
        quality_runs(tools, sets, args.repeats, workdir, args.core, results, rerun, save,
                     args.trust_sample)
        print(f"## Quality (k = 15; mean ± spread over {args.repeats} row orders and seeds)\n")
        print("| data | " + " | ".join(f"{t} trust | {t} 15-NN kept | {t} kept, ties"
                                       for t in tools) + " |")
        print("|---" * (1 + 3 * len(tools)) + "|")
        for name, tag, _ in sets:
            cells = []
            for tool in tools:
                runs = [results[f"{tool}|{tag}|{r}"] for r in range(args.repeats)]
                for measure in ["trust", "kept", "kept_ties"]:
                    m, s = mean_spread([run[measure] for run in runs])
                    cells.append(f"{m:.4f} ± {s:.4f}")
            print(f"| {name} | " + " | ".join(cells) + " |", flush=True)
        if args.no_speed:
            return

        print("\n## Speed (one core; seconds of the embedding call, peak MB of the process)\n")
        print("| points | " + " | ".join(f"{t} s | {t} MB" for t in tools) + " |")
        print("|---" * (1 + 2 * len(tools)) + "|")
        for n in map(int, args.speed_sizes.split(",")):
            x = cohort(n, 7 + n)
            cells = []
            for tool in tools:
                if tool != "ours" and n > args.peer_max:
                    cells += ["-", "-"]
                    continue
                _, seconds, peak = embed(tool, x, 1234, workdir, f"speed{n}", args.core)
                cells += [f"{seconds:.2f}", f"{peak:.0f}"]
            print(f"| {n:,} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
