// Every unit test runs with the drive modules registered, as the application
// does, and sends no request but to a loopback fake: one that tries fails the
// test it ran in.
import { afterAll, afterEach } from 'vitest'
import { installNetworkGuard } from './bridge/networkGuard'
import './drives'

const network = installNetworkGuard()

function failOnRefusedRequests(): void {
  const refused = network.takeRefused()
  if (refused.length > 0) {
    throw new Error(`a unit test sent a real request (stub fetch or install a recording IPC): ${refused.join(', ')}`)
  }
}

afterEach(failOnRefusedRequests)
afterAll(failOnRefusedRequests)
