#!/usr/bin/env python3
"""Runs brambleclock-check over the drift corpus and reports, per setting,
how well its candidates and proposals find the functions whose signatures
drifted: with the old build as its reference (when the check has
--reference) and without.

  evaluate_corpus.py --check PATH/brambleclock-check --corpus DIR [--jobs N] [--json OUT]
                     [--tuning] [--settings A,B]

Each run maps up to seven corpus signatures onto the table's names with
--signature NAME=TEXT and reads the JSON answer. Figures, of the drifted
signatures whose function the new build still exports:
  best alone   the best candidate is the true function and no other ties it
  top three    the true function is among the first three candidates
  proposal ok  the best candidate carries a proposal and is the true function
  proposal bad the best candidate carries a proposal and is not (signatures
               whose function is gone count here too when proposed)
Found, but in the wrong place: signatures that match once in the new build
but not at their function, and how many of those the check flags as
suspicious; and how many signatures still in place it flags (false alarms).

For the MSVC pairs (images of tens of MB with thousands of signatures) the
signatures still in place are a sample: every drifted one, and at most
IN_PLACE_SAMPLE of the others per pair, evenly spread in name order.

Every run's peak memory (resident set) and time are measured as well, and
each pair's new build is checked once more with the built-in table, plainly
and with the old build as reference: the worst cases are printed, as peak
memory over the input's size (plain) or the two inputs' (reference).
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import time

# The modules beside this script are imported from the source tree: no
# compiled copies are written there.
sys.dont_write_bytecode = True
import msvc_corpus  # noqa: E402

TABLE_NAMES = ["PathToHash", "LookForPathInPAK", "CheckFileInPak", "loadFile", "_CloseHandle",
               "reqPlayer", "loadFile_step2"]
SETTINGS = ["one-compiler", "across-compilers", "heldout-one-compiler", "heldout-across-compilers"] + \
    msvc_corpus.SETTINGS
IN_PLACE_SAMPLE = 700


def sampled(setting, rows, limit=IN_PLACE_SAMPLE):
    """The rows of a pair that are run: all of them, or for an MSVC pair every
    drifted one and at most limit of the others, evenly spread."""
    if setting not in msvc_corpus.SETTINGS:
        return rows
    in_place = [row for row in rows if not row["drifted"]]
    if len(in_place) <= limit:
        return rows
    keep = {id(in_place[k * len(in_place) // limit]) for k in range(limit)}
    return [row for row in rows if row["drifted"] or id(row) in keep]


def tuning_settings():
    """The settings one may tune on: every one but the held-out ones."""
    return [setting for setting in SETTINGS if not setting.startswith("heldout-")]


def read_pairs(corpus, settings=SETTINGS):
    pairs = []
    for setting in settings:
        folder = os.path.join(corpus, setting)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            tsv = os.path.join(folder, name, "signatures.tsv")
            if not os.path.exists(tsv):
                continue
            rows = []
            with open(tsv) as lines:
                header = next(lines).rstrip("\n").split("\t")
                for line in lines:
                    fields = dict(zip(header, line.rstrip("\n").split("\t")))
                    rows.append({"name": fields["name"], "signature": fields["signature"],
                                 "old_rva": int(fields["old_rva"], 16),
                                 "new_rva": int(fields["new_rva"], 16) if fields["new_rva"] else None,
                                 "drifted": fields["drifted"] == "1"})
            pairs.append((setting, os.path.join(folder, name), sampled(setting, rows)))
    return pairs


def builds_of(pair_dir):
    """The builds of a pair's two DLLs ("gcc-O2 > clang-O2"), from its pair.json."""
    try:
        with open(os.path.join(pair_dir, "pair.json")) as f:
            pair = json.load(f)
        return "%s > %s" % (pair["old"]["build"], pair["new"]["build"])
    except (OSError, ValueError, KeyError):
        return "?"


def has_reference(check):
    result = subprocess.run([check, "--help"], capture_output=True, text=True)
    return "--reference" in (result.stdout + result.stderr)


