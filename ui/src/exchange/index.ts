// Import and export of result tables and link lists, once for every page:
// the exporters and save helpers, the importers and templates, and the
// importer control.
export { BOM, csvField, csvLine, parseCsv, guardFormula, unguardFormula, isEmptyCell, cellText, quotedField, spreadsheetTextValue } from './csv'
export {
  FILE_TYPES,
  SAVE_CANCELLED,
  exportFile,
  saveTextFileWithDialog,
  saveBinaryFileWithDialog,
  type ExportFileType,
  type SaveResult,
} from './saveFile'
export { buildWorkbook, columnLetter, parseExcelToStructuredData, type SheetLayout, type StructuredSheet } from './xlsx'
export {
  ExportService,
  getExportService,
  exportColumns,
  csvText,
  jsonText,
  txtText,
  type ExportFormat,
  type ExportRecord,
  type ExportRequest,
  type ExportOutcome,
} from './exportService'
export {
  importLinks,
  importLinkConvert,
  importTasks,
  frequencyOf,
  findingDetector,
  type LinkDetector,
  type LinkStats,
  type LinkConvertRow,
  type TaskConfiguration,
  type ImportKind,
} from './importers'
export { jsonTemplate, csvTemplate, excelTemplate, txtTemplate, templateTable, TEMPLATE_BASE_NAME, type ImportType } from './templates'
export { importFile, readImportFile, exportEnteredLinks, downloadTemplate, linkExportRecords } from './importer'
export { default as UnifiedImporter } from './UnifiedImporter.vue'
