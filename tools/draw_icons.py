#!/usr/bin/env python3
"""Draws Quorvane's icons (resources/images) from simple shapes, with no image library.
Run again after changing a drawing; the PNGs are committed."""
import math, os, struct, zlib

OUT = os.path.join(os.path.dirname(__file__), '..', 'resources', 'images')
SS = 4  # supersampling per axis


def png(path, w, h, px):
    raw = b''.join(b'\0' + bytes(px[y * w * 4:(y + 1) * w * 4]) for y in range(h))
    def chunk(t, d):
        c = struct.pack('>I', len(d)) + t + d
        return c + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    data += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    open(path, 'wb').write(data)


def render(size, layers):
    """layers: list of (inside(x, y) -> bool, (r, g, b, a)) painted in order; x, y in 0..1."""
    px = [0] * (size * size * 4)
    for y in range(size):
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    u = (x + (sx + 0.5) / SS) / size
                    v = (y + (sy + 0.5) / SS) / size
                    col = (0, 0, 0, 0)
                    for inside, c in layers:
                        if inside(u, v):
                            col = c
                    a = col[3] / 255.0
                    acc[0] += col[0] * a; acc[1] += col[1] * a; acc[2] += col[2] * a; acc[3] += a
            n = SS * SS
            a = acc[3] / n
            i = (y * size + x) * 4
            if a > 0:
                px[i:i + 4] = [int(acc[0] / acc[3] + .5), int(acc[1] / acc[3] + .5), int(acc[2] / acc[3] + .5), int(a * 255 + .5)]
    return px


def circle(cx, cy, r):
    return lambda u, v: (u - cx) ** 2 + (v - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1, a0=None, a1=None):
    def f(u, v):
        d = math.hypot(u - cx, v - cy)
        if not (r0 <= d <= r1):
            return False
        if a0 is None:
            return True
        ang = math.degrees(math.atan2(cy - v, u - cx)) % 360
        return (ang - a0) % 360 <= (a1 - a0) % 360
    return f


def rect(x0, y0, x1, y1):
    return lambda u, v: x0 <= u <= x1 and y0 <= v <= y1


def rrect(x0, y0, x1, y1, r):
    def f(u, v):
        if not (x0 <= u <= x1 and y0 <= v <= y1):
            return False
        cx = min(max(u, x0 + r), x1 - r)
        cy = min(max(v, y0 + r), y1 - r)
        return (u - cx) ** 2 + (v - cy) ** 2 <= r * r
    return f


def seg(x0, y0, x1, y1, w):
    def f(u, v):
        dx, dy = x1 - x0, y1 - y0
        t = max(0, min(1, ((u - x0) * dx + (v - y0) * dy) / (dx * dx + dy * dy)))
        return math.hypot(u - x0 - t * dx, v - y0 - t * dy) <= w / 2
    return f


def poly(pts):
    def f(u, v):
        inside = False
        n = len(pts)
        for i in range(n):
            (xa, ya), (xb, yb) = pts[i], pts[(i + 1) % n]
            if (ya > v) != (yb > v) and u < (xb - xa) * (v - ya) / (yb - ya) + xa:
                inside = not inside
        return inside
    return f


WHITE = (255, 255, 255, 255)
icons = {
    # green lamp with a light rim: device answers
    'online.png': (24, [(circle(.5, .5, .42), (30, 140, 50, 255)), (circle(.5, .5, .34), (70, 200, 80, 255)),
                        (circle(.4, .38, .1), (200, 255, 200, 255))]),
    # grey lamp with a red bar: device silent
    'offline.png': (24, [(circle(.5, .5, .42), (110, 110, 110, 255)), (circle(.5, .5, .34), (170, 170, 170, 255)),
                         (seg(.3, .5, .7, .5, .14), (200, 40, 40, 255))]),
    # circular arrow: refresh
    'update.png': (24, [(ring(.5, .52, .24, .36, 60, 350), (30, 110, 200, 255)),
                        (poly([(.52, .02), (.82, .18), (.55, .36)]), (30, 110, 200, 255))]),
    # company mark: a blue square with a white T
    'log.png': (48, [(rrect(.04, .04, .96, .96, .18), (20, 90, 170, 255)), (rect(.2, .2, .8, .34), WHITE),
                     (rect(.42, .2, .58, .82), WHITE)]),
    # network node with links: IP settings
    'ip.png': (24, [(seg(.5, .5, .15, .2, .08), (60, 60, 60, 255)), (seg(.5, .5, .85, .2, .08), (60, 60, 60, 255)),
                    (seg(.5, .5, .5, .88, .08), (60, 60, 60, 255)), (circle(.15, .2, .12), (30, 110, 200, 255)),
                    (circle(.85, .2, .12), (30, 110, 200, 255)), (circle(.5, .88, .11), (30, 110, 200, 255)),
                    (circle(.5, .5, .17), (240, 150, 20, 255))]),
    # power symbol: reset
    'reset.png': (24, [(ring(.5, .55, .26, .38, 120, 60), (200, 60, 40, 255)), (seg(.5, .1, .5, .5, .13), (200, 60, 40, 255))]),
    # arrow into a box: take an address from BOOTP
    'bootp.png': (24, [(rrect(.12, .5, .88, .92, .06), (90, 90, 90, 255)), (rrect(.2, .58, .8, .84, .03), (230, 230, 230, 255)),
                       (rect(.42, .06, .58, .42), (40, 150, 60, 255)), (poly([(.26, .36), (.74, .36), (.5, .62)]), (40, 150, 60, 255))]),
    # application icon: a rail device with status lamps and a magnifier
    'quorvane.png': (64, [(rrect(.08, .12, .62, .9, .06), (60, 70, 85, 255)), (rect(.16, .2, .54, .36), (120, 200, 230, 255)),
                          (circle(.22, .5, .05), (70, 210, 90, 255)), (circle(.36, .5, .05), (70, 210, 90, 255)),
                          (circle(.5, .5, .05), (240, 170, 30, 255)), (rect(.16, .64, .54, .7), (150, 160, 170, 255)),
                          (rect(.16, .76, .54, .82), (150, 160, 170, 255)),
                          (seg(.78, .76, .95, .94, .09), (40, 40, 40, 255)), (ring(.7, .66, .13, .2), (40, 40, 40, 255)),
                          (circle(.7, .66, .13), (200, 235, 250, 200))]),
}

DEL_SVG = '''<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <rect x="5" y="7" width="14" height="15" rx="2" fill="#c0392b"/>
  <rect x="3" y="4" width="18" height="3" rx="1" fill="#922b21"/>
  <rect x="9" y="2" width="6" height="3" rx="1" fill="#922b21"/>
  <rect x="8.5" y="10" width="2" height="9" fill="#fff"/>
  <rect x="13.5" y="10" width="2" height="9" fill="#fff"/>
</svg>
'''

if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    for name, (size, layers) in icons.items():
        png(os.path.join(OUT, name), size, size, render(size, layers))
    open(os.path.join(OUT, 'del.svg'), 'w').write(DEL_SVG)
    # a PNG twin of the delete icon for Qt builds without the SVG plugin
    png(os.path.join(OUT, 'del.png'), 24, 24, render(24, [
        (rrect(.2, .3, .8, .92, .08), (192, 57, 43, 255)), (rrect(.12, .16, .88, .28, .04), (146, 43, 33, 255)),
        (rect(.38, .08, .62, .18), (146, 43, 33, 255)), (rect(.36, .42, .44, .8), WHITE), (rect(.56, .42, .64, .8), WHITE)]))
