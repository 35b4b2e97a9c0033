"""Fails when a translation's named placeholders ({host}, {count}, ...) differ from its text's:
fill() would leave a missing one out of the message, and one of the translator's own in."""
import re
import sys

ENTRY = re.compile(r'^msgid "(.*)"\n(?:msgid_plural "(.*)"\n)?((?:msgstr(?:\[\d+\])? ".*"\n)+)',
                   re.M)
PLACEHOLDER = re.compile(r"\{[a-z_]+\}")

status = 0
for path in sys.argv[1:]:
    text = open(path, encoding="utf-8").read()
    for entry in ENTRY.finditer(text):
        wanted = set(PLACEHOLDER.findall(entry.group(1)))
        for translation in re.findall(r'msgstr(?:\[\d+\])? "(.*)"', entry.group(3)):
            if translation and set(PLACEHOLDER.findall(translation)) != wanted:
                print(f"{path}: {entry.group(1)!r} is translated with other placeholders: "
                      f"{translation!r}", file=sys.stderr)
                status = 1
sys.exit(status)
