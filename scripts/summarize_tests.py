#!/usr/bin/env python3
"""Per-package summary of the JUnit results that colcon test left in the build folder.

A test executable that crashed or timed out leaves ament's placeholder result with a failure in
it, so it is counted as failed rather than silently missing.
"""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def first_lines(text, limit=6):
    """The start of a failure's text: enough to tell which check failed and with what values."""
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[:limit] + ([f"... ({len(lines) - limit} more lines)"] if len(lines) > limit else [])


def count(xml_path):
    passed = failed = skipped = 0
    failures = []
    try:
        root = ET.parse(xml_path).getroot()
    except ET.ParseError as e:
        return 0, 1, 0, [(f"{xml_path.name}: unreadable result ({e})", [])]
    for case in root.iter('testcase'):
        name = f"{case.get('classname', '')}.{case.get('name', '')}"
        bad = case.find('failure')
        if bad is None:
            bad = case.find('error')
        if bad is not None:
            failed += 1
            failures.append((name, first_lines(bad.get('message') or bad.text or '')))
        elif case.find('skipped') is not None or case.get('status') == 'notrun':
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped, failures


def main():
    build_base = Path(sys.argv[1] if len(sys.argv) > 1 else 'build')
    totals = [0, 0, 0]
    rows = []
    all_failures = []
    for pkg_dir in sorted(p for p in build_base.iterdir() if p.is_dir()):
        results = sorted((pkg_dir / 'test_results').rglob('*.xml'))
        if not results:
            continue
        p = f = s = 0
        for xml_path in results:
            a, b, c, names = count(xml_path)
            p, f, s = p + a, f + b, s + c
            all_failures += [(f"{pkg_dir.name}: {n}", text) for n, text in names]
        rows.append((pkg_dir.name, p, f, s))
        totals = [totals[0] + p, totals[1] + f, totals[2] + s]
    print()
    print(f"{'package':<32} {'passed':>7} {'failed':>7} {'skipped':>8}")
    for name, p, f, s in rows:
        print(f"{name:<32} {p:>7} {f:>7} {s:>8}")
    # The failures' texts come last so that a log cut to its tail still says what failed.
    for name, text in all_failures:
        print(f"FAILED {name}")
        for line in text:
            print(f"    {line}")
    tail = f", {totals[2]} skipped" if totals[2] else ""
    print(f"{totals[0]} passed, {totals[1]} failed{tail}")
    return 1 if totals[1] else 0


if __name__ == '__main__':
    sys.exit(main())
