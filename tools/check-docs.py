#!/usr/bin/env python3
"""Checks the project's documents against the tree.

    python3 tools/check-docs.py [ROOT]

- docs/ARCHITECTURE.md exists and stays at most 60 KB (it is a map, not a diary);
- every source folder (a folder at the top of the tree with a CMakeLists.txt, tests/ aside) has a README.md;
- the walks of docs/ARCHITECTURE.md (the "## Walks" section) name only units that exist. A walk is a list;
  in each step, a backticked path ending in .h or .cpp names a unit's file, which must exist, and every
  backticked identifier after it (`TQZConnection`, `TQZSession::Open`, `CreateSession()`) must occur as a
  word in that unit's header or sources (<stem>.h, <stem>*.cpp beside it). There must be at least four walks
  (### headings), each naming at least one unit;
- no document (a *.md file of the tree, build folders aside) says that something is "not built yet", "to come",
  "being built" or a "stub", unless the line names an entry of the root README's list of what the system does
  not do (the "## What it does not do" section; an entry is named by its bold lead, "- **name**: ...", or
  without one by its text up to the first ":", ";" or ",");
- no document has a sentence cut off with an ellipsis: "…" or "..." that ends a line, a table cell or a clause
  (followed, after any ")" or ".", by the line's end, "|", ";" or ","), unless it stands inside double quotes
  (the program's own text, "Loading map...") or backticks (code, `f(...)`); an ellipsis between two names
  (`A` … `B`, a range) is no cut;
- no unit's source is longer than docs/ARCHITECTURE.md allows: the file states the limit ("at most N lines" in
  its conventions), and a source file (*.cpp of a source folder, tests/ and generated files aside) over it must
  be listed with its reason in the section "## Units kept whole" (a table row "| `path.cpp` | reason |"); a
  listed file must exist and be over the limit, so that the list stays true;
- includes follow the layer table of docs/ARCHITECTURE.md (the "## Layers" section): a row's folder is the
  first backticked folder ("`video/core/`") of its second column, and the rows run from the bottom layer up.
  A source file (a *.h or *.cpp of a folder the table names; the longest folder that holds it) includes
  only files of its own row or of a row above it in the table (a layer below), never of a row further down
  (a layer above), nor of a folder its "may use" column names after "never" ("never `search/` or
  `sysconfig/`"). Folders the table does not name (tests/, bench/) are not checked.
- no sentence of a document runs over 70 words: a sentence ends at ".", "!" or "?" before a capital, a
  quote, a backtick or a bracket, or at the end of its list item, table cell or paragraph; a span in backticks
  counts as one word and never ends a sentence; fenced code is no prose;
- a function a document names in backticks (`Name(...)`, `TQZX::Name()`, or a bare `Name` or `TQZX::Name`
  that the sources declare as a function and not as a type) exists in the sources and, when product code
  declares it, has a caller in product code (the tree's sources without tests/, bench/, testserver/, tools/
  and the files whose name holds "Test", which serve tests). A function only tests call may be named in a document
  that says so (a sentence of it names the function and has the word "test" or "tests"), or where
  FUNCTIONS_WITHOUT_CALLER gives its reason. Names in capitals (macros), names starting with a small letter
  (Qt's, the C library's) and names in a library's namespace (`testing::TempDir()`) are not looked up;
- docs/DEVIATIONS.md has one table per folder, under a heading that names the folder in backticks ("## `comm/`"),
  whose folder has a README.md; each row below a table's header fills its four cells.
  A README's section "## Deviations" says "Each note below has its row" (or that its folder "has no row in
  `docs/DEVIATIONS.md`") and holds as many notes (top-level list items) as its folder's table has rows; a
  folder with a table has such a section;
- each row of docs/DEVIATIONS.md names the code that departs: its "The code does" and "Why" cells, or its note
  in the folder's README, name in backticks at least one symbol (a type, function or member, `TQZX::Name`),
  unit (`QZDialogs`, `export/QZAviWriter`, `engine/QZDispatcher::Wait`) or test (`SomeTestName`) of the
  tree, and every name of that form they give exists: a row whose code is gone fails. The first two cells say
  where and what the description says, name its symbols and are not looked up. A span that is no such name
  (capitals, quoted text, lower-case words) is not looked up either;
- a count the script can verify matches what it counts: "N walks" and "N flows" of docs/ARCHITECTURE.md (its
  walks), "N modules" of docs/ARCHITECTURE.md and client/README.md (the modules `AddClientModules` adds in
  client/QZClientModules.cpp) and "N tools" of any document (the scripts, *.sh and *.py, of tools/), the number
  in digits or in words up to twenty.

Prints every problem found and exits 1 when there is any, 0 otherwise.
"""
import os
import re
import sys

