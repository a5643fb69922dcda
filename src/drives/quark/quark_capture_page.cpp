/*
 * Inspects and steers the share page through injected scripts and DevTools input events. Overlays
 * are probed for and dismissed, the list and its images are polled until they settle, and the list
 * area is then shot in bands that are stacked into one picture. The probe scripts catch their own
 * errors and answer with small objects, which the C++ side reads leniently. Overlays have to be
 * cleared before the shots, because a shot takes whatever covers the list. The latest overlay
 * answer is kept in last_overlay_ for the failure lines.
 */
#include "drives/quark/quark_capture_page.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/endpoints.hpp"

namespace lumdra::drives {

using browser::integer_of;
using browser::is_true;
using browser::kDoubleFrameJs;
using browser::Millis;
using browser::number_of;
using browser::PageDriver;
using browser::replace_all;
using browser::script_literal;
using browser::script_number;
using browser::unwrap;

namespace {


// The host of the Quark sign-in pages, as the probe looks for it in frames.
std::string sign_in_host() {
  // Only the scheme and "://" are cut. A port or path in the endpoint would stay in the text that
  // frame sources are searched for.
  std::string origin = http::endpoint("quark_account");
  if (const auto at = origin.find("://"); at != std::string::npos) origin.erase(0, at + 3);
  return origin;
}

// The probe also changes the page: known dialogs, and frames whose src holds HOST, "cas" or
// "login", are removed first, and only what is left is tested. One sign is enough for hasOverlay:
// a dialog, modal or toast selector, a sign-in frame, one of the phrases in the body text, or a
// modal or IFRAME at the window's centre. If the script throws, it answers hasOverlay false, so
// that case counts as clear.
const char* const kOverlayProbeTemplate = R"JS((function(){try{
var HOST="__SIGN_IN_HOST__";
function loginFrame(f){var s=f.getAttribute('src')||'';return s.indexOf(HOST)>=0||s.indexOf('cas')>=0||s.indexOf('login')>=0;}
try{['.ant-modal-root','.ant-modal-wrap','.ant-modal-mask','.login-modal','[class*="LoginComponent--modal"]'].forEach(function(s){document.querySelectorAll(s).forEach(function(e){e.remove();});});
document.querySelectorAll('iframe').forEach(function(f){if(loginFrame(f))f.remove();});}catch(e){}
function has(s){return !!document.querySelector(s);}
var hasAnt=has('[role="dialog"], .ant-modal-root, .ant-modal-wrap, .ant-modal-mask, .ant-modal');
var hasH5=has('.base-modal-wrap, .modal-base, [class*="modal"], [class*="Modal"]');
var hasToast=has('.Toast--viewer-toast-wrap--JhF3BJ2, [class*="Toast--viewer-toast-wrap"], [class*="Toast--toast"]');
var hasLoginIframe=Array.prototype.some.call(document.querySelectorAll('iframe'),loginFrame);
var text=document.body?(document.body.innerText||''):'';
var hasLoginText=['扫码登录','手机号登录','下载夸克APP','请使用','夸克APP'].some(function(t){return text.indexOf(t)>=0;});
var el=document.elementFromPoint((window.innerWidth||0)/2,(window.innerHeight||0)/2);
var centerClass=el?String(el.getAttribute('class')||''):'';
var centerTag=el?String(el.tagName||''):'';
var centerHitModal=centerClass.indexOf('ant-modal')>=0||centerClass.indexOf('modal')>=0||centerTag==='IFRAME';
return {hasOverlay:hasAnt||hasH5||hasToast||hasLoginIframe||hasLoginText||centerHitModal,hasAnt:hasAnt,hasH5:hasH5,hasToast:hasToast,hasLoginIframe:hasLoginIframe,hasLoginText:hasLoginText,centerTag:centerTag,centerClass:centerClass,centerHitModal:centerHitModal};
}catch(e){return {hasOverlay:false,error:String(e)};}})())JS";

