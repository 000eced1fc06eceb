#!/usr/bin/env python3
"""Writes the icon files that the icon tests load as resources.

make_test_icons.py FOLDER writes into FOLDER:
  no_alpha.ico    32 x 32 at 24 bits a pixel: red = 8x, green = 8y, blue = 128;
                  its mask draws 4 x 4 blocks whose (x / 4 + y / 4) is even
                  and leaves the others transparent.
  monochrome.ico  32 x 32 at 1 bit a pixel.
"""
import struct
import sys
from pathlib import Path

SIDE = 32


def drawn(x, y):
    return (x // 4 + y // 4) % 2 == 0


def mask_rows():
    # 1 bit a pixel, rows bottom up, each row padded to 4 bytes; 0 = drawn.
    rows = []
    for y in reversed(range(SIDE)):
        bits = 0
        for x in range(SIDE):
            bits = (bits << 1) | (0 if drawn(x, y) else 1)
        rows.append(struct.pack(">I", bits))
    return b"".join(rows)


def icon_file(bit_count, colours, xor_bits):
    header = struct.pack("<IiiHHIIiiII", 40, SIDE, SIDE * 2, 1, bit_count, 0, 0, 0, 0, len(colours) // 4, 0)
    image = header + colours + xor_bits + mask_rows()
    entry = struct.pack("<BBBBHHII", SIDE, SIDE, len(colours) // 4, 0, 1, bit_count, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


def no_alpha_icon():
    rows = []
    for y in reversed(range(SIDE)):
        row = b"".join(bytes([128, 8 * y, 8 * x]) for x in range(SIDE))  # blue, green, red
        rows.append(row)  # 96 bytes: already a multiple of 4
    return icon_file(24, b"", b"".join(rows))


def monochrome_icon():
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    xor_bits = b"\x00\x00\x00\x00" * SIDE
    return icon_file(1, palette, xor_bits)


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "no_alpha.ico").write_bytes(no_alpha_icon())
    (folder / "monochrome.ico").write_bytes(monochrome_icon())


if __name__ == "__main__":
    main()
