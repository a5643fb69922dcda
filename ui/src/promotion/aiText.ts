// The AI text step of a promotion run: the file list, the filled prompt, the
// guarded `generate_ai_content` call raced against a 30 s limit.

import { getIpc } from '../bridge/ipc'
import type { AiContentResult } from '../bridge/commands'
import { promotionFileName } from '../drives/promotionContract'
import { fillPrompt } from './promptTemplates'
import { messageOf } from '../bridge/errors'

export const AI_TIMEOUT_MS = 30_000
export const MISSING_KEY = '请先输入当前模型 API 密钥'
export const AI_FAILED = 'AI 文案生成失败'
export const TIMED_OUT = '请求超时'
export const EMPTY_TEXT = 'AI 返回了空文案'
export const CANCELLED_STEP = '已取消'
/** Why a run did not publish the canned copy by itself. */
export const FALLBACK_HELD = 'AI 文案为备用文案，未自动发布，请确认后手动发布'
export const DEFAULT_SENT_MODEL = 'gemini-2.5-flash'

export type AiErrorCode = 'MISSING_API_KEY' | 'TIMEOUT' | 'NETWORK' | 'UNKNOWN'

export interface AiStepOutput {
  ok: boolean
  content?: string
  rawContent?: string
  error?: string
  errorCode?: AiErrorCode
  updatedShareLink?: string
  /** The text is the core's canned copy, not the service's; `notice` says why. */
  fallback?: boolean
  notice?: string
  /** The run was stopped while the step waited. */
  cancelled?: boolean
}

export interface AiRequest {
  resourceTitle: string
  fileList: string[]
  prompt: string
  apiKey: string
  model: string
  resourceLink: string
}

export interface AiServiceReply {
  success: boolean
  content?: string | null
  message?: string
  fallback?: boolean
}

/** Checks the request, fills the prompt and calls the core; a rejection becomes a failed reply. */
export async function callAiService(request: AiRequest): Promise<AiServiceReply> {
  console.log('[promotionAiContent] generate_ai_content', { model: request.model, files: request.fileList.length })
  if (request.resourceTitle.trim() === '') return { success: false, message: '资源标题不能为空' }
  if (request.apiKey.trim() === '') return { success: false, message: 'API密钥不能为空' }
  if (request.prompt.trim() === '') return { success: false, message: '提示词不能为空' }
  const prompt = fillPrompt(request.prompt, { title: request.resourceTitle, fileList: request.fileList, link: request.resourceLink })
  try {
    return (await getIpc().invoke('generate_ai_content', {
      resourceTitle: request.resourceTitle.trim(),
      fileList: request.fileList,
      prompt,
      apiKey: request.apiKey.trim(),
      model: request.model || DEFAULT_SENT_MODEL,
    })) as AiContentResult
  } catch (error) {
    const text = messageOf(error)
    let reason = text
    if (text.includes('Connection refused') || text.includes('网络')) reason = '网络连接失败，请检查代理设置和网络连接'
    else if (text.includes('timeout')) reason = 'AI服务超时，请稍后重试'
    else if (text.includes('API')) reason = 'API调用失败，请检查API密钥是否正确'
    return { success: false, message: `AI文案生成失败: ${reason}` }
  }
}

const nameOf = (entry: unknown): string => {
  if (typeof entry === 'string') return entry.trim()
  if (typeof entry !== 'object' || entry === null) return ''
  const listed = promotionFileName(entry)
  if (listed !== '') return listed.trim()
  const record = entry as Record<string, unknown>
  for (const key of ['fileName', 'title']) {
    if (typeof record[key] === 'string') return (record[key] as string).trim()
  }
  return ''
}

/** Names read from the picture result when the drive gave no list for the AI. */
export function fileNamesFromResult(result: Record<string, unknown>): string[] {
  if (Array.isArray(result.files) && result.files.length > 0) {
    const names = result.files
      .map((entry) => promotionFileName(entry).trim())
      .filter((name) => name !== '')
    if (names.length > 0) return names
  }
  for (const key of ['files', 'file_list', 'items', 'data', 'content']) {
    const list = result[key]
    if (!Array.isArray(list)) continue
    const names = list.map(nameOf).filter((name) => name !== '')
    if (names.length > 0) return names
  }
  const message = typeof result.message === 'string' ? result.message : ''
  if (message !== '') {
    try {
      const count = Number(/共\s*(\d+)\s*个项目/.exec(message)?.[1] ?? 0)
      if (count <= 0) return ['多个精选资源文件']
      const names = Array.from({ length: Math.min(count, 10) }, (_, index) => `精选内容${index + 1}`)
      if (count > 10) names.push(`和其他${count - 10}个文件`)
      return names
    } catch {
      return ['资源文件包含多个精选内容']
    }
  }
  return ['资源文件包包含多个精选内容']
}

