// One promotion run: check the input, make the picture through the link's
// drive (or only read the share for the AI), then the AI text and, when
// asked, the publishing. The drive of the run is the link's, pinned at start.
// A stop settles the run; what it does after the stop (a call that answers
// late) touches neither the page's state nor a run begun since.
import { messageOf } from '../bridge/errors'
import { CANCELLED, type PromotionConversion, type PromotionDriveContext, type PromotionPictureOutput } from '../drives/promotionContract'
import { createLinkConvertService } from '../transfer'
import { runAiStep, AI_FAILED, FALLBACK_HELD, type AiDriveHooks, type AiStepOutput, type AiTimers } from './aiText'
import { PUBLISH_END, type PublishOutcome, type RunId } from './publishRuntime'
import { canGenerate, hasSelectedPlatforms, linkDrive, watermarkForSending, type GenerationResult, type PromotionDrive, type PromotionWorkspace } from './workspace'

export const PUBLISH_RESULT = 'auto-promotion:publish:result'
export const SIGN_IN_REASON = '推广图'

/** A lifecycle note of a step; the page logs only the errors (a stop is a "finish", not an error). */
export interface GenerationNote {
  scope: 'generation'
  type: 'prepare' | 'progress' | 'success' | 'error' | 'finish'
  message: string
  timestamp: number
}

export interface GenerationRunDeps {
  state: PromotionWorkspace
  runState: {
    startExecuting(): void
    finishTask(): void
    getAbortSignal(): AbortSignal | null | undefined
  }
  notify: { error(text: string): void; warning?(text: string): void }
  /** The run's events; its end carries the run's id. */
  emit(event: string, ...args: unknown[]): void
  /** Begins a run of the page and gives its id (runs started by hand draw from the same ids). */
  beginRun?(): RunId
  /** Whether `run` is the page's last begun run. */
  isLatestRun?(run: RunId): boolean
  /** The validation service's verdict on the link; a throw counts as valid. */
  validateLink(link: string): Promise<{ isValid: boolean; message?: string } | null | undefined>
  /** Asks for the drive's sign-in a run needs; true when none is needed. */
  ensureSignedIn(drive: PromotionDrive, reason: string): Promise<boolean>
  /** The cookie of the drive's active account, else the stored drive cookie. */
  cookieOf(drive: PromotionDrive): string
  /** The user record of the drive's active account; read once, when a run starts. */
  userOf?(drive: PromotionDrive): Readonly<Record<string, unknown>> | undefined
  edgeConfig(): unknown
  /** Saves `link` as the stored share link at once. */
  persistShareLink(link: string): void
  /** The effective prompt of the current template. */
  prompt(): string
  /** Runs the publishing of the chosen platforms for `run`; a run stopped by `signal` publishes nothing. */
  publish(signal: AbortSignal | undefined, run: RunId): Promise<PublishOutcome>
  /** Writes the AI text to the clipboard. */
  copyText(text: string): Promise<void>
  /** Converts a share into the user's own (injected for tests). */
  convert?(drive: PromotionDrive, cookie: string, link: string, target: string): Promise<PromotionConversion | undefined>
  /** One render tick. */
  tick(): Promise<void>
  /** Called first, before the run state moves (a selected template task is marked processing). */
  onStart?(): void
  onNote?(note: GenerationNote): void
  aiTimers?: AiTimers
}

/** Converts through the link conversion of the drive: the first result, its new link, or its error. */
export async function convertShare(drive: PromotionDrive, cookie: string, link: string, target: string): Promise<PromotionConversion | undefined> {
  const service = createLinkConvertService(drive.id, cookie)
  const ownOption = drive.linkConvert?.targetPathOption
  const options = {
    targetPath: target,
    ...(ownOption ? { [ownOption]: target } : {}),
    shareOptions: { expire_days: 0, pwd_type: 'random' },
    inputText: link,
  }
  for await (const item of service.executeTargetsStream(link, options)) {
    if (item.type !== 'result') continue
    const share = item.result.shareResult
    return {
      success: item.success,
      shareUrl: share?.success ? share.shareUrl : undefined,
      error: item.error || item.result.error || undefined,
    }
  }
  return undefined
}

const AI_ERROR_MARKS = ['AI文案生成失败', 'API 密钥', 'DeepSeek', 'Gemini']