// Rows are counted in the ant table when there is one, otherwise in .file-list. Images without a
// layout box are ignored; the others must be complete with a natural width above 0, so one that
// failed to load keeps imgsReady false. Without a list the answer is 0 rows with imgsReady true,
// which wait_for_list does not take as ready because it also needs rows.
const char* const kListReadyJs = R"JS((function(){try{
var body=document.querySelector('.ant-table-body')||document.querySelector('.ant-table-wrapper');
var scope=null,rowCount=0;
if(body){scope=body;rowCount=body.querySelectorAll('tbody tr').length;}
else{scope=document.querySelector('.file-list');rowCount=scope?scope.querySelectorAll('[class*="file"], li').length:0;}
var imgsReady=true;
if(scope){Array.prototype.forEach.call(scope.querySelectorAll('img'),function(img){
var hidden=!img.offsetParent&&img.offsetWidth===0&&img.offsetHeight===0;
if(!hidden&&!(img.complete&&img.naturalWidth>0))imgsReady=false;});}
return {ok:true,rowCount:rowCount,imgsReady:imgsReady};
}catch(e){return {ok:false,err:String(e)};}})())JS";

// A broken image can be complete yet has natural width 0, so it is not counted as loaded. For
// backgrounds only the number of elements with a url( value is known, not whether they have
// loaded; a changing number shows that the list is still being built.
const char* const kImagesJs = R"JS((function(){try{
var root=document.querySelector('.ant-table-wrapper')||document.querySelector('.ant-table-content')||document.querySelector('.file-list')||document.querySelector('table')||document.body;
if(!root)return {ok:false};
var imgs=root.querySelectorAll('img'),loaded=0;
Array.prototype.forEach.call(imgs,function(i){if(i.complete&&i.naturalWidth>0)loaded++;});
var bg=0;Array.prototype.forEach.call(root.querySelectorAll('*'),function(el){var b=getComputedStyle(el).backgroundImage;if(b&&b!=='none'&&b.indexOf('url(')>=0)bg++;});
return {ok:true,totalImg:imgs.length,loadedImg:loaded,totalBg:bg};
}catch(e){return {ok:false,error:String(e&&e.message||e)};}})())JS";

// Only the ant table's own scrolling body is measured. Without it the answer is ok false, and
// capture_table_by_scrolling takes a single shot.
const char* const kScrollMetricsJs = R"JS((function(){try{
var el=document.querySelector('.ant-table-body');
if(!el)return {ok:false};
return {ok:true,scrollTop:el.scrollTop||0,scrollHeight:el.scrollHeight||0,clientHeight:el.clientHeight||0};
}catch(e){return {ok:false,error:String(e&&e.message||e)};}})())JS";

const char* const kScrollResetJs =
    "(function(){const el=document.querySelector('.ant-table-body'); if(el) el.scrollTop=0; return true;})()";

// The browser limits scrollTop to scrollHeight minus clientHeight, so an offset beyond that shows
// the end of the list.
std::string scroll_to_js(double offset) {
  return "(function(){const el=document.querySelector('.ant-table-body'); if(!el) return false; el.scrollTop=" +
         script_number(offset) + "; return true;})()";
}

// Tried in this order; the first whose rectangle is over 50 by 50 wins, which leaves a plain table
// as the last resort.
const char* const kListAreaSelectors[] = {".file-list", ".file-list.list-file-share-height", ".ant-table-wrapper",
                                          ".ant-table-content", "table"};

}  // namespace

// Moves focus from a field or button back to the page, so that the key events sent next are
// handled there. The click goes to whatever lies at the window's centre, be it an overlay or the
// page beneath.
const char* const kFocusPageJs = R"JS((function(){try{
try{window.focus();}catch(e){}
try{if(document.activeElement&&document.activeElement.blur)document.activeElement.blur();}catch(e){}
if(document.body&&document.body.focus)document.body.focus();
try{var c=document.elementFromPoint(window.innerWidth/2,window.innerHeight/2);if(c&&c.click)c.click();}catch(e){}
var t=document.elementFromPoint(10,10);if(t&&t.focus)t.focus();
return true;}catch(e){return false;}})())JS";

