#!/usr/bin/python3
"""Writes the demo resources root and the demo user-data root.

Everything here is synthetic. Five cluster signatures are invented from a fixed seed, alteration
matrices are drawn from them, and a small ensemble of networks is trained on the reduced features
of those matrices. The networks are good enough to exercise the programs end to end and nothing
more: they have never seen a real tumour.

Run with Debian's Python from the repository root or anywhere else:
    /usr/bin/python3 demo/make_demo.py
Every output is a pure function of the seeds below, so rerunning it reproduces the committed files.
"""

import json
import math
import os
import shutil

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.join(HERE, "resources")
USER_DATA = os.path.join(HERE, "user_data")
MODEL_DIR = os.path.join(
    RESOURCES, "src", "py", "Quorvi_tool_for_app", "saved_models",
    "FINALMODEL_NN_evaluation_seeds1_100_folds5_reducedV3.4_removeN5")

REFERENCE = "REFA"
UPLOADED = "DEMO"

SIGNATURE_SEED = 20240611
REFERENCE_SEED = 11
UPLOADED_SEED = 12
TRAINING_SEED = 13
QVALUE_SEED = 14

N_CLUSTERS = 5
N_NETWORKS = 20
N_FOLDS = 5
HIDDEN = 10

# The reduction, in the networks' input order. A feature with a single label is that label's cell;
# every other one is the sum of its labels' cells.
REDUCED_FEATURES = [
    ("BCL6_ALT", ["SV.BCL6", "BCL6"]),
    ("NOTCH2_vec", ["NOTCH2", "SPEN", "DTX1"]),
    ("M88O_vec", ["MYD88.OTHER", "TNFAIP3", "TNIP1", "BCL10", "NFKBIE"]),
    ("C1_vec4", ["UBE2A", "TMEM30A", "ZEB2", "GNAI2", "X5P.AMP", "POU2F2", "IKZF3", "X3Q28.DEL",
                 "EBF1", "LYN", "BCL7A", "CXCR4", "CCDC27", "TUBGCP5", "SMG7", "RHOA", "BTG2"]),
    ("CD70_vec", ["CD70", "FAS", "CD58", "B2M", "FADD", "HLA.B"]),
    ("TP53_biallelic", ["TP53", "X17P.DEL"]),
    ("X21Q_AMP", ["X21Q.AMP"]),
    ("Sum_C2_ARM", ["X17P.DEL", "X21Q.AMP", "X11Q.AMP", "X6P.AMP", "X11P.AMP", "X6Q.DEL",
                    "X7P.AMP", "X13Q.AMP", "X7Q.AMP", "X3Q.AMP", "X5P.AMP", "X18P.AMP", "X3P.AMP",
                    "X19Q.AMP", "X9Q.AMP", "X12P.AMP", "X12Q.AMP"]),
    ("Sum_C2_FOCAL", ["X1P36.11.DEL", "X1P31.1.DEL", "X1P13.1.DEL", "X2Q22.2.DEL",
                      "X16Q12.1.DEL", "X14Q32.31.DEL", "X1P36.32.DEL", "X15Q15.3.DEL",
                      "X4Q21.22.DEL", "X9P21.3.DEL", "X8Q24.22.AMP", "X12P13.2.DEL",
                      "X2P16.1.AMP", "X8Q12.1.DEL", "X19P13.2.DEL", "X17Q25.1.DEL",
                      "X1Q42.12.DEL", "X3P21.31.DEL", "X18Q23.DEL", "X19P13.3.DEL", "X13Q34.DEL",
                      "X7Q22.1.AMP", "X10Q23.31.DEL", "X9P24.1.AMP", "X3Q28.AMP",
                      "X11Q23.3.AMP", "X17Q24.3.AMP", "X3Q28.DEL", "X13Q14.2.DEL",
                      "X18Q21.32.AMP", "X19Q13.32.DEL", "X6P21.1.AMP", "X18Q22.2.AMP", "EP300",
                      "ZNF423", "CD274"]),
    ("BCL2_combined", ["BCL2", "SV.BCL2"]),
    ("CREBBP_vec", ["CREBBP", "EZH2", "KMT2D", "EP300"]),
    ("GNA13_vec", ["GNA13", "TNFRSF14", "MAP2K1", "MEF2B", "IRF8", "HVCN1", "GNAI2", "MEF2C",
                   "SOCS1", "EEF1A1", "RAC2", "X12Q.AMP", "POU2AF1", "X6Q14.1.DEL"]),
    ("PTEN", ["PTEN", "X10Q23.31.DEL", "X13Q14.2.DEL"]),
    ("SV_MYC", ["SV.MYC"]),
    ("Hist_comp", ["HIST1H2AC", "HIST1H1E", "HIST1H1B", "HIST1H2AM", "HIST1H1C", "HIST1H1D",
                   "HIST1H2BC"]),
    ("SGK1_vec", ["SGK1", "TET2", "NFKBIA", "STAT3", "PTPN6", "BRAF", "KRAS", "CD83", "SF3B1",
                  "CD274", "MEF2C", "KLHL6", "CXCR4", "PTEN", "RAC2", "SESN3", "SOCS1",
                  "METAP1D"]),
    ("DUSP2_vec", ["DUSP2", "ZFP36L1", "CRIP1", "ACTB", "LTB", "YY1", "PABPC1"]),
    ("CN_2P16_1_AMP", ["X2P16.1.AMP"]),
    ("TBL1XR1_vec", ["TBL1XR1", "PIM1", "PRDM1", "ETV6", "ZC3H12A", "BTG1", "BTG2", "IGLL5",
                     "TMSB4X", "GRHPR", "HLA.C", "MYD88", "TOX", "LYN", "POU2F2", "IKZF3",
                     "HLA.A", "ZFP36L1", "CARD11", "SF3B1", "HLA.B", "IRF2BP2", "OSBPL10",
                     "ATP2A2", "PIM2", "IRF4", "BCL11A", "METAP1D", "ETS1", "CCDC27"]),
    ("MYD88_L265P_CD79B", ["MYD88.L265P", "CD79B"]),
    ("Sum_C5_CNA", ["X18Q.AMP", "X3Q.AMP", "X3P.AMP", "X19Q13.42.AMP", "X6Q21.DEL", "X18P.AMP",
                    "X19Q.AMP", "X8Q12.1.DEL", "X6Q14.1.DEL", "X19P13.2.DEL", "X9P21.3.DEL",
                    "X18Q21.32.AMP", "X18Q22.2.AMP", "X1Q42.12.DEL", "X1Q32.1.AMP",
                    "X6P21.33.DEL"]),
]

