import { afterEach, describe, expect, it } from 'vitest'
import { QR_WIDTH, drawQrCode, qrPixels } from './qrCode'
import { readQrText } from './testing/qrRead'

afterEach(() => {
  document.body.innerHTML = ''
})

describe('QR drawing', () => {
  it.each([
    ['a short text', 'hello'],
    ['a sign-in address', 'https://pan.example.test/4_eMHBJ?token=st9c2a7f0e-1b3d-4c5e-8f90-a1b2c3d4e5f6&client_id=532&ssb=weblogin'],
    ['a long text', 'x'.repeat(150)],
    ['UTF-8 text', '扫码登录成功！'],
  ])('draws %s so that it reads back from 177 pixels', (_, text) => {
    expect(readQrText(qrPixels(text, QR_WIDTH), QR_WIDTH)).toBe(text)
  })

  it('refuses a canvas that is not there', () => {
    expect(() => drawQrCode('qrcode-canvas', 'x')).toThrow('Canvas not found: qrcode-canvas')
  })
})
