#!/usr/bin/env python3
"""Writes the menu's SVG sprites: buttons (normal and pressed), the top bar's plates, the two map
cards, the covers and the versus screen's pieces. Same art direction as the other interface pieces:
faceted slabs in the warm palette, a light band on top and a darker lip below. Run from anywhere;
files land next to this script."""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

INK, CREAM, GOLD, ORANGE = "#2b1d22", "#fff3dc", "#f4b942", "#e8892b"
PLUM, PLUML, TEAL, RED, SLATE = "#3b2338", "#553f52", "#2a9d8f", "#c0262c", "#5c6b8c"
BLUE = "#2f5fa8"


def rgb(h):
    h = h.lstrip("#")
    return tuple(int(h[i:i + 2], 16) / 255 for i in (0, 2, 4))


def shade(h, f):
    r, g, b = rgb(h)
    if f >= 0:
        c = (r + (1 - r) * f, g + (1 - g) * f, b + (1 - b) * f)
    else:
        c = (r * (1 + f), g * (1 + f), b * (1 + f))
    return "#%02x%02x%02x" % tuple(max(0, min(255, round(v * 255))) for v in c)


def poly(points, fill, extra=""):
    return '<polygon points="%s" fill="%s"%s/>' % (" ".join("%.1f,%.1f" % p for p in points), fill, extra)


