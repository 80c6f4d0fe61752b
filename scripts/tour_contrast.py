"""The tour's contrast check: every text and glyph the program says it shows
(the hook's "texts" answer, saved beside each picture) is read in the
picture's own pixels, its ink against what lies under it.

    scripts/tour_contrast.py PICTURE.png...   # checks pictures saved with their .texts

Floors, as the usual accessibility guidelines set them: 4.5:1 for body text,
3:1 for large text, glyphs and the chosen segment of a switch against its
track. A few colour pairs are excepted, each for a reason of its own (below).
"""

import subprocess
import sys
from collections import Counter
from pathlib import Path

FLOORS = {"text": 4.5, "large": 3.0, "glyph": 3.0, "segment": 3.0, "placeholder": 4.5}

# The light theme's colours the design fixes, ink and background both: its
# accent, its hint ink (at 60 %) and the surfaces they stand on (white, the
# two page backgrounds, the fill of small controls, and each of them under
# the accent's 10 % tint). These pairs are listed as excepted, not failed.
ACCENT = (0x60, 0x92, 0xFF)
HINT = ((0x22, 0x21, 0x27), 0.6)
WHITE = (0xFF, 0xFF, 0xFF)


def _over(rgb, alpha, below):
    return tuple(round(a * alpha + b * (1 - alpha)) for a, b in zip(rgb, below))


_PLAIN_SURFACES = (WHITE, (0xE9, 0xF0, 0xFF), (0xF4, 0xF6, 0xFF), (0xF3, 0xF4, 0xF8))
LIGHT_SURFACES = _PLAIN_SURFACES + tuple(_over(ACCENT, 0.1, s) for s in _PLAIN_SURFACES)
TOLERANCE = 10


