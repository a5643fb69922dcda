import { expect, test } from 'vitest'
import { join } from 'node:path'
import { readQrText } from '../src/kit/testing/qrRead'
import { pageUrl, shotDir, signedInSlots, startFake, startHost, launchBrowser, watchProblems, writeHostConfig, xunleiFakeCredential } from './harness'

// A Xunlei device-code sign-in against the native fake of the Xunlei
// services; after a restart of the page the start-up renewal trades the
// stored refresh token for new tokens.
test('the Xunlei card signs in by device code and the next start renews the tokens', async () => {
  const fake = await startFake('xunlei')
  const host = await startHost({ endpoints: fake.endpoints })
  const browser = await launchBrowser()
  try {
    const page = await browser.newPage({ viewport: { width: 1024, height: 768 } })
    await page.addInitScript(() => {
      localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
    })
    const problems = watchProblems(page)
    const logs: string[] = []
    page.on('console', (message) => logs.push(message.text()))
    await page.goto(pageUrl(host, '/settings?tab=account&disk=xunlei', fake.endpoints))
    await page.waitForSelector('.account-manager', { timeout: 15_000 })

    await page.locator('.account-card[data-slot="2"]').click()
    await page.locator('.account-manager__method', { hasText: '扫码登录' }).click()
    await page.locator('.account-manager__get-code').click()
    await page.waitForSelector('canvas#qrcode-canvas')
    await expect.poll(() => page.locator('.account-manager__status').textContent()).toBe('等待扫描')

    const pixels = await page.evaluate(() => {
      const canvas = document.getElementById('qrcode-canvas') as HTMLCanvasElement
      return { width: canvas.width, data: Array.from(canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data) }
    })
    expect(pixels.width).toBe(177)
    // The QR code carries the device code's short link as the service gave it.
    expect(readQrText(pixels.data, pixels.width)).toMatch(new RegExp(`^${fake.address}/d/UC\\d+$`))
    await page.locator('.account-manager__code').screenshot({ path: join(shotDir, 'account-xunlei-qr.png') })

    // The fake confirms on the second token poll; the page polls every 2 s.
    // The device flow fills the clicked slot, not the first free one.
    await expect.poll(() => page.locator('.account-card[data-slot="2"]').innerText(), { timeout: 15_000 }).toContain('fake-xunlei-user')
    expect(await page.locator('.account-card[data-slot="1"]').innerText()).not.toContain('fake-xunlei-user')
    await expect.poll(() => page.locator('.floating-message__text').allTextContents()).toEqual(
      expect.arrayContaining([expect.stringContaining('迅雷云盘账号2添加成功！')]),
    )
    await page.screenshot({ path: join(shotDir, 'account-xunlei-signed-in.png') })

    const signIn = await fake.requests()
    const polls = signIn.filter((r) => r.target === '/v1/auth/token?pr=ucpro&fr=pc' && r.body?.includes('device_code'))
    expect(polls.length).toBeGreaterThanOrEqual(2)
    expect(signIn.some((r) => r.target.startsWith('/v1/user/authorize'))).toBe(true)

    expect(problems).toEqual([])

    // A new start of the page renews the signed-in slot once its configuration
    // is loaded (the reload cuts the old page's event stream).
    await page.reload()
    await page.waitForSelector('.account-manager', { timeout: 15_000 })
    await expect
      .poll(async () => (await fake.requests()).filter((r) => r.target === '/v1/auth/token' && r.body?.includes('"grant_type":"refresh_token"')).length, {
        timeout: 15_000,
      })
      .toBe(1)
    await expect.poll(() => logs.some((line) => line.includes('[ConfigService] 迅雷账号2 token 已用 refresh_token 刷新'))).toBe(true)
    expect(logs.some((line) => line.includes('token 刷新失败'))).toBe(false)
    expect(await page.locator('.account-card[data-slot="2"]').innerText()).toContain('fake-xunlei-user')
    expect(problems.filter((p) => !p.includes('/__lumdra/events?'))).toEqual([])
    await page.close()
  } finally {
    await browser.close()
    await host.stop()
    await fake.stop()
  }
})

// The start-up renewal's answer is on its way (the fake has rotated the
// refresh token and holds its reply) when the page reloads: the new page's
// renewal still gets a live pair, and so does every start after it.
test('a reload during the start-up Xunlei renewal loses no refresh token', async () => {
  const fake = await startFake('xunlei')
  const host = await startHost({ endpoints: fake.endpoints })
  const browser = await launchBrowser()
  const held = async () => ((await (await fetch(`${fake.address}/__fake/held`)).json()) as Record<string, number>)['/v1/auth/token'] ?? 0
  const renewals = async () => (await fake.requests()).filter((r) => r.target === '/v1/auth/token' && r.body?.includes('"grant_type":"refresh_token"')).length
  try {
    writeHostConfig(host, { sensitiveData: { multiAccounts: { xunlei: { slots: signedInSlots(await xunleiFakeCredential(fake), 'e2e-xunlei'), activeSlotId: 1 } } } })
    await fetch(`${fake.address}/__fake/hold?path=${encodeURIComponent('/v1/auth/token')}&body=${encodeURIComponent('"grant_type":"refresh_token"')}`, { method: 'POST' })
    const page = await browser.newPage({ viewport: { width: 1024, height: 768 } })
    await page.addInitScript(() => {
      localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
    })
    const logs: string[] = []
    page.on('console', (message) => logs.push(message.text()))
    await page.goto(pageUrl(host, '/settings?tab=account&disk=xunlei', fake.endpoints))
    await page.waitForSelector('.account-manager', { timeout: 15_000 })
    await expect.poll(held, { timeout: 15_000 }).toBe(1)

    await page.reload()
    await page.waitForSelector('.account-manager', { timeout: 15_000 })
    await fetch(`${fake.address}/__fake/release?path=${encodeURIComponent('/v1/auth/token')}`, { method: 'POST' })
    await expect.poll(() => logs.some((line) => line.includes('[ConfigService] 迅雷账号1 token 已用 refresh_token 刷新')), { timeout: 15_000 }).toBe(true)
    expect(logs.filter((line) => line.includes('token 刷新失败'))).toEqual([])

    // The next start trades what the reloaded page stored.
    const before = await renewals()
    logs.length = 0
    await page.reload()
    await page.waitForSelector('.account-manager', { timeout: 15_000 })
    await expect.poll(renewals, { timeout: 15_000 }).toBe(before + 1)
    await expect.poll(() => logs.some((line) => line.includes('[ConfigService] 迅雷账号1 token 已用 refresh_token 刷新')), { timeout: 15_000 }).toBe(true)
    expect(logs.filter((line) => line.includes('token 刷新失败'))).toEqual([])
    await page.close()
  } finally {
    await browser.close()
    await host.stop()
    await fake.stop()
  }
}, 90_000)
