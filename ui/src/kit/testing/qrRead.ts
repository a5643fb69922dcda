// Reads a QR code drawn edge to edge (margin 0) back to its text, for tests.
// At 177 pixels a module is only two or three pixels wide, unevenly; the
// grid is sampled at module centres for each module count that fits the
// finder pattern's width, and redrawn clean with a quiet zone for jsQR.
import jsQR from 'jsqr'

const MODULE_PX = 8
const QUIET_MODULES = 4

function dark(pixels: ArrayLike<number>, width: number, x: number, y: number): boolean {
  return pixels[(y * width + x) * 4] < 128
}

function readAtSize(pixels: ArrayLike<number>, width: number, size: number): string | null {
  const outer = (size + 2 * QUIET_MODULES) * MODULE_PX
  const clean = new Uint8ClampedArray(outer * outer * 4).fill(0xff)
  for (let my = 0; my < size; my++) {
    for (let mx = 0; mx < size; mx++) {
      const sx = Math.floor(((mx + 0.5) * width) / size)
      const sy = Math.floor(((my + 0.5) * width) / size)
      if (!dark(pixels, width, sx, sy)) continue
      for (let py = 0; py < MODULE_PX; py++) {
        const row = ((my + QUIET_MODULES) * MODULE_PX + py) * outer
        for (let px = 0; px < MODULE_PX; px++) {
          const at = (row + (mx + QUIET_MODULES) * MODULE_PX + px) * 4
          clean[at] = clean[at + 1] = clean[at + 2] = 0
        }
      }
    }
  }
  return jsQR(clean, outer, outer)?.data ?? null
}

export function readQrText(pixels: ArrayLike<number>, width: number): string {
  let finder = 0
  while (finder < width && dark(pixels, width, finder, 0)) finder++
  for (let size = 21; size <= width && finder > 0; size += 4) {
    if (Math.abs((7 * width) / size - finder) > 2) continue
    const text = readAtSize(pixels, width, size)
    if (text !== null) return text
  }
  throw new Error('no QR code found')
}
