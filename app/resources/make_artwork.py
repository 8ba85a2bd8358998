#!/usr/bin/python3
"""Draws the window's banner (banner.jpg, 960 x 280), the application icon (icon.png,
128 x 128, RGBA; and the Windows programs' ../../win32/resources/icon.ico, 16 to 256) and the
skin's drop-down arrow (arrow-down.png). Run from anywhere; writes
next to this script. Needs Pillow and the DejaVu and AR PL UMing fonts (fonts-dejavu-core,
fonts-arphic-uming). The pictures are original artwork of this project."""

import os

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
SCALE = 3  # draw large, then shrink: smooth edges without an antialiasing API

TEAL = (43, 122, 111)
TEAL_DARK = (28, 88, 80)
TEAL_LIGHT = (214, 236, 230)
PAPER = (255, 255, 255)
LINE = (196, 210, 206)
INK = (38, 52, 50)

LATIN_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
MING = "/usr/share/fonts/truetype/arphic/uming.ttc"


def font(path, size, index=0):
    return ImageFont.truetype(path, size * SCALE, index=index)


def s(*values):
    return tuple(v * SCALE for v in values)


def draw_sheet(draw, left, top, width, height, columns, rows, header, tab_text=None):
    """One worksheet: white page, coloured header row and column, thin grid."""
    draw.rounded_rectangle(s(left, top, left + width, top + height), radius=4 * SCALE,
                           fill=PAPER, outline=LINE, width=SCALE)
    cell_w = width / columns
    cell_h = height / rows
    draw.rectangle(s(left + 1, top + 1, left + width - 1, top + cell_h), fill=header)
    draw.rectangle(s(left + 1, top + 1, left + cell_w * 0.6, top + height - 1), fill=TEAL_LIGHT)
    for c in range(1, columns):
        x = left + cell_w * 0.6 + cell_w * (c - 1) if c > 0 else left
        draw.line(s(x, top + cell_h, x, top + height - 1), fill=LINE, width=SCALE)
    for r in range(1, rows):
        y = top + cell_h * r
        draw.line(s(left + 1, y, left + width - 1, y), fill=LINE, width=SCALE)
    return cell_w, cell_h


def make_banner():
    width, height = 960, 280
    image = Image.new("RGB", s(width, height))
    draw = ImageDraw.Draw(image)
    # A calm vertical wash from pale mint to white.
    for y in range(height * SCALE):
        t = y / (height * SCALE)
        colour = tuple(int(a + (b - a) * t) for a, b in zip((226, 241, 237), (248, 251, 250)))
        draw.line((0, y, width * SCALE, y), fill=colour)
    # A band of teal along the bottom edge.
    draw.rectangle(s(0, height - 10, width, height), fill=TEAL)

    # Three worksheets fanned out on the right, the same cell marked on each.
    for i, (dx, dy) in enumerate([(0, 0), (-34, 26), (-68, 52)]):
        left, top = 650 + dx, 34 + dy
        cell_w, cell_h = draw_sheet(draw, left, top, 250, 150, 5, 7, TEAL if i == 2 else LINE)
        x = left + cell_w * 0.6 + cell_w
        y = top + cell_h * 3
        draw.rectangle(s(x, y, x + cell_w, y + cell_h), outline=(230, 140, 40), width=3 * SCALE,
                       fill=(255, 243, 224))
    # Sheet tabs under the front sheet.
    tab_font = font(MING, 15, index=0)
    for i, name in enumerate(["第1周", "第2周", "第3周"]):
        left = 590 + i * 70
        draw.rounded_rectangle(s(left, 240, left + 62, 262), radius=3 * SCALE,
                               fill=PAPER if i else TEAL, outline=LINE, width=SCALE)
        draw.text(s(left + 31, 251), name, font=tab_font, anchor="mm",
                  fill=PAPER if not i else INK)

    # Name and what the tool does.
    draw.text(s(48, 44), "everysheet", font=font(LATIN_BOLD, 64), fill=TEAL_DARK)
    draw.text(s(52, 134), "一次运行，改好每张工作表的同一个单元格", font=font(MING, 27, index=0),
              fill=INK)
    draw.text(s(52, 180), "前后加字 · 删除替换 · 递增递减编号", font=font(MING, 21, index=0),
              fill=TEAL_DARK)
    draw.text(s(52, 222), "one cell, every worksheet, one run", font=font(LATIN, 16),
              fill=(96, 120, 116))

    image = image.resize((width, height), Image.LANCZOS)
    image.save(os.path.join(HERE, "banner.jpg"), quality=92, optimize=True)


def make_icon():
    """icon.png and, from the same drawing, the Windows programs' icon.ico."""
    size = 128
    image = Image.new("RGBA", s(size, size), (0, 0, 0, 0))
    shadow = Image.new("RGBA", image.size, (0, 0, 0, 0))
    ImageDraw.Draw(shadow).rounded_rectangle(s(14, 18, 120, 124), radius=10 * SCALE,
                                             fill=(0, 0, 0, 90))
    image = Image.alpha_composite(image, shadow.filter(ImageFilter.GaussianBlur(4 * SCALE)))
    draw = ImageDraw.Draw(image)
    # Two sheets behind the front one.
    draw.rounded_rectangle(s(30, 6, 118, 94), radius=8 * SCALE, fill=(170, 205, 196),
                           outline=TEAL_DARK, width=2 * SCALE)
    draw.rounded_rectangle(s(20, 14, 110, 104), radius=8 * SCALE, fill=(214, 236, 230),
                           outline=TEAL_DARK, width=2 * SCALE)
    # The front sheet: header row, grid, one highlighted cell.
    left, top, right, bottom = 8, 26, 104, 120
    draw.rounded_rectangle(s(left, top, right, bottom), radius=8 * SCALE, fill=PAPER,
                           outline=TEAL_DARK, width=2 * SCALE)
    draw.rounded_rectangle(s(left, top, right, top + 22), radius=8 * SCALE, fill=TEAL)
    draw.rectangle(s(left, top + 12, right, top + 22), fill=TEAL)
    for x in (38, 71):
        draw.line(s(x, top + 22, x, bottom - 2), fill=LINE, width=2 * SCALE)
    for y in (top + 46, top + 70):
        draw.line(s(left + 2, y, right - 2, y), fill=LINE, width=2 * SCALE)
    draw.rectangle(s(38, top + 46, 71, top + 70), fill=(255, 236, 204),
                   outline=(230, 140, 40), width=3 * SCALE)
    draw.line(s(left, top + 22, right, top + 22), fill=TEAL_DARK, width=2 * SCALE)
    image.resize((size, size), Image.LANCZOS).save(os.path.join(HERE, "icon.png"), optimize=True)
    # Each size shrunk from the large drawing; Windows picks 256 for large icons in Explorer.
    sizes = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]
    image.resize((256, 256), Image.LANCZOS).save(
        os.path.join(HERE, "..", "..", "win32", "resources", "icon.ico"),
        sizes=[(n, n) for n in sizes])


def make_arrow():
    """The drop-down list's arrow for the skin."""
    width, height = 11, 7
    image = Image.new("RGBA", s(width, height), (0, 0, 0, 0))
    ImageDraw.Draw(image).polygon(s(0.5, 0.5, width - 0.5, 0.5, width / 2, height - 0.5),
                                  fill=TEAL_DARK)
    image.resize((width, height), Image.LANCZOS).save(os.path.join(HERE, "arrow-down.png"))


if __name__ == "__main__":
    make_banner()
    make_icon()
    make_arrow()
