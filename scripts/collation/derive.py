#!/usr/bin/env python3
"""Works out the weight tables of Borland's Paradox language drivers by
probing Firebird's copies of them (its PXW_* and PDOX_* collations), through
isql-fb on a database of its own; writes them as JSON for gen_tables.py and
checks them against Firebird on random strings.

    scripts/collation/derive.py OUT_DIR COLLATION...

Only comparisons are asked of Firebird; the tables follow from the rules of
the drivers' comparison (model.py): primary weights decide first, then the
first (or last, for a reversed driver) accent difference, then the first
case difference, then the side that expanded a letter; ignorable characters
count last, by position.
"""
import functools
import json
import os
import random
import sys

import fbprobe
import model


def b(*xs):
    return bytes(xs)


def concat(*parts):
    return b"".join(parts)


def derive(coll, log):
    pr = fbprobe.Probe(coll)
    cmp = pr.compare
    every = list(range(1, 256))

    # Ignorable characters: they add nothing before a letter, yet a string
    # with one is not shorter.
    r = cmp([p for x in every for p in ((b(x, 97), b"a"), (b(x, 97), b"aa"), (b(x, 111), b"o"), (b(x, 111), b"oo"))])
    ignorable = [x for i, x in enumerate(every) if r[4 * i] >= 0 and r[4 * i + 1] < 0 and r[4 * i + 2] >= 0 and r[4 * i + 3] < 0]
    normal = [x for x in every if x not in ignorable]
    ignore = False
    if ignorable:
        ignore = cmp([(b(ignorable[0], 97), b"a")])[0] == 0

    # The order of the single characters.
    pairs = [(b(x), b(y)) for i, x in enumerate(normal) for y in normal[i + 1:]]
    r = cmp(pairs)
    less = {x: 0 for x in normal}
    k = 0
    for i, x in enumerate(normal):
        for y in normal[i + 1:]:
            if r[k] < 0:
                less[y] += 1
            elif r[k] > 0:
                less[x] += 1
            k += 1
    order = sorted(normal, key=lambda x: less[x])
    low, high = order[0], order[-1]

    # Primary classes: runs of the order whose first element is the same.
    r = cmp([(b(x, high), b(y, low)) for x, y in zip(order, order[1:])])
    classes = [[order[0]]]
    for (x, y), v in zip(zip(order, order[1:]), r):
        if v > 0:
            classes[-1].append(y)
        else:
            classes.append([y])
    assert len(classes[-1]) == 1, "the highest character shares its primary weight"

    # Expanding characters: longer than a class mate followed by the lowest.
    tests = [(x, m) for c in classes if len(c) > 1 for x in c for m in c if m != x]
    r = cmp([(b(x), b(m, low)) for x, m in tests])
    expanding = {}
    for (x, m), v in zip(tests, r):
        if v > 0:
            expanding.setdefault(x, m)
    single = [x for x in normal if x not in expanding]
    reps = [next(x for x in c if x not in expanding) for c in classes]
    second_class = {}
    for x, m in expanding.items():
        r = cmp([(b(x, low), b(m, z, high)) for z in reps])
        second_class[x] = next(i for i, v in enumerate(r) if v < 0)

    # Contractions among letters (characters with class mates).
    letters = [x for c in classes if len(c) > 1 for x in c if x not in expanding]
    tests = [(x, y) for x in letters for y in letters]
    r = cmp([p for x, y in tests for p in ((b(x, y), b(x)), (b(x, y), b(x, high)))])
    contractions = [t for i, t in enumerate(tests) if not (r[2 * i] > 0 and r[2 * i + 1] < 0)]
    log(f"{coll}: {len(ignorable)} ignorable, {len(classes)} primary classes, "
        f"{len(expanding)} expanding, {len(contractions)} contractions, ignore={ignore}")

    # Each contraction's primary class: an existing one or a new one between two.
    class_of = {}
    for i, c in enumerate(classes):
        for x in c:
            class_of[b(x)] = float(i)
    for x, y in contractions:
        r = cmp([p for z in reps for p in ((b(z, high), b(x, y, low)), (b(z, low), b(x, y, high)))])
        below = sum(1 for i in range(len(reps)) if r[2 * i] < 0)
        equal = [i for i in range(len(reps)) if r[2 * i] > 0 and r[2 * i + 1] < 0]
        class_of[b(x, y)] = float(equal[0]) if equal else below - 0.5

    # Accent and case levels inside each class (expanding characters aside).
    items_by_class = {}
    for s, c in class_of.items():
        if len(s) == 1 and s[0] in expanding:
            continue
        items_by_class.setdefault(c, []).append(s)
    groups_by_class = {}
    for c, items in items_by_class.items():
        if len(items) == 1:
            groups_by_class[c] = [[items[0]]]
            continue
        pairs = [(x, y) for i, x in enumerate(items) for y in items[i + 1:]]
        r = cmp(pairs)
        lt = {x: 0 for x in items}
        for (x, y), v in zip(pairs, r):
            if v < 0:
                lt[y] += 1
            elif v > 0:
                lt[x] += 1
        ranks = sorted(set(lt.values()))
        groups_by_class[c] = [[x for x in items if lt[x] == rk] for rk in ranks]
    steps = [(g1[0], g2[0]) for gs in groups_by_class.values() for g1, g2 in zip(gs, gs[1:])]
    reverse = False
    if steps:
        r = cmp([(concat(u, v), concat(v, u)) for u, v in steps])
        reverse = any(v > 0 for v in r)
    tertiary = set()
    if steps:
        if reverse:
            tests = [(concat(q[1], p[0]), concat(q[0], p[1])) for p in steps for q in steps]
        else:
            tests = [(concat(p[0], q[1]), concat(p[1], q[0])) for p in steps for q in steps]
        r = cmp(tests)
        # Where two characters of a test meet as a contraction ("c" + "H"),
        # the test orders the contraction, not the step: no evidence.
        joins = set(contractions)

        def joined(u, v):
            return (u[-1], v[0]) in joins
        for i, p in enumerate(steps):
            for j, q in enumerate(steps):
                k = i * len(steps) + j
                if reverse:
                    meets = joined(q[1], p[0]) or joined(q[0], p[1])
                else:
                    meets = joined(p[0], q[1]) or joined(p[1], q[0])
                if not meets and r[k] > 0:
                    tertiary.add(p)
                    break

    table = model.Table()
    table.reverse, table.ignore = reverse, ignore
    primaries = sorted(set(groups_by_class) | set(second_class[x] for x in expanding) |
                       set(class_of[b(x)] for x in expanding))
    primary = {c: i + 1 for i, c in enumerate(primaries)}
    weights = {}
    for c, gs in groups_by_class.items():
        s, t = 1, 0
        for i, g in enumerate(gs):
            if i:
                if (gs[i - 1][0], g[0]) in tertiary:
                    t += 1
                else:
                    s, t = s + 1, 0
            for x in g:
                weights[x] = (primary[c], s, t)
    for x in single:
        p, s, t = weights[b(x)]
        table.entries[x] = (p, s, t, model.PLAIN)
    for x, y in contractions:
        p, s, t, _ = table.entries[x]
        table.entries[x] = (p, s, t, model.CONTRACT)
        table.contractions[(x, y)] = weights[b(x, y)]
    # Ignorable characters: their primary only ranks them among themselves.
    if ignorable:
        pairs = [(b(x), b(y)) for i, x in enumerate(ignorable) for y in ignorable[i + 1:]]
        r = cmp(pairs)
        lt = {x: 0 for x in ignorable}
        for (x, y), v in zip(pairs, r):
            if v < 0:
                lt[y] += 1
            elif v > 0:
                lt[x] += 1
        for x in ignorable:
            table.entries[x] = (lt[x] + 1, 0, 0, model.IGNORABLE)

    # Expanding characters: the accent and case of their first half and which
    # character their second half is, fitted on strings that tell them apart.
    for x in expanding:
        f = groups_by_class[class_of[b(x)]][0][0]
        table.entries[x] = weights[f] + (model.EXPAND,)
        table.expansions[x] = groups_by_class[second_class[x]][0][0][0]
    fitted = {}
    unfitted = [0]  # probes the expansions could not be fitted to
    for round_ in range(2):
        for x in expanding:
            c1, c2 = class_of[b(x)], second_class[x]
            firsts = [g[0] for g in groups_by_class[c1]]
            seconds = [g[0][0] for g in groups_by_class[c2] if len(g[0]) == 1]
            others = [y for y in expanding if y != x and (round_ or y in fitted)]
            own = [b(x), b(x, 97), b(x, 65), b(x, x)]
            probes = list(own)
            for f in firsts:
                for e in seconds:
                    probes += [concat(f, b(e)), concat(f, b(e, 97)), concat(f, b(e, 65)), concat(f, b(e), f, b(e))]
            probes += firsts
            for y in others:
                probes += [b(y), b(y, 97), b(y, 65), b(x, y), b(y, x)]
            tests = [(u, v) for u in own for v in probes]
            truth = cmp(tests)
            p0 = weights[firsts[0]][0]
            ss = sorted(set(w[1] for w in weights.values() if w[0] == p0))
            ts = sorted(set(w[2] for w in weights.values() if w[0] == p0))
            s_cands = sorted(set(ss + [s + 0.5 for s in ss] + [ss[0] - 0.5]))
            t_cands = sorted(set(ts + [t + 0.5 for t in ts] + [ts[0] - 0.5]))

            def score(w, e, limit=None):
                table.entries[x] = (w[0], w[1], w[2], model.EXPAND)
                table.expansions[x] = e
                bad = 0
                for (u, v), want in zip(tests, truth):
                    if table.compare(u, v) != want:
                        bad += 1
                        if limit is not None and bad >= limit:
                            break
                return bad

            cur = table.entries[x][:3]
            e_cur = table.expansions[x]
            best = (score(cur, e_cur), cur, e_cur)
            for _ in range(3 if best[0] else 0):
                for e in seconds:
                    sc = score(best[1], e, best[0])
                    if sc < best[0]:
                        best = (sc, best[1], e)
                for s in s_cands:
                    for t in t_cands:
                        sc = score((p0, s, t), best[2], best[0])
                        if sc < best[0]:
                            best = (sc, (p0, s, t), best[2])
                if best[0] == 0:
                    break
            if best[0] and round_:
                # Stepping one weight at a time can stop short: every weight
                # of the first half with every second half.
                for e in seconds:
                    for s in s_cands:
                        for t in t_cands:
                            sc = score((p0, s, t), e, best[0])
                            if sc < best[0]:
                                best = (sc, (p0, s, t), e)
            table.entries[x] = (best[1][0], best[1][1], best[1][2], model.EXPAND)
            table.expansions[x] = best[2]
            fitted[x] = best
            if best[0] and round_:
                log(f"  expansion of {x}: {best[0]} probes disagree")
                unfitted[0] += best[0]
    # Renumber the accents and cases per primary weight, so that a fitted
    # weight between two becomes a whole number.
    def renumber():
        by_p = {}
        for w in list(table.entries) + list(table.contractions.values()):
            if len(w) == 4 and w[3] == model.IGNORABLE:
                continue
            by_p.setdefault(w[0], set()).add((w[1], w[2]))
        smap, tmap = {}, {}
        for p, sts in by_p.items():
            for i, s in enumerate(sorted(set(s for s, _ in sts))):
                smap[(p, s)] = i + 1
            for i, t in enumerate(sorted(set(t for _, t in sts))):
                tmap[(p, t)] = i
        for x in range(256):
            w = table.entries[x]
            if w[3] != model.IGNORABLE:
                table.entries[x] = (w[0], smap[(w[0], w[1])], tmap[(w[0], w[2])], w[3])
        for k, w in table.contractions.items():
            table.contractions[k] = (w[0], smap[(w[0], w[1])], tmap[(w[0], w[2])])
    renumber()
    table.unfitted = unfitted[0]
    return table, pr


