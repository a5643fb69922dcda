// Quark's own commands: sign-in by QR code and folder statistics.
import { commandCaller, shape, type NoArgs, type SignInReply } from '../../bridge/commands'

export const QUARK_COMMANDS = Object.freeze({
  // Folder statistics counted by the drive itself.
  quark_get_folder_stats: shape<
    { cookie: string; fid: string },
    { fid: string; include_items: number; include_items_size: number; dir_scan_finish: boolean }
  >({ cookie: true, fid: true }),
  // Sign-in by QR code.
  quark_qr_get_token: shape<NoArgs, SignInReply | null>({}),
  quark_qr_check_status: shape<{ sessionId: string }, SignInReply | null>({ sessionId: true }),
})

/** Calls one of the program's commands or one of these. */
export const command = commandCaller<typeof QUARK_COMMANDS>()
