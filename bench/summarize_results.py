#!/usr/bin/env python3
"""Turns the suite's JSON output (build/bench/results.json, written by
scripts/bench.sh) into the Markdown tables of bench/RESULTS.md: medians over
the repetitions, with the largest coefficient of variation of each table. A run
of the LV2 bridge's benchmarks alone (--benchmark_filter=Bridge) gives their
table only; several results files (runs in separate processes) give the bridge's
table over all of them, the other tables from the first."""
import json
import sys


class Runs(dict):
    """Medians by benchmark name; a name missing from a partial run (one made
    with a filter) ends the summary with the name, not a traceback."""

    def __init__(self, path):
        super().__init__()
        self.path = path

    def __missing__(self, name):
        sys.exit(f"{sys.argv[0]}: {self.path} holds no run of {name} ({len(self)} medians in all); "
                 "the tables need the whole suite: run scripts/bench.sh without a filter")


def load(path):
    with open(path) as f:
        data = json.load(f)
    medians, cvs = Runs(path), {}
    for run in data["benchmarks"]:
        if run.get("run_type") != "aggregate":
            continue
        name = run["run_name"].removesuffix("/manual_time")
        if run["aggregate_name"] == "median":
            medians[name] = run
        elif run["aggregate_name"] == "cv":
            cvs[name] = run
    return data["context"], medians, cvs


def cell(run, value_key, ratio_key):
    return f"{run[value_key]:.3g} ({run[ratio_key]:.2f}x)"


def spread(cvs, names, key):
    values = [cvs[n][key] for n in names if n in cvs and key in cvs[n]]
    return f"largest coefficient of variation over the repetitions: {max(values):.1%}" if values else ""


def goals(medians):
    """The performance goals, each with its worst measured case."""
    def worst(names, key):
        name = max(names, key=lambda n: medians[n][key])
        return name, medians[name][key]

    rows = []
    name, ratio = worst([f"PulseTrainMode/mode:{m}/frames:{f}" for m in range(3) for f in (1024, 4096)],
                        "x_floor")
    rows.append(("pulse_train within 3x of memcpy at 1024 frames and above, every mode",
                 f"worst {ratio:.2f}x ({name})", ratio <= 3.0))
    for module in ("PulseTrainEvents", "SamplerEvents"):
        name = f"{module}/TimeOrder/events:4096"
        ratio = medians[name]["x_16_in_order"]
        rows.append((f"{module}: per-event cost of 4096 in-order events within 2x of 16",
                     f"{ratio:.2f}x", ratio <= 2.0))
    playing = [f"Sampler/{s}/frames:{f}" for s in ("PlayingForward", "PlayingReverse", "LoopingSweptPitch")
               for f in (64, 1024)]
    name, ns = worst(playing, "ns_per_frame")
    rows.append(("sampler at most 5 ns per frame in every playing state", f"worst {ns:.3g} ns ({name})", ns <= 5.0))
    for scene in ("Recording", "IdleMonitorOn"):
        name, ns = worst([f"Sampler/{scene}/frames:{f}" for f in (64, 1024)], "ns_per_frame")
        rows.append((f"sampler at most 2 ns per frame, {scene}", f"worst {ns:.3g} ns ({name})", ns <= 2.0))
    print("| goal | measured (median) | met |")
    print("|---|---|---|")
    for goal, measured, met in rows:
        print(f"| {goal} | {measured} | {'yes' if met else '**no**'} |")
    print()


