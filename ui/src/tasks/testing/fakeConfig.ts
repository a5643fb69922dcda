// The test configuration store with the batch pages' default random delay.
import type { ConfigDocument } from '../../config/types'
import { MemoryConfig } from '../../config/testing/memoryConfig'

export class FakeConfig extends MemoryConfig {
  override document: ConfigDocument = { globalSettings: { randomDelay: { min: 1000, max: 3000 } } }
}