// The ant table wins over .file-list when both exist. Its name comes from the first row's second
// cell, narrowed to the click or file name element if there is one; in h5 mode it is the first
// childless element with text. The h5 count takes in nested matches and every div, so it can be
// higher than the number of entries shown.
const char* const kListProbeJs = R"JS((function(){try{
function norm(el){return el?String(el.innerText||el.textContent||'').replace(/\s+/g,' ').trim():'';}
var body=document.querySelector('.ant-table-body')||document.querySelector('.ant-table-wrapper');
if(body){var rows=body.querySelectorAll('tbody tr'),first='';
if(rows.length){var cell=rows[0].querySelector('td:nth-child(2), .ant-table-cell:nth-child(2)')||rows[0];
var part=cell.querySelector('.file-click-wrap')||cell.querySelector('.filename-text')||cell.querySelector('.filename')||cell;first=norm(part);}
return {ok:true,mode:'pc',rowCount:rows.length,firstName:first};}
var list=document.querySelector('.file-list')||document.querySelector('.file-list.list-file-share-height');
if(list){var count=list.querySelectorAll('[class*="file"], [class*="item"], li, div').length,name='';
var all=list.querySelectorAll('*');for(var i=0;i<all.length;i++){if(!all[i].children.length&&String(all[i].textContent||'').trim()){name=norm(all[i]);break;}}
return {ok:true,mode:'h5',rowCount:count,firstName:name};}
return {ok:false,reason:'no_list'};
}catch(e){return {ok:false,reason:String(e)};}})())JS";

std::string overlay_probe_js() {
  // The template already has quotes around the placeholder, so the inserted text must be escaped
  // but bring no quotes of its own.
  return replace_all(kOverlayProbeTemplate, "__SIGN_IN_HOST__", script_literal(sign_in_host()));
}

// Accepts the bare answer or one still wrapped as result.value, the form of a DevTools evaluation.
// Another shape is passed back unchanged, and overlay_seen_from then counts it as an overlay.
Json parse_has_overlay(const Json& reply) {
  if (reply.is_object() && reply.contains("hasOverlay")) return reply;
  if (reply.is_object() && reply.contains("result") && reply["result"].is_object() &&
      reply["result"].contains("value")) {
    return reply["result"]["value"];
  }
  return reply;
}

QuarkPage::QuarkPage(PageDriver& driver, const CapturePictures& pictures)
    : driver_(driver), pictures_(pictures), overlay_probe_(overlay_probe_js()) {}

bool QuarkPage::overlay_seen() { return overlay_seen_from(driver_.eval(overlay_probe_)); }

// Doubt counts as an overlay: a failed evaluation is replaced by hasOverlay true, and an answer
// without a boolean hasOverlay gives true as well. Callers therefore keep trying instead of
// shooting a page whose state is unknown.
bool QuarkPage::overlay_seen_from(const browser::CdpResult<Json>& reply) {
  const Json overlay = parse_has_overlay(reply ? reply.value() : Json{{"hasOverlay", true}});
  last_overlay_ = dump_sorted(overlay);
  const bool known = overlay.is_object() && overlay.contains("hasOverlay") && overlay["hasOverlay"].is_boolean();
  return !known || overlay["hasOverlay"].get<bool>();
}

// Brings the tab forward and focuses the page before pressing Escape, since key events go to what
// has the focus. Results of the single steps are not looked at; whether the pass helped is learned
// only from the next probe.
void QuarkPage::overlay_pass(OverlayPass kind) {
  auto& client = driver_.client();
  (void)browser::cdp_bring_to_front(client);
  driver_.probe(kFocusPageJs);
  if (kind == OverlayPass::with_mouse) {
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      // x 960 is half of the 1920 viewport width that capture asks for; y 450 lies somewhat above
      // the middle of its 1080 height.
      driver_.send("Input.dispatchMouseEvent",
                   {{"type", type}, {"x", 960}, {"y", 450}, {"button", "left"}, {"clickCount", 1}});
    }
  }
  driver_.send("Input.dispatchKeyEvent", {{"type", "keyDown"},
                                          {"key", "Escape"},
                                          {"code", "Escape"},
                                          {"keyCode", 27},
                                          {"windowsVirtualKeyCode", 27},
                                          {"nativeVirtualKeyCode", 27},
                                          {"modifiers", 0},
                                          {"location", 0},
                                          {"repeat", false},
                                          {"unmodifiedText", ""},
                                          {"text", ""},
                                          {"isSystemKey", false}});
  // The matching release keeps the page from seeing Escape as held down.
  driver_.send("Input.dispatchKeyEvent", {{"type", "keyUp"},
                                          {"key", "Escape"},
                                          {"code", "Escape"},
                                          {"keyCode", 27},
                                          {"windowsVirtualKeyCode", 27},
                                          {"nativeVirtualKeyCode", 27},
                                          {"unmodifiedText", ""},
                                          {"text", ""},
                                          {"isSystemKey", false}});
  // Gives the page time to react before it is probed again.
  driver_.pause(Millis(220));
}

