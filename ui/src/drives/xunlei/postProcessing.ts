// Post-processing of newly saved Xunlei entries: renamed and moved to the
// recycle bin by id through the core's Xunlei commands, signed with the
// access token and device id of the slot's credential.
import { command } from './commands'
import type { DirectNewFileSession, DrivePostProcessing, NewFileAnswer, NewFileContext } from '../postProcessing'
import { parseXunleiCredential } from './credentialText'

function answerOf(reply: { success?: unknown; message?: unknown } | null | undefined): NewFileAnswer {
  if (reply?.success === true) return { success: true }
  return { success: false, error: typeof reply?.message === 'string' ? reply.message : undefined }
}

/** The session for a credential, or null when it lacks the access token or the device id. */
export function openXunleiNewFiles(context: NewFileContext): DirectNewFileSession | null {
  const credential = parseXunleiCredential(context.credential)
  const accessToken = typeof credential?.accessToken === 'string' ? credential.accessToken : ''
  const deviceId = typeof credential?.deviceId === 'string' ? credential.deviceId : ''
  if (!accessToken || !deviceId) return null
  return {
    rename: async (fileId, name) => answerOf(await command('xunlei_rename', { accessToken, deviceId, fileId, name })),
    trash: async (fileId) => answerOf(await command('xunlei_trash', { accessToken, deviceId, fileId })),
  }
}

export const xunleiPostProcessing: DrivePostProcessing = Object.freeze({
  ignoresRegexRules: false,
  newFiles: Object.freeze({ kind: 'direct' as const, open: openXunleiNewFiles }),
})
