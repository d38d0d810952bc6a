#!/usr/bin/env python3
"""Writes the compact language subtag table that the language-tag parser embeds.

Input: data/json/registry.json of the npm package "language-subtag-registry" (the IANA
Language Subtag Registry as JSON). Fetch and regenerate with:

    npm pack language-subtag-registry && tar xzf language-subtag-registry-*.tgz
    scripts/generate-language-subtags.py package/data/json/registry.json \
        > core/velmora-app-context/data/language-subtags.tsv

Output, one record a line, tab-separated: type letter (l language, e extlang, s script,
r region, v variant, g grandfathered, d redundant), subtag or tag in lower case, preferred
value, suppressed script (lower case), prefixes joined by ",". Ranges such as "qaa..qtz" are
expanded. The first line names the registry's file date; the records follow in the order the
parser looks them up in (type letter, then subtag), so that it need not sort them at start.
"""
import json
import string
import sys

TYPES = {"language": "l", "extlang": "e", "script": "s", "region": "r", "variant": "v",
         "grandfathered": "g", "redundant": "d"}


def expand(subtag):
    if ".." not in subtag:
        return [subtag]
    low, high = subtag.split("..")
    alphabet = string.ascii_lowercase if low.isalpha() else string.digits
    out = []

    def rec(prefix, i):
        if i == len(low):
            if low <= prefix <= high:
                out.append(prefix)
            return
        for c in alphabet:
            if low[:i + 1] <= prefix + c <= high[:i + 1]:
                rec(prefix + c, i + 1)
    rec("", 0)
    return out


def main(path, meta_path=None):
    records = json.load(open(path, encoding="utf-8"))
    print("#\t" + (json.load(open(meta_path))["File-Date"] if meta_path else "registry"))
    lines = []
    for entry in records:
        kind = TYPES[entry["Type"]]
        name = entry.get("Subtag") or entry.get("Tag")
        for subtag in expand(name.lower()):
            lines.append([kind, subtag, entry.get("Preferred-Value", ""),
                          entry.get("Suppress-Script", "").lower(), ",".join(entry.get("Prefix", []))])
    lines.sort(key=lambda fields: (fields[0], fields[1]))
    for fields in lines:
        print("\t".join(fields))


if __name__ == "__main__":
    main(*sys.argv[1:3])
