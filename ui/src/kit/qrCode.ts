// QR codes drawn on a canvas: 177 pixels wide, margin 0, level H, black on white.
import QRCode from 'qrcode'

export const QR_WIDTH = 177

const DARK = [0x00, 0x00, 0x00] as const
const LIGHT = [0xff, 0xff, 0xff] as const

/** The symbol of `text` at level H as RGBA pixels, `width` × `width`, margin 0. */
export function qrPixels(text: string, width: number = QR_WIDTH): Uint8ClampedArray {
  const { modules } = QRCode.create(text, { errorCorrectionLevel: 'H' })
  const size = modules.size
  const pixels = new Uint8ClampedArray(width * width * 4)
  const scale = width / size
  for (let py = 0; py < width; py++) {
    const y = Math.floor(py / scale)
    for (let px = 0; px < width; px++) {
      const colour = modules.get(y, Math.floor(px / scale)) ? DARK : LIGHT
      const at = (py * width + px) * 4
      pixels[at] = colour[0]
      pixels[at + 1] = colour[1]
      pixels[at + 2] = colour[2]
      pixels[at + 3] = 0xff
    }
  }
  return pixels
}

/** Clears the canvas of that id and draws `text` on it as a QR code. */
export function drawQrCode(canvasId: string, text: string): void {
  const canvas = document.getElementById(canvasId)
  if (!(canvas instanceof HTMLCanvasElement)) throw new Error('Canvas not found: ' + canvasId)
  canvas.width = QR_WIDTH
  canvas.height = QR_WIDTH
  const context = canvas.getContext('2d')
  if (!context) throw new Error('Canvas 2D context unavailable')
  context.clearRect(0, 0, QR_WIDTH, QR_WIDTH)
  const image = context.createImageData(QR_WIDTH, QR_WIDTH)
  image.data.set(qrPixels(text, QR_WIDTH))
  context.putImageData(image, 0, 0)
}
