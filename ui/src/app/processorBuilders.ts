// The processor kinds the pages build (share, insertion, link conversion),
// handed to the drive registry, which registers them for every drive that
// names them.
import { installProcessorBuilders } from '../drives'
import { buildShare } from '../features/batch-share/shareProcessor'
import { buildInsertion } from '../features/random-insert/insertProcessor'
import { buildLinkConvert } from '../transfer/linkConvert/linkConvertProcessor'

export function handInProcessorBuilders(): void {
  installProcessorBuilders({ share: buildShare, randomInsert: buildInsertion, targetedInsert: buildInsertion, linkConvert: buildLinkConvert })
}
