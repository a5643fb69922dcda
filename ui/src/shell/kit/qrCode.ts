// QR codes for sign-in: a text in byte mode (UTF-8) at error-correction
// level H, the smallest version that holds it, drawn on a canvas without a
// quiet zone. The symbol follows ISO/IEC 18004 (Reed–Solomon blocks over
// GF(256), the eight masks chosen by the usual penalty rules).

export const QR_WIDTH = 177
const DARK: readonly [number, number, number] = [0x00, 0x00, 0x00]
const LIGHT: readonly [number, number, number] = [0xff, 0xff, 0xff]

// Level H, by version (index 0 unused).
const ECC_PER_BLOCK = [
  -1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28, 30, 24, 30, 30, 30, 30, 30, 30, 30, 30,
  30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
]
const BLOCKS = [
  -1, 1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25, 25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54,
  57, 60, 63, 66, 70, 74, 77, 81,
]
/** The two format bits of level H. */
const LEVEL_H_BITS = 2

/** A symbol: `size` × `size` modules, row by row, true for dark. */
export interface QrMatrix {
  version: number
  size: number
  mask: number
  modules: boolean[][]
}

export const symbolSize = (version: number) => version * 4 + 17

/** Modules that carry data or error correction (everything but the function patterns). */
function rawDataModules(version: number): number {
  let result = (16 * version + 128) * version + 64
  if (version >= 2) {
    const align = Math.floor(version / 7) + 2
    result -= (25 * align - 10) * align - 55
    if (version >= 7) result -= 36
  }
  return result
}

/** Data codewords of a version at level H. */
export function dataCodewords(version: number): number {
  return Math.floor(rawDataModules(version) / 8) - ECC_PER_BLOCK[version] * BLOCKS[version]
}

/** Bytes a version holds in byte mode at level H. */
export function byteCapacity(version: number): number {
  const countBits = version <= 9 ? 8 : 16
  return Math.floor((dataCodewords(version) * 8 - 4 - countBits) / 8)
}

// ---- GF(256) and Reed–Solomon ------------------------------------------

function gfMultiply(x: number, y: number): number {
  let z = 0
  for (let i = 7; i >= 0; i--) {
    z = (z << 1) ^ ((z >>> 7) * 0x11d)
    z ^= ((y >>> i) & 1) * x
  }
  return z & 0xff
}

function rsDivisor(degree: number): number[] {
  const result = new Array<number>(degree).fill(0)
  result[degree - 1] = 1
  let root = 1
  for (let i = 0; i < degree; i++) {
    for (let j = 0; j < degree; j++) {
      result[j] = gfMultiply(result[j], root)
      if (j + 1 < degree) result[j] ^= result[j + 1]
    }
    root = gfMultiply(root, 0x02)
  }
  return result
}

/** The error-correction codewords of a block. */
export function rsRemainder(data: readonly number[], degree: number): number[] {
  const divisor = rsDivisor(degree)
  const result = new Array<number>(degree).fill(0)
  for (const byte of data) {
    const factor = byte ^ (result.shift() as number)
    result.push(0)
    divisor.forEach((coef, i) => (result[i] ^= gfMultiply(coef, factor)))
  }
  return result
}

/** The codeword polynomial evaluated at α^k (0 for every k < degree when the block is intact). */
export function rsSyndrome(codewords: readonly number[], k: number): number {
  let x = 1
  for (let i = 0; i < k; i++) x = gfMultiply(x, 0x02)
  let value = 0
  for (const c of codewords) value = gfMultiply(value, x) ^ c
  return value
}

// ---- layout --------------------------------------------------------------

export function alignmentPositions(version: number): number[] {
  if (version === 1) return []
  const count = Math.floor(version / 7) + 2
  const step = Math.floor((version * 8 + count * 3 + 5) / (count * 4 - 4)) * 2
  const result = [6]
  for (let pos = symbolSize(version) - 7; result.length < count; pos -= step) result.splice(1, 0, pos)
  return result
}

/** The 15 format bits of level H with `mask`. */
export function formatBits(mask: number): number {
  const data = (LEVEL_H_BITS << 3) | mask
  let rem = data
  for (let i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * 0x537)
  return ((data << 10) | rem) ^ 0x5412
}

/** The 18 version bits (versions 7 and up). */
export function versionBits(version: number): number {
  let rem = version
  for (let i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >>> 11) * 0x1f25)
  return (version << 12) | rem
}

const bit = (value: number, i: number) => ((value >>> i) & 1) !== 0

class Grid {
  readonly modules: boolean[][]
  readonly isFunction: boolean[][]
  constructor(readonly size: number) {
    this.modules = Array.from({ length: size }, () => new Array<boolean>(size).fill(false))
    this.isFunction = Array.from({ length: size }, () => new Array<boolean>(size).fill(false))
  }
  setFunction(x: number, y: number, dark: boolean): void {
    this.modules[y][x] = dark
    this.isFunction[y][x] = true
  }
}