def luminance(rgb):
    def channel(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def ratio(a, b):
    la, lb = luminance(a) + 0.05, luminance(b) + 0.05
    return max(la, lb) / min(la, lb)


def hex_colour(rgb):
    return "#{:02X}{:02X}{:02X}".format(*rgb)


class Picture:
    """An RGB picture: width, height and its pixels, three bytes each."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, bytes(pixels)

    @classmethod
    def load(cls, path):
        data = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
        # P6 <w> <h> <max>\n, then the pixels.
        fields, at = [], 2
        while len(fields) < 3:
            while data[at:at + 1].isspace():
                at += 1
            end = at
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(int(data[at:end]))
            at = end
        return cls(fields[0], fields[1], data[at + 1:at + 1 + fields[0] * fields[1] * 3])

    def colours(self, rect, without=None):
        """How many pixels of each colour the rectangle holds (less another)."""
        x, y, w, h = clip(rect, self.width, self.height)
        counts = Counter()
        for row in range(y, y + h):
            start = (row * self.width + x) * 3
            line = self.pixels[start:start + w * 3]
            if without and without[1] <= row < without[1] + without[3]:
                left, right = max(without[0] - x, 0) * 3, max(min(without[0] + without[2] - x, w), 0) * 3
                line = line[:left] + line[right:] if right > left else line
            counts.update(zip(line[0::3], line[1::3], line[2::3]))
        return counts


def clip(rect, width, height):
    x, y, w, h = rect
    x0, y0 = max(x, 0), max(y, 0)
    x1, y1 = min(x + w, width), min(y + h, height)
    return x0, y0, max(x1 - x0, 0), max(y1 - y0, 0)


def ink_on(counts, background):
    """The ink of what is drawn on the background: the strongest colour a few
    pixels reach (a glyph's core; antialiased edges are weaker, a stray pixel
    from a neighbour is fewer), however much else the box holds (a row's
    divider, a hover's rounded corners), or the background when nothing shows."""
    drawn = sorted(((ratio(c, background), n, c) for c, n in counts.items() if c != background), reverse=True)
    drawn = [d for d in drawn if d[0] > 1.05]
    total = sum(n for _, n, _ in drawn)
    if total == 0:
        return background, 1.0
    wanted, seen = min(total, max(4, min(24, total // 20))), 0
    for r, n, c in drawn:
        seen += n
        if seen >= wanted:
            return c, r
    return drawn[-1][2], drawn[-1][0]


def measure(picture, element):
    """(ink, background, ratio) of one element in the picture, or None where
    the picture does not hold it."""
    kind, rect = element["kind"], element["rect"]
    if clip(rect, picture.width, picture.height)[2] < 2 or clip(rect, picture.width, picture.height)[3] < 2:
        return None
    counts = picture.colours(rect)
    background, most = counts.most_common(1)[0]
    if kind == "segment":
        track = picture.colours(element["track"], without=rect)
        if not track:
            return None
        under = track.most_common(1)[0][0]
        return background, under, ratio(background, under)
    if kind == "glyph" and most < 0.4 * sum(counts.values()):
        # A glyph that fills its own box: read on the band around it.
        x, y, w, h = rect
        band = picture.colours((x - 2, y - 2, w + 4, h + 4), without=rect)
        if band:
            background = band.most_common(1)[0][0]
    ink, r = ink_on(counts, background)
    return ink, background, r


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def near(a, b):
    return all(abs(p - q) <= TOLERANCE for p, q in zip(a, b))


def seen_through(ink, colour, background):
    """Whether the ink is the colour at some opacity (30 % or more) over the background."""
    span = max(range(3), key=lambda i: abs(colour[i] - background[i]))
    if colour[span] == background[span]:
        return False
    alpha = (ink[span] - background[span]) / (colour[span] - background[span])
    return 0.3 <= alpha <= 1.05 and near(ink, _over(colour, min(alpha, 1.0), background))


def excepted(ink, background):
    """The reason the pair is not held to the floors, or None."""
    if near(ink, WHITE) and near(background, ACCENT):
        return "white on the accent: the primary buttons' colours fixed by the design"
    if near(background, ACCENT) and seen_through(ink, WHITE, ACCENT):
        # In every theme: the own bubble is the accent in the dark one too.
        return "white at 70 % on the accent: an own chat bubble's time and size, fixed by the design"
    if near(ink, WHITE) and any(near(background, _over(ACCENT, 0.8, s)) for s in _PLAIN_SURFACES):
        return "white on the accent at 80 %: the peer's avatar in the chat, fixed by the design"
    surface = next((s for s in LIGHT_SURFACES if near(background, s)), None)
    if surface is None:
        return None
    if seen_through(ink, ACCENT, surface):
        return "the accent on a light surface: both fixed by the design"
    if near(ink, _over(HINT[0], HINT[1], surface)):
        return "the light hint ink on a light surface: both fixed by the design"
    return None


def black_band(picture, length=40, rows=3):
    """Where the picture holds a band of pure black at least `length` pixels
    long and `rows` thick, as (x, y), or None. A popup's see-through shadow
    margin shows so where the window system does not blend (plain X without
    a compositor): a black frame round the menu. Nothing of ours is drawn in
    pure black that wide."""
    black = b"\x00\x00\x00" * length
    run_rows, last = 0, None
    for row in range(picture.height):
        line = picture.pixels[row * picture.width * 3:(row + 1) * picture.width * 3]
        at = line.find(black)
        while at >= 0 and at % 3:
            at = line.find(black, at + 1)
        if at < 0:
            run_rows = 0
            continue
        run_rows = run_rows + 1 if last is not None and last == row - 1 else 1
        last = row
        if run_rows >= rows:
            return at // 3, row - rows + 1
    return None


def parse_texts(answer, origin=(0, 0)):
    """The hook's "texts" answer, in the picture's coordinates (the window's
    top left at origin on the screen)."""
    elements = []
    for line in answer.splitlines():
        if "\t" not in line:
            continue
        head, text = line.split("\t", 1)
        fields = head.split(" ")
        kind = fields[0]
        numbers = [int(v) for v in fields[1:-1]]
        rect = (numbers[0] - origin[0], numbers[1] - origin[1], numbers[2], numbers[3])
        element = {"kind": kind, "rect": rect, "name": fields[-1], "text": text}
        if kind == "segment" and len(numbers) >= 8:
            element["track"] = (numbers[4] - origin[0], numbers[5] - origin[1], numbers[6], numbers[7])
        elements.append(element)
    return elements


def check(picture, elements, name="picture"):
    """(failures, exceptions): a line for each element below its floor, and
    for each one excepted with its reason."""
    failures, exceptions = [], []
    read = []
    for e in elements:
        # A button's text drawn by a label inside it is one text.
        if any(t == e["text"] and k == e["kind"] and overlap(r, e["rect"]) for k, t, r in read):
            continue
        read.append((e["kind"], e["text"], e["rect"]))
        floor = FLOORS.get(e["kind"])
        found = measure(picture, e) if floor else None
        if not found:
            continue
        ink, background, r = found
        if r >= floor:
            continue
        what = (f"{name}: {e['name']} \"{e['text']}\" ({e['kind']}) {hex_colour(ink)} on {hex_colour(background)} "
                f"{r:.2f}:1, below {floor}:1")
        reason = excepted(ink, background)
        if reason:
            exceptions.append(f"{what} (excepted: {reason})")
        else:
            failures.append(what)
    return failures, exceptions


def check_saved(png):
    """Checks a picture saved with its hook answer (<picture>.texts)."""
    texts = Path(str(png)[:-len(".png")] + ".texts")
    if not texts.exists():
        return [], []
    lines = texts.read_text(encoding="utf-8").splitlines()
    origin = tuple(int(v) for v in lines[0].split()[:2])
    return check(Picture.load(png), parse_texts("\n".join(lines[1:]), origin), Path(png).name)


def main(paths):
    failed = False
    for path in paths:
        failures, exceptions = check_saved(Path(path))
        for line in exceptions:
            print(line)
        for line in failures:
            failed = True
            print(line, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
