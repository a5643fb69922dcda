/*
 * Opens folder rows on the share page and decides from the page's own state whether they opened.
 * The page is read into a Snapshot before a row is opened, the values are spliced into a test
 * script, and that script is polled until the page differs from them, so the snapshot has to come
 * before the double click. Opening a single folder sends mouse input at coordinates the page
 * reports; the two-page picture dispatches DOM events to a row by its index instead. The two-page
 * picture shoots the list before the double click, since the opened folder replaces it.
 */
#include "drives/quark/quark_capture_steps.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "browser/devtools_http.hpp"

namespace lumdra::drives {

using browser::integer_of;
using browser::is_true;
using browser::Millis;
using browser::number_of;
using browser::PageDriver;
using browser::replace_all;
using browser::script_literal;
using browser::script_number;
using browser::text_of;
using browser::unwrap;

namespace {


// Collapses whitespace so that a text read before a click equals the same text read later; a null
// element gives ''. These macros are string literals joined to the scripts by concatenation, and
// outside a raw string the regex needs its doubled backslash.
#define NORM_JS "function norm(el){return el?String(el.innerText||el.textContent||'').replace(/\\s+/g,' ').trim():'';}"
// Elements with text and no child elements, in document order. They stand in for rows in the list
// layout, which has no table rows to query.
#define LEAVES_JS                                                                                     \
  "function leaves(root){var out=[];Array.prototype.forEach.call(root.querySelectorAll('*'),function(e){" \
  "if(!e.children.length&&String(e.textContent||'').trim())out.push(e);});return out;}"
// target() narrows a row to its name cell's clickable part, falling back to the cell and then to
// the row. point() gives viewport coordinates: the middle of the element's height, and half its
// width but at least 10 px in. A width of 200 gives 100, a width of 12 gives 10.
#define TARGET_JS                                                                                          \
  "function target(row){var cell=row.querySelector('td:nth-child(2), .ant-table-cell:nth-child(2)');"       \
  "if(!cell)return row;return cell.querySelector('.file-click-wrap')||cell.querySelector('.filename-text')||" \
  "cell.querySelector('.filename')||cell;}"                                                                 \
  "function point(el){var r=el.getBoundingClientRect();"                                                    \
  "return {x:r.left+Math.min(Math.max(10,r.width/2),Math.max(10,r.width-10)),y:r.top+r.height/2};}"

// firstText and topTexts come from distinct texts, of which 20 are kept, while rowCount is the
// number of table rows. Without rows it falls back to the number of texts kept.
const char* const kEnterSnapshotJs = "(function(){try{" NORM_JS R"JS(
var texts=[],seen={},rows=0;
function add(t){if(t&&!seen[t]){seen[t]=1;if(texts.length<20)texts.push(t);}}
var body=document.querySelector('.ant-table-body');
if(body){var trs=body.querySelectorAll('tbody tr');rows=trs.length;Array.prototype.forEach.call(trs,function(r){add(norm(r));});}
else{Array.prototype.forEach.call(document.querySelectorAll('.file-list *'),function(e){add(norm(e));});}
return {ok:true,url:location.href,rowCount:rows||texts.length,firstText:texts[0]||'',topTexts:texts.slice(0,3)};
}catch(e){return {ok:false,reason:String(e)};}})())JS";

