/*
 * Builds the JavaScript that the publisher evaluates in the top-level page. Each script is a
 * function called on the spot that looks up the editor frame and its elements afresh, so no state
 * passes from one script to the next and a re-rendered page cannot leave a stale element behind.
 * The macros are string literals joined into the scripts at compile time; the visible-editor piece
 * reads `doc`, so a null check has to stand before it. Scripts that answer a point only measure,
 * and the mouse click is left to the caller. Title and picture are spliced in at run time, so
 * those two scripts are functions.
 */
#include "publish/bilibili/bilibili_scripts.hpp"

// The editor frame as `frame` and its document as `doc` (null when missing).
#define LUMDRA_EDITOR_FRAME                                                                   \
  "const frame = document.querySelector('iframe[name=\"114\"]') ||\n"                         \
  "    document.querySelector('iframe[src*=\"read-editor\"]') ||\n"                           \
  "    document.querySelector('iframe[src*=\"york\"]');\n"                                    \
  "  const doc = frame ? frame.contentDocument : null;\n"

// The visible body editor of `doc` as `editor` (else the first; null when none).
#define LUMDRA_VISIBLE_EDITOR                                                                 \
  "const editors = Array.from(doc.querySelectorAll('.tiptap.ProseMirror.eva3-editor'));\n"    \
  "  const view = doc.defaultView || window;\n"                                               \
  "  const editor = editors.find(el => {\n"                                                   \
  "    const s = view.getComputedStyle(el);\n"                                                \
  "    return s.visibility !== 'hidden' && s.display !== 'none';\n"                           \
  "  }) || editors[0] || null;\n"

// Element text, the publish words and the visibility test of the button searches.
#define LUMDRA_PUBLISH_WORDS                                                                  \
  "const words = ['发布', '确认发布', '发表', '提交文章', '提交审核', '提交', '确认提交'];\n"  \
  "  const textOf = el => String(el.innerText || el.textContent || '').trim();\n"             \
  "  const named = t => t !== '' && words.some(w => t.includes(w));\n"                        \
  "  const visible = (el, d) => {\n"                                                          \
  "    const s = (d.defaultView || window).getComputedStyle(el);\n"                           \
  "    if (s.visibility === 'hidden' || s.display === 'none') return false;\n"                \
  "    const r = el.getBoundingClientRect();\n"                                               \
  "    return r.width > 0 && r.height > 0;\n"                                                 \
  "  };\n"

namespace lumdra::publish::bilibili_scripts {

// Both fields must exist in the same pass, since the frame can load before the editor has built
// them. The `!!` turns elements into plain booleans, so the answer is true or false and not a
// serialized DOM object. A hidden body editor counts too.
const char* const kReady = "/* ready */ (() => {\n  " LUMDRA_EDITOR_FRAME R"JS(  if (!doc) return false;
  const title = doc.querySelector('textarea.title-input__inner') ||
      doc.querySelector('textarea[placeholder*="标题"]');
  const body = doc.querySelector('.tiptap.ProseMirror.eva3-editor');
  return !!title && !!body;
})())JS";

// Selectors run from the most specific to any editable element, and the first hit wins. A
// rectangle read inside the frame is relative to the frame's own view, so the frame's offset is
// added: frame left 200, field left 50 and width 600 give x = 200 + 50 + 300 = 550.
const char* const kTitlePoint = "/* title point */ (() => {\n  " LUMDRA_EDITOR_FRAME R"JS(  if (!doc) return {found: false};
  const field = doc.querySelector('textarea.title-input__inner') ||
      doc.querySelector('textarea[placeholder*="标题"]') ||
      doc.querySelector('input[placeholder*="标题"]') ||
      doc.querySelector('[contenteditable="true"]');
  if (!field) return {found: false};
  const f = frame.getBoundingClientRect();
  const r = field.getBoundingClientRect();
  return {found: true, x: f.left + r.left + r.width / 2, y: f.top + r.top + r.height / 2};
})())JS";

// The point sits a fixed 30 right of and 40 below the editor's corner, so it does not move down as
// the text grows, as a centre would. With the frame at (200, 100) and the editor at (50, 80) it is
// (280, 220). An exception is answered as not found.
const char* const kBodyPoint = "/* body point */ (() => {\n  try {\n  " LUMDRA_EDITOR_FRAME
                               "  if (!doc) return {found: false};\n  " LUMDRA_VISIBLE_EDITOR R"JS(  if (!editor) return {found: false};
  const f = frame.getBoundingClientRect();
  const r = editor.getBoundingClientRect();
  return {found: true, x: f.left + r.left + 30, y: f.top + r.top + 40};
  } catch (e) {
    return {found: false};
  }
})())JS";

