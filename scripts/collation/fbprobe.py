"""Asks Firebird's embedded engine (isql-fb, no server) to compare byte
strings under one of its Paradox collations.

Used by derive.py to work out the language drivers' weight tables, and by
the checks that compare our tables with Firebird's. Every collation is used
through a NO PAD copy of it, so that trailing blanks count as they do in a
Paradox key.
"""
import os
import subprocess
import tempfile

# Firebird collation -> its character set
CHARSETS = {
    "PXW_INTL": "WIN1252", "PXW_INTL850": "WIN1252", "PXW_NORDAN4": "WIN1252",
    "PXW_SPAN": "WIN1252", "PXW_SWEDFIN": "WIN1252",
    "PXW_CSY": "WIN1250", "PXW_HUNDC": "WIN1250", "PXW_PLK": "WIN1250",
    "PXW_SLOV": "WIN1250", "PXW_HUN": "WIN1250",
    "PXW_CYRL": "WIN1251", "PXW_GREEK": "WIN1253", "PXW_TURK": "WIN1254",
    "PDOX_ASCII": "DOS437", "PDOX_INTL": "DOS437", "PDOX_SWEDFIN": "DOS437",
    "PDOX_NORDAN4": "DOS865", "PDOX_CSY": "DOS852", "PDOX_HUN": "DOS852",
    "PDOX_PLK": "DOS852", "PDOX_SLO": "DOS852", "PDOX_CYRL": "CYRL",
    "PDOX_ISL": "DOS861",
}


class Probe:
    def __init__(self, collation):
        self.collation = collation
        self.charset = CHARSETS[collation]
        self.dir = tempfile.mkdtemp(prefix="fbprobe")
        self.db = os.path.join(self.dir, "p.fdb")
        self._run([
            f"CREATE DATABASE '{self.db}' DEFAULT CHARACTER SET NONE;",
            f"CREATE COLLATION NP FOR {self.charset} FROM {collation} NO PAD;",
            "CREATE TABLE P (ID INTEGER, A VARCHAR(64) CHARACTER SET OCTETS, B VARCHAR(64) CHARACTER SET OCTETS);",
            "COMMIT;",
        ], connect=False)

    def _run(self, lines, connect=True):
        script = os.path.join(self.dir, "s.sql")
        with open(script, "w") as f:
            if connect:
                f.write(f"CONNECT '{self.db}';\n")
            f.write("\n".join(lines) + "\n")
        env = dict(os.environ)
        env.pop("FIREBIRD", None)
        env["ISC_USER"] = "SYSDBA"
        out = subprocess.run(["isql-fb", "-q", "-i", script], capture_output=True, env=env, text=True,
                             encoding="latin-1")
        if "Statement failed" in out.stdout + out.stderr:
            raise RuntimeError(out.stdout + out.stderr)
        return out.stdout

    def _cast(self, col):
        return f"CAST({col} AS VARCHAR(64) CHARACTER SET {self.charset})"

    def compare(self, pairs):
        """Signs (-1, 0, 1) of Firebird's comparison of each (a, b) of bytes."""
        result = []
        for start in range(0, len(pairs), 40000):
            chunk = pairs[start:start + 40000]
            lines = ["DELETE FROM P;"]
            for i, (a, b) in enumerate(chunk):
                lines.append(f"INSERT INTO P VALUES ({i}, x'{a.hex()}', x'{b.hex()}');")
            lines.append("COMMIT;")
            a, b = self._cast("A") + " COLLATE NP", self._cast("B")
            lines.append(f"SELECT ID, CASE WHEN {a} < {b} THEN -1 WHEN {a} = {b} THEN 0 ELSE 1 END FROM P ORDER BY ID;")
            out = self._run(lines)
            values = {}
            for line in out.splitlines():
                parts = line.split()
                if len(parts) == 2 and parts[0].isdigit():
                    values[int(parts[0])] = int(parts[1])
            if len(values) != len(chunk):
                raise RuntimeError(f"{len(values)} answers for {len(chunk)} pairs:\n{out[:2000]}")
            result.extend(values[i] for i in range(len(chunk)))
        return result

    def upper(self, strings):
        """Firebird's UPPER() of each byte string under the collation."""
        lines = ["DELETE FROM P;"]
        for i, a in enumerate(strings):
            lines.append(f"INSERT INTO P VALUES ({i}, x'{a.hex()}', NULL);")
        lines.append("COMMIT;")
        up = f"CAST(UPPER({self._cast('A')} COLLATE NP) AS VARCHAR(64) CHARACTER SET OCTETS)"
        lines.append(f"SELECT ID, '<' || {up} || '>' FROM P ORDER BY ID;")
        # OCTETS print as hex in isql
        out = self._run(lines)
        values = {}
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 2 and parts[0].isdigit():
                values[int(parts[0])] = parts[1]
        return [values[i] for i in range(len(strings))]
