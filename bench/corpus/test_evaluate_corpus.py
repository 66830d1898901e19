#!/usr/bin/env python3
"""Tests of the corpus report's judging and of its run of brambleclock-check
over a corpus (the drift fixture's two DLLs as a one-pair corpus).

  test_evaluate_corpus.py CHECK OLD.dll NEW.dll SIGNATURES.tsv
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evaluate_corpus  # noqa: E402

TRUTH = 0x1000


def candidate(offset, differences=3, proposed=None, **more):
    return dict(offset=offset, differences=differences, proposed=proposed, **more)


class JudgingCountsEachAnswerOnce(unittest.TestCase):
    # (what, drifted, truth, entry, the counts that must be 1; all others 0)
    CASES = [
        ("the true function best, alone, with a proposal", True, TRUTH,
         {"matches": 0, "candidates": [candidate(TRUTH, 2, "48 8B"), candidate(0x2000, 5)]},
         {"drifted", "best_alone", "top_three", "proposal_right"}),
        ("the true function best but tied in differences", True, TRUTH,
         {"matches": 0, "candidates": [candidate(TRUTH, 4), candidate(0x2000, 4)]},
         {"drifted", "top_three"}),
        ("the true function best with a margin of 0", True, TRUTH,
         {"matches": 0, "candidates": [candidate(TRUTH, 4, margin=0.0, score=0.5), candidate(0x2000, 1, score=0.5)]},
         {"drifted", "top_three"}),
        ("a margin beats fewer differences of the next", True, TRUTH,
         {"matches": 0, "candidates": [candidate(TRUTH, 9, margin=0.2, score=0.9), candidate(0x2000, 1, score=0.7)]},
         {"drifted", "best_alone", "top_three"}),
        ("the true function third, a proposal on the wrong best", True, TRUTH,
         {"matches": 0, "candidates": [candidate(0x3000, 1, "48"), candidate(0x2000, 2), candidate(TRUTH, 3)]},
         {"drifted", "top_three", "proposal_wrong"}),
        ("the true function fourth is not in the first three", True, TRUTH,
         {"matches": 0, "candidates": [candidate(0x3000 + k, k) for k in range(3)] + [candidate(TRUTH, 4)]},
         {"drifted"}),
        ("no proposal, with its reason", True, TRUTH,
         {"matches": 0, "candidates": [candidate(0x3000, 1, None, no_proposal_reason="tie")]},
         {"drifted", "no_proposal"}),
        ("a function gone from the new build, proposed for", True, None,
         {"matches": 0, "candidates": [candidate(0x3000, 1, "48")]},
         {"gone", "proposal_wrong"}),
        ("a function gone from the new build, nothing proposed", True, None,
         {"matches": 0, "candidates": [candidate(0x3000, 1)]},
         {"gone"}),
        ("found once elsewhere, flagged, no candidates", True, TRUTH,
         {"matches": 1, "offset": TRUTH + 2, "suspicious": "not at a function start", "candidates": []},
         {"drifted", "wrong_place", "wrong_place_flagged"}),
        ("found once elsewhere, not flagged", True, TRUTH,
         {"matches": 1, "offset": 0x5000, "suspicious": None, "candidates": []},
         {"drifted", "wrong_place"}),
        ("still in place, flagged all the same", False, TRUTH,
         {"matches": 1, "offset": TRUTH, "suspicious": "unlike the reference"},
         {"in_place", "in_place_flagged"}),
        ("still in place", False, TRUTH, {"matches": 1, "offset": TRUTH}, {"in_place"}),
    ]

    def test_every_case(self):
        for what, drifted, truth, entry, expected in self.CASES:
            with self.subTest(what):
                counts = dict.fromkeys(evaluate_corpus.COUNT_KEYS, 0)
                row = {"name": "f", "signature": "48", "old_rva": 0x1000, "new_rva": truth, "drifted": drifted}
                evaluate_corpus.judge(row, entry, counts)
                self.assertEqual({key for key, value in counts.items() if value}, expected)
                self.assertTrue(all(value in (0, 1) for value in counts.values()))


class TheReportRunsTheCheckOverACorpus(unittest.TestCase):
    def test_fixture_pair_counts(self):
        check, old_dll, new_dll, tsv = ARGS
        with tempfile.TemporaryDirectory() as corpus:
            # The same pair held out too: --tuning leaves it unrun.
            for setting in ("one-compiler", "heldout-one-compiler"):
                pair = os.path.join(corpus, setting, "drift-old__new")
                os.makedirs(pair)
                shutil.copyfile(old_dll, os.path.join(pair, "old.dll"))
                shutil.copyfile(new_dll, os.path.join(pair, "new.dll"))
                shutil.copyfile(tsv, os.path.join(pair, "signatures.tsv"))
            figures = os.path.join(corpus, "figures.json")
            result = subprocess.run([sys.executable, evaluate_corpus.__file__, "--check", check, "--corpus", corpus,
                                     "--no-reference", "--tuning", "--jobs", "2", "--json", figures],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("Without a reference:", result.stdout)
            self.assertNotIn("heldout", result.stdout)
            with open(figures) as f:
                all_counts = json.load(f)["no_reference"]
            counts = all_counts["one-compiler"]
            self.assertTrue(all(value == 0 for value in all_counts["heldout-one-compiler"].values()))
        # Seven signatures per run: twelve rows take two runs, each row read
        # back under its own name.
        self.assertEqual(counts["errors"], 0)
        self.assertEqual(counts["drifted"], 6)
        self.assertEqual(counts["gone"], 0)
        self.assertEqual(counts["in_place"], 6)
        self.assertEqual(counts["wrong_place"], 2)
        self.assertLessEqual(counts["proposal_right"] + counts["proposal_wrong"], 6)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        print(__doc__)
        sys.exit(2)
    ARGS = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main()
