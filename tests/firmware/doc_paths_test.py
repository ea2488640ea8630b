"""The build paths that the documents and scripts a user reads and runs name.

Firmware files live in one tree, the IA-32 preset's `build/ia32/firmware/`
(and `build/x64/firmware/` for X64): a command copied from README.md,
firmware/README.md, tests/README.md, tools/README.md or scripts/main.sh must name that tree,
and every file it names there must be one the build makes. Paths into the
host build (`build/default/...`, the tool) must exist in the host build.

    doc_paths_test.py IA32_FIRMWARE_DIR HOST_BUILD_DIR [X64_FIRMWARE_DIR]
"""
import re
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DOCS = ["README.md", "firmware/README.md", "tests/README.md", "tools/README.md", "scripts/main.sh",
        "scripts/firmware.sh", "scripts/release.sh"]
BUILD_PATH = re.compile(r"(?<![\w/.])build/[A-Za-z0-9_./-]*")
FIRMWARE_TREES = ("build/ia32/firmware", "build/x64/firmware")


def named_paths(text):
    return [path.rstrip(".") for path in BUILD_PATH.findall(text)]


def misplaced(paths):
    """Paths to firmware files outside the one firmware tree."""
    return [path for path in paths
            if "/firmware" in path and not path.startswith(FIRMWARE_TREES)]


class DocPathsTest(unittest.TestCase):
    def test_firmware_paths_name_the_one_tree_and_files_it_makes(self):
        for doc in DOCS:
            with self.subTest(doc):
                paths = named_paths((ROOT / doc).read_text())
                self.assertEqual(misplaced(paths), [], f"{doc} names a second firmware tree")
                for path in paths:
                    for tree, built_tree in TREES.items():
                        if path.startswith(tree):
                            built = built_tree / path[len(tree):].lstrip("/")
                            self.assertTrue(built.exists(), f"{doc} names {path}, which the build does not make")
                    if path.startswith("build/x64/firmware"):
                        self.assertIn("build/x64/firmware", TREES, f"{doc} names {path}, but no X64 tree was given")
                    if path.startswith("build/default/"):
                        built = HOST_BUILD / path[len("build/default/"):]
                        self.assertTrue(built.exists(), f"{doc} names {path}, which the host build does not make")

    def test_main_prints_from_the_tree_the_readme_names(self):
        main = (ROOT / "scripts" / "main.sh").read_text()
        self.assertIn("build/ia32/firmware", main)
        readme = (ROOT / "README.md").read_text() + (ROOT / "firmware" / "README.md").read_text()
        self.assertIn("build/ia32/firmware/SmbusPeim.ffs", readme)

    def test_a_second_tree_is_found(self):
        paths = named_paths("fvtool.py add F.fd build/default/ia32/firmware/SmbusPeim.ffs -o O.fd; "
                            "build/ia32/firmware/SmbusPeim.ffs and build/default/tools/smbusctl.")
        self.assertEqual(paths, ["build/default/ia32/firmware/SmbusPeim.ffs", "build/ia32/firmware/SmbusPeim.ffs",
                                 "build/default/tools/smbusctl"])
        self.assertEqual(misplaced(paths), ["build/default/ia32/firmware/SmbusPeim.ffs"])


if __name__ == "__main__":
    TREES = {"build/x64/firmware": Path(sys.argv.pop(3))} if len(sys.argv) > 3 else {}
    HOST_BUILD = Path(sys.argv.pop(2))
    TREES["build/ia32/firmware"] = Path(sys.argv.pop(1))
    unittest.main()
