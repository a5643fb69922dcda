// The Xunlei drive as a cross-drive source and target. Its walk, download,
// folder and upload commands are not offered by the native core yet, so
// every operation fails with one text and the engine fails the rows.
import type { SourceAdapter } from '../crossDiskTypes'

export const XUNLEI_NOT_AVAILABLE = '迅雷云盘跨盘传输暂不可用'

export function xunleiAdapter(): SourceAdapter {
  const refuse = async (): Promise<never> => {
    throw new Error(XUNLEI_NOT_AVAILABLE)
  }
  return {
    prepareSourceFromFolder: refuse,
    getFileDirectLink: refuse,
    downloadOne: refuse,
    createUploadSession: refuse,
  }
}