// Moves the focus without a mouse event. When no editor passes the style test the first one is
// focused instead, so true means that an editor was found and focus() was called, not that the
// editor is visible.
const char* const kFocusVisibleEditor = "/* focus visible editor */ (() => {\n  try {\n  " LUMDRA_EDITOR_FRAME
                                        "  if (!doc) return false;\n  " LUMDRA_VISIBLE_EDITOR R"JS(  if (!editor) return false;
  editor.focus();
  return true;
  } catch (e) {
    return false;
  }
})())JS";

// Takes the first editor in document order without a style test. paste_picture uses the same
// selector, so both reach the same element as long as the page has not changed in between.
const char* const kFocusFirstEditor = "/* focus first editor */ (() => {\n  try {\n  " LUMDRA_EDITOR_FRAME R"JS(  if (!doc) return false;
  const editor = doc.querySelector('.tiptap.ProseMirror.eva3-editor');
  if (!editor) return false;
  editor.focus();
  return true;
  } catch (e) {
    return false;
  }
})())JS";

// Looks the frame up itself instead of using the macro, so that each way of failing gets its own
// `reason`. The button must be scrolled into view before the rectangles are read, because
// scrolling changes them and an earlier point would miss. Either the exact text or the class is
// enough, whichever button comes first in the document. A disabled button is still answered, with
// `disabled` set, so the caller has to look at that field.
const char* const kPreferredButton = R"JS(/* preferred button */ (() => {
  const frame = document.querySelector('iframe[name="114"]') ||
      document.querySelector('iframe[src*="read-editor"]') ||
      document.querySelector('iframe[src*="york"]');
  if (!frame) return {found: false, reason: 'preferred_iframe_not_found'};
  let doc = null;
  try {
    doc = frame.contentDocument;
  } catch (e) {
    return {found: false, reason: 'preferred_iframe_cross_origin'};
  }
  if (!doc) return {found: false, reason: 'preferred_iframe_no_document'};
  const button = Array.from(doc.querySelectorAll('button')).find(b =>
      String(b.innerText || b.textContent || '').trim() === '发布' ||
      String(b.className || '').includes('vui_button--blue'));
  if (!button) return {found: false, reason: 'preferred_button_not_found'};
  try {
    button.scrollIntoView({block: 'center', inline: 'center'});
  } catch (e) {}
  const f = frame.getBoundingClientRect();
  const r = button.getBoundingClientRect();
  return {
    found: true,
    text: String(button.innerText || '').trim(),
    disabled: !!button.disabled || button.getAttribute('aria-disabled') === 'true',
    x: f.left + r.left + r.width / 2,
    y: f.top + r.top + r.height / 2,
  };
})())JS";

// Searches a document before its frames and adds up the frame offsets on the way down: a frame at
// (20, 30) inside one at (100, 50) adds (120, 80) to the hit. The page is depth 0 and frames are
// entered from depths 0 to 2. Reading a cross-origin frame's document throws; the catch answers
// not found for that frame alone, so its siblings are still searched.
const char* const kKeywordButton = "/* keyword button */ (() => {\n  " LUMDRA_PUBLISH_WORDS R"JS(  const search = (d, ox, oy) => {
    for (const el of d.querySelectorAll('button, a, [role="button"], div, span')) {
      const t = textOf(el);
      if (!named(t) || !visible(el, d)) continue;
      const r = el.getBoundingClientRect();
      return {found: true, text: t, x: ox + r.left + r.width / 2, y: oy + r.top + r.height / 2};
    }
    return null;
  };
  const walk = (win, depth, ox, oy) => {
    try {
      const d = win.document;
      const hit = search(d, ox, oy);
      if (hit) return hit;
      for (const f of d.querySelectorAll('iframe')) {
        if (!f.contentWindow || depth >= 3) continue;
        const r = f.getBoundingClientRect();
        const inner = walk(f.contentWindow, depth + 1, ox + r.left, oy + r.top);
        if (inner.found) return inner;
      }
      return {found: false};
    } catch (e) {
      return {found: false};
    }
  };
  return walk(window, 0, 0, 0);
})())JS";

