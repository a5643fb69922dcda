// Which failure texts switch an auto-sync task off: the drive saying the
// link is dead or the code wrong, as its own code or phrase; anything else
// is a passing failure, retried at the next interval.
import { describe, expect, it } from 'vitest'
import { isFatalSyncError } from './runTask'

describe('isFatalSyncError', () => {
  it.each([
    ['分享为空 / 提取码错误 / 已失效', true],
    ['该分享已过期', true],
    ['分享链接已失效，请联系分享者', true],
    ['提取码验证失败', true],
    ['转存失败 errno=-9', true],
    ['获取分享信息失败 (errno -62)', true],
    ['错误码: 110', true],
    ['该分享尚未手动转存过', true],
    ['share-info 读取失败: 服务繁忙，请稍后再试', false],
    ['HTTP 503 Service Unavailable', false],
    ['请求失败: request_id=9f110-9a', false],
    ['共 110 个文件，-9 个跳过', false],
    ['上传失败: 文件大小 1102 字节与预期不符', false],
    ['保存「已过期的合同.pdf」失败: 网络错误', false],
    ['合同已过期.pdf 上传失败', false],
    ['请求超时', false],
  ])('%s → %s', (message, fatal) => {
    expect(isFatalSyncError(message)).toBe(fatal)
  })
})
