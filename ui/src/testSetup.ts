// Every unit test runs with the drive modules registered, as the application
// does, and sends no request but to a loopback fake: one that tries fails the
// test it ran in.
import { afterAll, afterEach } from 'vitest'
import { installNetworkGuard } from './bridge/networkGuard'
import { loadDriveImplementations } from './drives'
import { RUN_RECORD_PREFIX } from './tasks/runRecord'

const network = installNetworkGuard()

// The drives' clients load on first use in the application; tests reach them directly.
await loadDriveImplementations()

function failOnRefusedRequests(): void {
  const refused = network.takeRefused()
  if (refused.length > 0) {
    throw new Error(`a unit test sent a real request (stub fetch or install a recording IPC): ${refused.join(', ')}`)
  }
}

afterEach(failOnRefusedRequests)

// A run record outlives its page process; one test's runs are not the next test's to restore.
afterEach(() => {
  const storage = globalThis.localStorage
  if (!storage) return
  for (const key of Object.keys(storage)) if (key.startsWith(RUN_RECORD_PREFIX)) storage.removeItem(key)
})
afterAll(failOnRefusedRequests)
