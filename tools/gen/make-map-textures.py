#!/usr/bin/env python3
"""Draws the map view's 33 icon textures and writes them to maps/data/Map/Textures/.

Each icon is a simple drawing of our own: shapes (discs, rings, boxes, polygons, thick segments) filled with
3 x 3 samples a pixel for smooth edges, a soft shadow under the glyph. The three ".bmp" files are 24-bit
pictures on a coloured tile (BMP has no alpha); the ".dds" files are DXT5 (block compressed, with alpha),
except "Cross3.dds", which stays uncompressed A8R8G8B8 so the selection cross keeps its hard edges.

Run once from the repository root (python3 tools/gen/make-map-textures.py); the files are checked in and the build
copies them beside the program into "Data/Map/Textures/". Only the standard library is used.
"""
import math
import os
import struct
import sys

SIZE = 64
SAMPLES = 3
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "maps", "data", "Map", "Textures")

WHITE = (255, 255, 255, 255)
RED = (220, 40, 40, 255)
GREEN = (60, 190, 70, 255)
BLUE = (70, 130, 230, 255)
YELLOW = (245, 200, 40, 255)
SHADOW = (0, 0, 0, 150)


# ---- shapes: (bounding box, inside test) in pixel coordinates, y down
def disc(cx, cy, r):
    return ((cx - r, cy - r, cx + r, cy + r), lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r)


def ring(cx, cy, r0, r1, a0=None, a1=None):
    def inside(x, y):
        d = (x - cx) ** 2 + (y - cy) ** 2
        if not (r0 * r0 <= d <= r1 * r1):
            return False
        if a0 is None:
            return True
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        return (a0 <= a <= a1) if a0 <= a1 else (a >= a0 or a <= a1)
    return ((cx - r1, cy - r1, cx + r1, cy + r1), inside)


def box(x0, y0, x1, y1):
    return ((x0, y0, x1, y1), lambda x, y: x0 <= x <= x1 and y0 <= y <= y1)


def polygon(points):
    xs, ys = [p[0] for p in points], [p[1] for p in points]

    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            (xi, yi), (xj, yj) = points[i], points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return ((min(xs), min(ys), max(xs), max(ys)), inside)


def segment(ax, ay, bx, by, width):
    h = width / 2

    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= h * h
    return ((min(ax, bx) - h, min(ay, by) - h, max(ax, bx) + h, max(ay, by) + h), inside)


def shifted(shape, dx, dy):
    (x0, y0, x1, y1), inside = shape
    return ((x0 + dx, y0 + dy, x1 + dx, y1 + dy), lambda x, y: inside(x - dx, y - dy))


# ---- canvas: rows of [r, g, b, a] floats 0..1, straight alpha
def canvas(background=(0, 0, 0, 0)):
    return [[[c / 255 for c in background] for _ in range(SIZE)] for _ in range(SIZE)]


def fill(image, shape, colour):
    (x0, y0, x1, y1), inside = shape
    src = [c / 255 for c in colour]
    for py in range(max(0, int(y0) - 1), min(SIZE, int(y1) + 2)):
        for px in range(max(0, int(x0) - 1), min(SIZE, int(x1) + 2)):
            hits = sum(inside(px + (i + 0.5) / SAMPLES, py + (j + 0.5) / SAMPLES)
                       for i in range(SAMPLES) for j in range(SAMPLES))
            if not hits:
                continue
            a = src[3] * hits / (SAMPLES * SAMPLES)
            dst = image[py][px]
            out_a = a + dst[3] * (1 - a)
            for k in range(3):
                dst[k] = (src[k] * a + dst[k] * dst[3] * (1 - a)) / out_a if out_a else 0
            dst[3] = out_a


def glyph(image, shapes, colour):
    """The shapes with a soft shadow below and to the right, then in their colour."""
    for s in shapes:
        fill(image, shifted(s, 1.5, 1.5), SHADOW)
    for s in shapes:
        fill(image, s, colour)


def arrow(cx, cy, angle, length=40, width=9):
    """A thick arrow through (cx, cy) pointing at angle (degrees, 0 = right, 90 = up)."""
    a = math.radians(angle)
    ux, uy = math.cos(a), -math.sin(a)
    half = length / 2
    tip = (cx + ux * half, cy + uy * half)
    base = (cx + ux * (half - 16), cy + uy * (half - 16))
    tail = (cx - ux * half, cy - uy * half)
    nx, ny = -uy, ux
    head = polygon([tip, (base[0] + nx * 12, base[1] + ny * 12), (base[0] - nx * 12, base[1] - ny * 12)])
    return [segment(tail[0], tail[1], base[0], base[1], width), head]


