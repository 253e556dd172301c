"""The comparison of Borland's Paradox language drivers, over a weight table
(the same rules as src/engine/paradox/collation.cpp), for derive.py and the
checks against Firebird.

A table: entries[b] = (primary, secondary, tertiary, kind) for every byte,
kind 0 plain, 1 expands (into itself and expansions[b]), 2 may start a
contraction (contractions[(b, next)] = (p, s, t)), 3 ignorable; reverse:
the last accent difference counts instead of the first; ignore: ignorable
characters never count.
"""

PLAIN, EXPAND, CONTRACT, IGNORABLE = 0, 1, 2, 3


class Table:
    def __init__(self):
        self.entries = [(0, 0, 0, PLAIN)] * 256
        self.contractions = {}
        self.expansions = {}
        self.reverse = False
        self.ignore = False
        self.upper = list(range(256))

    def elements(self, s):
        """(weights, first half of an expansion) of each element, and the
        ignorable characters as (position, primary)."""
        out, ignorables = [], []
        i = 0
        while i < len(s):
            b = s[i]
            p, sec, t, kind = self.entries[b]
            if kind == IGNORABLE:
                ignorables.append((i, p))
                i += 1
            elif kind == EXPAND:
                out.append(((p, sec, t), True))
                e = self.entries[self.expansions[b]]
                out.append(((e[0], e[1], e[2]), False))
                i += 1
            elif kind == CONTRACT and i + 1 < len(s) and (b, s[i + 1]) in self.contractions:
                out.append((self.contractions[(b, s[i + 1])], False))
                i += 2
            else:
                out.append(((p, sec, t), False))
                i += 1
        return out, ignorables

    def compare(self, a, b):
        ea, ia = self.elements(a)
        eb, ib = self.elements(b)
        for (wa, _), (wb, _) in zip(ea, eb):
            if wa[0] != wb[0]:
                return -1 if wa[0] < wb[0] else 1
        if len(ea) != len(eb):
            return -1 if len(ea) < len(eb) else 1
        sa = [w[1] for w, _ in ea]
        sb = [w[1] for w, _ in eb]
        if self.reverse:
            sa.reverse()
            sb.reverse()
        if sa != sb:
            return -1 if sa < sb else 1
        ta = [w[2] for w, _ in ea]
        tb = [w[2] for w, _ in eb]
        if ta != tb:
            return -1 if ta < tb else 1
        for (_, fa), (_, fb) in zip(ea, eb):
            if fa != fb:
                return 1 if fa else -1
        if self.ignore:
            return 0
        for (pa, wa), (pb, wb) in zip(ia, ib):
            if pa != pb:
                return -1 if pa < pb else 1
            if wa != wb:
                return -1 if wa < wb else 1
        if len(ia) != len(ib):
            return -1 if len(ia) < len(ib) else 1
        return 0
