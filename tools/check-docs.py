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
