#!/usr/bin/env python3
"""The pages hold together: README.md and docs/*.md.

- Every link between them resolves: its file exists in the tree, and its
  anchor (after #) is a heading of that page, as the page's renderer makes
  anchors from headings, or an explicit <a id="..."> there.
- Every path of this repository that a page names in code (`scripts/...`,
  `tests/...`, a command in a code block) exists, so that the commands
  given there run as written.
- Every page under docs/ is linked from README.md.
- The Java developers' page holds to zellib (java_page_faults): every text
  of bridge/texts.h stands on it in double quotes; every zellib text that it
  quotes (a label "Zel: ...", a message "... No action. ", a String of the
  listings' section) is one of them; every result in its table of results
  and every SQLCODE it names is a number that bridge/ returns or tests.

Prints each fault with its file and line and exits 1 if there is one.

    check_docs.py SOURCE_DIR
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1])
pages = ['README.md'] + sorted(os.path.join('docs', name)
                               for name in os.listdir(os.path.join(root, 'docs'))
                               if name.endswith('.md'))

# The folders of the tree whose paths the pages name; build/ is made by the
# build, not kept, and is not checked.
TREE = ('scripts', 'tests', 'packaging', 'service', 'bridge', 'batchmark', 'bench',
        'cmake', 'docs', '.ci')
PATH = re.compile(r'(?<![\w./-])((?:%s)/[\w./-]*)' % '|'.join(re.escape(t) for t in TREE))
LINK = re.compile(r'\[([^\]]*)\]\(([^)\s]+)\)')
HEADING = re.compile(r'^(#{1,6})\s+(.*?)\s*#*\s*$')
EXPLICIT = re.compile(r'<a\s+(?:id|name)="([^"]+)"')
CODE_SPAN = re.compile(r'(`+)(.+?)\1')


def slug(heading):
    """The anchor that the renderer gives a heading: lower case, markup and
    punctuation dropped (letters, digits, '-' and '_' stay), spaces to '-'."""
    text = re.sub(r'`', '', heading)
    text = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', text)
    text = text.strip().lower()
    text = ''.join(c for c in text if c.isalnum() or c in ' -_')
    return text.replace(' ', '-')


def split(text):
    """Yields (line number, prose, code) for each line: fenced and indented
    code blocks are all code; elsewhere code spans are code."""
    fenced = False
    for number, line in enumerate(text.split('\n'), 1):
        if line.lstrip().startswith('```'):
            fenced = not fenced
            continue
        if fenced or line.startswith('    ') and not line.lstrip().startswith(('-', '|')):
            yield number, '', line
            continue
        spans = [m.group(2) for m in CODE_SPAN.finditer(line)]
        yield number, CODE_SPAN.sub('', line), ' '.join(spans)


anchors = {}
for page in pages:
    found = set()
    seen = {}
    with open(os.path.join(root, page), encoding='utf-8') as f:
        text = f.read()
    fenced = False
    for line in text.split('\n'):
        if line.startswith('```'):
            fenced = not fenced
        if fenced:
            continue
        found.update(EXPLICIT.findall(line))
        m = HEADING.match(line)
        if m:
            base = slug(m.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else '%s-%d' % (base, count))
    anchors[page] = found

faults = []
links = 0
linked_from_readme = set()
for page in pages:
    with open(os.path.join(root, page), encoding='utf-8') as f:
        text = f.read()
    here = os.path.dirname(page)
    for number, prose, code in split(text):
        where = '%s:%d' % (page, number)
        for _, target in LINK.findall(prose):
            if re.match(r'[a-z]+:', target):
                continue
            links += 1
            path, _, anchor = target.partition('#')
            target_page = os.path.normpath(os.path.join(here, path)) if path else page
            if not os.path.exists(os.path.join(root, target_page)):
                faults.append('%s: link to %s: no such file' % (where, target))
                continue
            if page == 'README.md':
                linked_from_readme.add(target_page)
            if anchor and target_page.endswith('.md'):
                if target_page not in anchors:
                    faults.append('%s: link to %s: not one of the pages' % (where, target))
                elif anchor not in anchors[target_page]:
                    faults.append('%s: link to %s: no heading makes #%s in %s'
                                  % (where, target, anchor, target_page))
        for named in PATH.findall(code):
            named = named.rstrip('.')
            if not os.path.exists(os.path.join(root, named)):
                faults.append('%s: %s: no such path in the tree' % (where, named))

JAVA_PAGE = os.path.join('docs', 'java-developers.md')
C_STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
QUOTED = re.compile(r'"([^"\n]+)"')


def bridge_texts(root):
    """The texts of bridge/texts.h, as they read on a page: escapes undone,
    a closing line end dropped (a label's, or a refusal's in the catalog's
    shape)."""
    with open(os.path.join(root, 'bridge', 'texts.h'), encoding='utf-8') as f:
        source = re.sub(r'//[^\n]*', '', f.read())
    texts = set()
    for statement in source.split(';'):
        if '=' not in statement:
            continue
        value = statement.split('=', 1)[1]
        pieces = C_STRING.findall(value)
        if not pieces:
            continue
        if value.strip().startswith('{'):
            found = pieces
        else:
            found = [''.join(pieces)]
        for text in found:
            text = text.encode().decode('unicode_escape')
            texts.add(text[:-1] if text.endswith('\n') else text)
    return texts


def bridge_numbers(root):
    """Integer literals of bridge/*.cpp: those on a line that returns, and all."""
    returned, named = set(), set()
    for name in sorted(os.listdir(os.path.join(root, 'bridge'))):
        if not name.endswith('.cpp'):
            continue
        with open(os.path.join(root, 'bridge', name), encoding='utf-8') as f:
            for line in f:
                line = line.split('//', 1)[0]
                numbers = set(re.findall(r'(?<![\w.])-?\d+\b', line))
                named |= numbers
                if re.search(r'\breturn\b', line):
                    returned |= numbers
    return returned, named


def java_page_faults(root, page=JAVA_PAGE):
    """What the Java developers' page says that zellib does not, and the
    texts of zellib that it leaves out."""
    faults = []
    with open(os.path.join(root, page), encoding='utf-8') as f:
        lines = f.read().split('\n')
    texts = bridge_texts(root)
    returned, named = bridge_numbers(root)
    quoted = set()
    section = ''
    results_column = None
    for number, line in enumerate(lines, 1):
        where = '%s:%d' % (page, number)
        heading = HEADING.match(line)
        if heading:
            section = heading.group(2)
            results_column = None
        for text in QUOTED.findall(line):
            quoted.add(text)
            ours = text.startswith('Zel: ') or 'No action.' in text or section == 'The listings'
            if ours and text not in texts:
                faults.append('%s: "%s" is no text of bridge/texts.h' % (where, text))
        for code in re.findall(r'SQLCODE\s+(-?\d+)', line):
            if code not in named:
                faults.append('%s: SQLCODE %s is tested nowhere in bridge/' % (where, code))
        cells = [c.strip() for c in line.strip().strip('|').split('|')] if line.startswith('|') else None
        if cells is None:
            results_column = None
        elif results_column is None and 'Results' in cells:
            results_column = cells.index('Results')
        elif results_column is not None and results_column < len(cells):
            cell = re.sub(r'SQLCODE\s+-?\d+', '', cells[results_column])
            for code in re.findall(r'(?<![\w.])-?\d+\b', cell):
                if code not in returned:
                    faults.append('%s: result %s is returned nowhere in bridge/' % (where, code))
    for text in sorted(texts - quoted):
        faults.append('%s: "%s" of bridge/texts.h is not on the page' % (page, text))
    return faults


if os.path.exists(os.path.join(root, JAVA_PAGE)):
    faults.extend(java_page_faults(root))

for page in pages[1:]:
    if page not in linked_from_readme:
        faults.append('%s: not linked from README.md' % page)
if links == 0:
    faults.append('no link found in %s: the check reads nothing' % ', '.join(pages))

for fault in faults:
    print(fault)
print('%d pages, %d links, %d faults' % (len(pages), links, len(faults)))
sys.exit(1 if faults else 0)
