// Reading the loose records of the drives' social APIs: "text" is the value
// as a string (empty when missing), "number" the value as a number (0 when
// missing or not numeric).
import { num } from '../../bridge/json'

export { asRecord as obj, num, text } from '../../bridge/json'

export function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : []
}

/** Milliseconds of a drive's time: 0 or less gives 0, below 10^12 it is seconds. */
export function chatTime(value: unknown): number {
  const n = num(value)
  if (n <= 0) return 0
  return n < 1e12 ? n * 1000 : n
}

/** Throws `label` with the drive's reason when a management reply was refused. */
export function requireOk(answer: { ok: boolean; message?: string }, label: string, code: string): void {
  if (answer.ok) return
  throw new Error(answer.message ? `${label}：${answer.message}` : `${label}（${code}）`)
}
