#!/usr/bin/env python3
"""Writes the game's SVG sprites: knife icons, rating badges, emblems and their requirement plaques,
unlock banners and the interface pieces. One art direction throughout: low-poly facets, a warm
late-afternoon palette and saturated accents. Run from anywhere; files land next to this script."""

import colorsys
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

INK, CREAM, SAND = "#2b1d22", "#fff3dc", "#f2d7a6"
TERRA, ORANGE, GOLD, ROSE = "#d9643a", "#e8892b", "#f4b942", "#b8505a"
PLUM, TEAL, SKY, OLIVE = "#3b2338", "#2a9d8f", "#5fa8c7", "#7a8b3a"
STEEL, STEELD, BLACK, CRIMSON = "#d3d8df", "#8d95a1", "#1c1a1f", "#c0262c"
FONT = "DejaVu Sans, sans-serif"


def rgb(h):
    h = h.lstrip("#")
    return tuple(int(h[i:i + 2], 16) / 255 for i in (0, 2, 4))


def hexof(c):
    return "#%02x%02x%02x" % tuple(max(0, min(255, round(v * 255))) for v in c)


def shade(h, f):
    """f > 0 lightens toward white, f < 0 darkens toward black."""
    r, g, b = rgb(h)
    if f >= 0:
        return hexof((r + (1 - r) * f, g + (1 - g) * f, b + (1 - b) * f))
    return hexof((r * (1 + f), g * (1 + f), b * (1 + f)))


def hue(h, degrees):
    r, g, b = rgb(h)
    hh, l, s = colorsys.rgb_to_hls(r, g, b)
    return hexof(colorsys.hls_to_rgb((hh + degrees / 360) % 1, l, s))


def pts(points):
    return " ".join("%.1f,%.1f" % p for p in points)


def poly(points, fill, extra=""):
    return '<polygon points="%s" fill="%s"%s/>' % (pts(points), fill, extra)


def svg(w, h, body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n%s\n</svg>\n'
            % (w, h, w, h, "\n".join(body)))


