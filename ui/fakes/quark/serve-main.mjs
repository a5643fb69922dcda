// Serves the fake Quark and UC drives on loopback until stdin closes:
//   node fakes/quark/serve-main.mjs
// prints one JSON line {"roles": {...}} (merge it into an endpoints file for
// `lumdra-cmd --endpoints`), then answers on the ports it names. Node 20
// cannot load TypeScript itself, so Vite's module runner loads the model.
import { runnerImport } from 'vite'

const { module } = await runnerImport(new URL('./serve.ts', import.meta.url).pathname, { configFile: false, logLevel: 'error' })
const served = [await module.serveFakeDrive('quark'), await module.serveFakeDrive('uc')]
process.stdout.write(`${JSON.stringify({ roles: Object.assign({}, ...served.map((entry) => entry.roles)) })}\n`)
process.stdin.resume()
process.stdin.on('end', async () => {
  await Promise.all(served.map((entry) => entry.stop()))
  process.exit(0)
})