/** What the drive of the share link adds to the step; a drive without it adds nothing. */
export interface AiDriveHooks {
  /** The drive's own file list for the AI, empty when it has none. */
  fileListForAi?(link: string): Promise<string[]>
  /** A link of the user's own re-share of a foreign share, else nothing. */
  reshareForeignLink?(link: string, result: Record<string, unknown>): Promise<string | undefined>
}

export interface AiStepInput {
  result: Record<string, unknown>
  shareLink: string
  apiKey: string
  model: string
  prompt: string
  /** The hooks of the drive the share link belongs to. */
  drive?: AiDriveHooks
  /** The page adopts a re-shared link at once. */
  onShareLink?(link: string): void
  /** Injected for tests; the window's timers otherwise. */
  timers?: AiTimers
  /** The run's signal: a stop ends the step at once and its late answer is ignored. */
  signal?: AbortSignal
}

export interface AiTimers {
  set(callback: () => void, ms: number): unknown
  clear(handle: unknown): void
}

// Called as plain functions: a window timer called as a method of another object throws "Illegal invocation".
const WINDOW_TIMERS: AiTimers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

export async function runAiStep(input: AiStepInput): Promise<AiStepOutput> {
  if (input.apiKey.trim() === '') return { ok: false, error: MISSING_KEY, errorCode: 'MISSING_API_KEY' }
  let link = input.shareLink.trim()
  if (input.drive?.reshareForeignLink) {
    try {
      const next = await input.drive.reshareForeignLink(link, input.result)
      if (next) {
        link = next
        input.onShareLink?.(next)
      }
    } catch (error) {
      console.warn('[promotionAiContent] reshareForeignLink failed, fallback to original link:', error)
    }
  }
  let fileList: string[] = []
  if (input.drive?.fileListForAi) {
    try {
      const list = await input.drive.fileListForAi(link)
      fileList = Array.isArray(list) ? list : []
    } catch {
      fileList = []
    }
  }
  if (fileList.length === 0) fileList = fileNamesFromResult(input.result)
  const title = typeof input.result.title === 'string' && input.result.title !== '' ? input.result.title : '分享资源'
  const request: AiRequest = { resourceTitle: title, fileList, prompt: input.prompt, apiKey: input.apiKey.trim(), model: input.model, resourceLink: link }

  const signal = input.signal
  const cancelled: AiStepOutput = { ok: false, error: CANCELLED_STEP, errorCode: 'UNKNOWN', cancelled: true, updatedShareLink: link }
  if (signal?.aborted) return cancelled
  const timers = input.timers ?? WINDOW_TIMERS
  let timer: unknown
  let onAbort: (() => void) | undefined
  const limit = new Promise<never>((_, reject) => {
    timer = timers.set(() => reject(new Error(TIMED_OUT)), AI_TIMEOUT_MS)
  })
  const stopped = new Promise<'stopped'>((resolve) => {
    onAbort = () => resolve('stopped')
    signal?.addEventListener('abort', onAbort, { once: true })
  })
  try {
    const reply = await Promise.race([callAiService(request), limit, stopped])
    if (reply === 'stopped' || signal?.aborted) return cancelled
    if (reply.success && reply.content) {
      const text: AiStepOutput = { ok: true, content: reply.content, rawContent: reply.content, updatedShareLink: link }
      return reply.fallback ? { ...text, fallback: true, notice: reply.message || '' } : text
    }
    const error = reply.success ? EMPTY_TEXT : reply.message || AI_FAILED
    return { ok: false, error, errorCode: 'UNKNOWN', updatedShareLink: link }
  } catch (error) {
    const text = messageOf(error)
    const errorCode: AiErrorCode = text.includes('超时') ? 'TIMEOUT' : text.includes('网络') || text.includes('Connection') ? 'NETWORK' : 'UNKNOWN'
    return { ok: false, error: text, errorCode, updatedShareLink: link }
  } finally {
    timers.clear(timer)
    if (onAbort) signal?.removeEventListener('abort', onAbort)
  }
}