# ---- the icons
def icon(name):
    img = canvas()
    if name == "Cross3":
        for s in (segment(32, 4, 32, 60, 6), segment(4, 32, 60, 32, 6)):
            fill(img, s, WHITE)
        fill(img, ring(32, 32, 12, 16), WHITE)
        return img
    if name in ("Map_Up", "Map_Right", "Map_Down", "Map_Left"):
        angle = {"Map_Up": 90, "Map_Right": 0, "Map_Down": 270, "Map_Left": 180}[name]
        glyph(img, arrow(32, 32, angle, 46, 12), WHITE)
    elif name == "Map_Back":
        glyph(img, [ring(34, 34, 12, 21, 270, 180), polygon([(2, 34), (26, 34), (14, 50)])], WHITE)
    elif name == "Map_View":
        eye = polygon([(4, 32), (18, 20), (32, 16), (46, 20), (60, 32), (46, 44), (32, 48), (18, 44)])
        glyph(img, [eye], WHITE)
        fill(img, disc(32, 32, 11), BLUE)
        fill(img, disc(32, 32, 5), (10, 10, 10, 255))
    elif name == "Map_Captions":
        glyph(img, [box(8, 10, 56, 18), box(28, 10, 36, 54), box(20, 48, 44, 54)], WHITE)
    elif name in ("Map_Delete", "Map_Cancel"):
        shapes = [segment(16, 16, 48, 48, 9), segment(48, 16, 16, 48, 9)]
        if name == "Map_Cancel":
            shapes.append(ring(32, 32, 24, 30))
        glyph(img, shapes, RED)
    elif name == "Map_Move":
        shapes = []
        for angle in (0, 90, 180, 270):
            a = math.radians(angle)
            cx, cy = 32 + math.cos(a) * 14, 32 - math.sin(a) * 14
            shapes += arrow(cx, cy, angle, 30, 7)
        glyph(img, shapes, WHITE)
    elif name == "Map_Rotate":
        glyph(img, [ring(32, 32, 15, 23, 120, 60), polygon([(38, 2), (56, 14), (36, 24)])], WHITE)
    elif name == "Map_Scale":
        glyph(img, [segment(16, 48, 48, 16, 8), polygon([(54, 10), (54, 30), (34, 10)]),
                    polygon([(10, 54), (10, 34), (30, 54)]), box(8, 8, 24, 12), box(8, 8, 12, 24)], WHITE)
    elif name == "Map_Prop":
        teeth = [segment(32 + math.cos(math.radians(a)) * 18, 32 - math.sin(math.radians(a)) * 18,
                         32 + math.cos(math.radians(a)) * 27, 32 - math.sin(math.radians(a)) * 27, 8)
                 for a in range(0, 360, 45)]
        glyph(img, teeth + [ring(32, 32, 8, 21)], WHITE)
    elif name == "Map_VideoAdj":
        rays = [segment(32 + math.cos(math.radians(a)) * 20, 32 - math.sin(math.radians(a)) * 20,
                        32 + math.cos(math.radians(a)) * 29, 32 - math.sin(math.radians(a)) * 29, 4)
                for a in range(0, 360, 45)]
        glyph(img, rays + [ring(32, 32, 12, 16)], WHITE)
        fill(img, polygon([(32, 18), (32, 46)] + [(32 + math.cos(math.radians(a)) * 14,
                                                    32 - math.sin(math.radians(a)) * 14)
                                                   for a in range(-90, 91, 15)]), WHITE)
    elif name == "Radar_Plot":
        glyph(img, [disc(32, 32, 7), ring(32, 32, 14, 17), ring(32, 32, 24, 27)], YELLOW)
    elif name == "Radar_Human":
        glyph(img, [disc(32, 12, 7), segment(32, 20, 32, 40, 8), segment(32, 24, 18, 34, 6),
                    segment(32, 24, 46, 34, 6), segment(32, 40, 22, 58, 7), segment(32, 40, 42, 58, 7)], YELLOW)
    elif name == "Radar_Car":
        glyph(img, [polygon([(6, 40), (10, 30), (20, 28), (26, 18), (42, 18), (50, 28), (58, 32), (58, 40)]),
                    disc(18, 42, 7), disc(46, 42, 7)], YELLOW)
    elif name == "Radar_Vehicle":
        glyph(img, [box(4, 14, 40, 42), polygon([(40, 22), (52, 22), (60, 32), (60, 42), (40, 42)]),
                    disc(14, 45, 7), disc(48, 45, 7)], YELLOW)
    elif name == "Radar_Heli":
        glyph(img, [disc(26, 36, 12), segment(30, 36, 58, 30, 5), segment(56, 22, 58, 38, 4),
                    segment(6, 18, 46, 18, 4), segment(26, 18, 26, 26, 4), segment(14, 52, 38, 52, 3)], YELLOW)
    elif name == "Radar_Boat":
        glyph(img, [polygon([(4, 38), (60, 38), (50, 52), (12, 52)]), polygon([(30, 8), (30, 34), (50, 34)]),
                    segment(28, 8, 28, 38, 3)], YELLOW)
    elif name == "Start":
        glyph(img, [polygon([(18, 10), (54, 32), (18, 54)])], GREEN)
    elif name == "Stop":
        glyph(img, [box(14, 14, 50, 50)], RED)
    elif name == "Detector_Conf":
        glyph(img, [ring(20, 44, 10, 14, 0, 90), ring(20, 44, 22, 26, 0, 90), ring(20, 44, 34, 38, 0, 90),
                    disc(20, 44, 5)], WHITE)
        fill(img, disc(46, 46, 9), YELLOW)
        fill(img, disc(46, 46, 4), (40, 40, 40, 255))
    elif name == "Map_Ok":
        glyph(img, [segment(12, 34, 26, 48, 9), segment(26, 48, 54, 16, 9)], GREEN)
    elif name == "Map_Hint":
        glyph(img, [ring(32, 22, 9, 16, 330, 200), segment(38, 32, 32, 38, 7), segment(32, 38, 32, 44, 7),
                    disc(32, 54, 5)], YELLOW)
    elif name == "Map_Calibrate":
        glyph(img, [ring(32, 32, 16, 20), segment(32, 4, 32, 22, 4), segment(32, 42, 32, 60, 4),
                    segment(4, 32, 22, 32, 4), segment(42, 32, 60, 32, 4)], WHITE)
        fill(img, disc(32, 32, 4), RED)
    elif name == "Map_ShowEdges":
        glyph(img, [segment(12, 12, 52, 12, 3), segment(52, 12, 52, 52, 3), segment(52, 52, 12, 52, 3),
                    segment(12, 52, 12, 12, 3)] + [disc(x, y, 6) for x in (12, 52) for y in (12, 52)], WHITE)
    elif name == "Map_FOV":
        glyph(img, [box(4, 26, 20, 38), polygon([(20, 32), (60, 10), (60, 54)])], WHITE)
        fill(img, polygon([(24, 32), (56, 15), (56, 49)]), (70, 130, 230, 160))
    elif name == "Map_Surveillance":
        glyph(img, [polygon([(8, 22), (44, 14), (48, 30), (12, 38)]), segment(28, 34, 30, 50, 5),
                    box(18, 50, 42, 55)], WHITE)
        fill(img, disc(40, 24, 5), BLUE)
    else:
        raise KeyError(name)
    return img


