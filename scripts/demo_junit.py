#!/usr/bin/env python3
"""Turns the step results of scripts/demo.sh into a JUnit file that scripts/summarize_tests.py
counts like the packages' tests.

Input: one line per step, tab-separated: PASS or FAIL, the step's name, seconds taken, detail.
Usage: demo_junit.py RESULTS OUTPUT.xml
"""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

# Colour codes and other control characters are not allowed in XML 1.0.
CONTROL = re.compile(r'\x1b\[[0-9;]*m|[\x00-\x08\x0b\x0c\x0e-\x1f]')


def main():
    results, output = Path(sys.argv[1]), Path(sys.argv[2])
    suite = ET.Element('testsuite', name='demo')
    failures = 0
    lines = results.read_text(errors='replace').splitlines() if results.exists() else []
    for line in lines:
        status, name, seconds, detail = (line.split('\t', 3) + ['', '', ''])[:4]
        case = ET.SubElement(suite, 'testcase', classname='demo', name=CONTROL.sub('', name),
                             time=seconds or '0')
        if status != 'PASS':
            failures += 1
            ET.SubElement(case, 'failure', message=CONTROL.sub('', detail))
    if not lines:
        failures = 1
        case = ET.SubElement(suite, 'testcase', classname='demo', name='run', time='0')
        ET.SubElement(case, 'failure', message='the demo recorded no step')
    suite.set('tests', str(len(suite)))
    suite.set('failures', str(failures))
    output.parent.mkdir(parents=True, exist_ok=True)
    ET.ElementTree(suite).write(output, encoding='utf-8', xml_declaration=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
