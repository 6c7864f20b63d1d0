#!/usr/bin/env python3
"""check_docs.py holds the Java developers' page to zellib: a copy of the
tree passes as it is, and each fault planted into the copy's page or texts
is reported.

    check_docs_java_test.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

root = os.path.abspath(sys.argv[1])
check = os.path.join(root, 'tests', 'check_docs.py')
PAGE = os.path.join('docs', 'java-developers.md')

# (what, file, text there, planted instead, fault expected in the output)
PLANTS = [
    ('a label left out', PAGE, '"Zel: Catalog DB -> Catalog node...", ', '',
     '"Zel: Catalog DB -> Catalog node..." of bridge/texts.h is not on the page'),
    ('a result that nothing returns', PAGE, '| 0; -2 when', '| 0; -3 when',
     'result -3 is returned nowhere in bridge/'),
    ('a marker that the listings do not add', PAGE, '"No directories" (the database',
     '"No databases" (the database', '"No databases" is no text of bridge/texts.h'),
    ('an SQLCODE that nothing tests', PAGE, 'with SQLCODE -1031', 'with SQLCODE -1032',
     'SQLCODE -1032 is tested nowhere in bridge/'),
    ('a message worded otherwise', PAGE, '| "Out of memory. No action. " |', '| "Out of memory. No action." |',
     '"Out of memory. No action." is no text of bridge/texts.h'),
    ('a new text of zellib', os.path.join('bridge', 'texts.h'), '// Listing markers and names.',
     'const char kLabelPlanted[] = "Zel: Planted -> Step...\\n";',
     '"Zel: Planted -> Step..." of bridge/texts.h is not on the page'),
]


def copy_tree(to):
    shutil.copytree(root, to, ignore=shutil.ignore_patterns('build', '.git'))


def run(tree):
    done = subprocess.run([sys.executable, check, tree], capture_output=True, text=True)
    return done.returncode, done.stdout


failures = []
with tempfile.TemporaryDirectory() as temp:
    clean = os.path.join(temp, 'clean')
    copy_tree(clean)
    code, out = run(clean)
    if code != 0:
        failures.append('the copy as it is fails:\n' + out)
    for what, name, text, planted, expected in PLANTS:
        tree = os.path.join(temp, what.replace(' ', '-'))
        copy_tree(tree)
        path = os.path.join(tree, name)
        with open(path, encoding='utf-8') as f:
            content = f.read()
        if content.count(text) != 1:
            failures.append('%s: %r stands %d times in %s, not once' % (what, text, content.count(text), name))
            continue
        with open(path, 'w', encoding='utf-8') as f:
            f.write(content.replace(text, planted))
        code, out = run(tree)
        if code == 0 or expected not in out:
            failures.append('%s: not reported (exit %d):\n%s' % (what, code, out))
        else:
            print('%s: reported' % what)

for failure in failures:
    print(failure)
print('%d plants, %d failures' % (len(PLANTS), len(failures)))
sys.exit(1 if failures else 0)