class Measured:
    """A finished run: its exit status, output, peak resident set and time."""

    def __init__(self, returncode, stdout, stderr, peak_bytes, seconds):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr
        self.peak_bytes, self.seconds = peak_bytes, seconds


def high_water_mark(pid):
    """A running process's peak resident set so far, in bytes (0 once it is gone)."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError):
        pass
    return 0


def run_measured(command, interval=0.005):
    """Runs a command to its end, with its peak resident set and wall time.
    The peak is the tool's own high-water mark, read while it runs (a child's
    rusage would count this process's memory, which it starts as a copy of)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.monotonic()
        process = subprocess.Popen(command, stdout=out, stderr=err)
        peak = 0
        while True:
            peak = max(peak, high_water_mark(process.pid))
            if process.poll() is not None:
                break
            time.sleep(interval)
        seconds = time.monotonic() - started
        out.seek(0)
        err.seek(0)
        return Measured(process.returncode, out.read().decode("utf-8", "replace"),
                        err.read().decode("utf-8", "replace"), peak, seconds)


def check_command(check, pair_dir, reference, rows=()):
    command = [check, "--json"]
    if reference:
        command += ["--reference", os.path.join(pair_dir, "old.dll")]
    for table_name, row in zip(TABLE_NAMES, rows):
        command += ["--signature", "%s=%s" % (table_name, row["signature"])]
    command.append(os.path.join(pair_dir, "new.dll"))
    return command


def input_bytes(pair_dir, reference):
    size = os.path.getsize(os.path.join(pair_dir, "new.dll"))
    return size + (os.path.getsize(os.path.join(pair_dir, "old.dll")) if reference else 0)


def run_batch(check, pair_dir, batch, reference, usage=None):
    result = run_measured(check_command(check, pair_dir, reference, batch))
    if usage is not None:
        usage.append(result)
    if result.returncode not in (0, 1):
        return None, "exit %d: %s" % (result.returncode, result.stderr.strip()[:300])
    try:
        answer = json.loads(result.stdout)
    except ValueError as error:
        return None, "unreadable JSON: %s" % error
    by_name = {}
    for entry in answer.get("signatures", []):
        if entry.get("given") and entry["name"] not in by_name:
            by_name[entry["name"]] = entry
    return [by_name.get(table_name) for table_name in TABLE_NAMES[:len(batch)]], None


def better(first, second):
    """True when the first candidate ranks strictly above the second."""
    if "margin" in first and first["margin"] is not None:
        return first["margin"] > 0
    if "score" in first and "score" in second and first["score"] is not None:
        return first["score"] > second["score"]
    return first.get("differences", 0) < second.get("differences", 0)


def flagged(entry):
    value = entry.get("suspicious")
    return bool(value) if not isinstance(value, dict) else True


def outcome(row, entry):
    """One word for a drifted signature's answer, for the details file."""
    candidates = entry.get("candidates") or []
    if not candidates:
        return "no candidate"
    best = candidates[0]
    right = row["new_rva"] is not None and best.get("offset") == row["new_rva"]
    if best.get("proposed"):
        return "proposal right" if right else "proposal wrong"
    return "best right, no proposal" if right else "best wrong, no proposal"


def judge(row, entry, counts):
    truth = row["new_rva"]
    matches = entry.get("matches", 0)
    if not row["drifted"]:
        counts["in_place"] += 1
        counts["in_place_flagged"] += flagged(entry)
        return
    if matches == 1:
        counts["wrong_place"] += 1
        counts["wrong_place_flagged"] += flagged(entry)
        # Its candidates, if the check gives any for a match it doubts, are
        # judged like those of a lost signature; none is a miss.
    candidates = entry.get("candidates") or []
    if truth is None:
        counts["gone"] += 1
        if candidates and candidates[0].get("proposed"):
            counts["proposal_wrong"] += 1
        return
    counts["drifted"] += 1
    if not candidates:
        return
    best = candidates[0]
    if best.get("offset") == truth and (len(candidates) == 1 or better(best, candidates[1])):
        counts["best_alone"] += 1
    if any(c.get("offset") == truth for c in candidates[:3]):
        counts["top_three"] += 1
    if best.get("proposed"):
        if best.get("offset") == truth:
            counts["proposal_right"] += 1
        else:
            counts["proposal_wrong"] += 1
    elif best.get("no_proposal_reason") is not None or "no_proposal_reason" in best:
        counts["no_proposal"] += 1