TILE = {"Site": (40, 90, 160), "Building": (150, 100, 60), "Camera": (60, 60, 70)}


def tile_icon(name):
    img = canvas(TILE[name] + (255,))
    if name == "Site":
        shapes = [ring(32, 32, 18, 23), segment(10, 32, 54, 32, 4), segment(32, 10, 32, 54, 4),
                  ring(32, 32, 8, 11)]
    elif name == "Building":
        shapes = [polygon([(8, 30), (32, 8), (56, 30)]), box(14, 30, 50, 56)]
        glyph(img, shapes, WHITE)
        fill(img, box(28, 40, 36, 56), TILE[name] + (255,))
        fill(img, box(18, 34, 25, 40), TILE[name] + (255,))
        fill(img, box(39, 34, 46, 40), TILE[name] + (255,))
        return img
    else:
        shapes = [box(8, 22, 44, 46), polygon([(44, 30), (58, 22), (58, 46), (44, 38)]), disc(18, 16, 6),
                  disc(32, 16, 6)]
    glyph(img, shapes, WHITE)
    return img


# ---- file writers
def pixel_bytes(img):
    return [[tuple(int(round(max(0.0, min(1.0, c)) * 255)) for c in px) for px in row] for row in img]


def write_bmp(path, img):
    rows = pixel_bytes(img)
    pitch = SIZE * 3
    data = b"".join(bytes(b for (r, g, b_, a) in row for b in (b_, g, r)) for row in reversed(rows))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, pitch * SIZE, 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def dds_header(pitch_or_size, flags, pixel_format):
    header = struct.pack("<4sIIIIIII", b"DDS ", 124, flags, SIZE, SIZE, pitch_or_size, 0, 0) + b"\0" * 44
    return header + pixel_format + struct.pack("<IIIII", 0x1000, 0, 0, 0, 0)


