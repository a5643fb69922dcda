import { expect, test } from 'vitest'
import { join } from 'node:path'
import { readQrText } from '../src/kit/testing/qrRead'
import { pageUrl, shotDir, startFake, startHost, launchBrowser, watchProblems } from './harness'

// A Quark QR sign-in against the native fake of the account service: the
// core's sign-in commands reach the fake through the endpoints file.
test('a Quark QR sign-in draws the session token and stores the account', async () => {
  const fake = await startFake('quark')
  const host = await startHost({ endpoints: fake.endpoints })
  const browser = await launchBrowser()
  try {
    const page = await browser.newPage({ viewport: { width: 1024, height: 768 } })
    await page.addInitScript(() => {
      localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
    })
    const problems = watchProblems(page)
    await page.goto(pageUrl(host, '/settings?tab=account&disk=quark', fake.endpoints))
    await page.waitForSelector('.account-manager', { timeout: 15_000 })

    await page.locator('.account-card[data-slot="1"]').click()
    await page.locator('.account-manager__method', { hasText: '扫码登录' }).click()
    await page.locator('.account-manager__get-code').click()
    await page.waitForSelector('canvas#qrcode-canvas')
    await expect.poll(() => page.locator('.account-manager__status').textContent()).toBe('等待扫描')

    const pixels = await page.evaluate(() => {
      const canvas = document.getElementById('qrcode-canvas') as HTMLCanvasElement
      return { width: canvas.width, data: Array.from(canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data) }
    })
    expect(pixels.width).toBe(177)
    const text = readQrText(pixels.data, pixels.width)
    const token = new URL(text).searchParams.get('token')
    expect(text).toMatch(/\/4_eMHBJ\?token=[^&]+&client_id=532&ssb=weblogin&/)
    expect(token).toBe('qr-token-1')
    await page.locator('.account-manager__code').screenshot({ path: join(shotDir, 'account-quark-qr.png') })

    // The fake confirms on the second status poll; the page polls every 2 s.
    await page.waitForSelector('.account-card[data-slot="1"].card-active', { timeout: 15_000 })
    expect(await page.locator('.account-card[data-slot="1"]').innerText()).toContain('fake-user')
    const polls = (await fake.requests()).filter((r) => r.target.startsWith('/cas/ajax/getServiceTicketByQrcodeToken'))
    expect(polls.length).toBeGreaterThanOrEqual(2)
    for (const poll of polls) expect(new URL(poll.target, fake.address).searchParams.get('token')).toBe(token)

    await expect.poll(() => page.locator('.floating-message__text').allTextContents()).toEqual(
      expect.arrayContaining([expect.stringContaining('扫码登录成功！')]),
    )
    await page.screenshot({ path: join(shotDir, 'account-quark-signed-in.png') })
    expect(problems).toEqual([])
    await page.close()
  } finally {
    await browser.close()
    await host.stop()
    await fake.stop()
  }
})
