// Reads back a QR code drawn without a quiet zone on a square of pixels
// (as drawQrCode paints it): finds the version whose grid shows the finder
// and timing patterns and a valid level-H format word, unmasks the data,
// checks every Reed–Solomon block and decodes the byte-mode text.
import {
  blockLayout,
  dataModuleOrder,
  formatBits,
  functionModules,
  maskApplies,
  rsSyndrome,
  symbolSize,
} from '../qrCode'

function sample(pixels: ArrayLike<number>, width: number, size: number): boolean[][] {
  const at = (m: number) => Math.floor(((m + 0.5) * width) / size)
  return Array.from({ length: size }, (_, y) =>
    Array.from({ length: size }, (_, x) => pixels[(at(y) * width + at(x)) * 4] < 128),
  )
}

function hasFinder(grid: boolean[][], cx: number, cy: number): boolean {
  for (let dy = -3; dy <= 3; dy++) {
    for (let dx = -3; dx <= 3; dx++) {
      const dist = Math.max(Math.abs(dx), Math.abs(dy))
      if (grid[cy + dy][cx + dx] !== (dist !== 2)) return false
    }
  }
  return true
}

function readFormat(grid: boolean[][]): number {
  let bits = 0
  const put = (i: number, dark: boolean) => (bits |= (dark ? 1 : 0) << i)
  for (let i = 0; i <= 5; i++) put(i, grid[i][8])
  put(6, grid[7][8])
  put(7, grid[8][8])
  put(8, grid[8][7])
  for (let i = 9; i < 15; i++) put(i, grid[8][14 - i])
  return bits
}

/** The grid of the symbol on the pixels, or null when none is found. */
export function readQrGrid(pixels: ArrayLike<number>, width: number): { version: number; mask: number; grid: boolean[][] } | null {
  for (let version = 1; symbolSize(version) <= width && version <= 40; version++) {
    const size = symbolSize(version)
    const grid = sample(pixels, width, size)
    if (!hasFinder(grid, 3, 3) || !hasFinder(grid, size - 4, 3) || !hasFinder(grid, 3, size - 4)) continue
    let timing = true
    for (let i = 8; i < size - 8; i++) timing &&= grid[6][i] === (i % 2 === 0) && grid[i][6] === (i % 2 === 0)
    if (!timing) continue
    const format = readFormat(grid)
    const mask = [0, 1, 2, 3, 4, 5, 6, 7].find((m) => formatBits(m) === format)
    if (mask !== undefined) return { version, mask, grid }
  }
  return null
}

/** The text of the QR code on the pixels; throws when it cannot be read. */
export function readQrText(pixels: ArrayLike<number>, width: number): string {
  const found = readQrGrid(pixels, width)
  if (!found) throw new Error('no level-H QR symbol found')
  const { version, mask, grid } = found
  const isFunction = functionModules(version)
  const order = dataModuleOrder(version)
  const codewords: number[] = []
  for (let i = 0; i + 8 <= order.length; i += 8) {
    let byte = 0
    for (let j = 0; j < 8; j++) {
      const [x, y] = order[i + j]
      if (isFunction[y][x]) throw new Error('data module on a function pattern')
      byte = (byte << 1) | (grid[y][x] !== maskApplies(mask, x, y) ? 1 : 0)
    }
    codewords.push(byte)
  }
  const { blocks, shortBlocks, shortDataLength, eccLength } = blockLayout(version)
  const split: number[][] = Array.from({ length: blocks }, () => [])
  let k = 0
  for (let i = 0; i < shortDataLength + 1 + eccLength; i++) {
    for (let j = 0; j < blocks; j++) {
      if (i === shortDataLength && j < shortBlocks) continue
      split[j].push(codewords[k++])
    }
  }
  const data: number[] = []
  split.forEach((block, j) => {
    for (let s = 0; s < eccLength; s++) if (rsSyndrome(block, s) !== 0) throw new Error(`block ${j} is damaged`)
    data.push(...block.slice(0, block.length - eccLength))
  })
  const bits = data.flatMap((byte) => Array.from({ length: 8 }, (_, i) => (byte >>> (7 - i)) & 1))
  let pos = 0
  const take = (n: number) => {
    let value = 0
    for (let i = 0; i < n; i++) value = (value << 1) | bits[pos++]
    return value
  }
  if (take(4) !== 0b0100) throw new Error('not a byte-mode symbol')
  const length = take(version <= 9 ? 8 : 16)
  const bytes = Uint8Array.from({ length }, () => take(8))
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
}