// Sends a pass on each round, even when the probe sees nothing, so an overlay the probe misses
// still gets Escape. Success takes three clear probes in a row: two raise streak to 2 and the
// third returns, after its own pass. Clear rounds do not reset passes, so the thirtieth sighting
// within one call fails even if the sightings were not consecutive.
Result<void> QuarkPage::clear_overlays_unconditionally(std::string_view name, OverlayPass kind,
                                                       std::string_view failure) {
  int passes = 0;
  int streak = 0;
  for (;;) {
    const bool seen = overlay_seen();
    overlay_pass(kind);
    if (seen) {
      streak = 0;
      if (++passes >= 30) {
        driver_.line("[native_quark] " + std::string(name) + "ESC 关闭遮罩失败，overlay状态: " + last_overlay_);
        return fail(std::string(failure));
      }
      continue;
    }
    if (streak >= 2) return {};
    ++streak;
  }
}

// Acts only after a sighting, unlike clear_overlays_unconditionally. With first_clear_ends a clear
// first probe is enough; otherwise three in a row are needed, with gap between them. The thirtieth
// sighting gives up, and an empty failure text makes that a success after the logged line, so the
// caller goes on with the overlay still reported.
Result<void> QuarkPage::clear_overlays_when_seen(std::string_view name, Millis gap, bool first_clear_ends,
                                                 std::string_view failure) {
  int passes = 0;
  int streak = 0;
  for (bool first = true;; first = false) {
    auto reply = driver_.eval(overlay_probe_);
    // A failed first evaluation has to be let through here, before overlay_seen_from would count
    // it as an overlay.
    if (!reply && first && first_clear_ends) return {};
    const bool seen = overlay_seen_from(reply);
    if (!seen) {
      if (first && first_clear_ends) return {};
      if (++streak >= 3) return {};
      if (gap.count() > 0) driver_.pause(gap);
      continue;
    }
    streak = 0;
    overlay_pass(OverlayPass::with_mouse);
    if (++passes >= 30) {
      driver_.line("[native_quark] " + std::string(name) + "ESC 关闭遮罩失败，overlay状态: " + last_overlay_);
      if (failure.empty()) return {};
      return fail(std::string(failure));
    }
  }
}

// Polls up to 50 times, 400 ms apart, until the images are ready and the row count is positive and
// steady. With 8 rows throughout, the first poll stores 8 and the next two raise streak to 2,
// which ends the loop. Running out of polls is no error; the caller simply goes on.
void QuarkPage::wait_for_list() {
  std::int64_t last = -1;
  int streak = 0;
  for (int poll = 0; poll < 50; ++poll) {
    auto reply = driver_.eval(kListReadyJs);
    // A failed evaluation leaves last and streak as they were and only uses up a poll.
    if (reply) {
      const Json state = unwrap(reply.value(), "rowCount");
      const std::int64_t rows = integer_of(state, "rowCount");
      // A missing or non-boolean imgsReady counts as ready, leaving the row count to decide.
      const bool images = !(state.is_object() && state.contains("imgsReady") && state["imgsReady"].is_boolean() &&
                            !state["imgsReady"].get<bool>());
      if (rows > 0 && images && rows == last) {
        if (++streak >= 2) break;
      } else {
        streak = 0;
      }
      last = rows;
    }
    driver_.pause(Millis(400));
  }
  driver_.probe(kDoubleFrameJs);
}