MAX_ARCHITECTURE_BYTES = 60 * 1024
MIN_WALKS = 4

PATH_RE = re.compile(r'^[A-Za-z0-9_./-]+/[A-Za-z0-9_.-]+\.(h|cpp)$')
IDENT_RE = re.compile(r'^~?[A-Za-z_][A-Za-z0-9_]*(::~?[A-Za-z_][A-Za-z0-9_]*)*(\(\))?$')
STEP_RE = re.compile(r'^\s*(\d+\.|[-*])\s+')
STALE_RE = re.compile(r'not built yet|\bto come\b|being built|\bstubs?\b', re.IGNORECASE)
MISSING_HEADING_RE = re.compile(r'^##\s+What it does not do\b', re.IGNORECASE)
# An ellipsis, then any closing brackets or full stops, then the end of a line, a table cell or a clause.
CUT_RE = re.compile(r'(…|\.\.\.)[).]*\s*(\||;|,|$)')
SIZE_LIMIT_RE = re.compile(r'\bat most ([0-9][0-9,]*) lines\b')
KEPT_WHOLE_HEADING_RE = re.compile(r'^##\s+Units kept whole\b', re.IGNORECASE)
KEPT_WHOLE_ROW_RE = re.compile(r'^\|\s*`([^`]+\.cpp)`\s*\|(.*)\|\s*$')
LAYERS_HEADING_RE = re.compile(r'^##\s+Layers\b')
TABLE_FOLDER_RE = re.compile(r'`([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)*/)`')
NEVER_RE = re.compile(r'\bnever\b([^;)]*)')
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def source_folders(root):
    """Top-level folders that build something: a CMakeLists.txt inside, tests/ and hidden folders aside."""
    folders = []
    for name in sorted(os.listdir(root)):
        path = os.path.join(root, name)
        if name.startswith('.') or name == 'tests' or not os.path.isdir(path):
            continue
        if os.path.isfile(os.path.join(path, 'CMakeLists.txt')):
            folders.append(name)
    return folders


def walks_section(text):
    """The lines of the "## Walks" section, or None."""
    lines = text.splitlines()
    start = None
    for i, line in enumerate(lines):
        if start is None:
            if re.match(r'^##\s+Walks\b', line):
                start = i + 1
        elif re.match(r'^##\s', line):
            return lines[start:i]
    return lines[start:] if start is not None else None


def split_walks(lines):
    """[(title, [step text, ...]), ...]: one entry per ### heading; a step is a list item with its
    continuation lines."""
    walks = []
    for line in lines:
        if line.startswith('### '):
            walks.append((line[4:].strip(), []))
            continue
        if not walks:
            continue
        steps = walks[-1][1]
        if STEP_RE.match(line):
            steps.append(line)
        elif line.strip() and steps and line.startswith(' '):
            steps[-1] += ' ' + line.strip()
    return walks


def unit_files(root, path):
    """The header or source named, with its unit's other files (<stem>.h, <stem>*.cpp in the same folder)."""
    full = os.path.join(root, path)
    folder = os.path.dirname(full)
    stem = os.path.splitext(os.path.basename(full))[0]
    files = [full]
    for name in sorted(os.listdir(folder)):
        candidate = os.path.join(folder, name)
        if candidate == full:
            continue
        if name == stem + '.h' or (name.startswith(stem) and name.endswith('.cpp')):
            files.append(candidate)
    return files


def occurs(identifier, files, cache):
    name = identifier.rstrip('()').split('::')[-1].lstrip('~')
    word = re.compile(r'(?<![A-Za-z0-9_])' + re.escape(name) + r'(?![A-Za-z0-9_])')
    for f in files:
        if f not in cache:
            with open(f, encoding='utf-8', errors='replace') as h:
                cache[f] = h.read()
        if word.search(cache[f]):
            return True
    return False


def check_walks(root, text, problems):
    lines = walks_section(text)
    if lines is None:
        problems.append('docs/ARCHITECTURE.md has no "## Walks" section')
        return
    walks = split_walks(lines)
    if len(walks) < MIN_WALKS:
        problems.append(f'docs/ARCHITECTURE.md has {len(walks)} walks, at least {MIN_WALKS} expected')
    cache = {}
    for title, steps in walks:
        units = 0
        for step in steps:
            current = None
            for token in re.findall(r'`([^`]+)`', step):
                token = token.strip()
                if PATH_RE.match(token):
                    if not os.path.isfile(os.path.join(root, token)):
                        problems.append(f'walk "{title}": unit file {token} does not exist')
                        current = None
                    else:
                        current = unit_files(root, token)
                        units += 1
                elif IDENT_RE.match(token):
                    if current is None:
                        problems.append(f'walk "{title}": `{token}` is named before any existing unit file '
                                        f'in its step')
                    elif not occurs(token, current, cache):
                        where = os.path.relpath(current[0], root)
                        problems.append(f'walk "{title}": `{token}` does not occur in {where} or its sources')
        if units == 0:
            problems.append(f'walk "{title}" names no unit file')