COUNT_KEYS = ["drifted", "gone", "best_alone", "top_three", "proposal_right", "proposal_wrong", "no_proposal",
              "wrong_place", "wrong_place_flagged", "in_place", "in_place_flagged", "errors"]


def evaluate(check, pairs, reference, jobs):
    tasks = []
    for setting, pair_dir, rows in pairs:
        for start in range(0, len(rows), len(TABLE_NAMES)):
            tasks.append((setting, pair_dir, rows[start:start + len(TABLE_NAMES)]))
    totals = {setting: dict.fromkeys(COUNT_KEYS, 0) for setting in SETTINGS}
    by_builds = {}  # (setting, builds) -> counts
    errors = []
    details = []
    usage = {}  # pair folder -> [Measured] of its runs
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {pool.submit(run_batch, check, pair_dir, batch, reference, usage.setdefault(pair_dir, [])):
                   (setting, pair_dir, batch) for setting, pair_dir, batch in tasks}
        for future in concurrent.futures.as_completed(futures):
            setting, pair_dir, batch = futures[future]
            entries, error = future.result()
            counts = totals[setting]
            split = by_builds.setdefault((setting, builds_of(pair_dir)), dict.fromkeys(COUNT_KEYS, 0))
            if error:
                counts["errors"] += len(batch)
                split["errors"] += len(batch)
                errors.append("%s: %s" % (os.path.basename(pair_dir), error))
                continue
            for row, entry in zip(batch, entries):
                if entry is None:
                    counts["errors"] += 1
                    split["errors"] += 1
                    continue
                judge(row, entry, counts)
                judge(row, entry, split)
                if row["drifted"] or flagged(entry):
                    best = (entry.get("candidates") or [{}])[0]
                    details.append((setting, os.path.basename(pair_dir), row["name"],
                                    "0x%x" % row["new_rva"] if row["new_rva"] is not None else "",
                                    str(entry.get("matches", "")),
                                    "0x%x" % best["offset"] if "offset" in best else "",
                                    str(best.get("score", "")), str(best.get("margin", "")),
                                    outcome(row, entry) if row["drifted"] else "in place",
                                    str(entry.get("suspicious") or ""),
                                    str(best.get("no_proposal_reason") or ""), str(len(entry.get("candidates") or [])),
                                    str((best.get("in_reference") or {}).get("finds_function", "")),
                                    row["signature"]))
    details.sort()
    return totals, by_builds, errors, details, usage


def percent(part, whole):
    return "%5.1f%%" % (100.0 * part / whole) if whole else "    -"


def print_table(title, totals, first_column="setting"):
    print(title)
    print("| %s | drifted | best alone | top three | proposal right | proposal wrong | gone | "
          "wrong place flagged | in place flagged |" % first_column)
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for setting, c in totals.items():
        if not c["drifted"] and not c["in_place"]:
            continue
        print("| %s | %d | %d %s | %d %s | %d %s | %d %s | %d | %d of %d | %d of %d |" % (
            setting, c["drifted"], c["best_alone"], percent(c["best_alone"], c["drifted"]),
            c["top_three"], percent(c["top_three"], c["drifted"]),
            c["proposal_right"], percent(c["proposal_right"], c["drifted"]),
            c["proposal_wrong"], percent(c["proposal_wrong"], c["drifted"] + c["gone"]),
            c["gone"], c["wrong_place_flagged"], c["wrong_place"], c["in_place_flagged"], c["in_place"]))
        if c["errors"]:
            print("  (%d signatures without an answer)" % c["errors"])
    print()


