"""The documentation's copies of the firmware report, held to what the report prints.

firmware/README.md (and README.md, where it quotes one) shows the report of
the module and of the SMBus2 adapter (`scripts/firmware.sh`) and the firmware
file's structure. Every quoted block
whose lines carry a budget must appear, line by line and in order, in the
output of one of the two reports run on the built images: a size change that
leaves a quoted figure behind fails here. In a quoted line "..." stands for
any text (a path, an elided part), a line that starts with "..." for lines
left out, and a firmware file's path is compared by its file name only, since
the build directory differs between builds.
"""
import re
import subprocess
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DOCS = ["README.md", "firmware/README.md"]
BUDGET_LINE = re.compile(r"^  \S.*\s\d+ bytes\s+budget\s+\d+\s+(ok|FAIL)\s")
FFS_PATH = re.compile(r"(\S*/)(\w+\.ffs)")


def fenced_blocks(text):
    blocks, current = [], None
    for line in text.splitlines():
        if line.startswith("```"):
            if current is None:
                current = []
            else:
                blocks.append(current)
                current = None
        elif current is not None:
            current.append(line)
    return blocks


def report_blocks(readme):
    return [block for block in fenced_blocks(readme) if any(BUDGET_LINE.match(line) for line in block)]


def pattern(quoted):
    quoted = FFS_PATH.sub(r".../\2", quoted)
    return re.compile(".*".join(re.escape(part) for part in quoted.split("...")) + r"\Z")


def shown_in(block, output):
    """The first line of block not found, in order, in output (None: all were)."""
    lines = [FFS_PATH.sub(r".../\2", line) for line in output]
    at = 0
    for quoted in block:
        if quoted.lstrip().startswith("..."):
            continue
        expected = pattern(quoted)
        while at < len(lines) and not expected.match(lines[at]):
            at += 1
        if at == len(lines):
            return quoted
        at += 1
    return None


def run_report(inputs, budgets):
    result = subprocess.run([sys.executable, str(ROOT / "firmware" / "report.py"), str(inputs),
                             "--budgets", str(budgets)], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise AssertionError(f"the report failed:\n{result.stdout}{result.stderr}")
    return result.stdout.splitlines()


class ReadmeReportTest(unittest.TestCase):
    def test_every_quoted_report_is_what_the_report_prints(self):
        outputs = [run_report(FIRMWARE / "report-inputs.txt", ROOT / "firmware" / "budgets.txt"),
                   run_report(FIRMWARE / "smbus2-report-inputs.txt", ROOT / "firmware" / "smbus2-budgets.txt")]
        blocks = [block for doc in DOCS for block in report_blocks((ROOT / doc).read_text())]
        # The module's report, its firmware file and the adapter's report.
        self.assertGreaterEqual(len(blocks), 3)
        for block in blocks:
            with self.subTest(block[0]):
                missing = [shown_in(block, output) for output in outputs]
                self.assertIn(None, missing, f"not printed by either report: {missing}")

    def test_a_figure_left_behind_is_found(self):
        output = ["  PE32 image (file)           1808 bytes   budget   1808  ok   SmbusPeim.efi",
                  "  file /x/build/ia32/firmware/SmbusPeim.ffs: 1920 bytes, PEIM (type 0x06)"]
        self.assertIsNone(shown_in([output[0], "  file .../build/ia32/firmware/SmbusPeim.ffs: 1920 bytes, ..."],
                                   output))
        stale = "  PE32 image (file)           1824 bytes   budget   1824  ok   SmbusPeim.efi"
        self.assertEqual(shown_in([stale], output), stale)
        self.assertEqual(shown_in([output[1], output[0]], output), output[0], "out of order")


if __name__ == "__main__":
    FIRMWARE = Path(sys.argv.pop(1))
    unittest.main()
