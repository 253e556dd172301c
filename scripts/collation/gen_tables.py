#!/usr/bin/env python3
"""Writes src/engine/paradox/collation_tables.inc from the JSON tables that
derive.py made:  scripts/collation/gen_tables.py JSON_DIR OUT_FILE"""
import json
import os
import sys

HEADER = """// The weight tables of Borland's Paradox language drivers.
//
// Source: the drivers' sort tables that Borland gave to InterBase and that
// Firebird ships as its PXW_* and PDOX_* collations (src/intl/collations/ of
// its source tree; Firebird 3.0.11 as packaged by Debian 12), under the
// InterBase Public License 1.0 (Copyright (C) Inprise Corporation). The
// tables were not copied from that source: scripts/collation/derive.py
// works them out by asking Firebird's embedded engine to compare strings,
// and checks each on random strings; this file is generated from its output
// by scripts/collation/gen_tables.py. Do not edit by hand.
//
// weights[b] = {primary, secondary, tertiary, kind}: kind 0 plain, 1 the
// byte counts as itself and then as expansion[b], 2 the byte may begin a
// contraction, 3 the byte is ignorable (its primary only ranks it among
// ignorable ones). upper[b]: the driver's upper case of b.
"""


def main():
    src, out = sys.argv[1], sys.argv[2]
    names = sorted(f[:-5] for f in os.listdir(src) if f.endswith(".json"))
    lines = [HEADER, "// Included inside namespace quorvane::engine::paradox::collation_data.", ""]
    for name in names:
        with open(os.path.join(src, name + ".json")) as f:
            t = json.load(f)
        if t["disagreements"]:
            sys.exit(f"{name}: {t['disagreements']} disagreements with Firebird; not written")
        ident = "k" + "".join(p.capitalize() for p in name.lower().split("_"))
        contractions = t["contractions"]
        if contractions:
            lines.append(f"constexpr Contraction {ident}Contractions[] = {{")
            for x, y, w in contractions:
                lines.append(f"    {{{x}, {y}, {w[0]}, {w[1]}, {w[2]}}},")
            lines.append("};")
        expansion = [0] * 256
        for x, e in t["expansions"]:
            expansion[x] = e
        for w in t["entries"]:
            assert all(0 <= v <= 255 for v in w), (name, w)
        lines.append(f"constexpr Table {ident} = {{")
        lines.append(f'    "{name}", {str(t["reverse"]).lower()}, {str(t["ignore"]).lower()},')
        lines.append("    {" + ", ".join("{%d, %d, %d, %d}" % tuple(w) for w in t["entries"]) + "},")
        lines.append("    {" + ", ".join(str(u) for u in t["upper"]) + "},")
        lines.append("    {" + ", ".join(str(e) for e in expansion) + "},")
        if contractions:
            lines.append(f"    {ident}Contractions, {len(contractions)},")
        else:
            lines.append("    nullptr, 0,")
        lines.append("};")
        lines.append("")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