# The goals on the held-out pairs: (setting, figure, at least or at most, share).
MSVC_RELEASES = ["heldout-msvc-patch", "heldout-msvc-minor"]
GOALS = {
    True: [("heldout-one-compiler", "best_alone", ">=", 0.85), ("heldout-across-compilers", "best_alone", ">=", 0.80),
           ("heldout-one-compiler", "proposal_wrong", "<=", 0.01),
           ("heldout-across-compilers", "proposal_wrong", "<=", 0.01)] +
          [(setting, figure, sense, goal) for setting in MSVC_RELEASES
           for figure, sense, goal in [("best_alone", ">=", 0.95), ("proposal_right", ">=", 0.90),
                                       ("proposal_wrong", "<=", 0.005), ("wrong_place_flagged", ">=", 0.90),
                                       ("in_place_flagged", "<=", 0.005)]] +
          [("heldout-msvc-across-compilers", "best_alone", ">=", 0.70),
           ("heldout-msvc-across-compilers", "proposal_wrong", "<=", 0.01)],
    False: [("heldout-one-compiler", "proposal_wrong", "<=", 0.03),
            ("heldout-across-compilers", "proposal_wrong", "<=", 0.03)] +
           [(setting, "proposal_wrong", "<=", 0.01) for setting in MSVC_RELEASES + ["heldout-msvc-across-compilers"]],
}

# What each figure is a share of.
WHOLES = {"proposal_wrong": ("drifted", "gone"), "wrong_place_flagged": ("wrong_place",),
          "in_place_flagged": ("in_place",)}


def share(counts, figure):
    whole = sum(counts[key] for key in WHOLES.get(figure, ("drifted",)))
    return counts[figure] / whole if whole else None


def print_goals(totals, reference):
    lines = []
    for setting, figure, sense, goal in GOALS[reference]:
        value = share(totals[setting], figure)
        if value is None:
            continue
        met = value >= goal if sense == ">=" else value <= goal
        lines.append("  %s %s: %.1f%% (goal %s %g%%): %s" % (setting, figure.replace("_", " "), 100 * value, sense,
                                                          100 * goal, "met" if met else "NOT met"))
    if lines:
        print("Goals on the held-out pairs:")
        print("\n".join(lines))
        print()


def usage_record(pair_dir, reference, runs):
    """The worst of a pair's runs: peak memory over its inputs, and time."""
    inputs = input_bytes(pair_dir, reference)
    peak = max(run.peak_bytes for run in runs)
    return {"pair": os.path.relpath(pair_dir, os.path.dirname(os.path.dirname(pair_dir))),
            "input_mib": inputs / 2**20, "peak_mib": peak / 2**20, "over_input_mib": (peak - inputs) / 2**20,
            "seconds": max(run.seconds for run in runs), "runs": len(runs),
            "failed": sum(run.returncode not in (0, 1) for run in runs)}


def worst_runs(usage, reference):
    return [usage_record(pair_dir, reference, runs) for pair_dir, runs in sorted(usage.items()) if runs]


