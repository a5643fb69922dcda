/*
 * Photographs a Baidu share page in the automated browser and returns the picture both as a file
 * and as base64. capture() opens the page, lets load_share_page() get past the extract code and
 * wait for a steady list, then has capture_baidu_list() shoot it, following folders out of short
 * lists. The scripts held here as strings report what the page shows as small objects, while the
 * C++ side decides and waits. One PageDriver serves all steps, and their order matters: the list
 * area is measured only after the list has settled.
 */
#include "drives/baidu/baidu_capture.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "browser/input_ops.hpp"

namespace lumdra::drives {

namespace {

using browser::integer_of;
using browser::kDoubleFrameJs;
using browser::is_true;
using browser::Millis;
using browser::number_of;
using browser::open_capture_page;
using browser::PageDriver;
using browser::script_literal;
using browser::script_number;
using browser::text_of;
using browser::unwrap;
using browser::write_picture;
using browser::written_size_text;

// A macro rather than a constant, so that the compiler can join it to the neighbouring literals as
// one script. The backslash is doubled because this literal is not raw; the page receives \s+.
// Runs of white space collapse to one space, so a mere line-break change does not make two texts
// differ.
#define NORM_JS "function norm(el){return el?String(el.innerText||'').replace(/\\s+/g,' ').trim():'';}"

// Rows already in the list win over every other sign, so no code is typed into a page that is past
// that step. Otherwise a code is needed when the prompt text is present, or when an input and a
// matching button both exist. An input alone does not count, since the last selector accepts any
// text box.
const char* const kExtractPageJs = R"JS((function(){try{
var text=document.body?(document.body.innerText||''):'';
var list=document.querySelector('#shareqr div.KPDwCE div.zJMtAEb');
if(list&&list.querySelectorAll('dd').length)return {needExtract:false,reason:'already_in_file_list',fileCount:list.querySelectorAll('dd').length};
var hasPickText=text.indexOf('请输入提取码')>=0;
var input=document.querySelector('input[placeholder*="提取码"], input[aria-label*="提取码"], input[name="pwd"], input#accessCode, input[type="password"], input[type="text"]');
var button=null,re=/提取文件|提取|确定|确认/;
var all=document.querySelectorAll('a, button, input[type="submit"]');
for(var i=0;i<all.length;i++){if(re.test(all[i].innerText||all[i].value||'')){button=all[i];break;}}
return {needExtract:hasPickText||(!!input&&!!button),hasPickText:hasPickText,hasInput:!!input,hasBtn:!!button,
btnText:button?(button.innerText||button.value||''):'',inputPlaceholder:input?(input.getAttribute('placeholder')||''):''};
}catch(e){return {needExtract:false,hasPickText:false,hasInput:false,hasBtn:false,err:String(e)};}})())JS";

// Clicks the first match in document order, reading value where an element has no innerText, as
// with input buttons. The pattern equals the one in kExtractPageJs and must stay so, or a button
// could be detected there and not be clicked here.
const char* const kSubmitJs = R"JS((function(){try{
var re=/提取文件|提取|确定|确认/,all=document.querySelectorAll('a, button, input[type="submit"]');
for(var i=0;i<all.length;i++){var t=all[i].innerText||all[i].value||'';if(re.test(t)){all[i].click();return {ok:true,text:t};}}
return {ok:false};}catch(e){return {ok:false,err:String(e)};}})())JS";

// Ready means only that the list block exists; its rows and images may still be missing, which
// kListStateJs looks at later.
const char* const kListBlockJs = R"JS((function(){try{
var root=document.querySelector('#shareqr');return {ok:true,ready:!!(root&&root.querySelector('div.KPDwCE'))};
}catch(e){return {ok:false,ready:false};}})())JS";

// Overlays are removed from the document instead of being closed, so they can neither cover the
// list in a shot nor take the clicks meant for its rows.
const char* const kDialogRemoverJs = R"JS((function(){try{
['[role="dialog"]','.ant-modal-root','.ant-modal-wrap','.ant-modal-mask','.dialog','.modal','[class*="dialog"]','[class*="modal"]','[class*="popup"]'].forEach(function(s){
document.querySelectorAll(s).forEach(function(e){e.remove();});});}catch(e){}return true;})())JS";

