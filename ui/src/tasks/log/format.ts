// How log lines read as text.
import type { TaskLogLevel } from './taskLogStore'

const pad = (n: number) => String(n).padStart(2, '0')

/** "HH:MM:SS" in local time. */
export function clockText(timestamp: number): string {
  const date = new Date(timestamp)
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`
}

const LEVEL_WORDS: Record<string, string> = { success: '成功', warning: '警告', error: '错误' }

export function levelWord(level: TaskLogLevel | string): string {
  return LEVEL_WORDS[level] ?? '信息'
}

/** "[HH:MM:SS] [<level word>] <message>", one line per log line. */
export function logLinesText(lines: readonly { timestamp: number; level: string; message: string }[]): string {
  return lines.map((line) => `[${clockText(line.timestamp)}] [${levelWord(line.level)}] ${line.message}`).join('\n')
}