def write(name, w, h, body):
    with open(os.path.join(HERE, name + ".svg"), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n' % (w, h, w, h))
        f.write("\n".join(body) + "\n</svg>\n")


def slab(w, h, colour, pressed=False, rim=None):
    """A faceted slab: a shadow lip under it, the face, a lit band and a dark band. Pressed, the
    face sits down on its lip and the light band dims."""
    d = 0 if not pressed else h * 0.08
    lip = h * 0.1
    body = [poly([(6, 12 + lip), (w - 6, 8 + lip), (w - 2, h - 2), (2, h - 4)], shade(colour, -0.45))]
    top, bottom = 6 + d, h - lip - 4 + d
    face = [(6, top + 4), (w - 6, top), (w - 4, bottom), (4, bottom + 2)]
    body.append(poly(face, shade(colour, -0.08) if pressed else colour))
    band = bottom - top
    body.append(poly([(6, top + 4), (w - 6, top), (w - 6, top + band * 0.36), (6, top + band * 0.46)],
                     shade(colour, 0.08 if pressed else 0.2)))
    body.append(poly([(4, bottom - band * 0.18 + 2), (w - 4, bottom - band * 0.2), (w - 4, bottom), (4, bottom + 2)],
                     shade(colour, -0.2)))
    if rim:
        body.append(poly(face, "none", ' stroke="%s" stroke-width="%d" stroke-linejoin="round"' % (rim, max(3, h // 24))))
    return body


def buttons():
    for name, colour, w, h, rim in [("button", SLATE, 320, 120, None), ("buttonred", RED, 320, 120, None),
                                    ("buttonteal", TEAL, 320, 120, None), ("play", ORANGE, 480, 170, GOLD)]:
        write(name, w, h, slab(w, h, colour, False, rim))
        write(name + "pressed", w, h, slab(w, h, colour, True, rim))


def plates():
    # The top bar: a dark plum band, lighter top facet, a gold seam along its lower edge.
    w, h = 1920, 140
    write("topbar", w, h, [
        poly([(0, 0), (w, 0), (w, h - 18), (0, h - 10)], PLUM, ' opacity="0.94"'),
        poly([(0, 0), (w, 0), (w, 40), (0, 56)], PLUML, ' opacity="0.9"'),
        poly([(0, h - 10), (w, h - 18), (w, h - 10), (0, h - 2)], GOLD),
    ])
    # Plates behind the name, the rating and the gold.
    for name, colour, w, h in [("nameplate", INK, 640, 96), ("goldplate", INK, 360, 96), ("ratingplate", INK, 300, 96)]:
        write(name, w, h, [
            poly([(h * 0.3, 4), (w - 8, 2), (w - h * 0.3, h - 4), (8, h - 2)], colour, ' opacity="0.85"'),
            poly([(h * 0.3, 4), (w - 8, 2), (w - 12, h * 0.36), (h * 0.22, h * 0.42)], shade(colour, 0.12), ' opacity="0.85"'),
            poly([(h * 0.3, 4), (w - 8, 2), (w - h * 0.3, h - 4), (8, h - 2)], "none",
                 ' stroke="%s" stroke-width="3" opacity="0.8"' % shade(GOLD, -0.2)),
        ])
    # The record dot: a faceted red gem.
    n, body = 8, []
    for i in range(n):
        a0, a1 = 2 * math.pi * i / n, 2 * math.pi * (i + 1) / n
        body.append(poly([(32, 32), (32 + 28 * math.cos(a0), 32 + 28 * math.sin(a0)),
                          (32 + 28 * math.cos(a1), 32 + 28 * math.sin(a1))], shade(RED, 0.25 * math.sin(a0 + 2.4))))
    write("recorddot", 64, 64, body)


def card(name, sky, far, near, ground, accent, extras):
    """A map card: a little faceted landscape under a frame, a caption band at the bottom."""
    w, h = 560, 340
    body = [
        poly([(0, 0), (w, 0), (w, h), (0, h)], shade(sky, 0.0)),
        poly([(0, 0), (w, 0), (w, 90), (0, 120)], shade(sky, -0.15)),
        '<circle cx="420" cy="108" r="34" fill="%s"/>' % shade(GOLD, 0.45),
        poly([(0, 200), (90, 120), (180, 170), (300, 100), (420, 160), (w, 110), (w, 240), (0, 240)], far),
        poly([(0, 230), (120, 180), (260, 215), (380, 175), (w, 205), (w, 260), (0, 260)], near),
        poly([(0, 250), (w, 236), (w, h), (0, h)], ground),
        poly([(0, 250), (w, 236), (w, 258), (0, 270)], shade(ground, 0.15)),
    ] + extras + [
        poly([(0, h - 66), (w, h - 66), (w, h), (0, h)], INK, ' opacity="0.72"'),
        poly([(6, 6), (w - 6, 6), (w - 6, h - 6), (6, h - 6)], "none", ' stroke="%s" stroke-width="10"' % accent),
    ]
    write(name, w, h, body)
    pressed = body[:-1] + [poly([(0, 0), (w, 0), (w, h), (0, h)], INK, ' opacity="0.25"'),
                           poly([(6, 6), (w - 6, 6), (w - 6, h - 6), (6, h - 6)], "none",
                                ' stroke="%s" stroke-width="14"' % shade(accent, -0.3))]
    write(name + "pressed", w, h, pressed)


def cards():
    pines = []
    for i, (x, s) in enumerate([(40, 1.0), (80, 1.3), (130, 0.9), (440, 1.2), (490, 1.0), (520, 1.4)]):
        base = 252 - i % 2 * 4
        pines.append(poly([(x, base - 90 * s), (x - 26 * s, base), (x + 26 * s, base)], "#33603e" if i % 2 else "#2a5034"))
    target = ['<circle cx="280" cy="200" r="44" fill="#8a5a34"/>', '<circle cx="280" cy="200" r="34" fill="%s"/>' % CREAM,
              '<circle cx="280" cy="200" r="24" fill="#c62f26"/>', '<circle cx="280" cy="200" r="12" fill="%s"/>' % CREAM,
              poly([(262, 246), (270, 240), (256, 272), (248, 272)], "#5a3a22"),
              poly([(298, 246), (290, 240), (304, 272), (312, 272)], "#5a3a22")]
    card("mapcard1", "#f0b27a", "#7f9a76", "#5f8a4a", "#6f9a3e", GOLD, pines + target)
    mesas = [poly([(30, 250), (60, 150), (150, 146), (176, 250)], "#b8643c"),
             poly([(60, 150), (150, 146), (146, 166), (64, 170)], "#d98a56"),
             poly([(380, 250), (404, 120), (500, 126), (530, 250)], "#a9553a"),
             poly([(404, 120), (500, 126), (496, 146), (406, 142)], "#d07a4c"),
             poly([(230, 250), (250, 214), (300, 210), (320, 250)], "#c6784a")]
    card("mapcard2", "#f4a86a", "#c99a78", "#c47e52", "#d2a06a", ORANGE, mesas)


def covers():
    # The connecting cover: a soft plum veil that darkens toward the edges, the scene still showing.
    write("veil", 256, 144, [
        '<defs><radialGradient id="v" cx="50%" cy="50%" r="75%">'
        '<stop offset="0" stop-color="#2b1d22" stop-opacity="0.45"/>'
        '<stop offset="1" stop-color="#2b1d22" stop-opacity="0.88"/></radialGradient></defs>',
        '<rect width="256" height="144" fill="url(#v)"/>'])
    # The frame round the menu's picture: clear in the middle, warm dark at the corners.
    write("vignette", 256, 144, [
        '<defs><radialGradient id="v" cx="50%" cy="46%" r="72%">'
        '<stop offset="0.55" stop-color="#2b1d22" stop-opacity="0"/>'
        '<stop offset="1" stop-color="#2b1d22" stop-opacity="0.6"/></radialGradient></defs>',
        '<rect width="256" height="144" fill="url(#v)"/>'])
    w, h = 900, 260
    write("connectingpanel", w, h, [
        poly([(12, 20), (w - 12, 10), (w - 6, h - 8), (6, h - 14)], PLUM, ' opacity="0.95"'),
        poly([(12, 20), (w - 12, 10), (w - 12, 70), (12, 88)], PLUML, ' opacity="0.95"'),
        poly([(12, 20), (w - 12, 10), (w - 6, h - 8), (6, h - 14)], "none", ' stroke="%s" stroke-width="6"' % GOLD),
    ])
    # The alert strip under the play button.
    w, h = 960, 110
    write("alert", w, h, [
        poly([(30, 6), (w - 10, 4), (w - 30, h - 6), (10, h - 4)], INK, ' opacity="0.92"'),
        poly([(30, 6), (w - 10, 4), (w - 30, h - 6), (10, h - 4)], "none", ' stroke="%s" stroke-width="6"' % RED),
    ])
    # The lock's shade over a card.
    write("lockshade", 560, 340, [poly([(0, 0), (560, 0), (560, 340), (0, 340)], INK, ' opacity="0.72"'),
                                  poly([(8, 8), (552, 8), (552, 332), (8, 332)], "none",
                                       ' stroke="#8d95a1" stroke-width="8" stroke-dasharray="24 14"')])


def versus():
    # A burst of long facets behind "VS".
    n, body = 16, []
    for i in range(n):
        a0, a1 = 2 * math.pi * i / n, 2 * math.pi * (i + 0.5) / n
        r = 190 if i % 2 else 150
        body.append(poly([(192, 192), (192 + r * math.cos(a0), 192 + r * math.sin(a0)),
                          (192 + r * math.cos(a1), 192 + r * math.sin(a1))], GOLD if i % 2 else ORANGE))
    body.append('<circle cx="192" cy="192" r="96" fill="%s"/>' % RED)
    write("vsburst", 384, 384, body)
    for name, colour in [("playerboxblue", BLUE), ("playerboxred", RED)]:
        w, h = 400, 620
        write(name, w, h, [
            poly([(10, 14), (w - 8, 6), (w - 4, h - 6), (4, h - 12)], shade(colour, -0.45), ' opacity="0.96"'),
            poly([(10, 14), (w - 8, 6), (w - 8, 200), (10, 230)], shade(colour, -0.1), ' opacity="0.96"'),
            poly([(10, 14), (w - 8, 6), (w - 8, 60), (10, 80)], shade(colour, 0.15), ' opacity="0.96"'),
            poly([(10, 14), (w - 8, 6), (w - 4, h - 6), (4, h - 12)], "none", ' stroke="%s" stroke-width="8"' % GOLD),
        ])
    # The search spinner: a ring of facets, one end bright.
    n, body = 12, []
    for i in range(n):
        a0, a1 = 2 * math.pi * i / n, 2 * math.pi * (i + 0.8) / n
        pts = [(110 + 100 * math.cos(a0), 110 + 100 * math.sin(a0)), (110 + 100 * math.cos(a1), 110 + 100 * math.sin(a1)),
               (110 + 70 * math.cos(a1), 110 + 70 * math.sin(a1)), (110 + 70 * math.cos(a0), 110 + 70 * math.sin(a0))]
        body.append(poly(pts, GOLD, ' opacity="%.2f"' % (0.2 + 0.8 * i / (n - 1))))
    write("searching", 220, 220, body)


def showcase():
    # A stat page: a plum card, a lit band across its head where the name sits, a gold rim.
    w, h = 440, 560
    write("statcard", w, h, [
        poly([(10, 16), (w - 8, 8), (w - 4, h - 8), (6, h - 14)], PLUM, ' opacity="0.93"'),
        poly([(10, 16), (w - 8, 8), (w - 8, 96), (10, 108)], PLUML, ' opacity="0.95"'),
        poly([(10, 108), (w - 8, 96), (w - 8, 104), (10, 116)], GOLD),
        poly([(10, 16), (w - 8, 8), (w - 4, h - 8), (6, h - 14)], "none", ' stroke="%s" stroke-width="6"' % GOLD),
    ])
    # The buy button: a gold slab, pressed it sits down on its lip.
    w, h = 340, 120
    write("buybutton", w, h, slab(w, h, "#d99a22", False, shade(GOLD, 0.4)))
    write("buybuttonpressed", w, h, slab(w, h, "#d99a22", True, shade(GOLD, 0.4)))
    # The locked notice: a dark plate with warning stripes along its edges.
    w, h = 380, 150
    body = [poly([(12, 6), (w - 6, 4), (w - 12, h - 6), (6, h - 4)], INK, ' opacity="0.95"')]
    for x in range(-40, w, 36):
        body.append(poly([(x, 4), (x + 18, 4), (x + 4, 20), (x - 14, 20)], RED, ' opacity="0.85"'))
        body.append(poly([(x, h - 20), (x + 18, h - 20), (x + 4, h - 4), (x - 14, h - 4)], RED, ' opacity="0.85"'))
    body.append(poly([(12, 6), (w - 6, 4), (w - 12, h - 6), (6, h - 4)], "none", ' stroke="%s" stroke-width="5"' % RED))
    write("locknotice", w, h, body)
    # The swipe area: clear, with a faint chevron at each side that says the row moves.
    w, h = 800, 560
    body = ['<rect width="%d" height="%d" fill="%s" opacity="0.004"/>' % (w, h, INK)]
    for side in (-1, 1):
        cx = w / 2 + side * (w / 2 - 70)
        for k in range(2):
            x = cx + side * k * 40
            body.append(poly([(x - side * 30, h / 2 - 70), (x + side * 14, h / 2), (x - side * 30, h / 2 + 70),
                              (x - side * 6, h / 2)], CREAM, ' opacity="%.2f"' % (0.55 - 0.2 * k)))
    write("swipearea", w, h, body)


def panels():
    # A large panel for the settings, emblems and the small questions: plum facets and a gold rim.
    w, h = 1000, 800
    write("panel", w, h, [
        poly([(16, 24), (w - 14, 12), (w - 6, h - 10), (8, h - 18)], PLUM, ' opacity="0.96"'),
        poly([(16, 24), (w - 14, 12), (w - 14, 120), (16, 140)], PLUML, ' opacity="0.96"'),
        poly([(16, 140), (w - 14, 120), (w - 14, 128), (16, 148)], shade(GOLD, -0.15)),
        poly([(16, 24), (w - 14, 12), (w - 6, h - 10), (8, h - 18)], "none", ' stroke="%s" stroke-width="8"' % GOLD),
    ])
    # The slider's track, its filled part and its handle.
    w, h = 560, 44
    write("slidertrack", w, h, [poly([(8, 6), (w - 4, 4), (w - 8, h - 6), (4, h - 4)], INK),
                                poly([(8, 6), (w - 4, 4), (w - 8, h - 6), (4, h - 4)], "none",
                                     ' stroke="%s" stroke-width="3"' % shade(GOLD, -0.3))])
    write("sliderfill", w, h, [poly([(8, 8), (w - 4, 6), (w - 8, h - 8), (4, h - 6)], ORANGE),
                               poly([(8, 8), (w - 4, 6), (w - 4, h * 0.45), (8, h * 0.5)], GOLD)])
    n, body = 8, []
    for i in range(n):
        a0, a1 = 2 * math.pi * i / n, 2 * math.pi * (i + 1) / n
        body.append(poly([(40, 40), (40 + 36 * math.cos(a0), 40 + 36 * math.sin(a0)),
                          (40 + 36 * math.cos(a1), 40 + 36 * math.sin(a1))], shade(GOLD, 0.3 * math.sin(a0 + 2.4))))
    write("sliderhandle", 80, 80, body)
    # A toggle's box, and the check drawn in it while on.
    write("togglebox", 110, 110, [poly([(10, 14), (100, 8), (102, 100), (8, 104)], INK),
                                  poly([(10, 14), (100, 8), (102, 100), (8, 104)], "none",
                                       ' stroke="%s" stroke-width="6"' % GOLD)])
    write("togglecheck", 110, 110, [poly([(18, 56), (40, 36), (52, 58), (88, 14), (100, 34), (52, 94)], TEAL),
                                    poly([(18, 56), (40, 36), (52, 58), (52, 70)], shade(TEAL, 0.3))])
    # An emblem's frame in the panel and the ring round the one worn.
    write("emblemslot", 120, 120, [poly([(12, 6), (114, 10), (108, 114), (6, 110)], INK, ' opacity="0.9"'),
                                   poly([(12, 6), (114, 10), (108, 114), (6, 110)], "none",
                                        ' stroke="%s" stroke-width="4"' % SLATE)])
    write("emblemslotpressed", 120, 120, [poly([(12, 6), (114, 10), (108, 114), (6, 110)], shade(INK, 0.2), ' opacity="0.9"'),
                                          poly([(12, 6), (114, 10), (108, 114), (6, 110)], "none",
                                               ' stroke="%s" stroke-width="4"' % GOLD)])
    n, body = 10, []
    for i in range(n):
        a0, a1 = 2 * math.pi * i / n, 2 * math.pi * (i + 0.7) / n
        pts = [(60 + 58 * math.cos(a0), 60 + 58 * math.sin(a0)), (60 + 58 * math.cos(a1), 60 + 58 * math.sin(a1)),
               (60 + 48 * math.cos(a1), 60 + 48 * math.sin(a1)), (60 + 48 * math.cos(a0), 60 + 48 * math.sin(a0))]
        body.append(poly(pts, GOLD))
    write("emblemselected", 120, 120, body)
    # The lock mark over an emblem: a dark shade with a small padlock.
    write("emblemlock", 120, 120, [poly([(12, 6), (114, 10), (108, 114), (6, 110)], INK, ' opacity="0.7"'),
                                   '<rect x="42" y="56" width="36" height="30" fill="%s"/>' % shade(SLATE, 0.3),
                                   '<path d="M48 56 v-10 a12 12 0 0 1 24 0 v10" fill="none" stroke="%s" stroke-width="6"/>'
                                   % shade(SLATE, 0.3)])


if __name__ == "__main__":
    buttons()
    plates()
    cards()
    covers()
    versus()
    showcase()
    panels()
