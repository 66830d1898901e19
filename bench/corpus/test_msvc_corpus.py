#!/usr/bin/env python3
"""Tests of the MSVC corpus's pieces: the toolchain read from a binary's
marks, the pairs made of a library's releases, and the sample of in-place
signatures the report runs."""
import os
import struct
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evaluate_corpus  # noqa: E402
import msvc_corpus  # noqa: E402
import pe_marks  # noqa: E402

KEY = 0x5A17C0DE
PE_AT = 0x100


def image(rich_entries=None, linker=(14, 44)):
    """A 64-bit PE header without sections, with a Rich header of
    (product id, build, count) entries when given."""
    data = bytearray(0x300)
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, PE_AT)
    if rich_entries is not None:
        words = [0x536E6144 ^ KEY, KEY, KEY, KEY]
        for product, build, count in rich_entries:
            words += [(product << 16 | build) ^ KEY, count ^ KEY]
        struct.pack_into("<%dI" % len(words), data, 0x80, *words)
        struct.pack_into("<4sI", data, 0x80 + 4 * len(words), b"Rich", KEY)
    data[PE_AT:PE_AT + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", data, PE_AT + 4, 0x8664, 0, 0, 0, 0, 0xF0, 0x22)
    struct.pack_into("<HBB", data, PE_AT + 24, 0x20B, *linker)
    return pe_marks.PeFile(bytes(data))


class TheToolchainIsReadFromTheBinary(unittest.TestCase):
    # (what, Rich entries or None, linker version, toolchain, main compiler build)
    CASES = [
        ("cl made the objects", [(0x0105, 35211, 1671), (0x0104, 35211, 1325), (0x0103, 35207, 12),
                                 (0x0102, 35211, 1)], (14, 44), "msvc", 35211),
        ("link-time code generation counts as cl", [(0x0109, 27051, 196), (0x0105, 26706, 25), (0x0000, 0, 30)],
         (14, 16), "msvc", 27051),
        ("Microsoft's linker over unmarked objects", [(0x0104, 33145, 16), (0x0105, 33145, 20), (0x0000, 0, 900),
                                                      (0x0102, 35211, 1)], (14, 44), "clang-cl+link", 33145),
        ("no Rich header, lld-link's version", None, (14, 0), "lld-link", None),
        ("no Rich header, GNU ld's version", None, (2, 40), "gnu-ld", None),
    ]

    def test_every_case(self):
        for what, entries, linker, toolchain, main_build in self.CASES:
            with self.subTest(what):
                pe = image(entries, linker)
                marks = pe_marks.toolchain(pe)
                self.assertEqual(marks["toolchain"], toolchain)
                if entries is not None:
                    self.assertEqual(pe.rich(), entries)
                    self.assertEqual(max(marks["compiler_builds"]), max(b for p, b, _ in entries
                                                                         if pe_marks.PRODUCTS.get(p) in pe_marks.COMPILED))
                self.assertEqual(msvc_corpus.main_compiler_build(pe), main_build)

    def test_a_header_cut_before_dans_is_no_rich_header(self):
        pe = image([(0x0105, 35211, 3)])
        cut = bytearray(pe.data)
        cut[0x80:0x84] = b"\0\0\0\0"  # "DanS" gone: the walk back finds no start
        self.assertIsNone(pe_marks.PeFile(bytes(cut)).rich())


class PairsOfReleases(unittest.TestCase):
    STEPS = [("1.5.4", "1.5.5", "patch"), ("1.5.0", "1.5.2", "patch"), ("1.4.4", "1.5.0", "minor"),
             ("17.9", "17.10", "patch"), ("16.14", "17.9", "major"), ("3.0.20", "3.5.5", "minor"),
             ("22.21.1", "22.22.0", "minor"), ("23.4.0", "24.0.0", "major")]

    def test_release_steps(self):
        for old, new, step in self.STEPS:
            with self.subTest("%s to %s" % (old, new)):
                self.assertEqual(msvc_corpus.release_step(old, new), step)

    def test_declared_versions_agree_with_version_resources(self):
        for declared, resource, agrees in [("17.10", "17.0.10.0", True), ("3.5.5", "3.5.5.0", True),
                                           ("3.5.4", "3.5.5.0", False), ("1.5.6", "1.5.6.0", True),
                                           ("22.22.1", "22.22.0.0", False), ("16.13", "17.0.13.0", False)]:
            with self.subTest("%s in %s" % (declared, resource)):
                self.assertEqual(msvc_corpus.version_agrees(declared, resource), agrees)

    def test_pairs_leave_out_major_steps_and_hold_out_what_is_held_out(self):
        postgres = next(b for b in msvc_corpus.BINARIES if b.name == "postgres")
        self.assertEqual(msvc_corpus.pairs_of(postgres), [
            ("heldout-msvc-patch", "16.13", "16.14"), ("heldout-msvc-patch", "17.9", "17.10"),
            ("heldout-msvc-patch", "18.3", "18.4")])
        duckdb = next(b for b in msvc_corpus.BINARIES if b.name == "duckdb")
        self.assertIn(("msvc-minor", "1.4.4", "1.5.0"), msvc_corpus.pairs_of(duckdb))
        for binary in msvc_corpus.BINARIES:
            for setting, _, _ in msvc_corpus.pairs_of(binary):
                self.assertEqual(setting.startswith("heldout-"), binary.heldout, binary.name)
                self.assertIn(setting, msvc_corpus.SETTINGS)


class TheInPlaceSample(unittest.TestCase):
    def test_every_drifted_row_and_an_even_spread_of_the_others(self):
        rows = [{"name": "f%04d" % k, "drifted": k % 10 == 0} for k in range(1000)]
        kept = evaluate_corpus.sampled("msvc-patch", rows, limit=90)
        self.assertEqual(sum(row["drifted"] for row in kept), 100)
        in_place = [int(row["name"][1:]) for row in kept if not row["drifted"]]
        self.assertEqual(len(in_place), 90)
        self.assertLess(in_place[0], 20)
        self.assertGreater(in_place[-1], 980)
        self.assertEqual(kept, sorted(kept, key=lambda row: row["name"]))

    def test_the_open_source_corpus_and_small_pairs_run_whole(self):
        rows = [{"name": "f%d" % k, "drifted": False} for k in range(50)]
        self.assertEqual(evaluate_corpus.sampled("one-compiler", rows * 30, limit=10), rows * 30)
        self.assertEqual(evaluate_corpus.sampled("heldout-msvc-patch", rows, limit=50), rows)


if __name__ == "__main__":
    unittest.main()
