// Serves one fake on loopback until stdin closes:
//   node fakes/serve-main.mjs NAME      (a row of fakes/registry.ts)
// prints one JSON line {"roles": {...}} (merge it into an endpoints file for
// `lumdra-cmd --endpoints`), then answers on the ports it names. Node 20
// cannot load TypeScript itself, so Vite's module runner loads the registry.
import { runnerImport } from 'vite'

const { module } = await runnerImport(new URL('./registry.ts', import.meta.url).pathname, { configFile: false, logLevel: 'error' })
const row = module.servedFake(process.argv[2] ?? '')
if (!row) {
  process.stderr.write(`usage: node fakes/serve-main.mjs ${module.SERVED_FAKE_NAMES.join('|')}\n`)
  process.exit(2)
}
const served = []
for (const starting of row.start()) served.push(await starting)
const sites = Object.assign({}, ...served.map((entry) => entry.sites ?? {}))
const printed = { roles: Object.assign({}, ...served.map((entry) => entry.roles)) }
// Services at an address the user names (a WordPress site) are no endpoint role.
if (Object.keys(sites).length > 0) printed.sites = sites
process.stdout.write(`${JSON.stringify(printed)}\n`)
process.stdin.resume()
process.stdin.on('end', async () => {
  await Promise.all(served.map((entry) => entry.stop()))
  process.exit(0)
})