// In a table the first row containing NAME wins, else row 0. In the list layout a leaf equal to
// NAME is sought before one containing it, so "Docs" is preferred to an earlier "Docs 2024"; the
// last resort is the first leaf. The placeholder sits inside quotes, so its value must come
// escaped and without quotes of its own.
const char* const kEnterFolderTemplate = "(function(){try{var NAME=\"__FOLDER_NAME__\";" NORM_JS LEAVES_JS TARGET_JS R"JS(
var body=document.querySelector('.ant-table-body')||document.querySelector('.ant-table-wrapper');
if(body){var rows=body.querySelectorAll('tbody tr');if(!rows.length)return {ok:false,reason:'no_rows'};
var row=rows[0];for(var i=0;i<rows.length;i++){if(norm(rows[i]).indexOf(NAME)>=0){row=rows[i];break;}}
var t=target(row),p=point(t);return {ok:true,mode:'pc',x:p.x,y:p.y,clickedText:norm(t)};}
var list=document.querySelector('.file-list')||document.querySelector('.file-list.list-file-share-height');
if(list){var items=leaves(list),hit=null;
for(var j=0;j<items.length&&!hit;j++){if(norm(items[j])===NAME)hit=items[j];}
for(var k=0;k<items.length&&!hit;k++){if(norm(items[k]).indexOf(NAME)>=0)hit=items[k];}
if(!hit)hit=items[0];if(!hit)return {ok:false,reason:'no_h5_target'};
var r=hit.getBoundingClientRect();return {ok:true,mode:'h5',x:r.left+r.width/2,y:r.top+r.height/2,clickedText:norm(hit)};}
return {ok:false,reason:'no_body'};
}catch(e){return {ok:false,reason:String(e)};}})())JS";

// A change in URL, row count, first text or top texts counts, unless the table is one row still
// containing NAME: that is the folder's own row, not its contents. With one row "Docs" before, a
// new URL over the same row is not ready, but 12 rows are. A table without rows is not ready
// either.
const char* const kEnterReadyTemplate = "(function(){try{var NAME=\"__FOLDER_NAME__\";" NORM_JS R"JS(
var bu="__BEFORE_URL__",bf="__BEFORE_FIRST__",br=__BEFORE_ROWS__,bt="__BEFORE_TOPS__";
var body=document.querySelector('.ant-table-body')||document.querySelector('.ant-table-wrapper');
var rows=body?body.querySelectorAll('tbody tr'):[];
if(!rows.length)return {ok:false,ready:false,reason:body?'no_rows':'no_body'};
var first=norm(rows[0]),tops=[];for(var i=0;i<rows.length&&i<3;i++)tops.push(norm(rows[i]));
var url=location.href,joined=tops.join('||');
var changed=(url&&url!==bu)||rows.length!==br||(first&&first!==bf)||(joined&&joined!==bt);
var same=rows.length===1&&first.indexOf(NAME)>=0;
return {ok:true,ready:!!(changed&&!same),rowCount:rows.length,firstText:first,url:url,topTexts:tops};
}catch(e){return {ok:false,ready:false,reason:String(e)};}})())JS";

// Offers at most six entries. `i` is the position among all rows rather than in the output,
// because entries without text or with a point at or beyond the top or left edge are skipped, and
// the row action needs the true index.
const char* const kSplitCandidatesJs = "(function(){try{" NORM_JS LEAVES_JS TARGET_JS R"JS(
var out=[];
var body=document.querySelector('.ant-table-body')||document.querySelector('.ant-table-wrapper');
if(body){var rows=body.querySelectorAll('tbody tr');
for(var i=0;i<rows.length&&out.length<6;i++){var t=target(rows[i]),p=point(t),text=norm(t)||norm(rows[i]);
if(p.x>0&&p.y>0&&text)out.push({i:i,x:p.x,y:p.y,key:rows[i].getAttribute('data-row-key')||'',text:text});}
return {ok:true,mode:'pc',rowCount:rows.length,candidates:out};}
var list=document.querySelector('.file-list')||document.querySelector('.file-list.list-file-share-height');
if(list){var items=leaves(list);
for(var j=0;j<items.length&&out.length<6;j++){var r=items[j].getBoundingClientRect(),x=r.left+r.width/2,y=r.top+r.height/2,s=norm(items[j]);
if(x>0&&y>0&&s)out.push({i:j,x:x,y:y,key:'',text:s});}
return {ok:true,mode:'h5',rowCount:items.length,candidates:out};}
return {ok:false,reason:'no_list'};
}catch(e){return {ok:false,reason:String(e)};}})())JS";

