import type { MessageOptions, MessageType } from './types'

export const BASE_DURATION: Readonly<Record<MessageType, number>> = Object.freeze({
  info: 3000,
  success: 3000,
  warning: 4500,
  error: 6000,
})

const FREE_CHARACTERS = 12
const MS_PER_CHARACTER = 60
const MAX_LENGTH_BONUS = 4000

/** Minimum time a paused notice keeps when the pointer leaves it. */
export const MIN_RESUMED_MS = 600

function baseOf(type: unknown): number {
  return typeof type === 'string' && type in BASE_DURATION ? BASE_DURATION[type as MessageType] : BASE_DURATION.info
}

/**
 * A numeric `duration` is used as given; otherwise the type's base duration
 * plus 60 ms per character (UTF-16 unit) beyond the twelfth, at most 4000 ms.
 */
export function noticeDuration(options: MessageOptions): number {
  if (typeof options.duration === 'number') return options.duration
  const length = typeof options.text === 'string' ? options.text.length : 0
  const bonus = Math.min(MAX_LENGTH_BONUS, Math.max(0, length - FREE_CHARACTERS) * MS_PER_CHARACTER)
  return baseOf(options.type) + bonus
}
