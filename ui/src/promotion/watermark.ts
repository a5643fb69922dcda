// The page's watermark is one text, "line 1/line 2". It is stored as entered;
// the two lines are taken from it only when a picture is requested.

export interface WatermarkLines {
  line1: string
  line2: string
}

/** The first two slash-separated pieces, trimmed; a missing piece is empty. */
export function splitWatermark(text: string): WatermarkLines {
  const pieces = text.split('/')
  return { line1: (pieces[0] ?? '').trim(), line2: (pieces[1] ?? '').trim() }
}

/** The text to show on load: the stored text, else the two stored lines joined when both are set. */
export function watermarkTextOf(material: Record<string, unknown>): string {
  if (typeof material.watermarkText === 'string') return material.watermarkText
  const line1 = typeof material.watermarkLine1 === 'string' ? material.watermarkLine1 : ''
  const line2 = typeof material.watermarkLine2 === 'string' ? material.watermarkLine2 : ''
  return line1 !== '' && line2 !== '' ? `${line1}/${line2}` : ''
}