def missing_entries(root):
    """The names of the entries of the root README's "## What it does not do" list, lower case."""
    readme = os.path.join(root, 'README.md')
    if not os.path.isfile(readme):
        return []
    with open(readme, encoding='utf-8') as h:
        lines = h.read().splitlines()
    names = []
    inside = False
    for line in lines:
        if line.startswith('## '):
            inside = bool(MISSING_HEADING_RE.match(line))
            continue
        if not inside:
            continue
        item = re.match(r'^[-*]\s+(.*)$', line)
        if not item:
            continue
        text = item.group(1)
        bold = re.match(r'^\*\*(.+?)\*\*', text)
        name = bold.group(1) if bold else re.split(r'[:;,]', text, 1)[0]
        name = name.strip().lower()
        if name:
            names.append(name)
    return names


def documents(root):
    """Every *.md file of the tree, relative to root; hidden folders and build folders (a CMakeCache.txt
    inside) aside."""
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith('.')
                         and not os.path.isfile(os.path.join(folder, d, 'CMakeCache.txt')))
        for name in sorted(files):
            if name.endswith('.md'):
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return found


def check_stale(root, problems):
    """Lines that say something is not there yet, unless they name what the root README lists as missing."""
    names = missing_entries(root)
    for path in documents(root):
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as h:
            for number, line in enumerate(h, 1):
                found = STALE_RE.search(line)
                if not found:
                    continue
                lowered = line.lower()
                if any(name in lowered for name in names):
                    continue
                problems.append(f'{path}:{number}: "{found.group(0)}" names nothing the root README lists as '
                                'missing: say what exists, or add the gap to "What it does not do"')


def check_cut_sentences(root, problems):
    """Sentences cut off with an ellipsis; quoted text and code aside."""
    for path in documents(root):
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as h:
            for number, line in enumerate(h, 1):
                line = line.rstrip('\n')
                for found in CUT_RE.finditer(line):
                    before = line[:found.start()]
                    if before.count('`') % 2 or before.count('"') % 2:
                        continue
                    problems.append(f'{path}:{number}: a sentence cut off with "{found.group(1)}": say it whole, '
                                    'or move detail into a note of its own that the README links')
                    break


def section_lines(text, heading_re):
    """The lines of the "## ..." section whose heading matches, or None."""
    lines = text.splitlines()
    start = None
    for i, line in enumerate(lines):
        if start is None:
            if heading_re.match(line):
                start = i + 1
        elif re.match(r'^##\s', line):
            return lines[start:i]
    return lines[start:] if start is not None else None


def source_files(root):
    """Every *.cpp of the source folders (tests/ aside), relative to root; generated files aside."""
    found = []
    for folder in source_folders(root):
        for where, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.')
                             and not os.path.isfile(os.path.join(where, d, 'CMakeCache.txt')))
            for name in sorted(files):
                if not name.endswith('.cpp'):
                    continue
                full = os.path.join(where, name)
                with open(full, encoding='utf-8', errors='replace') as h:
                    if h.read(16).startswith('// Generated by'):
                        continue
                found.append(os.path.relpath(full, root))
    return found


def line_count(path):
    with open(path, 'rb') as h:
        return sum(1 for _ in h)


def check_unit_sizes(root, text, problems):
    """Units over the size the architecture file states, unless it lists them with their reason."""
    limit = SIZE_LIMIT_RE.search(text)
    if not limit:
        problems.append('docs/ARCHITECTURE.md states no size limit for a unit ("at most N lines")')
        return
    limit = int(limit.group(1).replace(',', ''))
    kept = {}
    for line in section_lines(text, KEPT_WHOLE_HEADING_RE) or []:
        row = KEPT_WHOLE_ROW_RE.match(line)
        if row:
            kept[row.group(1).strip()] = row.group(2).strip(' |')
    for path, reason in sorted(kept.items()):
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            problems.append(f'docs/ARCHITECTURE.md keeps {path} whole, but there is no such file')
        elif line_count(full) <= limit:
            problems.append(f'docs/ARCHITECTURE.md keeps {path} whole, but it has {line_count(full)} lines, '
                            f'within the {limit}: take it off the list')
        elif not reason:
            problems.append(f'docs/ARCHITECTURE.md keeps {path} whole without a reason')
    for path in source_files(root):
        lines = line_count(os.path.join(root, path))
        if lines > limit and path not in kept:
            problems.append(f'{path} has {lines} lines, more than the {limit} docs/ARCHITECTURE.md allows: split '
                            'it by sub-area, or list it under "## Units kept whole" with its reason')