def bridge(runs):
    """The LV2 bridge's run() against the host layer's process calls, block size by block size,
    from one run of the suite or several (each its own process): the median over the runs of
    each run's median, the runs' range, and the largest coefficient of variation within a run."""
    def median(values):
        values = sorted(values)
        middle = len(values) // 2
        return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2

    count = f"{len(runs)} runs" if len(runs) > 1 else "one run"
    print(f"the LV2 bridge beside the host layer, ns per frame, and the bridge's time over the host "
          f"layer's ({count}: median, range over the runs, largest coefficient of variation "
          "over a run's repetitions):\n")
    print("| frames | pulse_train host layer | pulse_train bridge | pulse_train bridge / host layer "
          "| sampler host layer | sampler bridge | sampler bridge / host layer |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    ratios = {}
    for frames in (64, 256, 1024):
        cells = []
        for module in ("BridgePulseTrain", "BridgeSampler"):
            name = f"{module}/frames:{frames}"
            found = [(medians[name], cvs.get(name, {})) for medians, cvs in runs]
            x = [run["x_host"] for run, _ in found]
            ratios[name] = median(x)
            cells.append(f"{median(run['host_ns_per_frame'] for run, _ in found):.3g}")
            cells.append(f"{median(run['bridge_ns_per_frame'] for run, _ in found):.3g}")
            spread = f"{min(x):.3f} to {max(x):.3f}, " if len(x) > 1 else ""
            worst_cv = max(cv.get("x_host", 0.0) for _, cv in found)
            cells.append(f"{median(x):.3f}x ({spread}cv {worst_cv:.1%})")
        print(f"| {frames} | " + " | ".join(cells) + " |")
    print()
    print("| goal | measured (median) | met |")
    print("|---|---|---|")
    for module in ("BridgePulseTrain", "BridgeSampler"):
        ratio = ratios[f"{module}/frames:256"]
        print(f"| {module}: the bridge within 1.10x of the host layer at 256-frame blocks "
              f"| {ratio:.3f}x | {'yes' if ratio <= 1.10 else '**no**'} |")
    print()


def main(paths):
    loaded = [load(path) for path in paths]
    context, medians, cvs = loaded[0]
    print(f"{context['num_cpus']} cores at {context['mhz_per_cpu']} MHz; {context['date']}\n")
    if "BridgeSampler/frames:256" in medians:
        bridge([(m, c) for _, m, c in loaded])
    if "PulseTrainMode/mode:0/frames:16" not in medians:
        return  # a run of the bridge's benchmarks alone
    goals(medians)

    modes = ["Pos\\|Pos", "Pos Only", "Pos\\|Neg"]  # pipes escaped for the tables
    print("pulse_train, ns per sample (times memcpy of the same blocks):\n")
    print("| frames | " + " | ".join(f"mode {m} {n}" for m, n in enumerate(modes)) + " | memcpy ns |")
    print("|---:|" + "---:|" * (len(modes) + 1))
    names = []
    for frames in (16, 64, 256, 1024, 4096):
        row = [f"PulseTrainMode/mode:{m}/frames:{frames}" for m in range(3)]
        names += row
        floor = medians[row[0]]["floor_ns_per_sample"]
        print(f"| {frames} | " + " | ".join(cell(medians[n], "ns_per_sample", "x_floor") for n in row)
              + f" | {floor:.3g} |")
    print("\n" + spread(cvs, names, "ns_per_sample") + "\n")

    print("sampler, ns per frame (times memcpy of the same blocks):\n")
    print("| state | 64 frames | 1024 frames |")
    print("|---|---:|---:|")
    names = []
    for scene in ("Recording", "PlayingForward", "PlayingReverse", "LoopingSweptPitch", "IdleMonitorOn"):
        row = [f"Sampler/{scene}/frames:{frames}" for frames in (64, 1024)]
        names += row
        print(f"| {scene} | " + " | ".join(cell(medians[n], "ns_per_frame", "x_floor") for n in row) + " |")
    print("\n" + spread(cvs, names, "ns_per_frame") + "\n")

    for module in ("PulseTrainEvents", "SamplerEvents"):
        print(f"{module}: ns per PinUpdate beyond the 4096-frame block's own work "
              "(times the cost per event of 16 in time order):\n")
        print("| events per block | time order | random order | block alone, ns per frame |")
        print("|---:|---:|---:|---:|")
        names = []
        for events in (1, 16, 256, 4096):
            row = [f"{module}/{order}/events:{events}" for order in ("TimeOrder", "RandomOrder")]
            names += row
            floor = medians[row[0]]["floor_ns_per_frame"]
            print(f"| {events} | " + " | ".join(cell(medians[n], "ns_per_event", "x_16_in_order") for n in row)
                  + f" | {floor:.3g} |")
        print("\n" + spread(cvs, names, "ns_per_event") + "\n")

    print("instances round-robin, 64-frame blocks, ns per sample (times memcpy of the same blocks):\n")
    print("| instances | pulse_train (Pos\\|Neg) | sampler (looping) |")
    print("|---:|---:|---:|")
    names = []
    for instances in (1, 64, 1024):
        row = [f"{module}/instances:{instances}" for module in ("PulseTrainInstances", "SamplerInstances")]
        names += row
        print(f"| {instances} | " + " | ".join(cell(medians[n], "ns_per_sample", "x_floor") for n in row) + " |")
    print("\n" + spread(cvs, names, "ns_per_sample"))


if __name__ == "__main__":
    main(sys.argv[1:] or ["build/bench/results.json"])