// Images that take up no layout space are skipped, as they cannot show in the picture. A visible
// one needs naturalWidth above 0 as well as complete, because complete is also true for an image
// that failed to load.
const char* const kListStateJs = R"JS((function(){try{
var onInit=String(location.href||'').indexOf('/share/init')>=0;
var list=document.querySelector('#shareqr .KPDwCE .zJMtAEb');
var ddCount=list?list.querySelectorAll('dd').length:0;
var spinner=document.querySelector('#shareqr .wPQwLCb');
var spinnerVisible=!!spinner&&getComputedStyle(spinner).visibility!=='hidden';
var imgsReady=true;
if(list){Array.prototype.forEach.call(list.querySelectorAll('img'),function(img){
var hidden=!img.offsetParent&&img.offsetWidth===0&&img.offsetHeight===0;
if(!hidden&&!(img.complete&&img.naturalWidth>0))imgsReady=false;});}
return {ok:true,onInit:onInit,ddCount:ddCount,spinnerVisible:spinnerVisible,imgsReady:imgsReady};
}catch(e){return {ok:false,err:String(e&&e.message||e)};}})())JS";

// getBoundingClientRect() is relative to the viewport, so the scroll offsets are added to get page
// coordinates. union() works on the raw edges and adds the offset once. With no page scroll, a
// header at 100,200 sized 1000 × 40 and a list at 100,240 sized 1000 × 600 give a capture of
// 100,200 sized 1000 × 640.
const char* const kListAreaJs = R"JS((function(){try{
function rect(el){var r=el.getBoundingClientRect();return {x:r.left+window.scrollX,y:r.top+window.scrollY,w:r.width,h:r.height,top:r.top,left:r.left,right:r.right,bottom:r.bottom};}
function union(a,b){if(!a||!b)return null;var l=Math.min(a.left,b.left),t=Math.min(a.top,b.top);
return {x:l+window.scrollX,y:t+window.scrollY,w:Math.max(a.right,b.right)-l,h:Math.max(a.bottom,b.bottom)-t};}
var share=document.querySelector('#shareqr'),kpd=share?share.querySelector('div.KPDwCE'):null;
if(!kpd)return {ok:false,reason:'no_kpd'};
var header=kpd.querySelector('div.QxJxtg'),list=kpd.querySelector('div.zJMtAEb');
if(!header||!list)return {ok:false,reason:'no_header_or_list',hasHeader:!!header,hasList:!!list};
var hr=rect(header),lr=rect(list),scroller=list.querySelector('div.NHcGw');
return {ok:true,capture:union(hr,lr),header:{x:hr.x,y:hr.y,w:hr.w,h:hr.h},list:{x:lr.x,y:lr.y,w:lr.w,h:lr.h},hasScroller:!!scroller,
scrollInfo:scroller?{clientHeight:scroller.clientHeight||0,scrollHeight:scroller.scrollHeight||0,scrollTop:scroller.scrollTop||0}:null};
}catch(e){return {ok:false,reason:'err',err:String(e&&e.message||e)};}})())JS";

// A function left uncalled, unlike the other scripts: capture_baidu_list() appends the argument,
// for example "(550)", to run it.
const char* const kScrollFunction = R"JS((function(pos){try{
var el=document.querySelector('#shareqr .KPDwCE .zJMtAEb .NHcGw');if(!el)return {ok:false};
el.scrollTop=pos;return {ok:true,scrollTop:el.scrollTop,scrollHeight:el.scrollHeight,clientHeight:el.clientHeight};
}catch(e){return {ok:false,err:String(e&&e.message||e)};}}))JS";

// CSS backgrounds have no loaded flag to query, so only their number is reported;
// wait_for_list_images() treats an unchanging number as settled.
const char* const kImagesJs = R"JS((function(){try{
var root=document.querySelector('#shareqr .KPDwCE .zJMtAEb')||document.querySelector('#shareqr');
if(!root)return {ok:false};
var imgs=root.querySelectorAll('img'),loaded=0;
Array.prototype.forEach.call(imgs,function(i){if(i.complete&&i.naturalWidth>0)loaded++;});
var bg=0;Array.prototype.forEach.call(root.querySelectorAll('*'),function(el){var b=getComputedStyle(el).backgroundImage;if(b&&b!=='none'&&b.indexOf('url(')>=0)bg++;});
return {ok:true,totalImg:imgs.length,loadedImg:loaded,totalBg:bg};
}catch(e){return {ok:false,err:String(e&&e.message||e)};}})())JS";