export function createGenerationRun(deps: GenerationRunDeps) {
  const { state } = deps
  const convert = deps.convert ?? convertShare

  let lastRun = 0
  const beginRun = deps.beginRun ?? (() => ++lastRun)
  const isLatestRun = deps.isLatestRun ?? ((run: RunId) => run === lastRun)

  const note = (type: GenerationNote['type'], message: string) => {
    deps.onNote?.({ scope: 'generation', type, message, timestamp: Date.now() })
  }

  function syncShareLink(link: string): void {
    const next = link.trim()
    if (next === '' || next === state.shareLink.trim()) return
    state.shareLink = next
    deps.persistShareLink(next)
  }

  // The account is read once per run, so a switch mid-run changes nothing the run sends.
  let pinned: { drive: PromotionDrive; cookie: string; user?: Readonly<Record<string, unknown>> } | undefined

  function account(drive: PromotionDrive) {
    if (pinned?.drive === drive) return pinned
    return { drive, cookie: deps.cookieOf(drive), user: deps.userOf?.(drive) }
  }

  function context(drive: PromotionDrive, signal?: AbortSignal): PromotionDriveContext {
    const { cookie, user } = account(drive)
    return {
      cookie,
      user,
      signal,
      convert: (link, target) => convert(drive, cookie, link, target),
      onShareLink: syncShareLink,
    }
  }

  const signal = () => deps.runState.getAbortSignal() ?? undefined

  async function runGenerateByDiskType(drive: PromotionDrive): Promise<PromotionPictureOutput> {
    const running = signal()
    note('prepare', 'picture step')
    let output: PromotionPictureOutput
    try {
      output = await drive.promotion.makePicture(
        {
          shareLink: state.shareLink.trim(),
          enableWatermark: state.enableWatermark,
          watermarkText: watermarkForSending(state.enableWatermark, state.watermarkText),
          theme: state.selectedTheme,
          edgeConfig: deps.edgeConfig(),
        },
        context(drive, running),
      )
    } catch (error) {
      const message = messageOf(error, 'Unknown error')
      output = { ok: false, result: { success: false, message }, error: message }
    }
    // A stop while the drive worked discards whatever it answered; the stop is the run's end, not a failure.
    if (running?.aborted) {
      note('finish', CANCELLED)
      return { ok: false, result: { success: false, message: CANCELLED }, error: CANCELLED }
    }
    note(output.ok ? 'success' : 'error', output.ok ? 'picture ready' : (output.error ?? output.result.message))
    return output
  }

  async function runAiOnlyParse(drive: PromotionDrive) {
    const running = signal()
    const parsed = await drive.promotion.parseShare(state.shareLink.trim(), context(drive, running))
    if (!parsed.ok && !running?.aborted) console.error(`[Promotion][AI-Only] ${parsed.error}`)
    return parsed
  }

  function aiHooks(drive: PromotionDrive): AiDriveHooks {
    const hooks = drive.promotion
    const ctx = context(drive, signal())
    return {
      fileListForAi: hooks.fileListForAi ? (link) => hooks.fileListForAi!(link, ctx) : undefined,
      reshareForeignLink: hooks.reshareTarget
        ? async (link, result) => {
            const target = await hooks.reshareTarget!(result, ctx)
            if (!target) return undefined
            const converted = await ctx.convert(link, target)
            return converted?.success && converted.shareUrl ? converted.shareUrl : undefined
          }
        : undefined,
    }
  }

  /** The AI step; resolves to the text, or nothing when it failed, did not run or was stopped. */
  async function generateAiContentAsync(drive = linkDrive(state.shareLink), running = signal(), mine: () => boolean = () => true): Promise<string | undefined> {
    const result = state.generationResult
    if (!result?.success || !state.enableAiContent) return undefined
    state.aiFallbackText = ''
    state.isGeneratingAiContent = true
    try {
      let output: AiStepOutput
      try {
        output = await runAiStep({
          result,
          shareLink: state.shareLink,
          apiKey: state.apiKey,
          model: state.selectedModel,
          prompt: deps.prompt(),
          drive: drive ? aiHooks(drive) : undefined,
          onShareLink: syncShareLink,
          timers: deps.aiTimers,
          signal: running,
        })
      } catch (error) {
        output = { ok: false, error: messageOf(error) }
      }
      // After a stop nothing is taken, copied or shown.
      if (output.cancelled || running?.aborted) return undefined
      if (output.updatedShareLink) syncShareLink(output.updatedShareLink)
      if (output.ok && output.content && output.fallback) {
        // The core's canned copy: shown with its mark, never passed off as the service's text.
        state.generatedAiContent = output.content
        state.generatedContent = output.content
        state.aiFallbackText = output.content
        ;(deps.notify.warning ?? deps.notify.error)(output.notice || '使用备用文案')
        return output.content
      }
      if (output.ok && output.content) {
        state.generatedAiContent = output.rawContent ?? output.content
        state.generatedContent = output.content
        try {
          await deps.copyText(output.content)
        } catch (error) {
          console.warn('复制到剪贴板失败', error)
        }
        return output.content
      }
      state.generatedContent = ''
      deps.notify.error(output.error || AI_FAILED)
      return undefined
    } finally {
      // A stopped step that answers after a new run began leaves that run's mark alone.
      if (mine()) state.isGeneratingAiContent = false
    }
  }

  function clearResult(clearAi: boolean) {
    state.generationResult = null
    state.imageBase64 = ''
    state.isImageExpanded = false
    if (clearAi) {
      state.generatedContent = ''
      state.generatedAiContent = ''
      state.aiFallbackText = ''
    }
  }

  async function generateImage(): Promise<boolean> {
    deps.onStart?.()
    const run = beginRun()
    const mine = () => isLatestRun(run)
    deps.runState.startExecuting()
    // The last stopped publish run's note belongs to that run.
    state.publishNote = ''
    // The run's own signal, read once at its start: a stop clears the run state's, so a later read would miss it.
    const running = signal()
    const stopped = () => running?.aborted === true
    // After a stop the run state belongs to whatever comes next: it is left alone, and a run
    // begun since hears nothing of this one.
    const cancelled = () => {
      if (mine()) deps.notify.error(`Generation failed: ${CANCELLED}`)
      return false
    }
    const refuse = (message: string) => {
      if (stopped()) return cancelled()
      deps.notify.error(message)
      deps.runState.finishTask()
      return false
    }
    if (!canGenerate(state)) return refuse('Please complete required inputs')
    const drive = linkDrive(state.shareLink)
    if (!drive) return refuse('Please enter a valid Quark/Baidu share link')
    // A link that cannot give a picture fails before any request.
    const problem = state.enableWatermark ? drive.promotion.pictureLinkProblem?.(state.shareLink.trim()) : undefined
    if (problem) return refuse(`Generation failed: ${problem}`)
    try {
      const verdict = await deps.validateLink(state.shareLink.trim())
      if (verdict && !verdict.isValid) return refuse(`Invalid share link: ${verdict.message || 'Unknown validation error'}`)
    } catch (error) {
      console.warn('分享链接校验警告:', error)
    }
    if (stopped()) return cancelled()
    if (drive.promotion.signInRefused && !(await deps.ensureSignedIn(drive, SIGN_IN_REASON))) return refuse(drive.promotion.signInRefused)
    if (stopped()) return cancelled()

    const pin = account(drive)
    pinned = pin
    try {
      if (!state.enableWatermark && state.enableAiContent) {
        clearResult(true)
        const parsed = await runAiOnlyParse(drive)
        if (!parsed.ok) return refuse(parsed.error || 'Failed to parse share link')
        state.generationResult = {
          success: true,
          message: 'AI content generation ready',
          title: parsed.title,
          files: parsed.files.map((name: string) => ({ name })),
          shareDetails: parsed.details,
        }
      } else {
        clearResult(state.enableAiContent)
        state.isGenerating = true
        let output: PromotionPictureOutput
        try {
          output = await runGenerateByDiskType(drive)
        } finally {
          if (mine()) state.isGenerating = false
        }
        if (stopped()) return cancelled()
        if (output.updatedShareLink) syncShareLink(output.updatedShareLink)
        if (!output.ok || !output.result.success) {
          const text = output.error || output.result.message || 'Unknown error'
          deps.notify.error(`Generation failed: ${text}`)
          deps.emit(PUBLISH_END, run)
          return false
        }
        const result = output.result as GenerationResult
        state.generationResult = result
        // A reply the drive passed on as the core wrote it names the picture "image_base64".
        const wire: Readonly<Record<string, unknown>> = result
        state.imageBase64 = result.imageBase64 ?? (typeof wire.image_base64 === 'string' ? wire.image_base64 : '')
      }

      await deps.tick()
      if (stopped()) return cancelled()
      if (state.enableAiContent) await generateAiContentAsync(drive, running, mine)
      // The stop itself ended the execution.
      if (stopped()) return cancelled()
      const fallbackHeld = state.aiFallbackText !== '' && state.generatedContent === state.aiFallbackText
      if (!state.enableAutoPublish || !hasSelectedPlatforms(state.publishPlatforms) || fallbackHeld) {
        if (state.enableAutoPublish && hasSelectedPlatforms(state.publishPlatforms)) (deps.notify.warning ?? deps.notify.error)(FALLBACK_HELD)
        deps.emit(PUBLISH_END, run)
        deps.emit(PUBLISH_RESULT)
      } else {
        const outcome = await deps.publish(running, run)
        if (outcome.ok && !outcome.aborted) console.log('Auto publish completed')
        if (mine()) deps.emit(PUBLISH_RESULT, outcome)
      }
      return true
    } catch (error) {
      // A stopped run's late failure is no failure of the page.
      if (stopped()) return false
      const message = messageOf(error)
      console.error('[Promotion][Generation] pipeline error', error)
      state.generationResult = AI_ERROR_MARKS.some((mark) => message.includes(mark))
        ? { success: false, message: 'Image generation failed because AI content generation encountered an error', aiError: message }
        : { success: false, message: `Generation pipeline error: ${message}` }
      deps.emit(PUBLISH_END, run)
      return false
    } finally {
      if (pinned === pin) pinned = undefined
    }
  }

  return { generateImage, runGenerateByDiskType, runAiOnlyParse, generateAiContentAsync, syncShareLink }
}

export type GenerationRun = ReturnType<typeof createGenerationRun>
