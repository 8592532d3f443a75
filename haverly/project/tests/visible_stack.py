#!/usr/bin/env python3
"""What a Final Cut Pro XML sequence shows, frame by frame: for every timeline frame, the items seen from the top
video track down to the first one that hides everything below it, each with the source frame it shows.

Usage: visible_stack.py [--ignore <effect name>]... <file with a sequence element>...

Written apart from the program on ElementTree, as the independent reader of the track collapse: the collapse may
move, trim, split and remove items, but what this prints must stay the same. It also names every clip whose
source range (out - in) no longer matches its length on the timeline (end - start).
"""

import sys
import xml.etree.ElementTree as ET

# Effects whose clips show what lies below them.
BUILT_IN = [
    "Black Hole", "Bulge", "Disc Warp", "Droplet", "Earthquake", "Fisheye", "Poke", "Ripple", "Scrape", "Twirl",
    "Wave", "Whirlpool", "Blue and Green Screen", "Chroma Keyer", "Color Key", "Luma Key", "Primatte RT",
    "Eight-Point Garbage Matte", "Extract", "Four-Point Garbage Matte", "Image Mask", "Mask Feather", "Mask Shape",
    "Matte Choker", "Matte Magic", "Soft Edges", "Basic 3D", "Curl", "Rotate", "Crawl", "Lower 3rd", "Outline Text",
    "Scrolling Text", "Text", "Typewriter", "Circle", "Oval", "Rectangle", "Square", "Title 3D", "Title Crawl",
    "Vector Shape", "Caustics", "Membrane", "Soft Gradient", "Star",
]
ITEMS = ("clipitem", "generatoritem", "transitionitem")


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def whole(element, tag):
    value = number(element.findtext(tag))
    return None if value is None else int(value)


def covers(item, names):
    """Whether the clip or generator hides what lies below it."""
    if item.findtext("enabled") == "FALSE":
        return False
    if item.findtext("alphatype") not in (None, "none"):
        return False
    if item.find("sequence") is not None:
        return False
    if item.findtext("compositemode") not in (None, "normal"):
        return False
    if item.tag == "generatoritem" and item.findtext("effect/name") in names:
        return False
    for filt in item.findall("filter"):
        effects = filt.findall("effect")
        if effects and effects[0].findtext("name") in names:
            return False
        for index, effect in enumerate(effects):
            name = effect.findtext("name")
            motion = name == "Basic Motion" or effect.findtext("effectid") == "basic"
            for parameter in effect.findall("parameter"):
                pid = parameter.findtext("parameterid")
                value = number(parameter.findtext("value"))
                if pid == "mix" and value is not None and value < 100:
                    return False
                if name == "Opacity" and pid == "opacity":
                    if parameter.find("keyframe") is not None or (value is not None and value < 100):
                        return False
                if index == 0 and name == "Crop" and pid != "edgefeather" and value is not None and value > 0:
                    return False
                if motion:
                    if parameter.find("keyframe") is not None:
                        return False
                    if pid == "scale" and value is not None and value != 100:
                        return False
                    if pid == "rotation" and value is not None and value != 0:
                        return False
                    if pid == "center":
                        for axis in ("value/horiz", "value/vert"):
                            offset = number(parameter.findtext(axis))
                            if offset is not None and offset != 0:
                                return False
    return True


def label(item):
    return item.get("id") or item.findtext("name") or item.tag


def track_items(track):
    """(item, first frame, end frame, first frame for the source count) of each item of a track, in track order."""
    items = [child for child in track if child.tag in ITEMS]
    spans = []
    for index, item in enumerate(items):
        start, end = whole(item, "start"), whole(item, "end")
        origin = start
        if start == -1 and index > 0:
            start = origin = whole(items[index - 1], "start")
        if end == -1 and index + 1 < len(items):
            end = whole(items[index + 1], "end")
        spans.append((item, start, end, origin, index, items))
    return spans


def joined_both_sides(index, items):
    before = items[index - 1] if index > 0 else None
    after = items[index + 1] if index + 1 < len(items) else None
    return (before is not None and before.tag != "transitionitem" and whole(before, "end") == -1
            and after is not None and after.tag != "transitionitem" and whole(after, "start") == -1)


def picture(spans, frame, names):
    """The entries one track shows at a frame, and whether they hide everything below."""
    entries, opaque = [], True
    for item, start, end, origin, index, items in spans:
        if start is None or end is None or not start <= frame < end:
            continue
        if item.tag == "transitionitem":
            entries.append("%s@%d" % (label(item), frame - start))
            opaque = opaque and joined_both_sides(index, items)
        else:
            source = (whole(item, "in") or 0) + frame - origin
            entries.append("%s@%d" % (label(item), source))
            opaque = opaque and covers(item, names)
    return entries, bool(entries) and opaque


def show(path, names):
    print("== %s" % path)
    sequence = ET.parse(path).getroot()
    tracks = [track_items(track) for track in sequence.findall("./media/video/track")]
    last = max([end for spans in tracks for (_, _, end, _, _, _) in spans if end is not None] + [0])
    for frame in range(last):
        stack = []
        for spans in reversed(tracks):
            entries, opaque = picture(spans, frame, names)
            stack.extend(entries)
            if opaque:
                break
        print("%d: %s" % (frame, " ".join(stack)))
    for spans in tracks:
        for item, start, end, _, _, _ in spans:
            values = [whole(item, tag) for tag in ("start", "end", "in", "out")]
            if item.tag != "transitionitem" and None not in values and -1 not in values[:2]:
                if values[3] - values[2] != values[1] - values[0]:
                    print("length of %s: source %d, timeline %d" % (label(item), values[3] - values[2],
                                                                     values[1] - values[0]))


def main():
    arguments, names, files = sys.argv[1:], list(BUILT_IN), []
    while arguments:
        argument = arguments.pop(0)
        if argument == "--ignore":
            names.append(arguments.pop(0))
        else:
            files.append(argument)
    for path in files:
        show(path, names)


if __name__ == "__main__":
    main()