// Looks without touching the page, so capture() can refuse a long list before anything is clicked.
// Rows that can be opened are told by "open-enable" in their class.
const char* const kOpenRowProbeJs = "(function(){try{" NORM_JS R"JS(
var list=document.querySelector('#shareqr .KPDwCE .zJMtAEb');if(!list)return {ok:false,reason:'no_list'};
var rows=list.querySelectorAll('dd'),open=[];
Array.prototype.forEach.call(rows,function(r){if(String(r.className||'').indexOf('open-enable')>=0)open.push(r);});
return {ok:true,rowCount:rows.length,openCount:open.length,hasOpen:open.length>0,firstOpenText:open.length?norm(open[0]):''};
}catch(e){return {ok:false,reason:'err',err:String(e)};}})())JS";

// Picks the same row the probe reported first. It sends a click to the row and to its link, then a
// double click to both, so the folder opens whichever of them the page listens to. Each has its
// own try, so one that throws does not stop the rest.
const char* const kOpenRowClickJs = "(function(){try{" NORM_JS R"JS(
var list=document.querySelector('#shareqr .KPDwCE .zJMtAEb');if(!list)return {ok:false,reason:'no_list'};
var row=null,rows=list.querySelectorAll('dd');
for(var i=0;i<rows.length;i++){if(String(rows[i].className||'').indexOf('open-enable')>=0){row=rows[i];break;}}
if(!row)return {ok:false,reason:'no_open'};
var link=row.querySelector('a.filename')||row.querySelector('a');
row.scrollIntoView({block:'center'});
try{row.click();}catch(e){}
try{if(link)link.click();}catch(e){}
[row,link].forEach(function(el){try{if(el)el.dispatchEvent(new MouseEvent('dblclick',{bubbles:true,cancelable:true,view:window,detail:2}));}catch(e){}});
return {ok:true,text:norm(row)};
}catch(e){return {ok:false,reason:'err',err:String(e)};}})())JS";

// Taken before and after a click; capture() compares hash and first row to learn whether another
// folder is now shown.
const char* const kSignatureJs = "(function(){try{" NORM_JS R"JS(
return {ok:true,url:location.href,hash:location.hash,first:norm(document.querySelector('#shareqr .KPDwCE .zJMtAEb dd'))};
}catch(e){return {ok:false,err:String(e)};}})())JS";

// Ordered from the most specific to the bare "input", because load_share_page() uses the first one
// that appears.
const char* const kCodeInputs[] = {"input[placeholder*='提取码']", "input[aria-label*='提取码']", "input[name='pwd']",
                                   "input#accessCode", "input[type='password']", "input[type='text']", "input"};

// Returns a reference into `object`, so the object must outlive its use; do not pass a temporary.
// A missing key or a non-object gives the shared null value. The contains() test is required, as
// operator[] on a const Json must not be given an absent key.
const Json& member(const Json& object, std::string_view key) {
  static const Json none;
  return object.is_object() && object.contains(key) ? object[key] : none;
}

// Returns once image counts hold still, or after 25 attempts regardless, so a stubborn image
// delays a shot but does not fail it.
void wait_for_list_images(PageDriver& driver) {
  std::int64_t last_bg = -1;
  std::int64_t last_loaded = -1;
  int stable = 0;
  for (int attempt = 0; attempt < 25; ++attempt) {
    const Json reply = unwrap(driver.probe(kImagesJs), "ok");
    if (!is_true(reply, "ok")) {
      driver.pause(Millis(120));
      continue;
    }
    const std::int64_t bg = integer_of(reply, "totalBg");
    const std::int64_t total = integer_of(reply, "totalImg");
    const std::int64_t loaded = integer_of(reply, "loadedImg");
    // Integer percentage: 17 of 20 loaded is 85 and passes, 16 of 19 is 84 and resets the streak.
    // Without any img elements the test is skipped, which also avoids dividing by zero.
    if (total > 0 && loaded * 100 / total < 85) {
      stable = 0;
    } else if (bg == last_bg && loaded == last_loaded) {
      // Three repeats of the previous reading are needed, so the earliest return is at the fourth
      // good reading; the starting values of -1 cannot match a real count.
      if (++stable >= 3) return;
    } else {
      stable = 0;
    }
    last_bg = bg;
    last_loaded = loaded;
    driver.pause(Millis(160));
  }
}

