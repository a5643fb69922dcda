// Baidu's own commands: sign-in and token renewal, folder statistics, the
// open-platform upload and the promotion picture.
import { commandCaller, shape, type NoArgs, type PromotionImageReply, type SignInReply } from '../../bridge/commands'

export const BAIDU_COMMANDS = Object.freeze({
  // Folder statistics counted by the drive itself.
  baidu_get_folder_stats: shape<{ cookie: string; folderPath: string }, { path: string; filenum: number; dirnum: number; size: number }[]>({
    cookie: true,
    folderPath: true,
  }),
  // Sign-in by QR code and open-platform device code, token renewal, the cookie from BDUSS.
  baidu_qr_get_token: shape<NoArgs, SignInReply | null>({}),
  baidu_qr_check_status: shape<{ sessionId: string }, SignInReply | null>({ sessionId: true }),
  baidu_oauth_get_device_code: shape<NoArgs, SignInReply | null>({}),
  baidu_oauth_poll_token: shape<{ deviceCode: string }, SignInReply | null>({ deviceCode: true }),
  baidu_oauth_refresh_token: shape<{ refreshToken: string }, Record<string, unknown> | null>({ refreshToken: true }),
  baidu_complete_cookie_from_bduss: shape<{ bduss: string }, string>({ bduss: true }),
  // The open-platform upload: the upload's slice server and each slice.
  baidu_official_locate_upload: shape<{ accessToken: string; path: string; uploadid: string }, string>({
    accessToken: true,
    path: true,
    uploadid: true,
  }),
  baidu_official_upload_slice: shape<
    { accessToken: string; uploadHost: string; path: string; uploadid: string; partseq: number; filePath: string; offset: number; length: number },
    string
  >({ accessToken: true, uploadHost: true, path: true, uploadid: true, partseq: true, filePath: true, offset: true, length: true }),
  // The promotion picture of a share (the reply as the core writes it).
  generate_baidu_promotion_image: shape<
    {
      shareLink: string
      extractCode: string
      title: string
      files: string[]
      rightFiles?: string[]
      selectedIndex?: number
      enableWatermark: boolean
      watermarkText: string
      theme: string
      edgeConfig?: unknown
    },
    PromotionImageReply
  >({
    shareLink: true,
    extractCode: true,
    title: true,
    files: true,
    rightFiles: true,
    selectedIndex: true,
    enableWatermark: true,
    watermarkText: true,
    theme: true,
    edgeConfig: true,
  }),
})

/** Calls one of the program's commands or one of these. */
export const command = commandCaller<typeof BAIDU_COMMANDS>()
