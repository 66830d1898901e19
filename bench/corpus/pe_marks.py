#!/usr/bin/env python3
"""What a Windows binary says of the tools that built it, and its exports.

  pe_marks.py FILE...   prints one line per file: its toolchain and export counts

The Rich header (between the DOS stub and the PE header, XOR-masked, present
only when Microsoft's linker made the image) lists, for each tool that made
one of the linked objects, its product id, its build number and how many
objects it made. From it:
  - "msvc": objects compiled by MSVC's C/C++ compiler (cl) make the bulk of
    the image;
  - "clang-cl+link": Microsoft's linker, but the compiled objects carry no
    compiler's mark (clang-cl and rustc leave none), so cl made only a few
    objects (the C runtime's) against many unmarked ones;
  - "lld-link": no Rich header, linker version 14 in the optional header;
  - "gnu-ld": no Rich header, linker version 2 (mingw-w64's GNU ld, whether
    gcc or clang compiled the code).
"""
import struct
import sys

# Product ids of the tools of Visual Studio 2015 and later (toolset 14.x).
PRODUCTS = {
    0x00FD: "aliasobj", 0x00FE: "cvtpgd", 0x00FF: "cvtres", 0x0100: "export", 0x0101: "implib",
    0x0102: "link", 0x0103: "masm", 0x0104: "cl-c", 0x0105: "cl-c++", 0x0106: "cvtcil-c",
    0x0107: "cvtcil-c++", 0x0108: "ltcg-c", 0x0109: "ltcg-c++", 0x010A: "ltcg-msil", 0x010B: "pogo-i-c",
    0x010C: "pogo-i-c++", 0x010D: "pogo-o-c", 0x010E: "pogo-o-c++",
}
COMPILED = {"cl-c", "cl-c++", "ltcg-c", "ltcg-c++", "pogo-i-c", "pogo-i-c++", "pogo-o-c", "pogo-o-c++"}
# Objects without a compiler's mark: product id 0 (unmarked) and 1 (imports).
UNMARKED = {0x0000}


def visual_studio(build):
    """The Visual Studio release a toolset build number belongs to."""
    for limit, name in [(24300, "VS2015"), (27100, "VS2017"), (30200, "VS2019"), (35700, "VS2022")]:
        if build < limit:
            return name
    return "VS2026"


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE file")
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        self.machine, sections, _, _, _, optional_size = struct.unpack_from("<HHIIIH", data, self.pe + 4)
        self.optional = self.pe + 24
        magic = struct.unpack_from("<H", data, self.optional)[0]
        if magic != 0x20B:
            raise ValueError("not a 64-bit image")
        self.linker = (data[self.optional + 2], data[self.optional + 3])
        self.directories = self.optional + 112
        self.sections = []
        table = self.optional + optional_size
        for k in range(sections):
            name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * k)
            characteristics = struct.unpack_from("<I", data, table + 40 * k + 36)[0]
            self.sections.append((name.rstrip(b"\0").decode("latin-1"), va, vsize, raw, rsize, characteristics))

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def offset(self, rva):
        for _, va, vsize, raw, rsize, _ in self.sections:
            if va <= rva < va + max(vsize, rsize):
                return raw + rva - va if rva - va < rsize else None
        return None

    def is_code(self, rva):
        return any(va <= rva < va + vsize and characteristics & 0x20000000
                   for _, va, vsize, _, _, characteristics in self.sections)

    def string(self, rva):
        at = self.offset(rva)
        if at is None:
            return ""
        end = self.data.find(b"\0", at)
        return self.data[at:end].decode("latin-1")

    def file_version(self):
        """The fixed file version of the version resource ("3.0.15.0"), or ""."""
        at = self.data.find(b"\xbd\x04\xef\xfe")
        if at < 0:
            return ""
        high, low = struct.unpack_from("<II", self.data, at + 8)
        return "%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)

    def rich(self):
        """[(product id, build, count)], or None without a Rich header."""
        end = self.data.find(b"Rich", 0x40, self.pe)
        if end < 0:
            return None
        key = struct.unpack_from("<I", self.data, end + 4)[0]
        entries = []
        at = end - 8
        while at >= 0x40:
            first, second = struct.unpack_from("<II", self.data, at)
            first ^= key
            second ^= key
            if first == 0x536E6144:  # "DanS"
                return list(reversed(entries))
            if first or second:
                entries.append((first >> 16, first & 0xFFFF, second))
            at -= 8
        return None

    def exports(self):
        """{name: RVA} of the named exports into code (forwarders left out)."""
        at, size = self.directory(0)
        start = self.offset(at) if at else None
        if start is None:
            return {}
        count_names, functions, names, ordinals = struct.unpack_from("<IIII", self.data, start + 24)
        result = {}
        for k in range(count_names):
            name_at = self.offset(names + 4 * k)
            ordinal_at = self.offset(ordinals + 2 * k)
            if name_at is None or ordinal_at is None:
                continue
            ordinal = struct.unpack_from("<H", self.data, ordinal_at)[0]
            function_at = self.offset(functions + 4 * ordinal)
            if function_at is None:
                continue
            rva = struct.unpack_from("<I", self.data, function_at)[0]
            if at <= rva < at + size or not self.is_code(rva):
                continue
            result[self.string(struct.unpack_from("<I", self.data, name_at)[0])] = rva
        return result


def toolchain(pe):
    """{"toolchain": ..., "tools": "link 14.40.33811 (VS2022), cl-c++ ..."} of an image."""
    rich = pe.rich()
    if rich is None:
        kind = "lld-link" if pe.linker[0] >= 6 else "gnu-ld"
        return {"toolchain": kind, "linker": "%d.%d" % pe.linker, "tools": ""}
    compiled = sum(count for product, _, count in rich if PRODUCTS.get(product) in COMPILED)
    unmarked = sum(count for product, _, count in rich if product in UNMARKED)
    kind = "msvc" if compiled >= unmarked else "clang-cl+link"
    tools = {}
    for product, build, count in rich:
        name = PRODUCTS.get(product)
        if name is None or name in ("aliasobj", "implib", "export", "cvtres", "cvtpgd"):
            continue
        tools.setdefault((name, build), 0)
        tools[(name, build)] += count
    text = ", ".join("%s %d (%s) x%d" % (name, build, visual_studio(build), count)
                     for (name, build), count in sorted(tools.items()))
    return {"toolchain": kind, "linker": "%d.%d" % pe.linker, "tools": text,
            "compiled_objects": compiled, "unmarked_objects": unmarked,
            "compiler_builds": sorted({build for product, build, _ in rich if PRODUCTS.get(product) in COMPILED})}


def describe(path):
    with open(path, "rb") as f:
        pe = PeFile(f.read())
    marks = toolchain(pe)
    exports = pe.exports()
    by_address = {}
    for name, rva in exports.items():
        by_address.setdefault(rva, []).append(name)
    marks["version"] = pe.file_version()
    marks["exports"] = len(exports)
    marks["shared_addresses"] = sum(len(names) for names in by_address.values() if len(names) > 1)
    return marks


if __name__ == "__main__":
    for path in sys.argv[1:]:
        try:
            print(path, describe(path))
        except (OSError, ValueError, struct.error) as error:
            print(path, "unreadable:", error)