def layer_table(text):
    """[(folder, {folders it must never use}), ...] from the "## Layers" table, bottom layer first."""
    rows = []
    for line in section_lines(text, LAYERS_HEADING_RE) or []:
        if not line.startswith('|'):
            continue
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if len(cells) < 3:
            continue
        folder = TABLE_FOLDER_RE.match(cells[1])
        if not folder:
            continue
        never = set()
        for clause in NEVER_RE.findall(cells[2]):
            never.update(TABLE_FOLDER_RE.findall(clause))
        rows.append((folder.group(1), never))
    return rows


def check_layers(root, text, problems):
    """Includes that reach a layer above the including file's, or a folder its row says it never uses."""
    rows = layer_table(text)
    if not rows:
        return
    folders = [folder for folder, _ in rows]

    def layer_of(path):
        best = None
        for i, folder in enumerate(folders):
            if path.startswith(folder) and (best is None or len(folder) > len(folders[best])):
                best = i
        return best

    for folder in source_folders(root):
        for where, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.')
                             and not os.path.isfile(os.path.join(where, d, 'CMakeCache.txt')))
            for name in sorted(files):
                if not name.endswith(('.h', '.cpp')):
                    continue
                path = os.path.relpath(os.path.join(where, name), root).replace(os.sep, '/')
                own = layer_of(path)
                if own is None:
                    continue
                with open(os.path.join(where, name), encoding='utf-8', errors='replace') as h:
                    lines = h.read().splitlines()
                for number, line in enumerate(lines, 1):
                    include = INCLUDE_RE.match(line)
                    if not include:
                        continue
                    target = layer_of(include.group(1))
                    if target is None or target == own:
                        continue
                    if target > own:
                        problems.append(f'{path}:{number}: includes {include.group(1)}, of {folders[target]}, a '
                                        f'layer above {folders[own]} (docs/ARCHITECTURE.md, "Layers")')
                    elif folders[target] in rows[own][1]:
                        problems.append(f'{path}:{number}: includes {include.group(1)}, but {folders[own]} never '
                                        f'uses {folders[target]} (docs/ARCHITECTURE.md, "Layers")')


MAX_SENTENCE_WORDS = 70

# A backticked span, masked so that it counts as one word and its full stops end no sentence.
CODE_SPAN_RE = re.compile(r'`[^`\n]*`')
# The end of a sentence: ".", "!" or "?", any closing quotes or brackets, then space and a capital, a quote, a
# backtick, a bracket or a digit.
SENTENCE_END_RE = re.compile(r'(?<=[.!?])["\')\]]*\s+(?=[A-Z"`(\[0-9*])')
LIST_ITEM_RE = re.compile(r'^(\s*)(?:[-*+]|\d+\.)\s+')
FENCE_RE = re.compile(r'^\s*(```|~~~)')


def prose_blocks(lines):
    """[(first line number, text), ...]: the paragraphs, list items and table cells of a document, fenced code
    and headings aside. A list item runs over its indented continuation lines."""
    blocks = []
    current = None
    fenced = False
    for number, line in enumerate(lines, 1):
        if FENCE_RE.match(line):
            fenced = not fenced
            current = None
            continue
        if fenced:
            continue
        stripped = line.strip()
        if not stripped or stripped.startswith('#'):
            current = None
            continue
        if stripped.startswith('|'):
            current = None
            masked = CODE_SPAN_RE.sub(lambda m: m.group(0).replace('|', '\0'), stripped)
            for cell in masked.strip('|').split('|'):
                cell = cell.replace('\0', '|').strip()
                if cell and not re.fullmatch(r':?-+:?', cell):
                    blocks.append([number, cell])
            continue
        item = LIST_ITEM_RE.match(line)
        if item:
            current = [number, line[item.end():].strip()]
            blocks.append(current)
        elif current is not None:
            current[1] += ' ' + stripped
        else:
            current = [number, stripped]
            blocks.append(current)
    return [(number, text) for number, text in blocks]


def sentences(text):
    """The sentences of a block of prose; a backticked span stays whole inside its sentence."""
    spans = []

    def mask(found):
        spans.append(found.group(0))
        return '`\x01%d`' % (len(spans) - 1)

    masked = CODE_SPAN_RE.sub(mask, text)
    for part in SENTENCE_END_RE.split(masked):
        yield re.sub(r'`\x01(\d+)`', lambda m: spans[int(m.group(1))], part)