# Invented features that the reduction ignores: they fill the heat map and the q-value table the
# way a real panel's surplus genes would, and prove that extra rows change nothing.
EXTRA_FEATURES = [
    "QRTN1", "VELK2", "ZMAR7", "OPHD3", "KLUV1", "TRESK9", "MORB4", "SNAV2", "PELD6", "GRUM1",
    "XAVT3", "WENZ5", "SV.QRTN1", "QRTN1.TRUNC", "X4P.AMP", "X22Q.DEL", "X8P23.1.DEL",
    "X20Q13.2.AMP", "X14Q.DEL", "X10P12.3.AMP",
]

# Labels in the q-value table that no matrix holds: the generator must ignore them.
QVALUE_ONLY_FEATURES = ["YLDR2", "NEBU8", "X5Q.DEL", "SV.YLDR2", "FROM4"]


def required_labels():
    seen = []
    for _, labels in REDUCED_FEATURES:
        for label in labels:
            if label not in seen:
                seen.append(label)
    return seen


def is_copy_number(label):
    return label.startswith("X") and (label.endswith(".AMP") or label.endswith(".DEL"))


def check_reduction_table():
    # Guards against a typing slip in the lists above: these counts are fixed properties of the
    # reduction, and a slip would silently train the networks on different features.
    assert len(REDUCED_FEATURES) == 21
    places = sum(len(labels) for _, labels in REDUCED_FEATURES)
    assert places == 194, places
    labels = required_labels()
    assert len(labels) == 158, len(labels)
    assert sum(is_copy_number(x) for x in labels) == 56
    assert sum(x.startswith("SV.") for x in labels) == 3
    for _, group in REDUCED_FEATURES:
        assert len(set(group)) == len(group)
    assert not set(EXTRA_FEATURES) & set(labels)
    assert not set(QVALUE_ONLY_FEATURES) & (set(labels) | set(EXTRA_FEATURES))


