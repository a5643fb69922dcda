import { afterEach, describe, expect, it } from 'vitest'
import {
  QR_WIDTH,
  alignmentPositions,
  byteCapacity,
  drawQrCode,
  formatBits,
  qrMatrix,
  qrPixels,
  rsRemainder,
  rsSyndrome,
  versionBits,
} from './qrCode'
import { readQrText } from './testing/qrRead'

afterEach(() => {
  document.body.innerHTML = ''
})

describe('the QR encoder', () => {
  // Published values of the standard: byte-mode capacity at level H, the
  // level-H format words, version words and alignment centres.
  it.each([
    [1, 7], [2, 14], [5, 44], [7, 64], [10, 119], [13, 177], [20, 382], [40, 1273],
  ])('version %i holds %i bytes at level H', (version, bytes) => {
    expect(byteCapacity(version)).toBe(bytes)
  })

  it('writes the standard format and version words', () => {
    expect([0, 1, 2, 3, 4, 5, 6, 7].map((mask) => formatBits(mask).toString(2).padStart(15, '0'))).toEqual([
      '001011010001001', '001001110111110', '001110011100111', '001100111010000',
      '000011101100010', '000001001010101', '000110100001100', '000100000111011',
    ])
    expect(versionBits(7)).toBe(0x07c94)
    expect(versionBits(40)).toBe(0x28c69)
    expect(alignmentPositions(7)).toEqual([6, 22, 38])
    expect(alignmentPositions(32)).toEqual([6, 34, 60, 86, 112, 138])
  })

  it('makes Reed–Solomon blocks whose syndromes vanish', () => {
    const data = Array.from({ length: 40 }, (_, i) => (i * 37 + 11) & 0xff)
    const block = [...data, ...rsRemainder(data, 28)]
    for (let k = 0; k < 28; k++) expect(rsSyndrome(block, k)).toBe(0)
    block[3] ^= 0x40
    expect([...Array(28).keys()].some((k) => rsSyndrome(block, k) !== 0)).toBe(true)
  })

  it.each([
    ['a short text', 'hello'],
    ['a sign-in address', 'https://pan.example.test/4_eMHBJ?token=st9c2a7f0e-1b3d-4c5e-8f90-a1b2c3d4e5f6&client_id=532&ssb=weblogin'],
    ['text beyond version 9 (16-bit count)', 'x'.repeat(150)],
    ['UTF-8 text', '扫码登录成功！'],
  ])('draws %s so that it reads back from 177 pixels', (_, text) => {
    const matrix = qrMatrix(text)
    expect(matrix.size).toBeLessThanOrEqual(QR_WIDTH)
    expect(readQrText(qrPixels(matrix, QR_WIDTH), QR_WIDTH)).toBe(text)
  })

  it('takes the smallest version that holds the text', () => {
    expect(qrMatrix('x'.repeat(7)).version).toBe(1)
    expect(qrMatrix('x'.repeat(8)).version).toBe(2)
    expect(() => qrMatrix('x'.repeat(1274))).toThrow()
  })

  it('refuses a canvas that is not there', () => {
    expect(() => drawQrCode('qrcode-canvas', 'x')).toThrow('Canvas not found: qrcode-canvas')
  })
})