def write_argb_dds(path, img):
    rows = pixel_bytes(img)
    data = b"".join(bytes(v for (r, g, b, a) in row for v in (b, g, r, a)) for row in rows)
    fmt = struct.pack("<IIIIIIII", 32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    with open(path, "wb") as f:
        f.write(dds_header(SIZE * 4, 0x100F, fmt) + data)


def to565(c):
    return (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3


def from565(v):
    r, g, b = (v >> 11) & 31, (v >> 5) & 63, v & 31
    return ((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2))


def dxt5_block(texels):
    alphas = [t[3] for t in texels]
    a0, a1 = max(alphas), min(alphas)
    if a0 == a1:
        alpha_part = bytes([a0, a1]) + b"\0" * 6
    else:
        table = [a0, a1] + [((7 - i) * a0 + i * a1) // 7 for i in range(1, 7)]
        bits = 0
        for i, a in enumerate(alphas):
            index = min(range(8), key=lambda k: abs(table[k] - a))
            bits |= index << (3 * i)
        alpha_part = bytes([a0, a1]) + bits.to_bytes(6, "little")
    # Colour ends: the brightest and darkest of the texels that show.
    shown = [t for t in texels if t[3] > 0] or texels
    luma = lambda t: 2 * t[0] + 5 * t[1] + t[2]
    c0, c1 = to565(max(shown, key=luma)), to565(min(shown, key=luma))
    if c0 < c1:
        c0, c1 = c1, c0
    e0, e1 = from565(c0), from565(c1)
    palette = [e0, e1, tuple((2 * a + b) // 3 for a, b in zip(e0, e1)), tuple((a + 2 * b) // 3 for a, b in zip(e0, e1))]
    indices = 0
    for i, t in enumerate(texels):
        index = min(range(4), key=lambda k: sum((palette[k][j] - t[j]) ** 2 for j in range(3)))
        indices |= index << (2 * i)
    return alpha_part + struct.pack("<HHI", c0, c1, indices)


def write_dxt5_dds(path, img):
    rows = pixel_bytes(img)
    blocks = b"".join(dxt5_block([rows[by + y][bx + x] for y in range(4) for x in range(4)])
                      for by in range(0, SIZE, 4) for bx in range(0, SIZE, 4))
    fmt = struct.pack("<II4sIIIII", 32, 0x4, b"DXT5", 0, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(dds_header(len(blocks), 0x81007, fmt) + blocks)


TEXTURES = [
    "Site.bmp", "Building.bmp", "Camera.bmp", "Cross3.dds", "Map_Back.dds", "Map_View.dds", "Map_Captions.dds",
    "Map_Delete.dds", "Map_Move.dds", "Map_Rotate.dds", "Map_Scale.dds", "Map_Prop.dds", "Map_Up.dds",
    "Map_Right.dds", "Map_Down.dds", "Map_Left.dds", "Map_VideoAdj.dds", "Radar_Plot.dds", "Radar_Human.dds",
    "Radar_Car.dds", "Radar_Vehicle.dds", "Radar_Heli.dds", "Radar_Boat.dds", "Start.dds", "Stop.dds",
    "Detector_Conf.dds", "Map_Ok.dds", "Map_Cancel.dds", "Map_Hint.dds", "Map_Calibrate.dds",
    "Map_ShowEdges.dds", "Map_FOV.dds", "Map_Surveillance.dds",
]


def main():
    os.makedirs(OUT, exist_ok=True)
    for file_name in TEXTURES:
        stem, ext = os.path.splitext(file_name)
        path = os.path.join(OUT, file_name)
        if ext == ".bmp":
            write_bmp(path, tile_icon(stem))
        elif stem == "Cross3":
            write_argb_dds(path, icon(stem))
        else:
            write_dxt5_dds(path, icon(stem))
        print(path, file=sys.stderr)


if __name__ == "__main__":
    main()