// IDX is clamped to the rows present: 7 with five rows acts on row 4. The row is scrolled into
// view before it is measured, as scrolling changes its coordinates. The events bubble, so
// listeners on the row and the table receive them too. Any ACTION other than "click" adds a
// dblclick after the four single-click events.
const char* const kRowActionTemplate = "(function(){try{var IDX=__ROW_INDEX__,ACTION=\"__ACTION__\";" NORM_JS TARGET_JS R"JS(
var body=document.querySelector('.ant-table-body')||document.querySelector('.ant-table-wrapper');
if(!body)return {ok:false,reason:'no_body'};
var rows=body.querySelectorAll('tbody tr');if(!rows.length)return {ok:false,reason:'no_rows'};
var row=rows[Math.max(0,Math.min(IDX,rows.length-1))],t=target(row);
t.scrollIntoView({block:'center',inline:'center'});
var r=t.getBoundingClientRect(),cx=r.left+r.width/2,cy=r.top+r.height/2;
var types=['mouseover','mousedown','mouseup','click'];if(ACTION!=='click')types.push('dblclick');
types.forEach(function(type){t.dispatchEvent(new MouseEvent(type,{bubbles:true,cancelable:true,view:window,button:0,clientX:cx,clientY:cy,detail:type==='dblclick'?2:1}));});
return {ok:true,idx:IDX,action:ACTION,clickedText:norm(t)||norm(row),key:row.getAttribute('data-row-key')||''};
}catch(e){return {ok:false,reason:String(e)};}})())JS";

// In the list layout rowCount is the number of distinct leaf texts, capped at 20. The change test
// counts the same way with the same cap; changing one alone would make an unchanged page look
// changed.
const char* const kPageSnapshotJs = "(function(){try{" NORM_JS LEAVES_JS R"JS(
var bc=document.querySelector('[class*="breadcrumb"]');
var out={ok:true,url:location.href,breadcrumb:norm(bc),rowCount:0,firstText:'',firstKey:'',topTexts:[],mode:'none'};
var texts=[],seen={};function add(t){if(t&&!seen[t]&&texts.length<20){seen[t]=1;texts.push(t);}}
var body=document.querySelector('.ant-table-body')||document.querySelector('.ant-table-wrapper');
if(body){var rows=body.querySelectorAll('tbody tr');Array.prototype.forEach.call(rows,function(r){add(norm(r));});
out.rowCount=rows.length;out.firstKey=rows.length?(rows[0].getAttribute('data-row-key')||''):'';out.mode='pc';}
else{var list=document.querySelector('.file-list')||document.querySelector('.file-list.list-file-share-height');
if(list){leaves(list).forEach(function(e){add(norm(e));});out.rowCount=texts.length;out.mode='h5';}}
out.firstText=texts[0]||'';out.topTexts=texts.slice(0,3);return out;
}catch(e){return {ok:false,reason:String(e)};}})())JS";

// The list layout counts distinct leaf texts up to 200 here, because this number is compared with
// a row limit and not with a snapshot.
const char* const kRowCountJs = "(function(){try{" NORM_JS LEAVES_JS R"JS(
var body=document.querySelector('.ant-table-body')||document.querySelector('.ant-table-wrapper');
if(body)return {ok:true,mode:'pc',rowCount:body.querySelectorAll('tbody tr').length};
var list=document.querySelector('.file-list')||document.querySelector('.file-list.list-file-share-height');
if(list){var seen={},n=0;leaves(list).forEach(function(e){var t=norm(e);if(t&&!seen[t]&&n<200){seen[t]=1;n++;}});return {ok:true,mode:'h5',rowCount:n};}
return {ok:true,mode:'none',rowCount:0};
}catch(e){return {ok:false,rowCount:0};}})())JS";

