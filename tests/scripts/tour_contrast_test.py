#!/usr/bin/env python3
"""The tour's contrast check on pages drawn here: it must fail the faults a
dark desktop brings (desktop text on our white card, a heading in the
desktop's highlight, a chosen segment like its track) and pass what reads."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import tour_contrast  # noqa: E402

WHITE = (255, 255, 255)


class Page:
    """A picture to draw into: filled boxes, and text-like strokes with the
    antialiased edges real text has."""

    def __init__(self, width=200, height=120, background=WHITE):
        self.width, self.height = width, height
        self.pixels = bytearray(bytes(background) * width * height)

    def fill(self, rect, rgb):
        x, y, w, h = rect
        for row in range(y, y + h):
            at = (row * self.width + x) * 3
            self.pixels[at:at + w * 3] = bytes(rgb) * w

    def text(self, rect, ink, under):
        """Strokes two pixels wide every five, with a half-blended pixel each side."""
        x, y, w, h = rect
        edge = tuple((a + b) // 2 for a, b in zip(ink, under))
        for left in range(x + 2, x + w - 4, 5):
            self.fill((left - 1, y + 3, 1, h - 6), edge)
            self.fill((left, y + 3, 2, h - 6), ink)
            self.fill((left + 2, y + 3, 1, h - 6), edge)

    def picture(self):
        return tour_contrast.Picture(self.width, self.height, self.pixels)


def element(kind, rect, name="label", text="Text", track=None):
    e = {"kind": kind, "rect": rect, "name": name, "text": text}
    if track:
        e["track"] = track
    return e


class Floors(unittest.TestCase):
    # (what, kind, ink, background, passes)
    CASES = (
        ("dark body text on white", "text", (0x22, 0x21, 0x27), WHITE, True),
        ("desktop near-white text on our white card", "text", (230, 232, 255), WHITE, False),
        ("a heading in the desktop's highlight on the pane", "large", (0x12, 0x60, 0x8A), (0x5C, 0x5B, 0x5A), False),
        ("large text at 3.4:1", "large", (0x8A, 0x8A, 0x8A), WHITE, True),
        ("body text at 3.4:1", "text", (0x8A, 0x8A, 0x8A), WHITE, False),
        ("a glyph at 3.2:1", "glyph", (0x86, 0x86, 0x86), WHITE, True),
        ("a glyph at 2:1", "glyph", (0xA8, 0xA8, 0xA8), WHITE, False),
        ("light text on the tour's dark window", "text", (0xE8, 0xEA, 0xED), (0x20, 0x21, 0x24), True),
        ("a placeholder in the desktop's mid grey on a dark field", "placeholder", (0x5E, 0x5C, 0x5B),
         (0x3D, 0x3D, 0x3D), False),
    )

    def test_each_kind_is_held_to_its_floor(self):
        for what, kind, ink, background, passes in self.CASES:
            with self.subTest(what):
                page = Page(background=background)
                page.text((20, 20, 120, 24), ink, background)
                failures, _ = tour_contrast.check(page.picture(), [element(kind, (20, 20, 120, 24))])
                self.assertEqual(not failures, passes, failures)

    def test_a_text_that_does_not_show_at_all_fails(self):
        # The table's headers on a dark desktop: white on white, nothing drawn.
        page = Page()
        failures, _ = tour_contrast.check(page.picture(), [element("text", (10, 10, 80, 20), "header", "Name")])
        self.assertEqual(len(failures), 1)
        self.assertIn("1.00:1", failures[0])

    def test_a_stray_pixel_does_not_carry_a_faint_text(self):
        page = Page()
        page.text((20, 20, 120, 24), (230, 232, 255), WHITE)
        page.fill((21, 21, 1, 1), (0, 0, 0))
        failures, _ = tour_contrast.check(page.picture(), [element("text", (20, 20, 120, 24))])
        self.assertEqual(len(failures), 1, failures)

    def test_a_text_reads_by_its_strokes_however_much_else_its_box_holds(self):
        # A hovered row: a short name, a long hairline and a faint rounded
        # edge in the same box as the text.
        row = (0x41, 0x43, 0x47)
        page = Page(400, 60, row)
        page.text((10, 10, 30, 24), (0xE6, 0xE8, 0xFF), row)
        page.fill((0, 58, 400, 2), (0x4A, 0x4C, 0x50))
        page.fill((0, 0, 400, 2), (0x48, 0x4A, 0x4E))
        failures, _ = tour_contrast.check(page.picture(), [element("text", (0, 0, 400, 60), "vaultRowName", "Work")])
        self.assertEqual(failures, [])

    def test_a_filled_glyph_is_read_on_the_band_around_it(self):
        page = Page()
        page.fill((50, 50, 16, 16), (0x22, 0x21, 0x27))
        page.fill((56, 56, 4, 4), WHITE)
        failures, _ = tour_contrast.check(page.picture(), [element("glyph", (50, 50, 16, 16), "lock", "(icon)")])
        self.assertEqual(failures, [])


class Segments(unittest.TestCase):
    CASES = (
        ("the chosen segment like its track", (61, 61, 61), (55, 61, 77), False),
        ("the chosen segment white on a dark track", WHITE, (55, 61, 77), True),
    )

    def test_the_chosen_segment_stands_out_of_its_track(self):
        for what, chosen, track, passes in self.CASES:
            with self.subTest(what):
                page = Page()
                page.fill((10, 10, 180, 40), track)
                page.fill((14, 14, 86, 32), chosen)
                page.text((14, 14, 86, 32), (0x13, 0x05, 0x5A) if passes else WHITE, chosen)
                e = element("segment", (14, 14, 86, 32), "vaultFilterAll", "All", track=(10, 10, 180, 40))
                failures, _ = tour_contrast.check(page.picture(), [e])
                self.assertEqual(not failures, passes, failures)


class Exceptions(unittest.TestCase):
    # (what, ink, background, excepted): only the light theme's pairs the
    # design fixes both colours of; the same inks on a desktop's colours fail.
    CASES = (
        ("white on the accent", WHITE, (0x60, 0x92, 0xFF), True),
        ("the accent on the secondary page", (0x60, 0x92, 0xFF), (0xE9, 0xF0, 0xFF), True),
        ("the accent at 80 % on the secondary page", (0x7A, 0xA5, 0xFF), (0xE9, 0xF0, 0xFF), True),
        ("the hint ink on white", (0x7A, 0x7A, 0x7D), WHITE, True),
        ("an own bubble's time, white at 70 % on the accent", (0xCF, 0xDE, 0xFF), (0x60, 0x92, 0xFF), True),
        ("the peer's avatar, white on the accent at 80 % over white", WHITE, (0x80, 0xA8, 0xFF), True),
        ("white at 20 % on the accent, no text the design gives", (0x80, 0xA8, 0xFF), (0x60, 0x92, 0xFF), False),
        ("white on a paler blue than the avatar's", WHITE, (0xA0, 0xBE, 0xFF), False),
        ("the accent on a desktop's grey pane", (0x60, 0x92, 0xFF), (0x5C, 0x5B, 0x5A), False),
        ("the desktop's grey text on white", (0x9A, 0x9A, 0x9A), WHITE, False),
    )

    def test_a_pair_the_design_fixes_is_listed_with_its_reason_not_failed(self):
        for what, ink, background, is_excepted in self.CASES:
            with self.subTest(what):
                page = Page(background=background)
                page.text((20, 20, 120, 24), ink, background)
                failures, exceptions = tour_contrast.check(page.picture(), [element("text", (20, 20, 120, 24))])
                self.assertEqual(len(failures), 0 if is_excepted else 1, failures)
                self.assertEqual(len(exceptions), 1 if is_excepted else 0, exceptions)
                if is_excepted:
                    self.assertIn("fixed by the design", exceptions[0])


class FaultyPage(unittest.TestCase):
    def test_a_page_built_to_hold_the_faults_fails_naming_each(self):
        """A dark pane, a white card on it with the desktop's text, a heading
        in the desktop's highlight, and a text that reads, as the hook lists
        them on the screen (the window at 100,50)."""
        pane, card = (0x5C, 0x5B, 0x5A), WHITE
        page = Page(300, 200, pane)
        page.fill((20, 60, 260, 120), card)
        page.text((30, 70, 150, 22), (230, 232, 255), card)
        page.text((20, 10, 200, 30), (0x12, 0x60, 0x8A), pane)
        page.text((30, 120, 150, 22), (0x22, 0x21, 0x27), card)
        answer = "\n".join([
            "large 120 60 200 30 vaultPaneHeading\tDEMO Personal",
            "text 130 120 150 22 vaultRowName\tDEMO Personnel",
            "text 130 170 150 22 vaultRowStatus\tLocked",
        ])
        elements = tour_contrast.parse_texts(answer, origin=(100, 50))
        failures, _ = tour_contrast.check(page.picture(), elements, "07-vaults-1100.png")
        self.assertEqual(len(failures), 2, failures)
        self.assertTrue(any("vaultPaneHeading \"DEMO Personal\"" in f for f in failures), failures)
        self.assertTrue(any("vaultRowName \"DEMO Personnel\"" in f for f in failures), failures)
        self.assertTrue(all(f.startswith("07-vaults-1100.png: ") for f in failures))

    def test_a_button_and_the_label_that_draws_its_text_are_one_text(self):
        page = Page()
        page.text((20, 20, 120, 24), (230, 232, 255), WHITE)
        elements = [element("text", (16, 16, 128, 32), "drawerItems", "Items"),
                    element("text", (20, 20, 120, 24), "drawerEntryLabel", "Items")]
        failures, _ = tour_contrast.check(page.picture(), elements)
        self.assertEqual(len(failures), 1, failures)

    def test_a_segment_line_gives_its_track(self):
        elements = tour_contrast.parse_texts("segment 110 60 80 30 100 55 200 40 vaultFilterAll\tAll", (100, 50))
        self.assertEqual(elements[0]["rect"], (10, 10, 80, 30))
        self.assertEqual(elements[0]["track"], (0, 5, 200, 40))


class BlackFrames(unittest.TestCase):
    def test_a_black_frame_round_a_menu_is_found_and_short_black_marks_are_not(self):
        page = Page(200, 120, (0x20, 0x21, 0x24))
        # A QR code's modules and a black glyph: short runs, or thin ones.
        for x in range(10, 60, 8):
            page.fill((x, 10, 4, 20), (0, 0, 0))
        page.fill((100, 10, 80, 2), (0, 0, 0))
        self.assertIsNone(tour_contrast.black_band(page.picture()))
        # A menu's 6 px shadow margin drawn black round its white box.
        page.fill((40, 50, 120, 60), (0, 0, 0))
        page.fill((46, 56, 108, 48), WHITE)
        self.assertEqual(tour_contrast.black_band(page.picture()), (40, 50))


if __name__ == "__main__":
    unittest.main()