// Clamps the rectangle to one that can be shot: no negative origin, at least one pixel each way,
// and at most 950 high. The last value is the scale.
Result<std::string> piece(PageDriver& driver, double x, double y, double w, double h) {
  return driver.shot({std::max(x, 0.0), std::max(y, 0.0), std::max(w, 1.0), std::max(std::min(h, 950.0), 1.0), 1.0});
}

// The list of the page as one PNG, scrolled through its own box when it
// has one that scrolls.
Result<std::string> capture_baidu_list(PageDriver& driver, const Json& area, const CapturePictures& pictures) {
  const Json& capture = member(area, "capture");
  const double x = number_of(capture, "x"), y = number_of(capture, "y");
  const double w = number_of(capture, "w", 1200), h = number_of(capture, "h", 800);
  const double header_h = number_of(member(area, "header"), "h");
  const Json& list = member(area, "list");
  const double list_h = number_of(list, "h");
  // If the list's own rectangle lacks a value, it is taken from the whole area, starting just
  // below the header.
  const double list_x = number_of(list, "x", x), list_y = number_of(list, "y", y + header_h),
               list_w = number_of(list, "w", w);
  const bool scroller = is_true(area, "hasScroller");
  const Json& info = member(area, "scrollInfo");
  const double client = number_of(info, "clientHeight"), height = number_of(info, "scrollHeight");

  // A box that hides no more than 10 pixels, or is 100 pixels high or less, is not worth
  // scrolling; one shot of header and list together is enough.
  if (!(scroller && client > 100 && height > client + 10)) {
    wait_for_list_images(driver);
    return piece(driver, x, y, w, h);
  }
  const std::string scroll = kScrollFunction;
  // The box may have been left scrolled, and the first piece must show the top rows.
  driver.probe(scroll + "(0)");
  driver.pause(Millis(200));
  // Steps 50 pixels less than the visible height, so neighbouring pieces overlap and no row is
  // lost at a seam. A 600-pixel box moves by 550.
  const double step = std::max(client - 50, 160.0);
  double position = 0;
  std::vector<std::string> pieces;
  // The first piece includes the header; later ones hold the list alone, so the header is not
  // repeated down the stacked picture.
  auto take = [&](bool first) -> Result<void> {
    wait_for_list_images(driver);
    auto png = first ? piece(driver, x, y, w, h) : piece(driver, list_x, list_y, list_w, list_h);
    if (!png) return fail(png.error());
    if (!first) {
      // Removes the 50 pixels of overlap. If cropping fails the piece is kept whole: a repeated
      // strip is preferred to no picture.
      if (auto cut = pictures.crop_top(*png, 50)) *png = std::move(*cut);
    }
    pieces.push_back(std::move(*png));
    return {};
  };
  // With a client height of 600 and a scroll height of 1500, the end test is position >= 895.
  // Positions 0, 550 and 1100 are requested, the last one passes the test, and three pieces
  // result. The cap of 20 rounds bounds the work on a very long list.
  for (int n = 0; n < 20; ++n) {
    if (auto taken = take(n == 0); !taken) return fail(taken.error());
    position = std::min(height, position + step);
    driver.probe(scroll + "(" + script_number(position) + ")");
    driver.pause(Millis(220));
    if (position >= height - client - 5) {
      if (auto taken = take(false); !taken) return fail(taken.error());
      break;
    }
  }
  if (pieces.size() == 1) return std::move(pieces.front());
  return pictures.stack(pieces);
}

