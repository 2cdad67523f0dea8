#!/usr/bin/python3
"""Writes the inputs of the classifier benchmark into one folder (first argument):

resources/    a resources root whose model folder holds 500 networks of random parameters
matrix_<N>.tsv
              alteration matrices of N samples (features by samples) over the feature labels of
              the demo matrix, with random alteration states
dataset_log.json
              a dataset log with an empty "uploaded" object

The values are random from fixed seeds: the benchmark measures time and memory, not results.
"""

import json
import os
import random
import sys

import torch
from torch import nn

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO_MATRIX = os.path.join(HERE, "..", "..", "demo", "user_data", "files", "gsms", "DEMO.tsv")
MODEL_PATH = os.path.join("src", "py", "Quorvi_tool_for_app", "saved_models",
                          "FINALMODEL_NN_evaluation_seeds1_100_folds5_reducedV3.4_removeN5")
NETWORKS = 500
SAMPLES = [1000, 10000, 100000]


class Net(nn.Module):
    def __init__(self, hlSize, inputSize, outputSize):
        super().__init__()
        self.inputLayer = nn.Linear(inputSize, hlSize, bias=False)
        self.hl1 = nn.Linear(hlSize, hlSize)
        self.bias = nn.Parameter(torch.ones(1))
        self.outputLayer = nn.Linear(hlSize, outputSize)


def main():
    out = sys.argv[1]
    models = os.path.join(out, "resources", MODEL_PATH)
    os.makedirs(models, exist_ok=True)
    for i in range(NETWORKS):
        path = os.path.join(models, f"net_{i:03d}.pt")
        if not os.path.exists(path):
            torch.manual_seed(i)
            torch.save(Net(10, 21, 5).state_dict(), path)

    with open(DEMO_MATRIX) as demo:
        labels = [line.split("\t", 1)[0] for line in demo.read().splitlines()[1:]]
    rng = random.Random(7)
    for n in SAMPLES:
        path = os.path.join(out, f"matrix_{n}.tsv")
        if os.path.exists(path):
            continue
        with open(path, "w") as matrix:
            matrix.write("\t".join(["gene"] + [f"S{j}" for j in range(n)]) + "\n")
            for label in labels:
                states = rng.choices("0001", k=n) if not label.startswith("X") else \
                    rng.choices("0000012", k=n)
                matrix.write(label + "\t" + "\t".join(states) + "\n")

    with open(os.path.join(out, "dataset_log.json"), "w") as log:
        json.dump({"uploaded": {}}, log, indent=4)


if __name__ == "__main__":
    main()