def builtin_table_runs(check, pairs, reference, jobs):
    """Each pair's new build checked with the built-in table, measured."""
    folders = [pair_dir for _, pair_dir, _ in pairs]
    with concurrent.futures.ThreadPoolExecutor(max(1, jobs // 2)) as pool:
        runs = list(pool.map(lambda pair_dir: run_measured(check_command(check, pair_dir, reference)), folders))
    return [usage_record(pair_dir, reference, [run]) for pair_dir, run in zip(folders, runs)]


# The bounds the check keeps to: the plain check within its input plus 64
# MiB, the reference mode within both inputs plus 128 MiB.
BOUNDS_MIB = {"plain": 64, "reference": 128}


def print_resources(resources, shown=5):
    print("Memory and time of the check over the corpus images (peak resident set; wall seconds, "
          "the machine shared with the other runs):")
    for title, records in resources.items():
        if not records:
            continue
        bound = BOUNDS_MIB["reference" if title.endswith("reference") else "plain"]
        over = [r for r in records if r["over_input_mib"] > bound]
        failed = sum(r["failed"] for r in records)
        print("  %s: %d pairs, %d runs; peak over the input: largest %.1f MiB, %d pairs over %d MiB%s" % (
            title, len(records), sum(r["runs"] for r in records), max(r["over_input_mib"] for r in records),
            len(over), bound, ", %d runs failed" % failed if failed else ""))
        for record in sorted(records, key=lambda r: -r["over_input_mib"])[:shown]:
            print("    %-60s input %7.1f MiB  peak %7.1f MiB  over %6.1f MiB  %6.1f s" % (
                record["pair"], record["input_mib"], record["peak_mib"], record["over_input_mib"],
                record["seconds"]))
        slowest = max(records, key=lambda r: r["seconds"])
        print("    slowest: %s, %.1f s (input %.1f MiB)" % (slowest["pair"], slowest["seconds"], slowest["input_mib"]))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--json", help="write the counts here as well")
    parser.add_argument("--no-reference", action="store_true", help="only the run without a reference")
    parser.add_argument("--reference-only", action="store_true", help="only the run with the old build as reference")
    parser.add_argument("--details", help="write the answer for each drifted signature, and each one in place "
                                          "that the check flags, to DETAILS.<mode>.tsv")
    parser.add_argument("--no-resources", action="store_true", help="leave out the runs with the built-in table")
    parser.add_argument("--tuning", action="store_true",
                        help="only the tuning pairs: the held-out ones are not run, so that tuning never sees them")
    parser.add_argument("--settings", help="only these settings (comma-separated)")
    args, _ = parser.parse_known_args()
    settings = tuning_settings() if args.tuning else SETTINGS
    if args.settings:
        asked = args.settings.split(",")
        unknown = [setting for setting in asked if setting not in SETTINGS]
        if unknown:
            parser.error("no such setting: %s (the settings: %s)" % (", ".join(unknown), ", ".join(SETTINGS)))
        settings = [setting for setting in settings if setting in asked]
    pairs = read_pairs(args.corpus, settings)
    if not pairs:
        print("corpus report: no corpus in %s; skipped" % args.corpus)
        return 0
    if not any(setting in msvc_corpus.SETTINGS for setting, _, _ in pairs):
        print("corpus report: the corpus has no MSVC pairs (not fetched); they are skipped")
    signatures = sum(len(rows) for _, _, rows in pairs)
    drifted = sum(row["drifted"] for _, _, rows in pairs for row in rows)
    print("Drift corpus: %d pairs, %d signatures, %d drifted" % (len(pairs), signatures, drifted))
    print("(percentages of the drifted signatures whose function is still exported; proposal wrong of all "
          "drifted ones, gone included)\n")
    results = {}
    resources = {}
    modes = [False] if args.no_reference else [True] if args.reference_only else [True, False]
    for reference in modes:
        if reference and not has_reference(args.check):
            print("With a reference: this brambleclock-check has no --reference; skipped\n")
            continue
        totals, by_builds, errors, details, usage = evaluate(args.check, pairs, reference, args.jobs)
        resources["signatures, " + ("reference" if reference else "plain")] = worst_runs(usage, reference)
        title = "With the old build as reference (--reference old.dll):" if reference else "Without a reference:"
        print_table(title, totals)
        print_goals(totals, reference)
        split = {"%s, %s" % key: by_builds[key] for key in sorted(by_builds, key=lambda k: (SETTINGS.index(k[0]), k[1]))}
        print_table("The same by the builds of the pairs (old > new):", split, "setting, builds")
        if args.details:
            path = "%s.%s.tsv" % (args.details, "reference" if reference else "no-reference")
            with open(path, "w") as out:
                out.write("setting\tpair\tname\tnew_rva\tmatches\tbest\tscore\tmargin\toutcome\tsuspicious\t"
                          "no_proposal_reason\tcandidates\tfinds_reference\tsignature\n")
                for line in details:
                    out.write("\t".join(line) + "\n")
        for error in errors[:5]:
            print("  error:", error)
        results["reference" if reference else "no_reference"] = totals
    if not args.no_resources:
        for reference in modes:
            if reference and not has_reference(args.check):
                continue
            mode = "reference" if reference else "plain"
            resources["built-in table, " + mode] = builtin_table_runs(args.check, pairs, reference, args.jobs)
        print_resources(resources)
        results["resources"] = resources
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
