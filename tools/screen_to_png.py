#!/usr/bin/python3
"""Renders a terminal capture (`tmux capture-pane -p -e`) as a PNG.

Usage: screen_to_png.py CAPTURE OUT.PNG [COLUMNS ROWS]

Colours are those of the PC text-mode palette; blinking cells are drawn in
their colour. Needs Debian's python3-pil and fonts-dejavu-core.
"""
import re
import sys

from PIL import Image, ImageDraw, ImageFont

VGA = {30: (0, 0, 0), 31: (170, 0, 0), 32: (0, 170, 0), 33: (170, 85, 0),
       34: (0, 0, 170), 35: (170, 0, 170), 36: (0, 170, 170), 37: (170, 170, 170),
       90: (85, 85, 85), 91: (255, 85, 85), 92: (85, 255, 85), 93: (255, 255, 85),
       94: (85, 85, 255), 95: (255, 85, 255), 96: (85, 255, 255), 97: (255, 255, 255)}


def cells(capture):
    fg, bg = 37, 40
    rows, row = [], []
    for token in re.split(r"(\x1b\[[0-9;]*m|\n)", capture):
        if token == "\n":
            rows.append(row)
            row = []
        elif token.startswith("\x1b["):
            for p in (token[2:-1] or "0").split(";"):
                v = int(p or 0)
                if v == 0:
                    fg, bg = 37, 40
                elif 30 <= v <= 37 or 90 <= v <= 97:
                    fg = v
                elif v == 39:
                    fg = 37
                elif 40 <= v <= 47:
                    bg = v
                elif v == 49:
                    bg = 40
        else:
            row.extend((ch, fg, bg) for ch in token)
    if row:
        rows.append(row)
    return rows


def main():
    capture = open(sys.argv[1], encoding="utf-8").read()
    columns, rows = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (80, 25)
    font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 16)
    w, h = 10, 20
    image = Image.new("RGB", (columns * w + 16, rows * h + 16), (0, 0, 0))
    draw = ImageDraw.Draw(image)
    for y, row in enumerate(cells(capture)[:rows]):
        for x, (ch, fg, bg) in enumerate(row[:columns]):
            px, py = 8 + x * w, 8 + y * h
            draw.rectangle([px, py, px + w - 1, py + h - 1], fill=VGA[bg - 10])
            if ch == "\u2500":  # the rules, as unbroken lines
                draw.line([px, py + h // 2, px + w - 1, py + h // 2], fill=VGA[fg], width=2)
            elif ch != " ":
                draw.text((px, py + 1), ch, font=font, fill=VGA[fg])
    image.save(sys.argv[2])


if __name__ == "__main__":
    main()
