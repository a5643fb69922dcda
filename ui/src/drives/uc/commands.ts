// UC's own commands: sign-in by QR code.
import { commandCaller, shape, type NoArgs, type SignInReply } from '../../bridge/commands'

export const UC_COMMANDS = Object.freeze({
  // Sign-in by QR code.
  uc_qr_get_token: shape<NoArgs, SignInReply | null>({}),
  uc_qr_check_status: shape<{ sessionId: string }, SignInReply | null>({ sessionId: true }),
})

/** Calls one of the program's commands or one of these. */
export const command = commandCaller<typeof UC_COMMANDS>()