def word_count(sentence):
    return sum(1 for word in CODE_SPAN_RE.sub('x', sentence).split() if re.search(r'\w', word))


def check_sentence_length(root, problems):
    for path in documents(root):
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as h:
            lines = h.read().splitlines()
        for number, block in prose_blocks(lines):
            for sentence in sentences(block):
                words = word_count(sentence)
                if words > MAX_SENTENCE_WORDS:
                    start = ' '.join(sentence.split()[:8])
                    problems.append(f'{path}:{number}: a sentence of {words} words, more than '
                                    f'{MAX_SENTENCE_WORDS} ("{start} ..."): split it into shorter ones')


# Functions a document may name though no product code calls them, each with its reason. A function only tests
# call is better named in a sentence that says so; this list is for the few whose sentence cannot.
FUNCTIONS_WITHOUT_CALLER = {
    'ClientInit': 'named by the description; the program runs the same steps through the module registry\'s start '
                  'list (`RunStartSteps`), where a module can add its own',
    'ClientDone': 'named by the description; the program takes the start list down in its order (`StopStartSteps`)',
    'EditSiteConnectionDescs': 'a procedure of the connection manager\'s interface that no window of the client calls',
    'HK_STD_GetLastError': 'the stream decode layer keeps its whole set of procedures, whether the client asks for '
                           'the last error or not',
    'SetRenderProc': 'a hook of the thumbnails that nothing sets: their own drawing always runs',
    'StartDeadLockDetection': 'the dead-lock watchdog\'s switch: the client runs without it (foundation/README.md)',
}

NON_PRODUCT_FOLDERS = {'tests', 'bench', 'testserver', 'tools'}
SOURCE_NOISE_RE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
CAPITAL_WORD_RE = re.compile(r'(?<![\w~])(~?[A-Z]\w*)(\s*\()?')
TYPE_NAME_RE = re.compile(r'\b(?:class|struct|union|enum(?:\s+class)?|using|namespace)\s+(?:\[\[[^\]]*\]\]\s*)?'
                          r'([A-Za-z_]\w*)')
# What stands before a declared name on its line: attributes, a template head, then type words, each followed
# by a space, "*" or "&" ("static std::vector<int>& ", "virtual void TQZMap::"); a call has an operator,
# a bracket or a keyword there instead.
DECLARATION_PREFIX_RE = re.compile(r'^\s*(?:\[\[[^\]]*\]\]\s*)*(?:template\s*<[^;{}]*>\s*)?'
                                   r'(?:[A-Za-z_][\w:]*(?:<[^;{}]*>)?[\s*&]+)+$')
QUALIFIERS_RE = re.compile(r'(?:[A-Za-z_]\w*::)+$')
NOT_TYPE_WORDS = {'return', 'else', 'throw', 'new', 'delete', 'case', 'co_return', 'co_await', 'co_yield', 'not',
                  'and', 'or', 'sizeof', 'goto', 'do'}
DOC_FUNCTION_RE = re.compile(r'^((?:[A-Za-z_]\w*::)*)(~?[A-Z]\w*)(\s*\(.*\))?$')
# Namespaces of libraries, not of the sources: `testing::TempDir()`, `std::Format`.
FOREIGN_NAMESPACES = {'std', 'testing', 'Qt', 'QTest'}


def source_texts(root):
    """(path, product?, text without comments and string contents) of every *.h and *.cpp of the tree, build
    and hidden folders and generated files aside."""
    for top in sorted(os.listdir(root)):
        full_top = os.path.join(root, top)
        if (top.startswith('.') or not os.path.isdir(full_top)
                or os.path.isfile(os.path.join(full_top, 'CMakeCache.txt'))):
            continue
        for where, dirs, files in os.walk(full_top):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.')
                             and not os.path.isfile(os.path.join(where, d, 'CMakeCache.txt')))
            for name in sorted(files):
                if not name.endswith(('.h', '.cpp')):
                    continue
                with open(os.path.join(where, name), encoding='utf-8', errors='replace') as h:
                    text = h.read()
                if text.startswith('// Generated by'):
                    continue
                product = top not in NON_PRODUCT_FOLDERS and 'Test' not in name
                text = SOURCE_NOISE_RE.sub(lambda m: '""' if m.group(0)[0] in '"\'' else ' ', text)
                yield os.path.relpath(os.path.join(where, name), root), product, text


