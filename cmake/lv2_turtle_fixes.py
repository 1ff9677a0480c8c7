#!/usr/bin/env python3
"""Mends, in place, what JUCE 7.0.5's LV2 helper gets wrong in the Turtle files of a bundle, so that
hosts read the plug-in right and the files validate against the LV2 specifications.

dsp.ttl
- Scale points of choice parameters carry normalised values (0, 1/12, ... 1) while the parameter's
  range is plain (0 to 12): a host's generic controls would offer "FM" at 0.083, which the plug-in
  rounds back to "Analog". The values are moved onto the plain range.
- lv2:portProperty belongs to ports; on a parameter it is not LV2. Dropped from parameters.
- The plug-in carries doap:maintainer and doap:release, which LV2 allows on a doap:Project only;
  the plug-in is declared one as well.
- With no company e-mail or website the maintainer gets `foaf:homepage <>` and `foaf:mbox <>`,
  which name the Turtle file itself; dropped.
ui.ttl
- ui:noUserResize is a feature, not extension data; opts:interface is extension data, not a feature.
manifest.ttl
- The program preset stores a property the helper never defines; it is given a definition.

Usage: lv2_turtle_fixes.py BUNDLE-FOLDER PLUGIN-URI
"""
import os
import re
import sys
import tempfile

NUMBER = r"(-?[0-9.]+(?:[eE][-+]?[0-9]+)?)"


def plain(value, span):
    # JUCE prints six significant digits, so 5/12 comes back as 5.000004: snap to the whole step.
    return str(int(round(value))) if abs(value - round(value)) < 1e-4 * max(span, 1.0) else "%g" % value


def fix_parameter(block):
    if "a lv2:Parameter" not in block:
        return block
    block = re.sub(r"\n\tlv2:portProperty [^\n]*;", "", block)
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


def fix_dsp(text, uri):
    text = "\n\n".join(fix_parameter(b) for b in text.split("\n\n"))
    text = re.sub(r"\n[ \t]*foaf:(homepage|mbox) <> ;", "", text)
    return text.replace("<%s>\n\tui:ui <%s:UI> ;\n\ta lv2:InstrumentPlugin ;" % (uri, uri),
                        "<%s>\n\tui:ui <%s:UI> ;\n\ta lv2:InstrumentPlugin , doap:Project ;" % (uri, uri))


def fix_ui(text, uri):
    text = text.replace("\t\tui:noUserResize ,\n\t\tui:resize ;", "\t\tui:resize ;")
    return text.replace("\t\topts:interface ,\n\t\topts:options ;", "\t\topts:options ;")


def fix_manifest(text, uri):
    definition = "<%s:Program>" % uri
    if definition + "\n" in text:
        return text
    return text.rstrip("\n") + ("\n\n%s\n\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
                                "\trdfs:label \"Program\" ;\n"
                                "\trdfs:comment \"The index of the plug-in program a preset selects.\" .\n"
                                % definition)


def rewrite(path, fix, uri):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    fixed = fix(text, uri)
    if fixed == text:
        return
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)), prefix=".fix-", suffix=".ttl")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(fixed)
    os.replace(temporary, path)


def main(bundle, uri):
    rewrite(os.path.join(bundle, "dsp.ttl"), fix_dsp, uri)
    rewrite(os.path.join(bundle, "ui.ttl"), fix_ui, uri)
    rewrite(os.path.join(bundle, "manifest.ttl"), fix_manifest, uri)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
