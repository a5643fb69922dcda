// Serves one fake on loopback until stdin closes:
//   node fakes/serve-main.mjs baidu|quark|upload|wordpress
// prints one JSON line {"roles": {...}} (merge it into an endpoints file for
// `lumdra-cmd --endpoints`), then answers on the ports it names. Node 20
// cannot load TypeScript itself, so Vite's module runner loads the fake.
import { runnerImport } from 'vite'

// Each fake: its serve module and how to start every drive it serves.
const fakes = {
  baidu: ['./baidu/serve.ts', (module) => [module.serveFakeBaidu()]],
  quark: ['./quark/serve.ts', (module) => [module.serveFakeDrive('quark'), module.serveFakeDrive('uc')]],
  upload: ['./upload/serve.ts', (module) => [module.serveUploadFake()]],
  wordpress: ['./wordpress/serve.ts', (module) => [module.serveFakeWordPress()]],
}

const name = process.argv[2]
if (!Object.hasOwn(fakes, name)) {
  process.stderr.write(`usage: node fakes/serve-main.mjs ${Object.keys(fakes).join('|')}\n`)
  process.exit(2)
}
const [path, start] = fakes[name]
const { module } = await runnerImport(new URL(path, import.meta.url).pathname, { configFile: false, logLevel: 'error' })
const served = []
for (const starting of start(module)) served.push(await starting)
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