def function_index(root, wanted):
    """For the names wanted: {name: [declared in product code, declared elsewhere, used in product code,
    used elsewhere]}, and the set of type names. A use is any occurrence that is not a declaration: a call,
    or the function passed by name."""
    index = {}
    types = set()
    for _, product, text in source_texts(root):
        types.update(TYPE_NAME_RE.findall(text))
        for found in CAPITAL_WORD_RE.finditer(text):
            name = found.group(1)
            if name not in wanted:
                continue
            entry = index.setdefault(name, [False, False, False, False])
            declared = False
            if found.group(2):
                start = text.rfind('\n', 0, found.start()) + 1
                # The qualifiers of the name itself ("TQZMap::", "kcr::") say nothing; what stands before
                # them does.
                prefix = QUALIFIERS_RE.sub('', text[start:found.start()])
                words = re.findall(r'\w+', prefix)
                declared = prefix.lstrip().startswith('#define') or bool(
                    DECLARATION_PREFIX_RE.match(prefix) and words and words[-1] not in NOT_TYPE_WORDS)
            entry[(0 if declared else 2) + (0 if product else 1)] = True
    return index, types


def check_functions(root, problems):
    """Functions a document names that the sources lack, or that product code declares but never uses."""
    named = []
    for path in documents(root):
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as h:
            lines = h.read().splitlines()
        for number, block in prose_blocks(lines):
            for sentence in sentences(block):
                for span in re.findall(r'`([^`]+)`', sentence):
                    found = DOC_FUNCTION_RE.match(span.strip())
                    if not found or re.fullmatch(r'~?[A-Z0-9_]+', found.group(2)):
                        continue
                    if found.group(1).split('::')[0] in FOREIGN_NAMESPACES:
                        continue
                    named.append((path, number, found.group(2), bool(found.group(3)), sentence))
    index, types = function_index(root, {name for _, _, name, _, _ in named})
    # A document says that tests call a function where one of its sentences names the function and tests.
    said_tested = {(path, name) for path, _, name, _, sentence in named
                   if re.search(r'\btests?\b', sentence, re.IGNORECASE)}
    reported = set()
    for path, number, name, called, sentence in named:
        entry = index.get(name)
        if entry is None or not (entry[0] or entry[1]):
            if (entry is None and called and name not in types and name not in FUNCTIONS_WITHOUT_CALLER
                    and (path, name) not in reported):
                reported.add((path, name))
                problems.append(f'{path}:{number}: `{name}` is named as a function, but no source declares it')
            continue
        if not entry[0] or entry[2] or name in FUNCTIONS_WITHOUT_CALLER:
            continue
        if (path, name) in said_tested or (path, name) in reported:
            continue
        reported.add((path, name))
        users = 'only tests use it' if entry[3] else 'nothing uses it'
        problems.append(f'{path}:{number}: `{name}` has no caller in product code ({users}): name the '
                        'function product code calls, say in a sentence that names it that tests call it, or give '
                        'the reason in FUNCTIONS_WITHOUT_CALLER')


NUMBER_WORDS = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine', 'ten', 'eleven',
                'twelve', 'thirteen', 'fourteen', 'fifteen', 'sixteen', 'seventeen', 'eighteen', 'nineteen',
                'twenty']
NUMBER_RE = r'(\d+|' + '|'.join(NUMBER_WORDS) + r')'


def count_walks(root):
    with open(os.path.join(root, 'docs', 'ARCHITECTURE.md'), encoding='utf-8') as h:
        return len(split_walks(walks_section(h.read()) or []))


def count_modules(root):
    path = os.path.join(root, 'client', 'QZClientModules.cpp')
    if not os.path.isfile(path):
        return None
    with open(path, encoding='utf-8') as h:
        return len(re.findall(r'\bmodules\.Add\(', h.read()))


def count_tools(root):
    folder = os.path.join(root, 'tools')
    return sum(1 for name in os.listdir(folder) if name.endswith(('.sh', '.py'))) if os.path.isdir(folder) else None


# (what is counted, the documents it is written in (None: any), the phrase, how to count it)
COUNTS = [
    ('walks', {'docs/ARCHITECTURE.md'}, re.compile(r'\b' + NUMBER_RE + r' (?:walks|flows)\b', re.IGNORECASE),
     count_walks),
    ('modules of the program (client/QZClientModules.cpp)', {'docs/ARCHITECTURE.md', 'client/README.md'},
     re.compile(r'\b' + NUMBER_RE + r' modules\b', re.IGNORECASE), count_modules),
    ('scripts of tools/', None, re.compile(r'\b' + NUMBER_RE + r' tools\b', re.IGNORECASE), count_tools),
]


def check_counts(root, problems):
    for path in documents(root):
        wanted = [c for c in COUNTS if c[1] is None or path in c[1]]
        if not wanted:
            continue
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as h:
            lines = h.read().splitlines()
        for number, line in enumerate(lines, 1):
            for what, _, phrase, counter in wanted:
                for found in phrase.finditer(CODE_SPAN_RE.sub(' ', line)):
                    written = found.group(1).lower()
                    value = int(written) if written.isdigit() else NUMBER_WORDS.index(written)
                    actual = counter(root)
                    if actual is not None and actual != value:
                        problems.append(f'{path}:{number}: "{found.group(0)}" but there are {actual} {what}')


