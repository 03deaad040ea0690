#!/usr/bin/env python3
"""Tests of tools/check-docs.py on small temporary trees: it passes a tree in order and fails, naming the
cause, on an oversized architecture file, a source folder without README.md and walks that name units or
identifiers the tree does not have, and on a document that says something is still missing without naming
the root README's entry for it."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check-docs.py')

WALKS = """# Architecture

## Layers

Short.

## Walks

### Logging in
1. `comm/QZConnection.h`: `TQZConnection` runs the handshake.
2. `comm/QZSession.h`, `TQZSession::Open`
   and `CreateSimpleSession()` on a continuation line.

### A live frame
1. `video/core/QZVideoMonitoring.h`: `TQZVideoMonitoring`.

### An alarm event
- `comm/QZSession.h`: `TQZSession`.

### A failing call
1. `comm/QZConnection.h`: `TQZLogin`, then `comm/QZSession.h`: `TQZSession`.

## Where to find things

- `nothing/Checked.h` here: outside the walks.
"""


ROOT_README = """# X

## What it does not do

- **PTZ in the run command**: the test server's cameras offer no PTZ.
- the alarm sounds have not been heard, on any machine.

## Other

- **Not an entry**: outside the list.
"""


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w', encoding='utf-8') as f:
        f.write(text)


def make_tree(root):
    write(root, 'CMakeLists.txt', 'project(x)\n')
    write(root, 'README.md', ROOT_README)
    write(root, 'comm/CMakeLists.txt', '')
    write(root, 'comm/README.md', '# comm/\n')
    write(root, 'comm/QZConnection.h', 'class TQZConnection {};\nclass TQZLogin;\n')
    write(root, 'comm/QZSession.h', 'class TQZSession { void Open(); };\n')
    write(root, 'comm/QZSessionHandles.cpp', 'void CreateSimpleSession() {}\n')
    write(root, 'video/CMakeLists.txt', '')
    write(root, 'video/README.md', '# video/\n')
    write(root, 'video/core/QZVideoMonitoring.h', 'class TQZVideoMonitoring;\n')
    write(root, 'tests/CMakeLists.txt', '')  # tests/ needs no README
    write(root, 'docs/ARCHITECTURE.md', WALKS)


class CheckDocsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        make_tree(self.root)

    def tearDown(self):
        self.tmp.cleanup()

    def run_check(self):
        r = subprocess.run([sys.executable, SCRIPT, self.root], capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr

    def test_a_tree_in_order_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_an_oversized_architecture_file_fails_at_the_first_byte_past_60_kb(self):
        text = WALKS + '\n'
        filler = 60 * 1024 - len(text.encode('utf-8'))
        write(self.root, 'docs/ARCHITECTURE.md', text + 'x' * filler)
        code, out = self.run_check()
        self.assertEqual(code, 0, 'exactly 60 KB is allowed: ' + out)
        write(self.root, 'docs/ARCHITECTURE.md', text + 'x' * (filler + 1))
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('more than 61440', out)

    def test_a_source_folder_without_readme_fails_and_is_named(self):
        os.remove(os.path.join(self.root, 'video/README.md'))
        write(self.root, 'maps/CMakeLists.txt', '')   # a new folder counts as soon as it builds
        write(self.root, 'notes/plain.txt', '')       # a folder that builds nothing does not
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('video/ has a CMakeLists.txt but no README.md', out)
        self.assertIn('maps/ has a CMakeLists.txt but no README.md', out)
        self.assertNotIn('notes/', out)
        self.assertNotIn('comm/', out)

    def test_a_missing_architecture_file_fails(self):
        os.remove(os.path.join(self.root, 'docs/ARCHITECTURE.md'))
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('docs/ARCHITECTURE.md is missing', out)

    def test_walks_naming_what_the_tree_lacks_fail(self):
        cases = [
            ('`comm/QZConnection.h`: `TQZConnection`', '`comm/QZConection.h`: `TQZConnection`',
             'unit file comm/QZConection.h does not exist'),
            ('`comm/QZConnection.h`: `TQZConnection`', '`comm/QZConnection.h`: `TQZConnexion`',
             '`TQZConnexion` does not occur in comm/QZConnection.h'),
            # A name is looked for in the unit it follows, not in another unit of the walk.
            ('`comm/QZConnection.h`: `TQZConnection`', '`comm/QZConnection.h`: `TQZSession`',
             '`TQZSession` does not occur in comm/QZConnection.h'),
            ('`video/core/QZVideoMonitoring.h`: `TQZVideoMonitoring`', '`TQZVideoMonitoring`',
             'is named before any existing unit file'),
            ('`video/core/QZVideoMonitoring.h`: `TQZVideoMonitoring`', 'no unit at all',
             'walk "A live frame" names no unit file'),
            ('### A failing call', 'A failing call', 'has 3 walks, at least 4 expected'),
        ]
        for good, bad, expected in cases:
            with self.subTest(bad=bad):
                self.assertIn(good, WALKS)
                write(self.root, 'docs/ARCHITECTURE.md', WALKS.replace(good, bad, 1))
                code, out = self.run_check()
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_a_document_saying_something_is_missing_must_name_the_readme_entry(self):
        cases = [
            # (line, passes)
            ('The exporter is not built yet.', False),
            ('Pictures and models to come.', False),
            ('The slide show (being built).', False),
            ('The render step is a STUB.', False),
            ('Platform stubs stand in for the device.', False),
            ('The pad: to come (PTZ in the run command).', True),   # the bold lead of an entry
            ('To come: the alarm sounds have not been heard.', True),  # an entry's text up to its comma
            ('Not an entry: to come.', False),                      # a bold lead outside the list
            ('Everything here exists and is tested.', True),
            ('The stubborn welcome screen.', True),                 # words, not parts of words
        ]
        for line, passes in cases:
            with self.subTest(line=line):
                write(self.root, 'video/notes/deep.md', '# Notes\n\n' + line + '\n')
                code, out = self.run_check()
                self.assertEqual(code, 0 if passes else 1, out)
                if not passes:
                    self.assertIn('video/notes/deep.md:3:', out)

    def test_documents_in_build_and_hidden_folders_are_not_read(self):
        write(self.root, 'build/CMakeCache.txt', '')
        write(self.root, 'build/_deps/lib/README.md', 'A stub.\n')
        write(self.root, '.git/notes.md', 'Not built yet.\n')
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_a_file_without_walks_fails(self):
        write(self.root, 'docs/ARCHITECTURE.md', '# Architecture\n\n## Layers\n')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('no "## Walks" section', out)


if __name__ == '__main__':
    unittest.main()