def upper_table(pr):
    try:
        out = pr.upper([b(x) for x in range(1, 256)])
    except RuntimeError:
        # A byte Firebird cannot upper-case stays as it is.
        out = []
        for x in range(1, 256):
            try:
                out += pr.upper([b(x)])
            except RuntimeError:
                out.append("3C%02X3E" % x)
    table = [0]
    for x, h in zip(range(1, 256), out):
        table.append(int(h[2:4], 16))
    return table


def dense_strings(table):
    """Every string of one to three characters of the primary classes where
    letters count as two or two as one (and both cases of a letter): the
    places a fitted table is most likely to be wrong."""
    firsts = set(x for x, _ in table.contractions) | set(y for _, y in table.contractions) | set(table.expansions)
    classes = set(table.entries[x][0] for x in firsts)
    classes |= set(table.entries[table.expansions[x]][0] for x in table.expansions)
    chars = [x for x in range(1, 256) if table.entries[x][0] in classes and table.entries[x][3] != model.IGNORABLE]
    chars = chars[:14]
    import itertools
    return [bytes(p) for n in (1, 2, 3) for p in itertools.product(chars, repeat=n)]


def check(table, pr, seed, count, log):
    rnd = random.Random(seed)
    letters = [x for x in range(1, 256) if table.entries[x][3] != model.IGNORABLE and
               (table.upper[x] != x or x in table.upper[128:] or 97 <= x <= 122)]
    pieces = [b(x) for x in range(1, 256)] + [b(x) for x in letters] * 4 + \
        [b(x, y) for x, y in table.contractions] * 8 + [b(x) for x in table.expansions] * 8
    strings = set()
    while len(strings) < count:
        strings.add(b"".join(rnd.choice(pieces) for _ in range(rnd.randint(0, 5)))[:12])
    strings = sorted(strings)
    ordered = sorted(strings, key=functools.cmp_to_key(table.compare))
    pairs = list(zip(ordered, ordered[1:]))
    pairs += [(rnd.choice(strings), rnd.choice(strings)) for _ in range(count)]
    dense = sorted(dense_strings(table), key=functools.cmp_to_key(table.compare))
    pairs += list(zip(dense, dense[1:]))
    truth = pr.compare(pairs)
    bad = [(u, v, t, table.compare(u, v)) for (u, v), t in zip(pairs, truth) if t != table.compare(u, v)]
    log(f"  check: {len(bad)} of {len(pairs)} comparisons disagree")
    for u, v, t, m in bad[:10]:
        log(f"    {u.hex()} vs {v.hex()}: firebird {t}, ours {m}")
    return len(bad)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    log = lambda s: print(s, flush=True)
    for coll in sys.argv[2:]:
        if os.path.exists(os.path.join(out_dir, coll + ".json")):
            continue
        table, pr = derive(coll, log)
        table.upper = upper_table(pr)
        bad = check(table, pr, 1, 6000, log) + table.unfitted
        with open(os.path.join(out_dir, coll + ".json"), "w") as f:
            json.dump({
                "collation": coll, "reverse": table.reverse, "ignore": table.ignore,
                "entries": table.entries, "upper": table.upper,
                "contractions": [[x, y, list(w)] for (x, y), w in sorted(table.contractions.items())],
                "expansions": sorted(table.expansions.items()), "disagreements": bad,
            }, f)


if __name__ == "__main__":
    main()