def write(path, content):
    full = os.path.join(HERE, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(content)


def faceted(cx, cy, r, sides, color, rot=0.0, light=0.18, dark=-0.16):
    """A regular polygon cut into triangles from its centre, lit from the upper left."""
    out = []
    corners = [(cx + r * math.cos(rot + 2 * math.pi * i / sides), cy + r * math.sin(rot + 2 * math.pi * i / sides))
               for i in range(sides)]
    for i in range(sides):
        a, b = corners[i], corners[(i + 1) % sides]
        mx, my = (a[0] + b[0]) / 2 - cx, (a[1] + b[1]) / 2 - cy
        lit = -(mx * -0.7 + my * -0.7) / max(r, 1)  # facing the upper left: lighter
        f = light * max(0, -lit) + dark * max(0, lit)
        out.append(poly([(cx, cy), a, b], shade(color, f)))
    return out, corners


def text(x, y, s, size, fill, anchor="middle", weight="bold", extra=""):
    return ('<text x="%.1f" y="%.1f" font-family="%s" font-size="%d" font-weight="%s" fill="%s" '
            'text-anchor="%s"%s>%s</text>' % (x, y, FONT, size, weight, fill, anchor, extra, s))


# ---------------------------------------------------------------- knives

MODELS = ["bayonet", "droppoint", "m9", "tomahawk", "throwingknife", "karambit", "kukri", "ballistic", "butterfly"]
GRIPS = ["#5a3620", "#2f5236", "#454a30", "#7a4a24", CRIMSON, "#225a8c", "#6a3c20", "#38383e", ORANGE]
ACCENTS = ["#8c6238", GOLD, "#5d6440", TERRA, CREAM, ORANGE, "#d8b060", "#f0602a", "#34343c"]


def blade_outline(model):
    """Spine (top) and edge (bottom) points from the guard to the tip, in a 256 x 128 icon."""
    x0, x1 = 104, 240
    spine, edge = [], []
    n = 12
    for i in range(n + 1):
        t = i / n
        x = x0 + (x1 - x0) * t
        if model == 0:   # bayonet: long, straight, clipped tip
            s = 52 if t < 0.8 else 52 + (t - 0.8) * 50
            e = 80 if t < 0.7 else 80 - (t - 0.7) * 50
        elif model == 1:  # drop point
            s = 50 + 14 * t ** 3
            e = 82 - 18 * t * t
        elif model == 2:  # m9: clip point and saw-back
            s = 51 if t < 0.65 else 51 + (t - 0.65) * 40
            e = 80 - 16 * t * t
        elif model == 4:  # throwing knife: a symmetric spear
            s = 64 - 16 * (1 - t * t)
            e = 64 + 16 * (1 - t * t)
        elif model == 7:  # ballistic: narrow spear
            s = 64 - 12 * (1 - t * t)
            e = 64 + 12 * (1 - t * t)
        elif model == 6:  # kukri: bent down, bellied
            bend = 26 * t * t
            s = 50 + bend
            e = s + 22 + 26 * math.sin(t * 2.6)
            if i == n:
                e = s
        else:             # butterfly
            s = 54 if t < 0.6 else 54 + (t - 0.6) * 30
            e = 78 - 12 * t * t
        spine.append((x, s))
        edge.append((x, e))
    tip = ((spine[-1][0] + edge[-1][0]) / 2 + 6, (spine[-1][1] + edge[-1][1]) / 2)
    return spine, edge, tip


def knife_icon(index):
    model, gold = index // 2, index % 2 == 1
    blade = GOLD if gold else STEEL
    grip = BLACK if gold else GRIPS[model]
    accent = CRIMSON if gold else ACCENTS[model]
    metal = "#e9c46a" if gold else STEELD
    body = []
    shadow = ' opacity="0.22"'
    if model == 3:  # tomahawk: haft and head
        body.append(poly([(24, 70), (200, 62), (202, 72), (24, 84)], INK, shadow))
        haft = [(20, 62), (196, 56), (198, 66), (20, 76)]
        body.append(poly(haft, grip))
        body.append(poly([(20, 62), (196, 56), (197, 61), (20, 69)], shade(grip, 0.2)))
        for x in (30, 44):
            body.append(poly([(x, 61), (x + 8, 61), (x + 8, 77), (x, 77)], accent))
        head = [(178, 50), (204, 48), (214, 60), (236, 88), (226, 112), (196, 96), (182, 72)]
        body.append(poly(head, blade))
        body.append(poly([(196, 96), (226, 112), (236, 88), (214, 74)], shade(blade, -0.2)))
        body.append(poly([(178, 50), (204, 48), (214, 60), (182, 66)], shade(blade, 0.25)))
        body.append(poly([(176, 46), (206, 44), (206, 70), (176, 72)], metal))
        body.append(poly([(184, 44), (198, 44), (192, 24)], metal))
    elif model == 5:  # karambit: a claw around a ring grip
        body.append(poly([(40, 76), (120, 70), (124, 86), (40, 92)], INK, shadow))
        outer, inner = [], []
        for i in range(13):
            a = math.radians(200 + 110 * i / 12)
            r_o, r_i = 92, 92 - 28 * (1 - i / 12 * 0.92)
            outer.append((150 + r_o * math.cos(a) * -1, 118 + r_o * math.sin(a)))
            inner.append((150 + r_i * math.cos(a) * -1, 118 + r_i * math.sin(a)))
        mid = [((o[0] + n[0]) / 2, (o[1] + n[1]) / 2) for o, n in zip(outer, inner)]
        body.append(poly(outer + mid[::-1], shade(blade, 0.15)))
        body.append(poly(mid + inner[::-1], shade(blade, -0.18)))
        body.append(poly([(40, 58), (124, 56), (128, 74), (40, 78)], grip))
        body.append(poly([(40, 58), (124, 56), (126, 63), (40, 66)], shade(grip, 0.22)))
        for x in (66, 90):
            body.append(poly([(x, 57), (x + 7, 57), (x + 7, 76), (x, 76)], accent))
        ring, _ = faceted(30, 67, 20, 8, metal)
        body += ring
        body.append('<circle cx="30" cy="67" r="10" fill="%s"/>' % shade(metal, -0.45))
    else:
        spine, edge, tip = blade_outline(model)
        body.append(poly([(p[0] + 4, p[1] + 8) for p in spine + [tip] + edge[::-1]] + [(28, 86), (28, 72)], INK, shadow))
        mid = [((s[0] + e[0]) / 2, (s[1] + e[1]) / 2) for s, e in zip(spine, edge)]
        if model in (4, 7):
            body.append(poly(spine + [tip] + mid[::-1], shade(blade, 0.2)))
            body.append(poly(mid + [tip] + edge[::-1], shade(blade, -0.15)))
        else:
            body.append(poly(spine + [tip] + mid[::-1], shade(blade, 0.12)))
            body.append(poly(mid + [tip] + edge[::-1], shade(blade, -0.22)))
            body.append(poly([spine[0], spine[-4], (spine[-4][0], spine[-4][1] + 3), (spine[0][0], spine[0][1] + 3)],
                             shade(blade, 0.45)))
        if model == 2:  # saw teeth
            for i in range(7):
                x = 128 + i * 11
                body.append(poly([(x, 51), (x + 5, 44), (x + 9, 51)], shade(blade, -0.1)))
        # Guard, grip with bands, pommel.
        if model == 4:
            body.append(poly([(36, 58), (106, 58), (106, 70), (36, 70)], shade(blade, -0.3)))
            for i in range(6):
                x = 40 + i * 11
                body.append(poly([(x, 55), (x + 9, 55), (x + 9, 73), (x, 73)], accent if i % 2 else grip))
            body.append('<circle cx="30" cy="64" r="9" fill="%s"/>' % metal)
            body.append('<circle cx="30" cy="64" r="4" fill="%s"/>' % INK)
        elif model == 8:
            for y, f in ((54, 0.2), (64, -0.1)):
                body.append(poly([(30, y), (106, y), (106, y + 10), (30, y + 10)], shade(grip, f)))
            for i in range(4):
                body.append('<circle cx="%d" cy="64" r="3" fill="%s"/>' % (44 + i * 16, accent))
            body.append(poly([(100, 50), (110, 50), (110, 78), (100, 78)], metal))
            body.append(poly([(22, 70), (32, 70), (32, 80), (22, 80)], metal))
        elif model == 7:
            tube = [(26, 52), (108, 52), (108, 76), (26, 76)]
            body.append(poly(tube, metal))
            body.append(poly([(26, 52), (108, 52), (108, 60), (26, 60)], shade(metal, 0.3)))
            body.append(poly([(46, 60), (96, 60), (96, 70), (46, 70)], grip))
            body.append(poly([(60, 76), (72, 76), (68, 90), (58, 88)], accent))
            body.append(poly([(18, 56), (26, 56), (26, 72), (18, 72)], shade(metal, -0.3)))
        else:
            guard_h = 30 if model == 0 else 24
            body.append(poly([(98, 64 - guard_h), (108, 64 - guard_h), (108, 64 + guard_h - 8), (98, 64 + guard_h - 8)], metal))
            body.append(poly([(98, 64 - guard_h), (108, 64 - guard_h), (108, 64 - guard_h + 6), (98, 64 - guard_h + 6)],
                             shade(metal, 0.35)))
            body.append(poly([(26, 54), (98, 52), (98, 74), (26, 78)], grip))
            body.append(poly([(26, 54), (98, 52), (98, 60), (26, 63)], shade(grip, 0.22)))
            for i in range(3 if model != 2 else 5):
                x = 36 + i * (20 if model != 2 else 12)
                body.append(poly([(x, 53), (x + 5, 53), (x + 5, 76), (x, 76)], accent))
            body.append(poly([(16, 56), (28, 53), (28, 79), (16, 76)], metal))
    if gold:  # the second tier's glint
        body.append(poly([(200, 26), (204, 38), (216, 42), (204, 46), (200, 58), (196, 46), (184, 42), (196, 38)], CREAM,
                         ' opacity="0.9"'))
    return svg(256, 128, body)


# ---------------------------------------------------------------- rating badges

TIERS = [("#8a6a4a", "#5c4330"), ("#c07a3a", "#7e4a22"), ("#c9ced6", "#7f8793"), (GOLD, "#b27a18"),
         ("#9fe0d8", "#3f9c93"), ("#5fc8f0", "#1f78a8"), ("#a868c8", "#5e2f7a"), ("#f05a2a", "#8e2410")]


def shield(cx, cy, w, h):
    return [(cx - w, cy - h), (cx + w, cy - h), (cx + w, cy + h * 0.25), (cx, cy + h), (cx - w, cy + h * 0.25)]


def badge(tier):
    main, dark = TIERS[tier]
    b = []
    if tier == 7:  # wings behind the legend's shield
        for s in (-1, 1):
            for k in range(4):
                y = 92 + k * 22
                b.append(poly([(128 + s * 60, y), (128 + s * (118 - k * 12), y - 20 + k * 6), (128 + s * 70, y + 20)],
                              shade(GOLD, -0.1 * k)))
    outer = shield(128, 124, 84, 108)
    b.append(poly([(x + 4, y + 6) for x, y in outer], INK, ' opacity="0.3"'))
    b.append(poly(outer, dark))
    inner = shield(128, 122, 70, 92)
    cx, cy = 128, 118
    for i in range(len(inner)):
        a, c = inner[i], inner[(i + 1) % len(inner)]
        b.append(poly([(cx, cy), a, c], shade(main, [0.25, 0.1, -0.12, -0.2, 0.05][i])))
    mark = CREAM if tier not in (2, 4) else INK
    if tier == 0:
        b.append(poly([(92, 112), (164, 112), (164, 126), (92, 126)], mark))
    elif tier <= 3:
        for k in range(tier):
            y = 86 + k * 28
            b.append(poly([(90, y), (128, y + 22), (166, y), (166, y + 14), (128, y + 36), (90, y + 14)], mark))
    elif tier == 4:
        b.append(star(128, 120, 40, 17, 5, mark))
    elif tier == 5:
        gem = [(128, 78), (162, 108), (128, 162), (94, 108)]
        b.append(poly(gem, CREAM))
        b.append(poly([(128, 78), (162, 108), (128, 108)], shade(SKY, 0.6)))
        b.append(poly([(94, 108), (128, 108), (128, 162)], shade(SKY, -0.1)))
    else:
        crown = [(88, 140), (88, 94), (108, 116), (128, 84), (148, 116), (168, 94), (168, 140)]
        b.append(poly(crown, GOLD if tier == 6 else CREAM))
        b.append(poly([(88, 140), (168, 140), (168, 150), (88, 150)], shade(GOLD, -0.2)))
        for x in (108, 128, 148):
            b.append('<circle cx="%d" cy="128" r="5" fill="%s"/>' % (x, CRIMSON))
    return svg(256, 256, b)


def star(cx, cy, r_out, r_in, points, fill, rot=-math.pi / 2):
    p = []
    for i in range(points * 2):
        r = r_out if i % 2 == 0 else r_in
        a = rot + math.pi * i / points
        p.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return poly(p, fill)


# ---------------------------------------------------------------- emblems

def motif(kind, c, ink):
    """One emblem motif around (128, 128), drawn in the cream `c` with `ink` details."""
    m = []
    if kind == 0:
        m.append(star(128, 128, 58, 24, 5, c))
    elif kind == 1:  # sun
        for i in range(12):
            a = 2 * math.pi * i / 12
            m.append(poly([(128 + 40 * math.cos(a - 0.18), 128 + 40 * math.sin(a - 0.18)),
                           (128 + 66 * math.cos(a), 128 + 66 * math.sin(a)),
                           (128 + 40 * math.cos(a + 0.18), 128 + 40 * math.sin(a + 0.18))], c))
        m.append('<circle cx="128" cy="128" r="34" fill="%s"/>' % c)
    elif kind == 2:  # crescent and a star
        m.append('<circle cx="118" cy="128" r="52" fill="%s"/>' % c)
        m.append('<circle cx="142" cy="116" r="44" fill="%s"/>' % ink)
        m.append(star(160, 132, 16, 7, 5, c))
    elif kind == 3:  # mountains
        m.append(poly([(60, 170), (112, 86), (164, 170)], c))
        m.append(poly([(112, 170), (156, 100), (200, 170)], shade(c, -0.15)))
        m.append(poly([(100, 106), (112, 86), (124, 106), (112, 100)], ink))
    elif kind == 4:  # lightning
        m.append(poly([(140, 58), (92, 136), (124, 136), (108, 198), (166, 112), (132, 112), (152, 58)], c))
    elif kind == 5:  # crossed knives
        for s in (-1, 1):
            m.append('<g transform="rotate(%d 128 128)">' % (45 * s))
            m.append(poly([(122, 60), (134, 60), (134, 150), (128, 44) if False else (134, 150), (122, 150)], c))
            m.append(poly([(122, 60), (128, 40), (134, 60)], c))
            m.append(poly([(110, 150), (146, 150), (146, 160), (110, 160)], shade(c, -0.2)))
            m.append(poly([(122, 160), (134, 160), (134, 200), (122, 200)], ink))
            m.append('</g>')
    elif kind == 6:  # target
        for r, col in ((64, c), (48, ink), (32, c), (16, ink)):
            m.append('<circle cx="128" cy="128" r="%d" fill="%s"/>' % (r, col))
    elif kind == 7:  # crown
        m.append(poly([(70, 164), (70, 96), (100, 128), (128, 80), (156, 128), (186, 96), (186, 164)], c))
        for x in (100, 128, 156):
            m.append('<circle cx="%d" cy="148" r="7" fill="%s"/>' % (x, ink))
    elif kind == 8:  # flame
        m.append(poly([(128, 54), (168, 112), (170, 150), (150, 188), (106, 188), (86, 150), (92, 112), (112, 132)], c))
        m.append(poly([(128, 112), (148, 150), (138, 180), (118, 180), (108, 150)], ink))
    elif kind == 9:  # eye
        m.append(poly([(58, 128), (94, 96), (128, 86), (162, 96), (198, 128), (162, 160), (128, 170), (94, 160)], c))
        m.append('<circle cx="128" cy="128" r="26" fill="%s"/>' % ink)
        m.append('<circle cx="136" cy="120" r="8" fill="%s"/>' % c)
    elif kind == 10:  # chevrons up
        for k in range(3):
            y = 150 - k * 34
            m.append(poly([(72, y + 20), (128, y - 20), (184, y + 20), (184, y + 40), (128, y), (72, y + 40)], c))
    elif kind == 11:  # wings
        for s in (-1, 1):
            for k in range(4):
                m.append(poly([(128 + s * 10, 110 + k * 16), (128 + s * (84 - k * 12), 84 + k * 20),
                               (128 + s * (60 - k * 8), 124 + k * 18)], shade(c, -0.08 * k)))
        m.append('<circle cx="128" cy="118" r="14" fill="%s"/>' % c)
    elif kind == 12:  # skull
        m.append(poly([(84, 96), (104, 70), (152, 70), (172, 96), (172, 136), (150, 150), (150, 176), (106, 176),
                       (106, 150), (84, 136)], c))
        for x in (108, 148):
            m.append(poly([(x - 14, 112), (x + 14, 112), (x + 8, 132), (x - 8, 132)], ink))
        m.append(poly([(122, 142), (134, 142), (128, 152)], ink))
        for x in (116, 128, 140):
            m.append(poly([(x - 2, 162), (x + 2, 162), (x + 2, 176), (x - 2, 176)], ink))
    elif kind == 13:  # gem
        m.append(poly([(86, 104), (106, 78), (150, 78), (170, 104), (128, 184)], c))
        m.append(poly([(86, 104), (170, 104), (128, 184)], shade(c, -0.18)))
        m.append(poly([(106, 78), (128, 104), (150, 78)], shade(c, 0.3)))
    elif kind == 14:  # pine
        for k in range(3):
            y = 70 + k * 34
            w = 30 + k * 16
            m.append(poly([(128, y), (128 + w, y + 46), (128 - w, y + 46)], c))
        m.append(poly([(120, 182), (136, 182), (136, 200), (120, 200)], ink))
    else:  # wave
        for k in range(3):
            y = 102 + k * 26
            p = [(64 + 8 * i, y + 10 * math.sin(i * 0.9)) for i in range(17)]
            m.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="12" stroke-linejoin="round" '
                     'stroke-linecap="round"/>' % (pts(p), c))
    return m