// Returns once the background and loaded counts stand still while at least 85 percent of the
// images are loaded: of 20 images 17 are enough, and 16 reset stable. The first usable poll
// normally just stores the counts, so three more equal ones are needed. After 25 polls it returns
// anyway, and the shot is taken with what is there.
void QuarkPage::wait_images_loaded() {
  std::int64_t last_bg = -1;
  std::int64_t last_loaded = -1;
  int stable = 0;
  for (int poll = 0; poll < 25; ++poll) {
    const Json reply = unwrap(driver_.probe(kImagesJs), "ok");
    if (!is_true(reply, "ok")) {
      driver_.pause(Millis(120));
      continue;
    }
    const std::int64_t bg = integer_of(reply, "totalBg");
    const std::int64_t total = integer_of(reply, "totalImg");
    const std::int64_t loaded = integer_of(reply, "loadedImg");
    // total >= 1 is tested first, so a list without images neither divides by zero nor counts as
    // insufficient.
    const bool insufficient = total >= 1 && loaded * 100 / total < 85;
    if (insufficient || bg != last_bg || loaded != last_loaded) {
      stable = 0;
    } else if (++stable >= 3) {
      return;
    }
    last_bg = bg;
    last_loaded = loaded;
    driver_.pause(Millis(160));
  }
}

// Finds the list area, then scrolls the table body beneath a fixed clip and stacks the shots, or
// takes one shot when there is nothing to scroll. The single shot also serves when stacking gives
// no picture, whereas a failed shot inside the loop ends the whole capture.
Result<std::string> QuarkPage::capture_table_by_scrolling() {
  std::optional<browser::PageRect> area;
  for (const char* selector : kListAreaSelectors) {
    // Each of the five selectors may wait its full 8 seconds, so a page with none of them can take
    // about 40 seconds to fail.
    if (!driver_.wait_for(selector, Millis(8000))) continue;
    auto rect = browser::cdp_element_rect(driver_.client(), selector);
    if (!rect) {
      driver_.check();
      continue;
    }
    if (rect.value().width > 50 && rect.value().height > 50) {
      area = rect.value();
      break;
    }
  }
  if (!area) return fail("无法定位文件列表区域");
  wait_images_loaded();

  const double band = std::min(950.0, area->height);
  // The clip starts at no negative coordinate, is at least 1 by 1 and at most 950 high. It stays
  // in place while the content scrolls.
  const browser::Clip clip{std::max(area->x, 0.0), std::max(area->y, 0.0), std::max(area->width, 1.0),
                           std::max(band, 1.0), 1.0};
  auto metrics = driver_.eval(kScrollMetricsJs);
  const Json m = metrics ? unwrap(metrics.value(), "ok") : Json{{"ok", false}};
  if (is_true(m, "ok")) {
    const double height = number_of(m, "scrollHeight");
    const double client = number_of(m, "clientHeight");
    // An overflow of up to 10 pixels is not scrolled and ends in the single shot.
    if (height > client + 10) {
      driver_.probe(kScrollResetJs);
      driver_.pause(Millis(120));
      // Each step is 40 pixels shorter than the visible part, so neighbouring shots overlap, but
      // never under 120. With client 600 and height 1500 the step is 560: shots at 0 and 560, then
      // 1120 passes the 895 limit below and brings the closing shot.
      const double step = std::max(client - 40, 120.0);
      std::vector<std::string> shots;
      double offset = 0;
      // Two caps bound the picture, and rows beyond them are left out. At a band of 950, six shots
      // make 5700 and allow a seventh, after which 6650 ends the loop.
      while (offset <= height && shots.size() < 12 && static_cast<double>(shots.size()) * band <= 6000) {
        wait_images_loaded();
        auto png = driver_.shot(clip);
        if (!png) return png;
        shots.push_back(std::move(*png));
        offset = std::min(height, offset + step);
        driver_.probe(scroll_to_js(offset));
        driver_.pause(Millis(180));
        // Close to the end, one closing shot is taken here and the loop left, since further steps
        // would only repeat the same view.
        if (offset >= height - client - 5) {
          wait_images_loaded();
          auto last = driver_.shot(clip);
          if (!last) return last;
          shots.push_back(std::move(*last));
          break;
        }
      }
      if (shots.size() >= 2) {
        if (auto joined = pictures_.stack(shots)) return joined;
      }
    }
  }
  wait_images_loaded();
  return driver_.shot(clip);
}

}  // namespace lumdra::drives
