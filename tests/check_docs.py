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

With --texts instead: every text that the service, zelstop or zelsetup can
write to the log, an event or the installer's log stands in a table row of
the administrators' guide (what it means, the likely cause, what to do),
its placeholders (%s, %d, %X, %lu ..., [PROPERTY]) matched loosely: each
stands for any run of characters within the row.

    check_docs.py SOURCE_DIR --texts
"""
import html
import os
import re
import sys

root = os.path.abspath(sys.argv[1])


# ---- The product's texts and the guide's rows (--texts).

GUIDE = os.path.join('docs', 'administrators.md')
SERVICE_TEXTS = os.path.join('service', 'texts.h')
# The texts of texts.h that go to the log or an event: the console's own
# (usage, echo) and the names and formats of keys and files do not.
LOGGED = re.compile(r'(LOG|EVENT|CREATE_ERROR)_\w+(?<!_PREFIX)$')
PLACEHOLDER = re.compile(r'%[-+ #0]*(?:\*|\d+)?(?:\.(?:\*|\d+))?(?:hh|h|ll|l|L|z|j|t|I64|I32|I)?'
                         r'[diouxXcsSpeEfgGaA]|\[\w+\]|\$\(var\.\w+\)')
PREFIX = 'Service wrapper: '


def c_tokens(text):
    """Yields (line, kind, value) for a C source: kind 'string' (one
    literal, unescaped), 'word', or the punctuation itself; comments and
    character literals are skipped."""
    token = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|\w+|\S',
                       re.S)
    escapes = {'n': '\n', 'r': '\r', 't': '\t', '"': '"', "'": "'", '\\': '\\', '0': '\0'}
    for m in token.finditer(text):
        value = m.group(0)
        line = text.count('\n', 0, m.start()) + 1
        if value.startswith(('//', '/*', "'")):
            continue
        if value.startswith('"'):
            yield line, 'string', re.sub(r'\\(.)', lambda e: escapes.get(e.group(1), e.group(1)),
                                         value[1:-1])
        elif re.match(r'\w', value):
            yield line, 'word', value
        else:
            yield line, value, value


def c_calls(path, names):
    """Each call of one of the named routines: its line, name, and per
    argument its text where it is a string literal (adjacent ones joined),
    else its first word (or None)."""
    with open(os.path.join(root, path), encoding='utf-8') as f:
        tokens = list(c_tokens(f.read()))
    calls = []
    for i, (line, kind, value) in enumerate(tokens):
        if kind != 'word' or value not in names or i + 1 >= len(tokens) or tokens[i + 1][1] != '(':
            continue
        args, parts, depth = [], [], 0
        for _, k, v in tokens[i + 2:]:
            if k in '([{':
                depth += 1
            elif k in ')]}':
                if depth == 0:
                    args.append(parts)
                    break
                depth -= 1
            elif k == ',' and depth == 0:
                args.append(parts)
                parts = []
                continue
            if k == 'string' and parts and parts[-1][0] == 'string':
                parts[-1] = ('string', parts[-1][1] + v)
            else:
                parts.append((k, v))
        calls.append((line, value, [a[0][1] if len(a) == 1 and a[0][0] == 'string' else None
                                    for a in args],
                      [a[0][1] if a and a[0][0] == 'word' else None for a in args]))
    return calls


def c_constants(path):
    """(line, name, text) of each `const char NAME[] = "...";`."""
    with open(os.path.join(root, path), encoding='utf-8') as f:
        tokens = list(c_tokens(f.read()))
    found = []
    for i in range(len(tokens) - 5):
        if [t[1] for t in tokens[i:i + 2]] == ['word', 'word'] and tokens[i][2] == 'const' and \
                tokens[i + 1][2] == 'char' and tokens[i + 3][1] == '[' and tokens[i + 4][1] == ']' and \
                tokens[i + 5][1] == '=':
            text, j = '', i + 6
            while j < len(tokens) and tokens[j][1] == 'string':
                text += tokens[j][2]
                j += 1
            if j > i + 6:
                found.append((tokens[i][0], tokens[i + 2][2], text))
    return found


def product_texts():
    """(where, text) of every text to be found in the guide."""
    texts = []
    for line, name, text in c_constants(SERVICE_TEXTS):
        if LOGGED.match(name):
            texts.append(('%s:%d %s' % (SERVICE_TEXTS, line, name), text))
    # The installer's log: what zelsetup says (Say), the refusals (Refuse,
    # and the reasons formatted for it), and every message it formats, in
    # each file of its actions (every one of packaging/ but zelstop.cpp, read
    # below).
    refusal = 'Zel monitor: the property %s %s; nothing has been installed.'
    setup_sources = sorted(name for name in os.listdir(os.path.join(root, 'packaging'))
                           if name.endswith('.cpp') and name != 'zelstop.cpp')
    for source in setup_sources:
        setup = os.path.join('packaging', source)
        for line, name, args, words in c_calls(setup, {'Say', 'Refuse', 'snprintf'}):
            text = None
            if name == 'Say' and len(args) == 3:
                text = args[2]
            elif name == 'Refuse' and len(args) == 3:
                text = refusal % (args[1] or '%s', args[2] or '%s')
            elif name == 'snprintf' and len(args) >= 3 and args[2] is not None:
                if args[2].startswith('Zel monitor:'):
                    text = args[2]
                elif words[0] == 'reason':
                    text = refusal % ('%s', args[2])
            if text:
                texts.append(('%s:%d' % (setup, line), text))
    # ZelService.log, from the packages' zelstop.
    stop = os.path.join('packaging', 'zelstop.cpp')
    for line, name, args, _ in c_calls(stop, {'WriteLog'}):
        if len(args) >= 3 and args[2] is not None:
            texts.append(('%s:%d' % (stop, line), args[2]))
    for line, name, text in c_constants(stop):
        if text.startswith(PREFIX):
            texts.append(('%s:%d %s' % (stop, line, name), text))
    # The launch conditions, which zelsetup writes into the installer's log.
    wxs = os.path.join('packaging', 'zel.wxs')
    with open(os.path.join(root, wxs), encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            for message in re.findall(r'<Condition\s+Message="([^"]*)"', line):
                texts.append(('%s:%d' % (wxs, number), html.unescape(message)))
    return texts


def pattern(text):
    """The text as a pattern over one row: its literal parts in order, any
    characters between them, the prefix of the service's entries optional."""
    text = ' '.join(text.split())
    optional = text.startswith(PREFIX)
    if optional:
        text = text[len(PREFIX):]
    parts = [p for p in PLACEHOLDER.split(text.replace('%%', '%'))]
    body = '.*?'.join(re.escape(' '.join(p.split())) for p in parts if p.strip())
    return re.compile(('(?:%s)?' % re.escape(PREFIX) if optional else '') + body)


def check_texts():
    with open(os.path.join(root, GUIDE), encoding='utf-8') as f:
        rows = [' '.join(line.split()) for line in f if line.lstrip().startswith('|')]
    faults = []
    texts = product_texts()
    for where, text in texts:
        wanted = pattern(text)
        if not any(wanted.search(row) for row in rows):
            faults.append('%s: no row of %s quotes "%s"' % (where, GUIDE, text.strip()))
    if len(texts) < 100:
        faults.append('only %d texts found in the sources: the check reads too little' % len(texts))
    for fault in faults:
        print(fault)
    print('%d texts, %d rows, %d faults' % (len(texts), len(rows), len(faults)))
    sys.exit(1 if faults else 0)


if sys.argv[2:] == ['--texts']:
    check_texts()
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