def reduce_matrix(features, matrix):
    """Reduced feature table of a features-by-samples matrix: samples by 21 features, int64."""
    row = {label: i for i, label in enumerate(features)}
    out = np.zeros((matrix.shape[1], len(REDUCED_FEATURES)), dtype=np.int64)
    for j, (_, labels) in enumerate(REDUCED_FEATURES):
        for label in labels:
            out[:, j] += matrix[row[label]].astype(np.int64)
    return out


# ---------------------------------------------------------------------------------------------
# Signatures and cohorts


def invent_signatures(features):
    """Per-feature background rates and, for each cluster, the extra rate it adds to each feature.

    Each cluster is driven by a random handful of the reduced features' label groups (so that the
    clusters are separable in the networks' input space) and by a few of the invented extra genes
    (so that the q-value table has something to find outside the reduction).
    """
    rng = np.random.default_rng(SIGNATURE_SEED)
    n = len(features)
    background = np.where([is_copy_number(f) for f in features],
                          rng.uniform(0.01, 0.05, n), rng.uniform(0.01, 0.08, n))
    boost = np.zeros((N_CLUSTERS, n))
    index = {f: i for i, f in enumerate(features)}
    order = rng.permutation(len(REDUCED_FEATURES))
    chunks = np.array_split(order, N_CLUSTERS)
    extras = rng.permutation(len(EXTRA_FEATURES))
    for k in range(N_CLUSTERS):
        for j in chunks[k]:
            # Large groups get a smaller boost per label, or their sums would swamp the rest.
            labels = REDUCED_FEATURES[j][1]
            scale = 0.55 if len(labels) <= 3 else (0.35 if len(labels) <= 8 else 0.2)
            for label in labels:
                boost[k, index[label]] = max(boost[k, index[label]], rng.uniform(0.5, 1.0) * scale)
        for e in extras[3 * k:3 * k + 3]:
            boost[k, index[EXTRA_FEATURES[e]]] = rng.uniform(0.2, 0.45)
    drivers = [[REDUCED_FEATURES[j][0] for j in sorted(chunks[k])] for k in range(N_CLUSTERS)]
    return background, boost, drivers


def draw_cohort(features, background, boost, n_samples, proportions, seed):
    """Draws a features-by-samples matrix and the cluster each sample was drawn from (0-based).

    A sample's strength scales how much of its cluster's signature it carries; weak samples are
    the ambiguous ones that give the calibration something to do.
    """
    rng = np.random.default_rng(seed)
    clusters = rng.choice(N_CLUSTERS, size=n_samples, p=proportions)
    strength = rng.beta(4.0, 1.6, size=n_samples)
    rates = np.clip(background[:, None] + boost[clusters].T * strength[None, :], 0.0, 0.95)
    altered = rng.random(rates.shape) < rates
    matrix = altered.astype(np.int64)
    for i, f in enumerate(features):
        if is_copy_number(f):
            deep = rng.random(n_samples) < (0.25 if f.endswith(".AMP") else 0.15)
            matrix[i] = np.where(altered[i] & deep, 2, matrix[i])
    return matrix, clusters


def write_matrix(path, features, samples, matrix):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("gene\t" + "\t".join(samples) + "\n")
        for label, row in zip(features, matrix):
            f.write(label + "\t" + "\t".join(str(int(v)) for v in row) + "\n")


# ---------------------------------------------------------------------------------------------
# Networks


class Net(torch.nn.Module):
    def __init__(self, hlSize, inputSize, outputSize):
        super().__init__()
        self.inputLayer = torch.nn.Linear(inputSize, hlSize, bias=False)
        self.hl1 = torch.nn.Linear(hlSize, hlSize)
        self.bias = torch.nn.Parameter(torch.ones(1))
        self.outputLayer = torch.nn.Linear(hlSize, outputSize)

    def forward(self, x):
        h = torch.tanh(self.inputLayer(x))
        g = torch.tanh(self.hl1(h) + self.bias)
        return torch.softmax(self.outputLayer(g), dim=1)