EMBLEM_COLORS = [TERRA, TEAL, PLUM, ORANGE, ROSE, "#2d4e6e", OLIVE, "#8e3b2f", SKY, "#6b4a8a", "#c84c3c", "#3f7d5a",
                 "#d98e3a", "#4a3a6a", "#b0603a", "#2f6f8f"]


def emblem(i):
    kind = i % 16
    second = i >= 16
    base = EMBLEM_COLORS[(i * 5) % 16] if second else EMBLEM_COLORS[i % 16]
    milestone = 23 <= i <= 28
    e = []
    frame = GOLD if milestone else CREAM
    if second:
        sides, rot = 6, math.pi / 6
    else:
        sides, rot = 10, 0
    e.append(poly([(128 + 4 + 118 * math.cos(rot + 2 * math.pi * k / sides), 128 + 6 + 118 * math.sin(rot + 2 * math.pi * k / sides))
                   for k in range(sides)], INK, ' opacity="0.3"'))
    ring, _ = faceted(128, 128, 118, sides, frame, rot, 0.2, -0.25)
    e += ring
    inner, _ = faceted(128, 128, 102, sides, base, rot)
    e += inner
    if milestone:  # laurels for the milestones
        for s in (-1, 1):
            for k in range(6):
                a = math.radians(120 + k * 22) if s < 0 else math.radians(60 - k * 22)
                x, y = 128 + 86 * math.cos(a), 128 + 86 * math.sin(a)
                e.append(poly([(x, y - 8), (x + 6 * s, y), (x, y + 8), (x - 6 * s, y)], shade(GOLD, 0.2)))
    e += motif(kind, CREAM if not milestone else shade(GOLD, 0.35), shade(base, -0.45))
    if second and not milestone:
        e.append(star(128, 214, 10, 4, 5, CREAM))
    if milestone:
        n = i - 22
        e.append(text(128, 236, "★" * min(n, 6), 14, GOLD))
    return svg(256, 256, e)


