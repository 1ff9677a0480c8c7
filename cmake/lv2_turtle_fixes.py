#!/usr/bin/env python3
"""Mends two faults in the dsp.ttl that JUCE 7.0.5's LV2 helper writes, in place.

1. Scale points of choice parameters carry normalised values (0, 1/12, ... 1) while the parameter's
   range is plain (0 to 12): a host's generic controls would offer "FM" at 0.083, which the plug-in
   rounds back to "Analog". The values are moved onto the plain range.
2. With no company e-mail or website the maintainer gets `foaf:homepage <>` and `foaf:mbox <>`,
   which resolve to the Turtle file itself; those lines are dropped.
"""
import os
import re
import sys
import tempfile

NUMBER = r"(-?[0-9.]+(?:[eE][-+]?[0-9]+)?)"


def plain(value, span):
    # JUCE prints six significant digits, so 5/12 comes back as 5.000004: snap to the whole step.
    return str(int(round(value))) if abs(value - round(value)) < 1e-4 * max(span, 1.0) else "%g" % value


def fix_block(block):
    if "lv2:scalePoint" not in block:
        return block
    low = re.search(r"lv2:minimum " + NUMBER, block)
    high = re.search(r"lv2:maximum " + NUMBER, block)
    if not low or not high:
        return block
    lo, hi = float(low.group(1)), float(high.group(1))
    if lo == 0.0 and hi == 1.0:
        return block
    return re.sub(r"rdf:value " + NUMBER,
                  lambda m: "rdf:value " + plain(lo + float(m.group(1)) * (hi - lo), hi - lo), block)


def main(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    blocks = [fix_block(b) for b in text.split("\n\n")]
    text = "\n\n".join(blocks)
    text = re.sub(r"\n[ \t]*foaf:(homepage|mbox) <> ;", "", text)
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".dsp-", suffix=".ttl")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, path)


if __name__ == "__main__":
    main(sys.argv[1])