// The page-change test after a double click; `with_list_mode` adds the
// list layout's rule (the first level only).
std::string changed_template(bool with_list_mode) {
  // In a table a new first row key or a new breadcrumb is enough alone. A new URL also needs a
  // different list, since the old rows may still be showing: a new URL with the same single row is
  // not ready, but with 12 rows it is. A changed list alone does not count, nor does an empty
  // breadcrumb, key or text.
  std::string script = "(function(){try{" NORM_JS LEAVES_JS R"JS(
var bu="__BEFORE_URL__",bb="__BEFORE_BREADCRUMB__",bk="__BEFORE_FIRST_KEY__",bf="__BEFORE_FIRST__",br=__BEFORE_ROWS__,bt="__BEFORE_TOPS__";
var bc=document.querySelector('[class*="breadcrumb"]'),url=location.href,crumb=norm(bc);
var urlChanged=!!url&&url!==bu,bcChanged=!!crumb&&crumb!==bb;
var out={ok:true,ready:false,url:url,breadcrumb:crumb,rowCount:0,firstKey:'',firstText:'',topTexts:'',mode:'none'};
var body=document.querySelector('.ant-table-body')||document.querySelector('.ant-table-wrapper');
if(body){var rows=body.querySelectorAll('tbody tr'),tops=[];for(var i=0;i<rows.length&&i<3;i++)tops.push(norm(rows[i]));
out.rowCount=rows.length;out.firstKey=rows.length?(rows[0].getAttribute('data-row-key')||''):'';out.firstText=rows.length?norm(rows[0]):'';
out.topTexts=tops.join('||');out.mode='pc';
var keyChanged=!!out.firstKey&&out.firstKey!==bk;
var listChanged=out.rowCount!==br||(!!out.firstText&&out.firstText!==bf)||(!!out.topTexts&&out.topTexts!==bt);
out.ready=(urlChanged||bcChanged||keyChanged)&&(keyChanged||listChanged||bcChanged);return out;}
)JS";
  // The list layout has no row keys, so a new URL or breadcrumb must come together with changed
  // texts. Without this branch the list layout falls through to the final rule.
  if (with_list_mode) {
    script += R"JS(var list=document.querySelector('.file-list')||document.querySelector('.file-list.list-file-share-height');
if(list){var texts=[],seen={};leaves(list).forEach(function(e){var t=norm(e);if(t&&!seen[t]&&texts.length<20){seen[t]=1;texts.push(t);}});
out.rowCount=texts.length;out.firstText=texts[0]||'';out.topTexts=texts.slice(0,3).join('||');out.mode='h5';
var changed=out.rowCount!==br||(!!out.firstText&&out.firstText!==bf)||(!!out.topTexts&&out.topTexts!==bt);
out.ready=(urlChanged||bcChanged)&&changed;return out;}
)JS";
  }
  // With no table, and no list matched above, a new URL or breadcrumb decides alone.
  script += R"JS(out.ready=urlChanged||bcChanged;return out;
}catch(e){return {ok:false,ready:false};}})())JS";
  return script;
}

// Joins with the same "||" the page scripts use, so the result can be compared with their joined
// texts: a, b, c gives "a||b||c". A reply without the array gives an empty string.
std::string tops_of(const Json& reply) {
  if (!reply.is_object() || !reply.contains("topTexts") || !reply["topTexts"].is_array()) return {};
  std::string joined;
  // A flag rather than a test for an empty result, because a leading empty text must still be
  // followed by its separator, as in the script's join.
  bool first = true;
  for (const auto& item : reply["topTexts"]) {
    if (!item.is_string()) continue;
    if (!first) joined += "||";
    joined += item.get<std::string>();
    first = false;
  }
  return joined;
}

// The text goes into the scripts as a bare number, so a negative count becomes 0.
std::string rows_text(const Json& reply) {
  const std::int64_t rows = integer_of(reply, "rowCount");
  return std::to_string(rows < 0 ? 0 : rows);
}

// The page as it was before a click, in the form the scripts take it: the top texts already joined
// and the row count already text. snapshot_of fills the fields by position, so their order
// matters.
struct Snapshot {
  std::string url, breadcrumb, first_text, first_key, tops, rows;
};

// Serves both snapshot scripts. The one used for entering a single folder reports no breadcrumb or
// first key, and its ready test compares neither.
Snapshot snapshot_of(const Json& reply) {
  return {text_of(reply, "url"), text_of(reply, "breadcrumb"), text_of(reply, "firstText"), text_of(reply, "firstKey"),
          tops_of(reply),        rows_text(reply)};
}

