// The one guarded call every site publish service makes: log the summary,
// send the command, log and hand back the reply unchanged; any failure (a
// rejection included) becomes { success: false, message } and never rejects.
import { getIpc } from '../../bridge/ipc'
import { command, type ContentBlock, type SitePublishOutcome } from '../../bridge/commands'
import { messageOf } from '../../bridge/errors'

export const PUBLISH_FAILED = '发布失败'

/** A content block as the page composes it; extra fields (a `label`) stay on the page. */
export interface PageContentBlock {
  type: string
  content: string
  label?: string
}

/** Only the two fields the core reads, in the same order; nothing when absent. */
export function blocksForCore(blocks: readonly PageContentBlock[] | undefined): ContentBlock[] | undefined {
  return blocks?.map((block) => ({ type: block.type, content: block.content }))
}

export interface SiteCall {
  command: string
  texts: { start: string; result: string; failure: string }
  /** Built inside the guard: reading a missing field fails there. */
  summary: () => Record<string, unknown>
  args: () => Record<string, unknown>
}

/** Keys whose value is undefined are left out, so the core sees them as absent. */
function defined(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined))
}

export async function runSitePublish<R extends SitePublishOutcome>(call: SiteCall): Promise<R | SitePublishOutcome> {
  try {
    console.log(call.texts.start, call.summary())
    const reply = (await getIpc().invoke(call.command, defined(call.args()))) as R
    console.log(call.texts.result, reply)
    return reply
  } catch (error) {
    console.error(call.texts.failure, error)
    return { success: false, message: messageOf(error, PUBLISH_FAILED) }
  }
}

/** Ends the automated browser's step under way (the cancel of the sites it drives). */
export async function stopAutomation(): Promise<void> {
  await command('browser_automation_stop')
}
