// Serves the upload fake on loopback until stdin closes:
//   node fakes/upload/serve-main.mjs
// prints one JSON line {"roles": {...}} (merge it into an endpoints file for
// `lumdra-cmd --endpoints`), then answers on the ports it names. Node 20
// cannot load TypeScript itself, so Vite's module runner loads the model.
import { runnerImport } from 'vite'

const { module } = await runnerImport(new URL('./serve.ts', import.meta.url).pathname, { configFile: false, logLevel: 'error' })
const served = await module.serveUploadFake()
process.stdout.write(`${JSON.stringify({ roles: served.roles })}\n`)
process.stdin.resume()
process.stdin.on('end', async () => {
  await served.stop()
  process.exit(0)
})