// The row count goes in bare, the other values between quotes. Every placeholder has to be
// replaced: a leftover row count would be an undefined name, the script would end in its catch,
// and the page would never be ready.
std::string changed_script(bool with_list_mode, const Snapshot& before) {
  std::string script = changed_template(with_list_mode);
  script = replace_all(script, "__BEFORE_URL__", script_literal(before.url));
  script = replace_all(script, "__BEFORE_BREADCRUMB__", script_literal(before.breadcrumb));
  script = replace_all(script, "__BEFORE_FIRST_KEY__", script_literal(before.first_key));
  script = replace_all(script, "__BEFORE_FIRST__", script_literal(before.first_text));
  script = replace_all(script, "__BEFORE_ROWS__", before.rows);
  return replace_all(script, "__BEFORE_TOPS__", script_literal(before.tops));
}

// The action is inserted unescaped, so pass only plain words such as "click" or "dblclick".
std::string row_action(std::int64_t index, std::string_view action) {
  return replace_all(replace_all(kRowActionTemplate, "__ROW_INDEX__", std::to_string(index)), "__ACTION__", action);
}

// Best effort: neither outcome is looked at, and the step goes on.
void focus(QuarkPage& page) {
  (void)browser::cdp_bring_to_front(page.driver().client());
  page.driver().probe(kFocusPageJs);
}

// The names of the share's folders, as their rows show them.
std::vector<std::string> folder_names(const ShareContents& share) {
  std::vector<std::string> names;
  auto add = [&](const std::vector<PromotionFileItem>& items) {
    for (const auto& item : items) {
      // An empty name would be found in every text and turn each row into a folder.
      if (item.is_folder && !item.name.empty()) names.push_back(item.name);
    }
  };
  if (share.root_files) add(*share.root_files);
  add(share.files);
  return names;
}