STATE_DICT_ORDER = ["bias", "inputLayer.weight", "hl1.weight", "hl1.bias", "outputLayer.weight",
                    "outputLayer.bias"]


def train_network(x, y, seed, epochs=100):
    # Short training with strong weight decay: longer runs gain no held-out accuracy and push
    # almost every winning probability above the calibration's reference maximum, which would
    # leave the demo with a confidence of 1 everywhere.
    torch.manual_seed(seed)
    net = Net(HIDDEN, x.shape[1], N_CLUSTERS)
    optimiser = torch.optim.Adam(net.parameters(), lr=0.02, weight_decay=1e-2)
    for _ in range(epochs):
        optimiser.zero_grad()
        p = net(x)
        loss = torch.nn.functional.nll_loss(torch.log(p.clamp_min(1e-12)), y)
        loss.backward()
        optimiser.step()
    net.eval()
    return net


def accuracy(probabilities, truth):
    return float((probabilities.argmax(dim=1) == truth).float().mean())


def train_ensemble(features, background, boost):
    """Trains the ensemble on a synthetic pool: four repeats of a five-fold split, each network
    seeing four folds and scored on the fifth."""
    pool, truth = draw_cohort(features, background, boost, 2500, [0.2] * 5, TRAINING_SEED)
    x_all = torch.tensor(reduce_matrix(features, pool), dtype=torch.float32)
    y_all = torch.tensor(truth, dtype=torch.long)
    fold_rng = np.random.default_rng(TRAINING_SEED + 1)
    nets, held_out = [], []
    for i in range(N_NETWORKS):
        repeat, fold = divmod(i, N_FOLDS)
        if fold == 0:
            folds = fold_rng.permutation(len(truth)) % N_FOLDS
        test = torch.tensor(folds == fold)
        net = train_network(x_all[~test], y_all[~test], seed=1000 + i)
        with torch.no_grad():
            held_out.append(accuracy(net(x_all[test]), y_all[test]))
        nets.append(net)
    return nets, held_out


def ensemble_probabilities(nets, x):
    with torch.no_grad():
        total = nets[0](x)
        for net in nets[1:]:
            total = total + net(x)
        return total / len(nets)


def save_networks(nets):
    for i, net in enumerate(nets, start=1):
        state = net.state_dict()
        assert list(state.keys()) == STATE_DICT_ORDER, list(state.keys())
        assert tuple(state["inputLayer.weight"].shape) == (HIDDEN, len(REDUCED_FEATURES))
        torch.save(state, os.path.join(MODEL_DIR, "demo_net_%02d.pt" % i))


# ---------------------------------------------------------------------------------------------
# Q-values


def fisher_two_sided(a, b, c, d):
    """Two-sided Fisher exact p-value of the 2x2 table [[a, b], [c, d]]."""
    row1, col1, n = a + b, a + c, a + b + c + d

    def log_p(x):
        return (math.lgamma(row1 + 1) + math.lgamma(n - row1 + 1) + math.lgamma(col1 + 1)
                + math.lgamma(n - col1 + 1) - math.lgamma(n + 1) - math.lgamma(x + 1)
                - math.lgamma(row1 - x + 1) - math.lgamma(col1 - x + 1)
                - math.lgamma(n - row1 - col1 + x + 1))

    lo, hi = max(0, row1 + col1 - n), min(row1, col1)
    observed = log_p(a)
    total = sum(math.exp(log_p(x)) for x in range(lo, hi + 1)
                if log_p(x) <= observed + 1e-7)
    return min(1.0, total)


def benjamini_hochberg(p):
    p = np.asarray(p)
    order = np.argsort(p)
    ranked = p[order] * len(p) / np.arange(1, len(p) + 1)
    q = np.minimum.accumulate(ranked[::-1])[::-1]
    out = np.empty_like(q)
    out[order] = np.minimum(q, 1.0)
    return out


