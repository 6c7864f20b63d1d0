#!/usr/bin/env python3
"""The pages hold together: README.md and docs/*.md.

- Every link between them resolves: its file exists in the tree, and its
  anchor (after #) is a heading of that page, as the page's renderer makes
  anchors from headings, or an explicit <a id="..."> there.
- Every path of this repository that a page names in code (`scripts/...`,
  `tests/...`, a command in a code block) exists, so that the commands
  given there run as written.
- Every page under docs/ is linked from README.md.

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

for page in pages[1:]:
    if page not in linked_from_readme:
        faults.append('%s: not linked from README.md' % page)
if links == 0:
    faults.append('no link found in %s: the check reads nothing' % ', '.join(pages))

for fault in faults:
    print(fault)
print('%d pages, %d links, %d faults' % (len(pages), links, len(faults)))
sys.exit(1 if faults else 0)