// Covers the page and its direct frames only, not nested ones. A frame that cannot be read keeps
// its index, so the N in "[iframeN]" is its place among the page's frames. The final cut is needed
// because the last frame can overshoot: 49 texts plus 50 more make 99. Duplicates go first, so
// fewer than 50 may remain.
const char* const kCandidates = "/* candidates */ (() => {\n  " LUMDRA_PUBLISH_WORDS R"JS(  const collect = (d, prefix) => {
    const out = [];
    for (const el of d.querySelectorAll('button, a, [role="button"], div, span')) {
      const t = textOf(el);
      if (!named(t) || !visible(el, d)) continue;
      out.push(prefix + t);
      if (out.length >= 50) break;
    }
    return out;
  };
  const list = collect(document, '[top] ');
  const frames = Array.from(document.querySelectorAll('iframe'));
  for (let i = 0; i < frames.length && list.length < 50; ++i) {
    try {
      const d = frames[i].contentDocument;
      if (!d) continue;
      list.push(...collect(d, '[iframe' + i + '] '));
    } catch (e) {}
  }
  return Array.from(new Set(list)).slice(0, 50);
})())JS";

// The words are narrower than the publish words: a plain "发布" does not match, so the search of the
// whole body, made when no dialog exists, passes over a button with just that text. Elements with
// an empty box, such as those under display: none, are skipped.
const char* const kConfirmButton = "/* confirm button */ (() => {\n  " LUMDRA_EDITOR_FRAME R"JS(  if (!frame) return {found: false, reason: 'no_frame'};
  if (!doc) return {found: false, reason: 'no_doc'};
  const words = ['确认发布', '确认提交'];
  const dialogs = Array.from(doc.querySelectorAll('[role="dialog"], .modal, [class*="dialog"], [class*="modal"]'));
  const scopes = dialogs.length ? dialogs : [doc.body];
  const f = frame.getBoundingClientRect();
  for (const scope of scopes) {
    if (!scope) continue;
    for (const el of scope.querySelectorAll('button, [role="button"], a, div')) {
      const t = String(el.innerText || el.textContent || '').trim();
      if (t === '' || !words.some(w => t.includes(w))) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      return {found: true, text: t, x: f.left + r.left + r.width / 2, y: f.top + r.top + r.height / 2};
    }
  }
  return {found: false};
})())JS";

// `literal` goes into the script as it stands, so it must already carry its quotes and escapes:
// the title a"b has to arrive as "a\"b".
std::string set_title(const std::string& literal) {
  // Assigning `value` fires no events by itself, so the bubbling events after it are what tells
  // the page's listeners of the change.
  return std::string("/* set title */ (() => {\n  ") + LUMDRA_EDITOR_FRAME + R"JS(  if (!doc) return false;
  const field = doc.querySelector('textarea.title-input__inner') ||
      doc.querySelector('textarea[placeholder*="标题"]') ||
      doc.querySelector('input[placeholder*="标题"]');
  if (!field) return false;
  field.value = )JS" + literal + R"JS(;
  for (const type of ['input', 'change', 'blur']) field.dispatchEvent(new Event(type, {bubbles: true}));
  return true;
})())JS";
}

// atob yields one character per byte, and these are copied into a byte array because a Blob made
// from the string would encode it as UTF-8, turning byte 0xE9 into two. The whole picture travels
// inside the script text, a third larger than the file. True says the event was dispatched, not
// that the editor took the picture.
std::string paste_picture(const std::string& base64, const std::string& name, const std::string& type) {
  // Name and type come from a fixed table; the Base64 alphabet cannot end a quoted text.
  return std::string("/* paste picture */ (() => {\n  try {\n  ") + LUMDRA_EDITOR_FRAME + R"JS(  if (!doc) return false;
  const editor = doc.querySelector('.tiptap.ProseMirror.eva3-editor');
  if (!editor) return false;
  const binary = atob(')JS" + base64 + R"JS(');
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  const blob = new Blob([bytes], {type: ')JS" + type + R"JS('});
  const file = new File([blob], ')JS" + name + "', {type: '" + type + R"JS('});
  const transfer = new DataTransfer();
  transfer.items.add(file);
  editor.focus();
  editor.dispatchEvent(new ClipboardEvent('paste', {clipboardData: transfer, bubbles: true, cancelable: true}));
  return true;
  } catch (e) {
    console.error('paste_image_by_event_failed', e);
    return false;
  }
})())JS";
}

}  // namespace lumdra::publish::bilibili_scripts

#undef LUMDRA_EDITOR_FRAME
#undef LUMDRA_VISIBLE_EDITOR
#undef LUMDRA_PUBLISH_WORDS