DEVIATIONS_FOLDER_RE = re.compile(r'^##\s+`([A-Za-z0-9_./-]+)/`\s*$')
DEVIATIONS_MARKERS = ('Each note below has its row', 'has no row in `docs/DEVIATIONS.md`')


def deviation_table_lines(lines):
    """Walks the lines of docs/DEVIATIONS.md: yields (number, folder, None) at a folder's heading and
    (number, folder, line) for each row of a table, its header and separator aside (folder None outside a
    folder's table)."""
    separator = re.compile(r'[|\s:-]+')
    folder = None
    for number, line in enumerate(lines, 1):
        heading = DEVIATIONS_FOLDER_RE.match(line)
        if heading:
            folder = heading.group(1)
            yield number, folder, None
            continue
        if line.startswith('#'):
            folder = None
            continue
        if not line.startswith('|') or separator.fullmatch(line):
            continue
        if number < len(lines) and separator.fullmatch(lines[number]) and lines[number].startswith('|'):
            continue  # the table's header
        yield number, folder, line


def deviation_tables(root, problems):
    """{folder: number of rows} of docs/DEVIATIONS.md, or None when the file is missing."""
    path = os.path.join(root, 'docs', 'DEVIATIONS.md')
    if not os.path.isfile(path):
        return None
    tables = {}
    with open(path, encoding='utf-8') as h:
        lines = h.read().splitlines()
    for number, folder, line in deviation_table_lines(lines):
        if line is None:
            if folder in tables:
                problems.append(f'docs/DEVIATIONS.md:{number}: a second table for {folder}/')
            tables[folder] = 0
            if not os.path.isfile(os.path.join(root, folder, 'README.md')):
                problems.append(f'docs/DEVIATIONS.md:{number}: {folder}/ has no README.md')
            continue
        masked = CODE_SPAN_RE.sub(lambda m: 'x' * len(m.group(0)), line.strip())
        cells = [c.strip() for c in masked.strip('|').split('|')]
        if folder is None:
            problems.append(f'docs/DEVIATIONS.md:{number}: a row outside a folder\'s table')
            continue
        if len(cells) != 4 or not all(cells):
            problems.append(f'docs/DEVIATIONS.md:{number}: a row needs four filled cells, one for each '
                            'column of the table')
        tables[folder] += 1
    return tables


def check_deviations(root, problems):
    tables = deviation_tables(root, problems)
    if tables is None:
        return
    for path in documents(root):
        if os.path.basename(path) != 'README.md':
            continue
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as h:
            section = section_lines(h.read(), re.compile(r'^##\s+Deviations\s*$'))
        folder = os.path.dirname(path)
        if section is None:
            if folder in tables:
                problems.append(f'{path}: no section "## Deviations" for the rows of {folder}/ in docs/DEVIATIONS.md')
            continue
        if not any(m in line for m in DEVIATIONS_MARKERS for line in section):
            problems.append(f'{path}: the section "Deviations" says neither "Each note below has its row" nor that '
                            'the folder "has no row in `docs/DEVIATIONS.md`"')
            continue
        notes = sum(1 for line in section if re.match(r'^[-*]\s', line))
        rows = tables.get(folder, 0)
        if notes != rows:
            problems.append(f'{path}: {notes} notes under "Deviations" but {rows} rows in the table of {folder}/ in '
                            'docs/DEVIATIONS.md: give each deviation its row, and move a choice the description '
                            'leaves open under "Decisions where the description is silent"')


# A name of code in a deviation row: a path of a unit or file below the tree or the folder, with an optional
# member ("export/QZAviWriter::Close"), or an identifier, qualified or called ("TQZX::Name", "Name()").
DEVIATION_PATH_RE = re.compile(r'^([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)+?)(?:::(~?[A-Za-z_]\w*))?(?:\(\))?$')
DEVIATION_IDENT_RE = re.compile(r'^(?:[A-Za-z_]\w*::)*(~?[A-Za-z_]\w*)(?:\(\))?$')


def deviation_rows(root):
    """{folder: [(line number, [cell, ...]), ...]} of docs/DEVIATIONS.md, the tables' headers aside."""
    rows = {}
    with open(os.path.join(root, 'docs', 'DEVIATIONS.md'), encoding='utf-8') as h:
        lines = h.read().splitlines()
    for number, folder, line in deviation_table_lines(lines):
        if line is None:
            rows.setdefault(folder, [])
            continue
        if folder is None:
            continue
        masked = CODE_SPAN_RE.sub(lambda m: m.group(0).replace('|', '\0'), line.strip())
        rows[folder].append((number, [c.replace('\0', '|').strip() for c in masked.strip('|').split('|')]))
    return rows


