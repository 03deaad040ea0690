#!/usr/bin/env python3
"""Tests of tools/check-docs.py on small temporary trees: it passes a tree in order and fails, naming the
cause, on an oversized architecture file, a source folder without README.md and walks that name units or
identifiers the tree does not have, on a document that says something is still missing without naming
the root README's entry for it, on a sentence cut off with an ellipsis, on a unit longer than the architecture file
allows that its list of units kept whole does not name (or a listed one that is not), and on an include that
reaches a layer above its file's or a folder the layer table says its row never uses, on a sentence over 70
words, on a function a document names that the sources lack or that only tests call, on a count a document
writes that the tree does not have, and on a deviation row that names no code of the tree or code that is gone."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check-docs.py')

WALKS = """# Architecture

## Layers

Short.

## Conventions

- A unit's source has at most 40 lines; "Units kept whole" lists the longer ones.

## Units kept whole

| unit | why it is one unit |
|---|---|
| `comm/QZBig.cpp` | One class whose parts share its state. |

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
    write(root, 'comm/QZText.h', 'void Format(const char* fmt);\nvoid CopyRows(int rows, bool opaque);\n')
    write(root, 'comm/QZText.cpp', 'void Text() {\n    Format("");\n    CopyRows(1, true);\n}\n')
    write(root, 'comm/QZSessionUse.cpp',
          'void UseSession() {\n    CreateSimpleSession();\n    TQZSession().Open();\n}\n')
    write(root, 'video/CMakeLists.txt', '')
    write(root, 'video/README.md', '# video/\n')
    write(root, 'video/core/QZVideoMonitoring.h', 'class TQZVideoMonitoring;\n')
    write(root, 'comm/QZBig.cpp', 'int x;\n' * 41)             # over the limit, listed
    write(root, 'comm/QZSessionHandles2.cpp', 'int y;\n' * 40)  # exactly at the limit
    write(root, 'tests/CMakeLists.txt', '')  # tests/ needs no README
    write(root, 'tests/comm/QZBig_test.cpp', 'int t;\n' * 100)  # tests are no units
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

    def test_a_sentence_cut_off_with_an_ellipsis_fails(self):
        cases = [
            # (line, passes)
            ('- Near a viewport corner …', False),
            ('- Near a viewport corner ...', False),
            ('| `view/FastMenu` | The radial menu of the map view … |', False),
            ('| `QZMapStoreItems` | Name tables (`TQZMapStoreType`, `TQZMapMeshType` …) |', False),
            ('| `QZLayoutList` | The text form (`group`, `grid c r` …). |', False),
            ('- It rounds the pickers (day buckets at local midnight) …; the rest follows.', False),
            ('- The item base (`TQZImageList` …), the frame.', False),
            ('- Pages above (traffic, licence plates, ...).', False),
            ('- Shows "Loading map..." while it loads.', True),           # the program's own text
            ('- Shows "Working...", then the page.', True),
            ('- Calls `Format(fmt, {args...})` and `CopyRows(..., opaque)`.', True),  # code
            ('- The texts `SizeKBText` … `AverageEventSize`.', True),     # a range between two names
            ('- The detector {260F0651-…-2897} stays silent.', True),
            ('- "Display 5" ... (spelled so).', True),
            ('- Everything is said whole.', True),
        ]
        for line, passes in cases:
            with self.subTest(line=line):
                write(self.root, 'video/README.md', '# video/\n\n' + line + '\n')
                code, out = self.run_check()
                self.assertEqual(code, 0 if passes else 1, out)
                if not passes:
                    self.assertIn('video/README.md:3: a sentence cut off', out)

    def test_a_unit_over_the_stated_size_must_be_listed_with_its_reason(self):
        listed = '| `comm/QZBig.cpp` | One class whose parts share its state. |'
        cases = [
            # (what changes, expected message); None: the tree passes
            (lambda: write(self.root, 'video/core/QZHuge.cpp', 'int z;\n' * 41),
             'video/core/QZHuge.cpp has 41 lines, more than the 40 docs/ARCHITECTURE.md allows'),
            (lambda: write(self.root, 'video/core/QZGen.cpp', '// Generated by gen.py\n' + 'int z;\n' * 99),
             None),   # generated files keep their generator's size
            (lambda: write(self.root, 'comm/QZBig.cpp', 'int x;\n' * 40),
             'keeps comm/QZBig.cpp whole, but it has 40 lines, within the 40'),
            (lambda: os.remove(os.path.join(self.root, 'comm/QZBig.cpp')),
             'keeps comm/QZBig.cpp whole, but there is no such file'),
            (lambda: self.edit_architecture(listed, '| `comm/QZBig.cpp` | |'),
             'keeps comm/QZBig.cpp whole without a reason'),
            (lambda: self.edit_architecture(listed, ''),
             'comm/QZBig.cpp has 41 lines, more than the 40'),
            # A row outside the section lists nothing.
            (lambda: self.edit_architecture(listed, '', extra='\n' + listed + '\n'),
             'comm/QZBig.cpp has 41 lines, more than the 40'),
            (lambda: self.edit_architecture('at most 40 lines', 'few lines'),
             'states no size limit for a unit'),
            (lambda: self.edit_architecture('at most 40 lines', 'at most 1,000 lines'),
             'keeps comm/QZBig.cpp whole, but it has 41 lines, within the 1000'),
        ]
        for change, expected in cases:
            with self.subTest(expected=expected):
                self.tearDown()
                self.setUp()
                change()
                code, out = self.run_check()
                if expected is None:
                    self.assertEqual(code, 0, out)
                else:
                    self.assertEqual(code, 1, out)
                    self.assertIn(expected, out)

    def edit_architecture(self, old, new, extra=''):
        self.assertIn(old, WALKS)
        write(self.root, 'docs/ARCHITECTURE.md', WALKS.replace(old, new, 1) + extra)

    def test_a_sentence_over_70_words_fails(self):
        def words(n, first='Word'):
            return ' '.join([first] + ['word'] * (n - 1))
        cases = [
            # (document text, passes)
            (words(70) + '.', True),
            (words(71) + '.', False),
            (words(40) + '. ' + words(40) + '.', True),                  # two sentences
            (words(40) + '. ' + words(31, 'word') + '.', False),         # no capital after the stop: one sentence
            (words(40) + '; ' + words(31, 'word') + '.', False),         # a semicolon ends no sentence
            (words(69) + ' `copy_rows(..., opaque, x, y, z)`.', True),    # a code span is one word
            (words(40) + ' `a. B` ' + words(30, 'word') + '.', False),   # and ends no sentence
            ('- ' + words(40) + '\n  ' + words(31, 'word') + '.', False),  # a list item's continuation lines
            ('- ' + words(40) + '.\n- ' + words(40) + '.', True),          # two list items
            ('| `A` | ' + words(71) + ' |', False),                       # a table cell
            ('| ' + words(40) + ' | ' + words(40) + ' |', True),          # two cells
            ('```\n' + words(90) + '\n```', True),                        # fenced code is no prose
            ('# ' + words(40) + '\n\n' + words(40, 'word') + '.', True),  # a heading ends its line
        ]
        for text, passes in cases:
            with self.subTest(text=text[:60]):
                write(self.root, 'video/README.md', '# video/\n\n' + text + '\n')
                code, out = self.run_check()
                self.assertEqual(code, 0 if passes else 1, out)
                if not passes:
                    self.assertIn('video/README.md:3: a sentence of 71 words, more than 70', out)

    def test_a_function_named_must_exist_and_have_a_product_caller(self):
        write(self.root, 'comm/QZHooks.h', 'void SetClock(int);\nint TestOnly();\nclass TQZHook { void Fire(); };\n'
              'void Unused();\nstd::function<int(int)> MakeProc();\n')
        write(self.root, 'comm/QZHooks.cpp', '// SetClock(1) and Unused() are named in comments only.\n'
              'void SetClock(int) {}\nint TestOnly() { return 1; }\nvoid Unused() {}\n'
              'void TQZHook::Fire() { const char* s = "Unused()"; }\n'
              'std::function<int(int)> MakeProc() { return nullptr; }\n')
        write(self.root, 'comm/QZCaller.cpp', 'void Start() {\n    SetClock(0);\n    auto f = &TQZHook::Fire;\n'
              '    return kcr::MakeProc();\n}\n')
        write(self.root, 'comm/QZTestHooks.cpp', 'void Serve() { Unused(); }\n')  # a test helper of the folder
        write(self.root, 'tests/comm/QZHooks_test.cpp', 'void WaitSettled();\nTEST(A, B) { TestOnly(); Unused(); '
              'WaitSettled(); }\n')
        cases = [
            # (document line, expected message or None)
            ('Calls `SetClock(0)` and `TQZHook::Fire`, passed by address.', None),
            ('Returns `MakeProc()`, called through a namespace.', None),
            ('Named bare: `SetClock`, `TQZHook`, `TQZHook::Fire`.', None),
            ('Waits with `WaitSettled()`, a helper of the tests alone.', None),
            ('A wire name the sources lack, bare: `GetCameraList`.', None),
            ('A library\'s: `testing::TempDir()`, `QZ_EXCEPTION_CLASS(x)`, `dlsym()`.', None),
            ('Reads `TestOnly()`.', '`TestOnly` has no caller in product code (only tests use it)'),
            ('Reads `TestOnly`.', '`TestOnly` has no caller in product code (only tests use it)'),
            ('Reads `TestOnly`. Only tests call `TestOnly`.', None),
            ('Reads `TestOnly` for its tests.', None),
            ('Calls `Unused()`.', '`Unused` has no caller in product code (only tests use it)'),
            ('Calls `Missing()`.', '`Missing` is named as a function, but no source declares it'),
            ('Calls `TQZHook::Gone()`.', '`Gone` is named as a function, but no source declares it'),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                write(self.root, 'comm/README.md', '# comm/\n\n' + line + '\n')
                code, out = self.run_check()
                if expected is None:
                    self.assertEqual(code, 0, out)
                else:
                    self.assertEqual(code, 1, out)
                    self.assertIn('comm/README.md:3: ' + expected, out)

    def test_a_function_without_caller_passes_where_the_script_lists_its_reason(self):
        write(self.root, 'comm/QZWatch.cpp', 'void StartDeadLockDetection(int) {}\n')
        write(self.root, 'comm/README.md', '# comm/\n\nArmed by `StartDeadLockDetection` only.\n')
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        write(self.root, 'comm/QZWatch.cpp', 'void StartDeadLockWatch(int) {}\n')
        write(self.root, 'comm/README.md', '# comm/\n\nArmed by `StartDeadLockWatch` only.\n')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('`StartDeadLockWatch` has no caller in product code (nothing uses it)', out)

    def test_a_count_written_must_match_the_tree(self):
        write(self.root, 'client/QZClientModules.cpp', 'void AddClientModules() {\n    modules.Add(A());\n'
              '    modules.Add(B());\n    modules.Add(std::move(shell));\n}\n')
        write(self.root, 'tools/run-tests.sh', '')
        write(self.root, 'tools/check-docs.py', '')
        write(self.root, 'tools/lsan.supp', '')   # no tool
        cases = [
            # (document, line, expected message or None)
            ('docs/ARCHITECTURE.md', 'The map walks four walks through the units.', None),
            ('docs/ARCHITECTURE.md', 'Four flows through the units.', None),
            ('docs/ARCHITECTURE.md', 'The map walks eight walks through the units.',
             '"eight walks" but there are 4 walks'),
            ('docs/ARCHITECTURE.md', 'The program\'s 3 modules.', None),
            ('docs/ARCHITECTURE.md', 'The program\'s eleven modules.',
             '"eleven modules" but there are 3 modules of the program'),
            ('client/README.md', 'The program\'s two modules.', '"two modules" but there are 3 modules'),
            ('playback/README.md', 'The folder\'s two modules.', None),  # another count of modules
            ('video/README.md', 'Its two tools.', None),
            ('video/README.md', 'Its 13 tools.', '"13 tools" but there are 2 scripts of tools/'),
            ('video/README.md', 'Its `13 tools` in code.', None),
        ]
        for path, line, expected in cases:
            with self.subTest(line=line):
                self.tearDown()
                self.setUp()
                write(self.root, 'client/QZClientModules.cpp', 'void AddClientModules() {\n    modules.Add(A());\n'
                      '    modules.Add(B());\n    modules.Add(std::move(shell));\n}\n')
                write(self.root, 'tools/run-tests.sh', '')
                write(self.root, 'tools/check-docs.py', '')
                write(self.root, 'tools/lsan.supp', '')
                if path == 'docs/ARCHITECTURE.md':
                    write(self.root, path, WALKS.replace('Short.', line))
                    where = 'docs/ARCHITECTURE.md:5: '
                else:
                    write(self.root, path, '# x\n\n' + line + '\n')
                    where = path + ':3: '
                code, out = self.run_check()
                if expected is None:
                    self.assertEqual(code, 0, out)
                else:
                    self.assertEqual(code, 1, out)
                    self.assertIn(where + expected, out)

    def test_a_file_without_walks_fails(self):
        write(self.root, 'docs/ARCHITECTURE.md', '# Architecture\n\n## Layers\n')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('no "## Walks" section', out)

    def test_an_include_that_reaches_a_layer_above_or_a_folder_never_used_fails(self):
        layers = (
            '| layer | folder | may use | holds |\n'
            '|---|---|---|---|\n'
            '| communication | `comm/` | nothing | calls |\n'
            '| video core | `video/core/` | `comm` | frames |\n'
            '| renderer | `video/` | `video/core/` (never `comm/`: the core calls it) | drawing |\n')
        write(self.root, 'docs/ARCHITECTURE.md', WALKS.replace('Short.', layers))
        # Down the layers, within a folder, the longest folder that holds the file, and tests/: in order.
        write(self.root, 'video/core/QZVideoMonitoring.h', '#include "comm/QZSession.h"\nclass TQZVideoMonitoring;\n')
        write(self.root, 'video/QZDraw.h', '#include "video/core/QZVideoMonitoring.h"\n#include "video/QZPen.h"\n')
        write(self.root, 'tests/comm/QZUp_test.cpp', '#include "video/QZDraw.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        # Up a layer, and to a folder the row never uses.
        write(self.root, 'comm/QZSession.h', 'class TQZSession { void Open(); };\n#include "video/core/QZVideoMonitoring.h"\n')
        write(self.root, 'video/QZDraw.h', '#include "video/core/QZVideoMonitoring.h"\n  #  include "comm/QZConnection.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('comm/QZSession.h:2: includes video/core/QZVideoMonitoring.h, of video/core/, a layer above '
                      'comm/', out)
        self.assertIn('video/QZDraw.h:2: includes comm/QZConnection.h, but video/ never uses comm/', out)
        self.assertNotIn('tests/', out)

    def test_deviation_notes_and_table_rows_agree_where_a_readme_says_so(self):
        table = ('# Deviations\n\n## `comm/`\n\n| Key | Says | Does | Why |\n|---|---|---|---|\n'
                 '| k1 | A says. | B does (`TQZConnection`). | C. |\n| k2 | `a|b` says. | D does. | E. |\n')
        notes = ('# comm/\n\n## Deviations\n\nEach note below has its row in `docs/DEVIATIONS.md`.\n\n'
                 '- One.\n- Two,\n  continued (`QZText`).\n\n## Decisions where the description is silent\n\n'
                 '- Open.\n\n'
                 '## Tests\n\n- Not a note.\n')
        write(self.root, 'docs/DEVIATIONS.md', table)
        write(self.root, 'comm/README.md', notes)
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        # A section without the sentence; a table whose README has no section.
        write(self.root, 'video/README.md', '# video/\n\n## Deviations\n\n- Not yet matched.\n')
        write(self.root, 'docs/DEVIATIONS.md', table + '\n## `video/core/`\n\n| Key | Says | Does '
              '| Why |\n|---|---|---|---|\n| k3 | F. | G (`TQZVideoMonitoring`). | H. |\n')
        write(self.root, 'video/core/README.md', '# video/core/\n')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('video/README.md: the section "Deviations" says neither', out)
        self.assertIn('video/core/README.md: no section "## Deviations" for the rows of video/core/', out)
        os.remove(os.path.join(self.root, 'video/core/README.md'))
        write(self.root, 'video/README.md', '# video/\n')
        # A third note without its row; a row with an empty cell; a table of a folder without README.
        write(self.root, 'comm/README.md', notes.replace('- Two,', '- Three.\n- Two,'))
        write(self.root, 'docs/DEVIATIONS.md', table.replace('| C. |', '| |') +
              '\n## `nowhere/`\n\n| Key | Says | Does | Why |\n|---|---|---|---|\n'
              '| k4 | F. | G (`TQZSession`). | H. |\n')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn('comm/README.md: 3 notes under "Deviations" but 2 rows in the table of comm/', out)
        self.assertIn('docs/DEVIATIONS.md:7: a row needs four filled cells', out)
        self.assertIn('docs/DEVIATIONS.md:10: nowhere/ has no README.md', out)
        self.assertNotIn('video/README.md', out)
        # A folder that says it has no row has no note either.
        write(self.root, 'video/README.md', '# video/\n\n## Deviations\n\nThis folder has no row in '
              '`docs/DEVIATIONS.md`.\n\n- A note.\n')
        code, out = self.run_check()
        self.assertIn('video/README.md: 1 notes under "Deviations" but 0 rows in the table of video/', out)

    def test_each_deviation_row_names_code_the_tree_has(self):
        # (the row's "The code does" cell, its note in comm/README.md, the problem expected or None)
        cases = [
            ('Named in the row (`TQZSession::Open`).', 'One.', None),
            ('Named in the note alone.', 'Two (`comm/QZText`), on a line\n  and its continuation.', None),
            ('A unit and its member (`comm/QZSessionHandles::CreateSimpleSession`).', 'Three.', None),
            ('A test (`ReconnectsAfterALostServer`).', 'Four.', None),
            ('A unit by its stem (`QZSessionUse`), beside a capital name and text (`EAGAIN`, `"Stop"`).',
             'Five.', None),
            ('A member the unit lacks (`comm/QZSession::Close`).', 'Six.', 'names code the tree does not have: '
             '`comm/QZSession::Close`'),
            ('A class that is gone (`TQZGone`), beside one that is there (`TQZLogin`).', 'Seven.',
             'names code the tree does not have: `TQZGone`'),
            ('A name only a comment still gives (`TQZRemembered`).', 'Eight.',
             'names code the tree does not have: `TQZRemembered`'),
            ('A unit file that is gone (`comm/QZGone.h`).', 'Nine.',
             'names code the tree does not have: `comm/QZGone.h`'),
            ('Only text, capitals and lower-case words (`"Stop"`, `SIGKILL`, `exec`).', 'Ten, `wait`.',
             'names no symbol, unit or test of the tree'),
        ]
        write(self.root, 'comm/QZRemembered.h', '// TQZRemembered was here.\nclass TQZLogin {};\n')
        write(self.root, 'tests/comm/QZConnection_test.cpp', 'TEST(Connection, ReconnectsAfterALostServer) {}\n')
        header = '# Deviations\n\n## `comm/`\n\n| Key | Says | Does | Why |\n|---|---|---|---|\n'
        rows = ''.join(f'| k{i} | The description\'s `TQZDescribedOnly`. | {does} | Why. |\n'
                       for i, (does, _, _) in enumerate(cases))
        notes = ''.join(f'- {note}\n' for _, note, _ in cases)
        write(self.root, 'docs/DEVIATIONS.md', header + rows)
        write(self.root, 'comm/README.md', '# comm/\n\n## Deviations\n\nEach note below has its row.\n\n' + notes)
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        first = header.count('\n') + 1
        for i, (does, _, problem) in enumerate(cases):
            line = f'docs/DEVIATIONS.md:{first + i}: '
            with self.subTest(does=does):
                if problem is None:
                    self.assertNotIn(line, out)
                else:
                    self.assertIn(line + 'the row of comm/ ' + problem, out)
        self.assertNotIn('TQZDescribedOnly', out)


if __name__ == '__main__':
    unittest.main()