function drawFinder(grid: Grid, cx: number, cy: number): void {
  for (let dy = -4; dy <= 4; dy++) {
    for (let dx = -4; dx <= 4; dx++) {
      const x = cx + dx
      const y = cy + dy
      if (x < 0 || x >= grid.size || y < 0 || y >= grid.size) continue
      const dist = Math.max(Math.abs(dx), Math.abs(dy))
      grid.setFunction(x, y, dist !== 2 && dist !== 4)
    }
  }
}

export function drawFormatBits(grid: Pick<Grid, 'size' | 'setFunction'>, mask: number): void {
  const bits = formatBits(mask)
  const size = grid.size
  for (let i = 0; i <= 5; i++) grid.setFunction(8, i, bit(bits, i))
  grid.setFunction(8, 7, bit(bits, 6))
  grid.setFunction(8, 8, bit(bits, 7))
  grid.setFunction(7, 8, bit(bits, 8))
  for (let i = 9; i < 15; i++) grid.setFunction(14 - i, 8, bit(bits, i))
  for (let i = 0; i < 8; i++) grid.setFunction(size - 1 - i, 8, bit(bits, i))
  for (let i = 8; i < 15; i++) grid.setFunction(8, size - 15 + i, bit(bits, i))
  grid.setFunction(8, size - 8, true)
}

/** The function patterns of a version; format bits drawn with mask 0. */
function functionGrid(version: number): Grid {
  const size = symbolSize(version)
  const grid = new Grid(size)
  for (let i = 0; i < size; i++) {
    grid.setFunction(6, i, i % 2 === 0)
    grid.setFunction(i, 6, i % 2 === 0)
  }
  drawFinder(grid, 3, 3)
  drawFinder(grid, size - 4, 3)
  drawFinder(grid, 3, size - 4)
  const align = alignmentPositions(version)
  const last = align.length - 1
  for (let i = 0; i <= last; i++) {
    for (let j = 0; j <= last; j++) {
      if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) continue
      for (let dy = -2; dy <= 2; dy++) {
        for (let dx = -2; dx <= 2; dx++) grid.setFunction(align[i] + dx, align[j] + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1)
      }
    }
  }
  drawFormatBits(grid, 0)
  if (version >= 7) {
    const bits = versionBits(version)
    for (let i = 0; i < 18; i++) {
      const a = size - 11 + (i % 3)
      const b = Math.floor(i / 3)
      grid.setFunction(a, b, bit(bits, i))
      grid.setFunction(b, a, bit(bits, i))
    }
  }
  return grid
}

/** Which modules of a version are function patterns (for readers of a symbol). */
export function functionModules(version: number): boolean[][] {
  return functionGrid(version).isFunction
}

/** The data modules in placement order, as [x, y]. */
export function dataModuleOrder(version: number): [number, number][] {
  const { size, isFunction } = functionGrid(version)
  const order: [number, number][] = []
  for (let right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5
    for (let vert = 0; vert < size; vert++) {
      for (let j = 0; j < 2; j++) {
        const x = right - j
        const upward = ((right + 1) & 2) === 0
        const y = upward ? size - 1 - vert : vert
        if (!isFunction[y][x]) order.push([x, y])
      }
    }
  }
  return order
}

