// The Quark/UC protocol's own commands (the core names them after Quark):
// the object-store transfers of an upload.
import { commandCaller, shape } from '../../../bridge/commands'

export const FID_COMMANDS = Object.freeze({
  // Form posts and multipart parts to the object store.
  quark_oss_post_object: shape<{ url: string; fields: Record<string, string>; filePath: string; contentType: string }, string>({
    url: true,
    fields: true,
    filePath: true,
    contentType: true,
  }),
  quark_oss_put_part: shape<{ url: string; headers: Record<string, string>; filePath: string; offset: number; length: number }, string>({
    url: true,
    headers: true,
    filePath: true,
    offset: true,
    length: true,
  }),
  quark_oss_complete: shape<{ url: string; headers: Record<string, string>; body: string }, string>({ url: true, headers: true, body: true }),
})

/** Calls one of the program's commands or one of these. */
export const command = commandCaller<typeof FID_COMMANDS>()