// Up to the loaded list; Err with the failure text.
Result<void> load_share_page(PageDriver& driver, const BaiduCaptureRequest& request) {
  // A failed resize is not fatal: once check() returns, loading goes on with whatever size the
  // window has.
  if (!browser::cdp_set_viewport(driver.client(), 1920, 1080, 1.0)) driver.check();
  const std::string address = link_with_extract_code(request.share_link, request.extract_code);
  if (auto navigated = browser::cdp_navigate(driver.client(), address); !navigated) {
    driver.check();
    return fail("打开分享页失败: " + navigated.error().display());
  }
  driver.pause(Millis(1200));

  // If this evaluation fails, the code step is skipped and the list wait below decides the
  // outcome.
  if (auto extract = driver.eval(kExtractPageJs)) {
    const Json page = unwrap(extract.value(), "needExtract");
    const bool need = is_true(page, "needExtract");
    if (!need && text_of(page, "reason") == "already_in_file_list") {
      driver.line("[Host][native_baidu] ✅ 检测到已自动进入文件列表页，跳过提取码输入（文件数: " +
                  std::to_string(std::max<std::int64_t>(integer_of(page, "fileCount"), 0)) + "）");
    }
    if (need) {
      for (const char* selector : kCodeInputs) {
        // Each selector gets up to 8 seconds; only the first one found is filled in. A failed
        // click or typing does not end the attempt, as the form is submitted either way.
        if (!driver.wait_for(selector, Millis(8000))) continue;
        if (!browser::cdp_click(driver.client(), selector)) driver.check();
        if (!browser::cdp_type_text(driver.client(), selector, request.extract_code)) driver.check();
        break;
      }
      driver.probe(kSubmitJs);
      // Running out of attempts is no error here, because the stricter wait below reports the
      // failure with a fitting text.
      for (int attempt = 0; attempt < 40; ++attempt) {
        if (is_true(unwrap(driver.probe(kListBlockJs), "ready"), "ready")) break;
        driver.pause(Millis(350));
      }
    }
  }
  driver.probe(kDialogRemoverJs);

  // Success takes two repeats of a positive row count with no spinner, no pending image and the
  // code page left behind. Counts of 5, 5, 5 give streaks 0, 1, 2 and return at the third poll; 5,
  // 8, 8, 8 returns at the fourth.
  std::int64_t last = -1;
  int streak = 0;
  bool seen_code_page = false;
  for (int attempt = 0; attempt < 60; ++attempt) {
    if (auto reply = driver.eval(kListStateJs)) {
      const Json state = unwrap(reply.value(), "ok");
      const std::int64_t count = integer_of(state, "ddCount");
      // Only an explicit false counts as pending; an absent value does not hold the wait back.
      const bool images = !(member(state, "imgsReady").is_boolean() && !state["imgsReady"].get<bool>());
      if (is_true(state, "onInit")) {
        // Stays set even if the page moves on later, and selects the failure text after the loop.
        seen_code_page = true;
        streak = 0;
        last = count;
      } else if (count <= 0 || is_true(state, "spinnerVisible") || !images || count != last) {
        streak = 0;
        last = count;
      } else if (++streak >= 2) {
        return {};
      }
    }
    driver.pause(Millis(400));
  }
  browser::close_active_tab();
  return fail(std::string("生成失败：") +
              (seen_code_page ? "仍停留在提取码页（可能需要验证码或提取码无效）" : "资源列表未在限定时间内加载完成") +
              "，已避免截到错误页面。");
}