// Containment, as a row's text may hold more than the name. A short name therefore also matches
// longer ones: "Doc" matches "Documents".
bool names_folder(const std::string& text, const std::vector<std::string>& folders) {
  for (const auto& name : folders) {
    if (text.find(name) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Clears overlays, waits for a list, records the page, asks it where the folder is, double-clicks
// there and polls until the contents appear. Overlays are cleared again after the click and in
// each round, since one may open at any point and cover the list.
Result<void> enter_folder_by_name(QuarkPage& page, const ShareContents& share) {
  PageDriver& driver = page.driver();
  std::string name = share.root_files && !share.root_files->empty() ? share.root_files->front().name : share.title;
  // A raw line break cannot stand inside a quoted JavaScript string. A space also suits the match,
  // because the page's texts have their whitespace collapsed.
  name = replace_all(replace_all(script_literal(name), "\n", " "), "\r", " ");

  if (auto cleared = page.clear_overlays_unconditionally("进入文件夹前", OverlayPass::with_mouse,
                                                         "进入文件夹前弹窗/遮罩无法通过 ESC 关闭");
      !cleared) {
    return cleared;
  }
  bool container = false;
  // Table containers are tried before list ones. Each selector has its own wait of up to 8 s, so a
  // page with none of them takes about 32 s to fail.
  for (const char* selector : {".ant-table-body", ".ant-table-wrapper", ".file-list.list-file-share-height", ".file-list"}) {
    if (driver.wait_for(selector, Millis(8000))) {
      container = true;
      break;
    }
  }
  if (!container) return fail("进入文件夹前无法定位列表容器（.ant-table-body/.file-list）");
  const Snapshot before = snapshot_of(unwrap(driver.probe(kEnterSnapshotJs), "ok"));

  auto located = driver.eval(replace_all(kEnterFolderTemplate, "__FOLDER_NAME__", name));
  if (!located) return fail("进入文件夹失败: " + located.error().display());
  driver.line("[native_quark] enter_folder_js result: " + dump_sorted(located.value()));
  const Json spot = unwrap(located.value(), "ok");
  if (!is_true(spot, "ok")) return fail("进入文件夹定位失败: " + dump_sorted(spot));
  const double x = number_of(spot, "x");
  const double y = number_of(spot, "y");
  // A point at or beyond the viewport's top or left edge cannot be clicked.
  if (x <= 0 || y <= 0) return fail("进入文件夹坐标异常: " + dump_sorted(spot));

  // A double click is two press and release pairs, the second with clickCount 2; the count is what
  // makes the browser raise dblclick. The coordinates are relative to the viewport, as the
  // locating script measured them.
  for (int clicks = 1; clicks <= 2; ++clicks) {
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      driver.send("Input.dispatchMouseEvent",
                  {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", clicks}});
    }
    if (clicks == 1) driver.pause(Millis(80));
  }
  // keys_only leaves the centre mouse click out of the passes, so that it does not follow the
  // double click while the folder is opening.
  if (auto cleared = page.clear_overlays_unconditionally("点击进入后", OverlayPass::keys_only,
                                                         "点击进入后弹窗/遮罩无法通过 ESC 关闭");
      !cleared) {
    return cleared;
  }

  // Built once: the recorded state stays fixed and only the page moves on between polls.
  std::string ready_script = replace_all(kEnterReadyTemplate, "__FOLDER_NAME__", name);
  ready_script = replace_all(ready_script, "__BEFORE_URL__", script_literal(before.url));
  ready_script = replace_all(ready_script, "__BEFORE_FIRST__", script_literal(before.first_text));
  ready_script = replace_all(ready_script, "__BEFORE_ROWS__", before.rows);
  ready_script = replace_all(ready_script, "__BEFORE_TOPS__", script_literal(before.tops));
  // 30 rounds with 500 ms pauses give the page at least 15 s.
  for (int round = 0; round < 30; ++round) {
    driver.check();
    // A clear first check ends this at once, so a round without overlays costs one check; only a
    // seen overlay calls for three clear ones.
    if (auto cleared = page.clear_overlays_when_seen("等待进入期间", Millis(0), true,
                                                     "等待进入期间弹窗/遮罩无法通过 ESC 关闭");
        !cleared) {
      return cleared;
    }
    // A failed probe yields ready=false and counts as "not yet", so a page in the middle of
    // navigation does not end the wait.
    const Json ready = unwrap(driver.probe(ready_script, Json{{"ok", false}, {"ready", false}}), "ready");
    if (round < 5) {
      driver.line("[native_quark] wait_enter_round=" + std::to_string(round) + " rowCount=" + rows_text(ready) +
                  " firstText=" + text_of(ready, "firstText") + " url=" + text_of(ready, "url"));
    }
    if (is_true(ready, "ready")) return {};
    driver.pause(Millis(500));
  }
  return fail("进入文件夹后页面未更新，可能被登录弹窗/客户端下载拦截");
}

// Tries the folder rows in turn: select, shoot the list, double-click, wait for a change. The
// first row that opens is followed down through short folders, then the right side is shot and
// both are joined.
Result<std::optional<DoublePage>> capture_quark_double_page(QuarkPage& page, const ShareContents& share) {
  PageDriver& driver = page.driver();
  const Json reply = unwrap(driver.probe(kSplitCandidatesJs), "ok");
  driver.line("[native_quark] split_candidates_js result: " + dump_sorted(reply));
  const std::vector<std::string> folders = folder_names(share);
  std::vector<Json> candidates;
  if (reply.is_object() && reply.contains("candidates") && reply["candidates"].is_array()) {
    for (const auto& candidate : reply["candidates"]) {
      // Only rows naming a folder of the share are kept, since the page's candidates include
      // files.
      if (names_folder(text_of(candidate, "text"), folders)) candidates.push_back(candidate);
    }
  }
  if (candidates.empty()) {
    // This probe only feeds the log line.
    const Json probe = unwrap(driver.probe(kListProbeJs), "ok");
    driver.line("[native_quark] 双页：未找到可点击候选行，rowCount=" + rows_text(probe) +
                ", firstName=" + text_of(probe, "firstName"));
    return std::optional<DoublePage>{};
  }
  // Each first-level row is tested against this one state; the descent below takes a new one per
  // level.
  Snapshot before = snapshot_of(unwrap(driver.probe(kPageSnapshotJs), "ok"));

  std::optional<std::string> left;
  std::optional<std::string> entered;
  // The first row that opens ends the loop. Six candidates that all stay shut cost at least 90 s
  // of pauses (6 x 30 x 500 ms).
  for (const Json& candidate : candidates) {
    const double x = number_of(candidate, "x");
    const double y = number_of(candidate, "y");
    if (x <= 0 || y <= 0) continue;
    const std::string text = text_of(candidate, "text");
    const std::int64_t index = integer_of(candidate, "i");
    driver.line("[native_quark] 双页尝试进入候选行: text=" + text + " x=" + script_number(x) + " y=" + script_number(y));
    focus(page);
    // The single click selects the row so that the left picture shows it selected; the pause lets
    // the page redraw.
    driver.probe(row_action(index, "click"));
    driver.pause(Millis(180));
    // Shot once, before any double click. The empty failure text lets the shot go ahead even if an
    // overlay stays. A failed shot is tried again with the next candidate and is reported only at
    // the end.
    if (!left) {
      (void)page.clear_overlays_when_seen("左页截图前", Millis(120), false, "");
      if (auto png = page.capture_table_by_scrolling()) left = std::move(*png);
    }
    focus(page);
    // The capture may leave the list scrolled, which makes the candidate's coordinates stale. The
    // action finds the row by index and scrolls it into view itself.
    driver.probe(row_action(index, "dblclick"));
    if (auto cleared = page.clear_overlays_when_seen("双页进入后", Millis(120), false,
                                                     "双页进入后弹窗/遮罩无法通过 ESC 关闭");
        !cleared) {
      return fail(cleared.error());
    }
    const std::string script = changed_script(true, before);
    for (int pass = 0; pass < 30 && !entered; ++pass) {
      if (auto cleared = page.clear_overlays_when_seen("双页等待进入期间", Millis(120), true,
                                                       "双页等待进入期间弹窗/遮罩无法通过 ESC 关闭");
          !cleared) {
        return fail(cleared.error());
      }
      if (is_true(unwrap(driver.probe(script, Json{{"ok", false}, {"ready", false}}), "ready"), "ready")) {
        entered = text;
      } else {
        driver.pause(Millis(500));
      }
    }
    if (entered) break;
  }
  if (!entered) return std::optional<DoublePage>{};

  // Goes on while the open folder is short: with 2 rows its first row is opened, and if that shows
  // 12 rows the descent stops. An unreadable count becomes 0 and is treated as short.
  for (int depth = 0; depth < 3; ++depth) {
    const Json count = unwrap(driver.probe(kRowCountJs, Json{{"ok", false}, {"rowCount", 0}}), "rowCount");
    driver.line("[native_quark] 双页递归检查 depth=" + std::to_string(depth) + " rowCount=" + rows_text(count));
    if (integer_of(count, "rowCount") > 9) break;
    const Json nested = unwrap(driver.probe(kSplitCandidatesJs), "ok");
    if (!nested.is_object() || !nested.contains("candidates") || !nested["candidates"].is_array() ||
        nested["candidates"].empty()) {
      break;
    }
    // The state must be taken anew at each level. Against the first level's, the page would
    // already differ and the test would pass before anything opened.
    before = snapshot_of(unwrap(driver.probe(kPageSnapshotJs), "ok"));
    focus(page);
    // Row 0 is tried without a name check, because the share's folder names were matched only at
    // the first level.
    driver.probe(row_action(0, "dblclick"));
    // Without the list rule, a new URL or breadcrumb is enough in the list layout.
    const std::string script = changed_script(false, before);
    bool opened = false;
    for (int pass = 0; pass < 30 && !opened; ++pass) {
      opened = is_true(unwrap(driver.probe(script, Json{{"ok", false}, {"ready", false}}), "ready"), "ready");
      if (!opened) driver.pause(Millis(500));
    }
    // A row that does not open is no error: the level reached so far becomes the right side.
    if (!opened) break;
  }

  if (!left) return fail("双页左页截图失败");
  auto right = page.capture_table_by_scrolling();
  if (!right) return fail(right.error());
  auto joined = page.pictures().join(PaneJoin::cut, *left, *right, 0, 0);
  if (!joined) return fail(joined.error());
  return std::optional<DoublePage>{DoublePage{std::move(*joined), *entered}};
}

}  // namespace lumdra::drives