def qvalue_rows(features, matrix, clusters):
    """For each feature, the strongest one-cluster-against-the-rest association in the reference
    cohort: its p-value, odds ratio (with half counts so that empty cells stay finite) and the
    Benjamini-Hochberg q-value over all features."""
    altered = matrix > 0
    p_values, odds = [], []
    for i in range(len(features)):
        best = (2.0, 1.0)
        for k in range(N_CLUSTERS):
            inside = clusters == k
            a = int(np.sum(altered[i] & inside))
            b = int(np.sum(~altered[i] & inside))
            c = int(np.sum(altered[i] & ~inside))
            d = int(np.sum(~altered[i] & ~inside))
            p = fisher_two_sided(a, b, c, d)
            if p < best[0]:
                best = (p, ((a + 0.5) * (d + 0.5)) / ((b + 0.5) * (c + 0.5)))
        p_values.append(best[0])
        odds.append(best[1])
    return p_values, odds, list(benjamini_hochberg(p_values))


def write_qvalues(path, features, matrix, clusters):
    rng = np.random.default_rng(QVALUE_SEED)
    p_values, odds, q_values = qvalue_rows(features, matrix, clusters)
    rows = list(zip(features, p_values, q_values, odds))
    for label in QVALUE_ONLY_FEATURES:
        p = float(rng.uniform(0.0, 1.0))
        rows.append((label, p, min(1.0, p * 1.5), float(rng.uniform(0.3, 3.0))))
    order = rng.permutation(len(rows))
    # A few features without a q-value: the heat map must show them as not available.
    no_q = set(rng.choice(len(features), size=3, replace=False))
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("feature\tp\tq\todds_ratio\n")
        for r in order:
            label, p, q, ratio = rows[r]
            q_text = "" if r in no_q else "%.6g" % q
            f.write("%s\t%.6g\t%s\t%.4g\n" % (label, p, q_text, ratio))
    return [rows[r][0] for r in sorted(no_q)]


# ---------------------------------------------------------------------------------------------
# Viewer template and user data


VIEWER_TEMPLATE = {
    "title": "Co-mutation overview",
    "samplesToHighlight": [],
    "highlightColor": "#ffff00",
    "cellSize": {"width": 6, "height": 12},
    "fontFamily": "Helvetica, Arial, sans-serif",
    "panels": [
        {
            "type": "strip",
            "id": "Cluster",
            "dataPrefix": "cluster",
            "plots": {"center": {"yAxisTitle": "Cluster"}},
        },
        {
            "type": "heatmap",
            "id": "Alterations",
            "label": "Alterations",
            "dataPrefix": "hmap",
            "row": 1,
            "colorMap": {
                "0": "#f7f7f7",
                "1": "#3b3b98",
                "2": "#1b1464",
                "4": "#f3a683",
                "5": "#c0392b",
                "6": "#74b9ff",
                "7": "#0652dd",
                "NA": "#d0d0d0",
            },
            "plots": {"center": {"yAxisTitle": "Feature"}},
        },
        {
            "type": "bar",
            "id": "QValues",
            "label": "q-value",
            "dataPrefix": "all_q",
            "row": 1,
            "scale": "log10",
            "colors": ["#7f8c8d"],
            "plots": {"right": {"xAxisTitle": "q"}},
        },
    ],
    "sortRowsBy": "all_q",
}

# The file whose presence marks a resources root's networks as demo networks: the classifier
# records it in each provenance record, and the report page says so.
DEMO_MARKER = os.path.join("files", "demo_networks.txt")
DEMO_MARKER_TEXT = ("These are demo networks, trained on synthetic data for trying the tool: "
                    "not for research use.\n")

DATASET_LOG = {
    "uploaded": {},
    "appVersion": "0.9.3",
    "owner": "Zoë Demo",
    "preferences": {"theme": "light", "recent": ["REFA"]},
}

# Identifiers that a spreadsheet export really produces: spaces, accents, Greek letters.
ODD_IDENTIFIERS = {6: "Pat ñ-07", 11: "Ψ-12", 40: "Zoë 41", 57: "sample 58", 92: "Åsa-93"}

USER_FOLDERS = [
    "files/classifications", "files/data", "files/config", "files/plots",
    "src/py/Quorvi_tool_for_app/classifications",
]


def keep_folder(path):
    os.makedirs(path, exist_ok=True)
    open(os.path.join(path, ".gitkeep"), "w").close()