export function maskApplies(mask: number, x: number, y: number): boolean {
  switch (mask) {
    case 0: return (x + y) % 2 === 0
    case 1: return y % 2 === 0
    case 2: return x % 3 === 0
    case 3: return (x + y) % 3 === 0
    case 4: return (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0
    case 5: return ((x * y) % 2) + ((x * y) % 3) === 0
    case 6: return (((x * y) % 2) + ((x * y) % 3)) % 2 === 0
    default: return ((((x + y) % 2) + ((x * y) % 3)) % 2) === 0
  }
}

/** How the blocks of a version split its codewords: [short block count, short block data length, ecc length]. */
export function blockLayout(version: number): { blocks: number; shortBlocks: number; shortDataLength: number; eccLength: number } {
  const blocks = BLOCKS[version]
  const eccLength = ECC_PER_BLOCK[version]
  const raw = Math.floor(rawDataModules(version) / 8)
  const shortBlocks = blocks - (raw % blocks)
  const shortDataLength = Math.floor(raw / blocks) - eccLength
  return { blocks, shortBlocks, shortDataLength, eccLength }
}

function interleave(version: number, data: readonly number[]): number[] {
  const { blocks, shortBlocks, shortDataLength, eccLength } = blockLayout(version)
  const all: number[][] = []
  let k = 0
  for (let i = 0; i < blocks; i++) {
    const length = shortDataLength + (i < shortBlocks ? 0 : 1)
    const block = data.slice(k, k + length)
    k += length
    const ecc = rsRemainder(block, eccLength)
    if (i < shortBlocks) block.push(0)
    all.push([...block, ...ecc])
  }
  const result: number[] = []
  for (let i = 0; i < all[0].length; i++) {
    for (let j = 0; j < all.length; j++) {
      // The short blocks have no codeword at the padded place.
      if (i !== shortDataLength || j >= shortBlocks) result.push(all[j][i])
    }
  }
  return result
}

function dataBytes(bytes: Uint8Array, version: number): number[] {
  const bits: number[] = []
  const put = (value: number, length: number) => {
    for (let i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1)
  }
  put(0b0100, 4)
  put(bytes.length, version <= 9 ? 8 : 16)
  for (const b of bytes) put(b, 8)
  const capacity = dataCodewords(version) * 8
  put(0, Math.min(4, capacity - bits.length))
  put(0, (8 - (bits.length % 8)) % 8)
  const result: number[] = []
  for (let i = 0; i < bits.length; i += 8) result.push(parseInt(bits.slice(i, i + 8).join(''), 2))
  for (let pad = 0xec; result.length < dataCodewords(version); pad ^= 0xec ^ 0x11) result.push(pad)
  return result
}

// ---- mask choice -----------------------------------------------------------

function penalty(modules: boolean[][]): number {
  const size = modules.length
  let score = 0
  const at = (x: number, y: number, vertical: boolean) => (vertical ? modules[x][y] : modules[y][x])
  for (const vertical of [false, true]) {
    for (let y = 0; y < size; y++) {
      let run = 1
      for (let x = 1; x <= size; x++) {
        if (x < size && at(x, y, vertical) === at(x - 1, y, vertical)) {
          run++
          continue
        }
        if (run >= 5) score += 3 + (run - 5)
        run = 1
      }
      // A finder-like 1:1:3:1:1 stretch with four light modules on one side.
      for (let x = 0; x + 11 <= size; x++) {
        const s = Array.from({ length: 11 }, (_, i) => (at(x + i, y, vertical) ? 1 : 0)).join('')
        if (s === '10111010000' || s === '00001011101') score += 40
      }
    }
  }
  let dark = 0
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      if (modules[y][x]) dark++
      if (x + 1 < size && y + 1 < size) {
        const c = modules[y][x]
        if (modules[y][x + 1] === c && modules[y + 1][x] === c && modules[y + 1][x + 1] === c) score += 3
      }
    }
  }
  score += Math.floor(Math.abs((dark * 100) / (size * size) - 50) / 5) * 10
  return score
}

/** The symbol of `text`; throws when it does not fit the largest version. */
export function qrMatrix(text: string): QrMatrix {
  const bytes = new TextEncoder().encode(text)
  let version = 1
  while (version <= 40 && byteCapacity(version) < bytes.length) version++
  if (version > 40) throw new Error('Data too long for a QR code')
  const codewords = interleave(version, dataBytes(bytes, version))
  const order = dataModuleOrder(version)
  let best: QrMatrix | null = null
  let bestScore = Infinity
  for (let mask = 0; mask < 8; mask++) {
    const grid = functionGrid(version)
    order.forEach(([x, y], i) => {
      const dark = i < codewords.length * 8 && bit(codewords[i >>> 3], 7 - (i & 7))
      grid.modules[y][x] = dark !== maskApplies(mask, x, y)
    })
    drawFormatBits(grid, mask)
    const score = penalty(grid.modules)
    if (score < bestScore) {
      bestScore = score
      best = { version, size: grid.size, mask, modules: grid.modules }
    }
  }
  return best as QrMatrix
}

// ---- drawing ---------------------------------------------------------------

/** The symbol as RGBA pixels, `width` × `width`, margin 0. */
export function qrPixels(matrix: QrMatrix, width: number): Uint8ClampedArray {
  const pixels = new Uint8ClampedArray(width * width * 4)
  const scale = width / matrix.size
  for (let py = 0; py < width; py++) {
    const row = matrix.modules[Math.floor(py / scale)]
    for (let px = 0; px < width; px++) {
      const colour = row[Math.floor(px / scale)] ? DARK : LIGHT
      const at = (py * width + px) * 4
      pixels[at] = colour[0]
      pixels[at + 1] = colour[1]
      pixels[at + 2] = colour[2]
      pixels[at + 3] = 0xff
    }
  }
  return pixels
}

/**
 * Clears the canvas of that id and draws `text` as a QR code 177 pixels
 * wide, margin 0, black on white, level H.
 */
export function drawQrCode(canvasId: string, text: string): void {
  const canvas = document.getElementById(canvasId)
  if (!(canvas instanceof HTMLCanvasElement)) throw new Error('Canvas not found: ' + canvasId)
  const matrix = qrMatrix(text)
  canvas.width = QR_WIDTH
  canvas.height = QR_WIDTH
  const context = canvas.getContext('2d')
  if (!context) throw new Error('Canvas 2D context unavailable')
  context.clearRect(0, 0, QR_WIDTH, QR_WIDTH)
  const image = context.createImageData(QR_WIDTH, QR_WIDTH)
  image.data.set(qrPixels(matrix, QR_WIDTH))
  context.putImageData(image, 0, 0)
}