def deviation_notes(root, folder):
    """The notes (top-level list items with their continuation lines) of the folder README's "Deviations"."""
    path = os.path.join(root, folder, 'README.md')
    if not os.path.isfile(path):
        return []
    with open(path, encoding='utf-8', errors='replace') as h:
        section = section_lines(h.read(), re.compile(r'^##\s+Deviations\s*$')) or []
    notes = []
    for line in section:
        if re.match(r'^[-*]\s', line):
            notes.append(line)
        elif notes and line.startswith(' ') and line.strip():
            notes[-1] += ' ' + line.strip()
    return notes


def code_names(root):
    """The words of the sources (comments and strings aside) and the stems of their files."""
    words = set()
    stems = set()
    for path, _, text in source_texts(root):
        words.update(re.findall(r'[A-Za-z_]\w*', text))
        stems.add(os.path.splitext(os.path.basename(path))[0])
    return words, stems


def resolve_code_name(root, folder, span, words, stems):
    """True when the span names code the tree has, False when it names code the tree lacks, None when it is no
    name of code."""
    span = span.strip()
    found = DEVIATION_PATH_RE.match(span)
    if found and not span.startswith(('http', '/')):
        path, member = found.group(1), found.group(2)
        for base in (root, os.path.join(root, folder)):
            for ending in ('', '.h', '.cpp'):
                full = os.path.join(base, path + ending)
                if os.path.isfile(full) or (not ending and os.path.isdir(full)):
                    return member is None or member.lstrip('~') in words
        return False
    found = DEVIATION_IDENT_RE.match(span)
    if not found:
        return None
    name = found.group(1).lstrip('~')
    if name in stems:
        return True
    # Capitals (macros, the platform's constants) and plain lower-case words are not looked up; a lower-case
    # name with a capital or an underscore inside ("szDriver", "ekVideo", "run_one") is.
    if re.fullmatch(r'[A-Z0-9_]+', name) or (name[0].islower() and not re.search(r'[A-Z_]', name)):
        return None
    return name in words


def check_deviation_code(root, problems):
    """Each row of docs/DEVIATIONS.md names code of the tree, and none that is gone."""
    if not os.path.isfile(os.path.join(root, 'docs', 'DEVIATIONS.md')):
        return
    words, stems = code_names(root)
    for folder, rows in deviation_rows(root).items():
        notes = deviation_notes(root, folder)
        for index, (number, cells) in enumerate(rows):
            # The first two cells give where and what the description says; the code is in the others.
            text = ' '.join(cells[2:]) + ' ' + (notes[index] if index < len(notes) else '')
            named = [(span, resolve_code_name(root, folder, span, words, stems))
                     for span in re.findall(r'`([^`]+)`', text)]
            gone = [span for span, there in named if there is False]
            if gone:
                problems.append(f'docs/DEVIATIONS.md:{number}: the row of {folder}/ names code the tree does not '
                                f'have: {", ".join("`" + g + "`" for g in gone)}')
            elif not any(there for _, there in named):
                problems.append(f'docs/DEVIATIONS.md:{number}: the row of {folder}/ names no symbol, unit or test '
                                'of the tree: name in backticks, in the row or its note, the code that departs')


def check(root):
    problems = []
    architecture = os.path.join(root, 'docs', 'ARCHITECTURE.md')
    if not os.path.isfile(architecture):
        problems.append('docs/ARCHITECTURE.md is missing')
    else:
        size = os.path.getsize(architecture)
        if size > MAX_ARCHITECTURE_BYTES:
            problems.append(f'docs/ARCHITECTURE.md is {size} bytes, more than {MAX_ARCHITECTURE_BYTES}: '
                            'move detail into the folders\' README.md files')
        with open(architecture, encoding='utf-8') as h:
            text = h.read()
        check_walks(root, text, problems)
        check_unit_sizes(root, text, problems)
        check_layers(root, text, problems)
    for folder in source_folders(root):
        if not os.path.isfile(os.path.join(root, folder, 'README.md')):
            problems.append(f'{folder}/ has a CMakeLists.txt but no README.md')
    check_stale(root, problems)
    check_cut_sentences(root, problems)
    check_sentence_length(root, problems)
    check_functions(root, problems)
    check_counts(root, problems)
    check_deviations(root, problems)
    check_deviation_code(root, problems)
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    problems = check(os.path.abspath(root))
    for p in problems:
        print('check-docs: ' + p)
    if not problems:
        print('check-docs: documents are in order')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