def fresh(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    os.makedirs(path)


def main():
    check_reduction_table()
    torch.set_num_threads(1)

    features = required_labels() + EXTRA_FEATURES
    background, boost, drivers = invent_signatures(features)

    # The reference cohort keeps one feature order, the uploaded cohort another: the generator
    # must join them by label, not by position.
    rng = np.random.default_rng(SIGNATURE_SEED + 1)
    reference_order = [features[i] for i in rng.permutation(len(features))]
    uploaded_order = [features[i] for i in rng.permutation(len(features))]

    ref_matrix, ref_truth = draw_cohort(features, background, boost, 300,
                                        [0.24, 0.22, 0.2, 0.18, 0.16], REFERENCE_SEED)
    demo_matrix, demo_truth = draw_cohort(features, background, boost, 120,
                                          [0.15, 0.25, 0.2, 0.25, 0.15], UPLOADED_SEED)
    ref_samples = ["REFA_%03d" % (i + 1) for i in range(ref_matrix.shape[1])]
    demo_samples = [ODD_IDENTIFIERS.get(i, "D-%03d" % (i + 1))
                    for i in range(demo_matrix.shape[1])]

    nets, held_out = train_ensemble(features, background, boost)

    # The reference predictions table under files/classifications is made by the programs
    # themselves, so it is left alone here; everything else is rewritten from scratch.
    for folder in (MODEL_DIR, os.path.join(RESOURCES, "files", "gsms"),
                   os.path.join(RESOURCES, "files", "data"),
                   os.path.join(RESOURCES, "files", "config"), USER_DATA):
        fresh(folder)
    save_networks(nets)

    def reorder(order, matrix):
        index = {f: i for i, f in enumerate(features)}
        return matrix[[index[f] for f in order]]

    write_matrix(os.path.join(RESOURCES, "files", "gsms", REFERENCE + ".tsv"),
                 reference_order, ref_samples, reorder(reference_order, ref_matrix))
    no_q = write_qvalues(os.path.join(RESOURCES, "files", "data", "fisher_exact.tsv"),
                         features, ref_matrix, ref_truth)
    with open(os.path.join(RESOURCES, "files", "config", "config.json"), "w") as f:
        json.dump(VIEWER_TEMPLATE, f, indent=4)
        f.write("\n")
    with open(os.path.join(RESOURCES, DEMO_MARKER), "w") as f:
        f.write(DEMO_MARKER_TEXT)
    # Filled by make_reference_predictions.sh once the programs are built.
    keep_folder(os.path.join(RESOURCES, "files", "classifications"))

    os.makedirs(os.path.join(USER_DATA, "files", "gsms"))
    write_matrix(os.path.join(USER_DATA, "files", "gsms", UPLOADED + ".tsv"),
                 uploaded_order, demo_samples, reorder(uploaded_order, demo_matrix))
    for folder in USER_FOLDERS:
        keep_folder(os.path.join(USER_DATA, folder))
    with open(os.path.join(USER_DATA, "files", "dataset_log.json"), "w") as f:
        json.dump(DATASET_LOG, f, indent=4)

    print("cluster drivers:")
    for k, names in enumerate(drivers, start=1):
        print("  C%d: %s" % (k, ", ".join(names)))
    print("held-out accuracy per network: %s" % " ".join("%.3f" % a for a in held_out))
    print("held-out accuracy: mean %.3f, min %.3f" % (np.mean(held_out), np.min(held_out)))
    for name, matrix, truth in ((REFERENCE, ref_matrix, ref_truth),
                                (UPLOADED, demo_matrix, demo_truth)):
        x = torch.tensor(reduce_matrix(features, matrix), dtype=torch.float32)
        p = ensemble_probabilities(nets, x)
        winning = p.max(dim=1).values
        print("ensemble accuracy on %s (%d samples): %.3f, median winning probability %.3f,"
              " %.0f%% above the reference maximum"
              % (name, len(truth), accuracy(p, torch.tensor(truth)), float(winning.median()),
                 100.0 * float((winning > 0.93856484).float().mean())))
    print("features without a q-value: %s" % ", ".join(no_q))


if __name__ == "__main__":
    main()