// Runs the steps in order and returns at the first failure, except for watermarking, which is
// optional and leaves the picture unmarked when it fails.
Result<PromotionImageResult> capture(const BaiduCaptureRequest& request, const browser::CaptureEnv& env,
                                     const CapturePictures& pictures) {
  auto opened = open_capture_page(request.edge_config, env);
  if (!opened) return fail(opened.error());
  PageDriver driver(*opened.value().client, env);
  if (auto loaded = load_share_page(driver, request); !loaded) return fail(loaded.error());

  driver.probe(kDoubleFrameJs);
  const bool marking = request.enable_watermark && !request.watermark_text.empty();
  auto located = driver.eval(kListAreaJs);
  if (!located) return fail("定位列表区域失败: " + located.error().display());
  const Json area = unwrap(located.value(), "ok");
  std::string picture;
  bool watermarked = false;
  bool viewport = false;
  if (is_true(area, "ok")) {
    auto first = capture_baidu_list(driver, area, pictures);
    if (!first) return fail(first.error());
    std::string current = std::move(*first);
    std::string left = current;
    // Opens at most two folders, one inside the other. A list with no row to open, or with more
    // than 9 rows, ends the descent.
    for (int level = 0; level < 2;) {
      const Json open = unwrap(driver.probe(kOpenRowProbeJs), "ok");
      const Json& rows = member(open, "rowCount");
      if (!is_true(open, "hasOpen") || !rows.is_number_integer() || rows.get<std::int64_t>() < 1 ||
          rows.get<std::int64_t>() > 9) {
        break;
      }
      // Keeps the page seen before this click as the left half. If root opens A and A opens B, the
      // join shows A beside B and root is dropped. If nothing is ever opened, both halves are the
      // same shot.
      left = current;
      const Json before = unwrap(driver.probe(kSignatureJs), "ok");
      const std::string hash = text_of(before, "hash"), first_text = text_of(before, "first");
      driver.probe(kOpenRowClickJs);
      driver.pause(Millis(350));
      bool changed = false;
      for (int attempt = 0; attempt < 40 && !changed; ++attempt) {
        if (auto now = driver.eval(kSignatureJs)) {
          const Json after = unwrap(now.value(), "ok");
          // An empty value from before the click proves nothing, so it is left out of the
          // comparison; either of the two differing is enough.
          changed = (!hash.empty() && text_of(after, "hash") != hash) ||
                    (!first_text.empty() && text_of(after, "first") != first_text);
        }
        if (!changed) driver.pause(Millis(250));
      }
      if (!changed) break;
      // The area is measured again because another folder's list may differ in size and scrolling.
      const Json next = unwrap(driver.probe(kListAreaJs), "ok");
      if (!is_true(next, "ok")) break;
      auto page = capture_baidu_list(driver, next, pictures);
      if (!page) return fail(page.error());
      current = std::move(*page);
      ++level;
    }
    auto joined = pictures.join(PaneJoin::cover, left, current, 1200, 900);
    if (!joined) return fail(joined.error());
    picture = std::move(*joined);
    if (marking) {
      if (auto marked = pictures.watermark(picture, request.watermark_text, true)) {
        picture = std::move(*marked);
        watermarked = true;
      }
    }
  } else {
    viewport = true;
    auto shot = driver.shot({0, 0, 1920, 1080, 1.0});
    if (!shot) return fail(shot.error());
    picture = std::move(*shot);
  }
  // Reached unmarked by the viewport shot, or by a joined picture whose first marking failed; this
  // tries once with the last argument false.
  if (marking && !watermarked) {
    if (auto marked = pictures.watermark(picture, request.watermark_text, false)) picture = std::move(*marked);
  }

  PromotionImageResult result;
  // Encoded from memory, so the reply does not depend on reading the file back. A failed write
  // still fails the whole call.
  result.image_base64 = base64::encode(picture);
  if (auto written = write_picture(request.image_path, picture); !written) {
    return fail("写入截图文件失败: " + written.error());
  }
  const std::string size = written_size_text(request.image_path);
  result.success = true;
  result.message = viewport ? "百度网盘推广图片生成成功（原生截图：兜底视口）" : "百度网盘推广图片生成成功（原生截图）";
  result.image_path = utf8::to_lossy(request.image_path);
  result.image_info = size == "未知" ? size : "截图, " + size;
  result.title = request.title;
  // Makes the optional present but empty, which differs from leaving it unset.
  result.files.emplace();
  return result;
}

}  // namespace

// The second callback supplies the text for a stop, so capture() and its helpers need no branch
// that returns it.
Result<PromotionImageResult> capture_baidu_share_page(const BaiduCaptureRequest& request, const browser::CaptureEnv& env,
                                                      const CapturePictures& pictures) {
  // A stop fails the call.
  return browser::run_capture([&] { return capture(request, env, pictures); }, [] { return fail("已取消"); });
}

}  // namespace lumdra::drives