def requirement(i, emblems):
    t, rating, knife = emblems[i]
    names = ["BAYONET", "DROP POINT", "M9", "TOMAHAWK", "THROWING KNIFE", "KARAMBIT", "KUKRI", "BALLISTIC", "BUTTERFLY"]
    if i == 0:
        label, icon = "ALWAYS OPEN", "star"
    elif t == 0:
        label, icon = "RATING %d" % rating, "star"
    elif t == 1:
        label, icon = "OWN %s %d" % (names[knife // 2], knife % 2 + 1), "knife"
    else:
        label, icon = {23: ("5 WINS IN A ROW", "flame"), 24: ("10 WINS IN A ROW", "flame"),
                       25: ("20 WINS IN A ROW", "flame"), 26: ("RATING 1000", "crown"),
                       27: ("RATING 2500", "crown"), 28: ("EVERY KNIFE", "knife")}[i]
    r = [poly([(8, 14), (504, 8), (500, 88), (12, 92)], INK, ' opacity="0.35"'),
         poly([(4, 8), (500, 4), (496, 84), (8, 88)], CREAM),
         poly([(4, 8), (500, 4), (499, 22), (6, 26)], shade(SAND, 0.3)),
         poly([(14, 18), (86, 16), (84, 78), (16, 80)], TERRA if t != 2 else GOLD)]
    if icon == "star":
        r.append(star(50, 48, 26, 11, 5, CREAM))
    elif icon == "knife":
        r.append(poly([(24, 60), (58, 26), (70, 26), (70, 38), (36, 72)], CREAM))
        r.append(poly([(28, 68), (22, 74), (26, 78), (32, 72)], INK))
    elif icon == "flame":
        r.append(poly([(50, 20), (70, 48), (66, 70), (34, 70), (30, 48), (42, 54)], CREAM))
    else:
        r.append(poly([(26, 66), (26, 34), (38, 48), (50, 26), (62, 48), (74, 34), (74, 66)], CREAM))
    r.append(text(290, 60, label, 34, INK))
    return svg(512, 96, r)


# ---------------------------------------------------------------- banners

def banner(level):
    color = EMBLEM_COLORS[(level * 3) % 16]
    b = [poly([(0, 40), (60, 40), (40, 80), (60, 120), (0, 120)], shade(color, -0.35)),
         poly([(512, 40), (452, 40), (472, 80), (452, 120), (512, 120)], shade(color, -0.35)),
         poly([(40, 20), (472, 20), (472, 140), (40, 140)], color),
         poly([(40, 20), (472, 20), (472, 56), (40, 70)], shade(color, 0.15)),
         poly([(40, 124), (472, 118), (472, 140), (40, 140)], shade(color, -0.2)),
         poly([(52, 30), (460, 30), (460, 34), (52, 34)], GOLD),
         poly([(52, 126), (460, 126), (460, 130), (52, 130)], GOLD)]
    b.append(text(326, 78, "NEW KNIFE", 36, CREAM))
    b.append(text(326, 114, "LEVEL %d  ·  %s" % (level, ["", "DROP POINT", "M9", "TOMAHAWK", "THROWING KNIFE",
                                                         "KARAMBIT", "KUKRI", "BALLISTIC", "BUTTERFLY"][level]),
                  18, shade(GOLD, 0.3)))
    # The level's knife, small, on the left of the ribbon.
    icon = knife_icon(level * 2).split("\n", 1)[1].rsplit("</svg>", 1)[0]
    b.append('<g transform="translate(66 40) scale(0.5)">%s</g>' % icon)
    for k in range(level):
        b.append(star(72 + k * 13, 124, 5, 2, 5, GOLD))
    return svg(512, 160, b)


def plainbanner(title, sub, color):
    return svg(512, 160, [poly([(40, 20), (472, 20), (472, 140), (40, 140)], color),
                          poly([(40, 20), (472, 20), (472, 56), (40, 70)], shade(color, 0.15)),
                          poly([(0, 40), (60, 40), (40, 80), (60, 120), (0, 120)], shade(color, -0.35)),
                          poly([(512, 40), (452, 40), (472, 80), (452, 120), (512, 120)], shade(color, -0.35)),
                          text(256, 84, title, 44, CREAM), text(256, 118, sub, 22, shade(GOLD, 0.3))])


# ---------------------------------------------------------------- interface

def ui():
    out = {}
    def button(face, pressed):
        dy = 6 if pressed else 0
        f = shade(face, -0.12) if pressed else face
        return svg(320, 120, [poly([(8, 18), (312, 14), (316, 112), (4, 116)], shade(face, -0.45)),
                              poly([(8, 8 + dy), (312, 4 + dy), (314, 100), (6, 104)], f),
                              poly([(8, 8 + dy), (312, 4 + dy), (312, 40 + dy), (8, 50 + dy)], shade(f, 0.18)),
                              poly([(6, 84), (314, 80), (314, 100), (6, 104)], shade(f, -0.15))])
    out["ui/button"] = button(ORANGE, False)
    out["ui/buttonpressed"] = button(ORANGE, True)
    out["ui/buttonteal"] = button(TEAL, False)
    out["ui/buttontealpressed"] = button(TEAL, True)
    out["ui/panel"] = svg(400, 300, [poly([(6, 10), (394, 4), (396, 292), (4, 296)], PLUM, ' opacity="0.92"'),
                                     poly([(6, 10), (394, 4), (394, 40), (6, 52)], shade(PLUM, 0.12)),
                                     '<polygon points="6,10 394,4 396,292 4,296" fill="none" stroke="%s" stroke-width="6"/>' % GOLD])
    out["ui/crosshair"] = svg(128, 128, ['<circle cx="64" cy="64" r="34" fill="none" stroke="%s" stroke-width="6"/>' % CREAM,
                                         '<circle cx="64" cy="64" r="34" fill="none" stroke="%s" stroke-width="2" opacity="0.6"/>' % INK]
                              + [poly(p, CREAM) for p in ([(60, 6), (68, 6), (66, 38), (62, 38)], [(60, 122), (68, 122), (66, 90), (62, 90)],
                                                          [(6, 60), (6, 68), (38, 66), (38, 62)], [(122, 60), (122, 68), (90, 66), (90, 62)])]
                              + ['<circle cx="64" cy="64" r="5" fill="%s"/>' % TERRA])
    heart = [(64, 112), (16, 62), (12, 38), (26, 18), (46, 16), (64, 34), (82, 16), (102, 18), (116, 38), (112, 62)]
    out["ui/heart"] = svg(128, 128, [poly([(x + 3, y + 5) for x, y in heart], INK, ' opacity="0.3"'), poly(heart, CRIMSON),
                                     poly([(64, 34), (46, 16), (26, 18), (12, 38), (40, 48)], shade(CRIMSON, 0.3)),
                                     poly([(64, 112), (112, 62), (116, 38), (84, 70)], shade(CRIMSON, -0.25))])
    pip, _ = faceted(32, 32, 26, 6, CRIMSON, math.pi / 6)
    out["ui/healthpip"] = svg(64, 64, pip)
    out["ui/healthpipempty"] = svg(64, 64, faceted(32, 32, 26, 6, "#4a3a40", math.pi / 6)[0])
    out["ui/fill"] = svg(256, 32, ['<rect x="0" y="0" width="256" height="32" rx="8" fill="#ffffff"/>'])
    out["ui/fillframe"] = svg(256, 32, ['<rect x="2" y="2" width="252" height="28" rx="8" fill="%s" opacity="0.6" '
                                        'stroke="%s" stroke-width="3"/>' % (INK, CREAM)])
    coin, _ = faceted(64, 64, 56, 10, GOLD)
    out["ui/coin"] = svg(128, 128, coin + ['<circle cx="64" cy="64" r="36" fill="%s"/>' % shade(GOLD, -0.15),
                                           star(64, 64, 22, 9, 5, shade(GOLD, 0.4))])
    def chest(wood, band):
        return svg(128, 128, [poly([(14, 60), (114, 60), (114, 116), (14, 116)], wood),
                              poly([(14, 60), (114, 60), (114, 70), (14, 70)], shade(wood, -0.25)),
                              poly([(10, 60), (20, 28), (108, 28), (118, 60)], shade(wood, 0.15)),
                              poly([(20, 28), (108, 28), (104, 40), (24, 40)], shade(wood, 0.3))]
                          + [poly([(x, 28), (x + 12, 28), (x + 12, 116), (x, 116)], band) for x in (30, 86)]
                          + [poly([(54, 54), (74, 54), (74, 80), (54, 80)], shade(band, 0.3)),
                             '<circle cx="64" cy="66" r="4" fill="%s"/>' % INK])
    out["ui/freechest"] = chest("#8c5228", GOLD)
    out["ui/combatchest"] = chest("#3a363c", CRIMSON)
    out["ui/lock"] = svg(128, 128, ['<path d="M40 60 V40 a24 24 0 0 1 48 0 V60" fill="none" stroke="%s" stroke-width="12"/>' % STEELD,
                                    poly([(28, 58), (100, 58), (100, 116), (28, 116)], GOLD),
                                    poly([(28, 58), (100, 58), (100, 72), (28, 72)], shade(GOLD, 0.3)),
                                    '<circle cx="64" cy="88" r="8" fill="%s"/>' % INK])
    out["ui/wind"] = svg(128, 128, ['<path d="M14 %d H84 a14 14 0 1 0 -14 -14" fill="none" stroke="%s" stroke-width="9" '
                                    'stroke-linecap="round"/>' % (y, c) for y, c in ((50, CREAM), (80, SAND))])
    out["ui/arrow"] = svg(128, 128, [poly([(20, 50), (76, 50), (76, 22), (118, 64), (76, 106), (76, 78), (20, 78)], CREAM),
                                     poly([(76, 22), (118, 64), (76, 64)], shade(CREAM, -0.1))])
    out["hud/timerwarning"] = svg(256, 96, [poly([(8, 6), (248, 2), (252, 90), (4, 94)], CRIMSON, ' opacity="0.9"'),
                                            poly([(8, 6), (248, 2), (248, 30), (8, 38)], shade(CRIMSON, 0.2))])
    out["hud/timer"] = svg(256, 96, [poly([(8, 6), (248, 2), (252, 90), (4, 94)], PLUM, ' opacity="0.85"'),
                                     poly([(8, 6), (248, 2), (248, 30), (8, 38)], shade(PLUM, 0.15))])
    return out


def main():
    for i in range(18):
        write("knives/%s%d.svg" % (MODELS[i // 2], i % 2 + 1), knife_icon(i))
    for t in range(8):
        write("ratings/tier%d.svg" % t, badge(t))
    for i in range(32):
        write("emblems/emblem%02d.svg" % i, emblem(i))
    import json
    with open(os.path.join(HERE, "..", "catalogue", "emblems.json")) as f:
        em = [(e["unlocktype"], e["unlockrating"], e["unlockknife"]) for e in json.load(f)["emblems"]]
    for i in range(len(em)):
        write("emblems/requirement%02d.svg" % i, requirement(i, em))
    for level in range(1, 9):
        write("banners/knifelevel%d.svg" % level, banner(level))
    write("banners/unlock.svg", plainbanner("UNLOCKED", "SOMETHING NEW IS YOURS", TEAL))
    write("banners/quarry.svg", plainbanner("QUARRY OPEN", "A NEW MAP AWAITS", TERRA))
    for name, content in ui().items():
        write(name + ".svg", content)


if __name__ == "__main__":
    main()
