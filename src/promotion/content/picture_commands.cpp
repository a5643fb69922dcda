/*
 * Produces the share pictures and answers with JSON holding the picture's path, its base64 text
 * and the share's title and files. promotion_image and enhanced_promotion_image read the share
 * through the drive's reader, while listed_promotion_image works from names its caller passes in.
 * Each body reserves a file with claim_picture_path, has a painter or the drive's page capture
 * write to that path, and reads a painted file back for the base64 text. The reserved file exists,
 * empty, before anything is drawn, so a painting that fails is followed by its removal.
 */
#include "promotion/content/picture_commands.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "drives/common/trace_line.hpp"
#include "ipc/mediator.hpp"
#include "base/log_line.hpp"
#include "promotion/painter.hpp"
#include "promotion/text.hpp"

namespace lumdra::promotion::content {

using drives::trace_line;

namespace fs = std::filesystem;

namespace {

// Whole seconds since the epoch, used in file names. Two pictures made within the same second get
// the same text, which is why the names still go through claim_picture_path.
std::string seconds_now() {
  using namespace std::chrono;
  return std::to_string(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

// Carries a refusal as an ordinary result with nothing but the message set. Callers wrap it in
// to_json, so the command itself succeeds and the reason travels inside the JSON, unlike fail(),
// which makes the command fail.
PromotionImageResult failed(std::string message) {
  PromotionImageResult result;
  result.message = std::move(message);
  return result;
}

// The whole file, or nothing with errno's text.
Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(os_error_text(errno));
  // The extra parentheses around the first iterator keep this a variable; without them the line
  // would declare a function named bytes.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(os_error_text(errno));
  return bytes;
}

// Reads four bytes, highest first: 00 00 03 20 gives 3 * 256 + 32 = 800. The caller must make sure
// that at + 4 lies within bytes, as nothing is checked here. The cast to unsigned char stops a
// byte of 0x80 or more from being sign-extended over the bytes already shifted in.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The painter of the theme (exact names; anything else the default one);
// the Win styles name the share's drive.
Result<void> paint_theme(const std::string& theme, const std::string& path, const ShareContents& share,
                         const SplitDisplayData* split, bool watermark, const std::string& watermark_text,
                         std::string_view drive) {
  // The win7, win10 and win2000 explorer painters take a text but no watermark switch, so a
  // switched-off watermark reaches them as an empty text. The other painters get the switch and
  // the text separately.
  const std::string explorer_text = watermark ? watermark_text : std::string();
  if (theme == "win7") {
    return split ? render_win7_split_view(path, share, *split, watermark, watermark_text, drive)
                 : render_win7_explorer(path, share.title, share.files, explorer_text, drive);
  }
  if (theme == "win10") {
    return split ? render_win10_split_view(path, share, *split, watermark, watermark_text, drive)
                 : render_win10_explorer(path, share.title, share.files, explorer_text, drive);
  }
  if (theme == "win2000") {
    return split ? render_win2000_split_view(path, share, *split, watermark, watermark_text, drive)
                 : render_win2000_explorer(path, share.title, share.files, explorer_text, drive);
  }
  // Reached by every theme name not matched above, "default" included. These two painters are not
  // given the drive's name.
  return split ? render_windows_split_view(path, share, *split, watermark, watermark_text)
               : render_windows_folder_view(path, share, watermark, watermark_text);
}

}  // namespace

// Cuts a share title down to what may stand in a file name: letters, digits and other number
// characters of any script, blanks, hyphens and underscores. Slashes and dots are dropped, so a
// title can neither name another folder nor add an extension: "a/b.c" becomes "abc". A title of
// nothing but punctuation gives an empty string, which leaves just the stem's fixed parts and the
// time.
std::string picture_name_part(std::string_view title) {
  std::u32string kept;
  for (const char32_t c : decode_utf8(title)) {
    // The limit counts kept code points, not bytes and not dropped characters, so 20 Chinese
    // characters still pass whole although they take 60 bytes in UTF-8.
    if (kept.size() == 20) break;
    const auto ch = static_cast<UChar32>(c);
    const auto type = u_charType(ch);
    const bool alnum = u_hasBinaryProperty(ch, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                       type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (alnum || c == U' ' || c == U'-' || c == U'_') kept.push_back(c);
  }
  return encode_utf8(kept);
}

// Takes the dimensions straight from the PNG header without decoding the picture. A PNG starts
// with 8 signature bytes, a 4-byte chunk length and the type IHDR at offset 12; the width follows
// at 16 and the height at 20. Bytes that don't fit this, empty ones included, give the file size
// alone.
std::string picture_info(std::string_view bytes, std::uintmax_t file_size) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  const std::string size = format_size(file_size);
  // The 24 bytes asked for here are what the reads below need, since the height ends at 20 + 4.
  // The length test has to come first, because substr throws when its start lies past the end.
  if (bytes.size() < 24 || !bytes.starts_with(kSignature) || bytes.substr(12, 4) != "IHDR") return size;
  return std::to_string(big_endian(bytes, 16)) + "×" + std::to_string(big_endian(bytes, 20)) + " 像素, " + size;
}

// Reserves a name by creating the file, so the path returned belongs to an empty file that the
// caller fills or removes. A taken name gets a number: stem.png, then stem_2.png, stem_3.png and
// so on.
Result<fs::path> claim_picture_path(const fs::path& folder, const std::string& stem) {
  for (int n = 1;; ++n) {
    const fs::path path = folder / (stem + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".png");
    // O_EXCL makes the test for an existing file and its creation one step, so two commands
    // running at once can't both get the same name. Asking whether the file exists and creating it
    // afterwards would leave a gap between the two.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a name already taken is worth another try; an error such as a missing folder or a full
    // disk would come back for every number. The search also ends after stem_10000, with the text
    // for an existing file.
    if (errno != EEXIST || n >= 10000) return fail(os_error_text(errno));
  }
}

// Runs from link to JSON in a fixed order: check the link, read the share, reserve the file, then
// capture or paint. A failed request to the drive fails the command, while a refused link, a
// folder problem or a painter's error comes back as a result with a message. A caller has to look
// at both.
Result<Json> promotion_image(const drives::SharePages& pages, const drives::DriveHttp& http,
                             const Result<fs::path>& app_folder, const PromotionImageArgs& args,
                             const capture::CaptureEnv& capture_env) {
  log_line(trace_line("generate", "开始生成, link=" + args.share_link + ", theme=" + (args.theme ? "Some(" + *args.theme + ")" : "None") +
        ", watermark=" + bool_text(args.enable_watermark)));
  log_line("生成推广图片: link=" + args.share_link + ", watermark=" + bool_text(args.enable_watermark) +
               ", text=" + args.watermark_text);
  log_line("Cookie长度: " + std::to_string(args.cookie.size()));
  // paint_theme has no branch called "default", so a missing theme ends at its last painters.
  const std::string theme = args.theme.value_or("default");

  const drives::ShareReader* reader = pages.share_reader();
  if (!reader) return to_json(failed(std::string(drives::kNoShareReading)));
  if (auto refusal = reader->refuse_link(args.share_link)) return to_json(failed(std::move(*refusal)));
  auto share_id = reader->share_id(args.share_link);
  if (!share_id) return fail("提取pwd_id失败: " + share_id.error());
  log_line("提取到pwd_id: " + *share_id);
  // The share is read through the link with the extract code worked in, while the id above and the
  // page capture below use the link as it was passed.
  const std::string link = link_with_extract_code(args.share_link, args.extract_code);

  log_line(trace_line("generate", "即将读取分享"));
  auto share = reader->read_share(http, link);
  if (!share) return fail("获取分享信息失败: " + share.error());
  log_line(trace_line("generate", "分享解析完成, title=" + share->title + ", files=" + std::to_string(share->files.size())));
  log_line("获取到分享信息: " + share->title);

  // The folder is looked at only now, so a bad link or an unreadable share is reported first and
  // leaves no folder or file behind.
  if (!app_folder) return to_json(failed("获取应用目录失败: " + app_folder.error()));
  std::error_code ec;
  const fs::path folder = *app_folder / kPictureFolderName;
  fs::create_directories(folder, ec);
  if (ec) return to_json(failed("创建图片目录失败: " + os_error_text(ec)));
  // From here on the empty file exists, and each return before the picture is finished has to
  // remove it. An example name is folder_view_Holiday_1700000000.png.
  auto claimed = claim_picture_path(folder, "folder_view_" + picture_name_part(share->title) + "_" + seconds_now());
  if (!claimed) return to_json(failed("创建图片目录失败: " + claimed.error()));
  const std::string path = claimed->string();

  // The capture theme leaves the drawing to the drive's page capture and returns here, so no token
  // is requested and no split is prepared for it.
  if (theme == pages.capture_theme()) {
    drives::SharePageCapture request{args.edge_config, args.share_link, args.extract_code, share->title,
                                     *share,           path,            args.enable_watermark, args.watermark_text};
    auto captured = pages.capture(request, capture_env, capture::capture_pictures());
    // Removal comes before the two returns so that it covers both kinds of failure: a call that
    // failed, and one that came back with success unset. The latter still returns its own result
    // below, message and all.
    if (!captured || !captured->success) fs::remove(*claimed, ec);
    if (!captured) return fail(captured.error());
    return to_json(*captured);
  }

  log_line("Host", "🔍 检查分割显示需求: 当前文件数 " + std::to_string(share->files.size()));
  log_line(trace_line("generate", "检查分割显示需求, files=" + std::to_string(share->files.size())));
  std::optional<SplitDisplayData> split;
  // Only short shares get a second pane: 9 files go on to the token and split requests, 10 are
  // painted as a plain list without them.
  if (share->files.size() >= 10) {
    log_line("Host", "📋 文件数充足，使用普通显示模式");
  } else {
    log_line("Host", "📂 文件数不足10个，启用分割显示逻辑");
    log_line(trace_line("generate", "文件数不足10个，即将获取 stoken 并准备分割显示数据"));
    // The passcode is the caller's extract code; enhanced_promotion_image has no such argument and
    // takes it from the link.
    auto stoken = reader->share_token(http, share->share_id, args.extract_code);
    if (!stoken) {
      fs::remove(*claimed, ec);
      return fail("获取stoken失败: " + stoken.error());
    }
    log_line(trace_line("generate", "stoken 获取完成"));
    log_line(trace_line("generate", "即将准备分割显示数据"));
    SplitDisplayData data = reader->split_display(http, *share, *stoken, args.cookie);
    log_line(trace_line("generate", std::string("分割显示数据准备完成, right_files=") + bool_text(data.right_files.has_value())));
    // split is filled only when there is a right pane. Left empty, it reaches paint_theme as a
    // null pointer, which selects the plain view of the whole share.
    if (data.right_files) {
      log_line("Host", "✅ 启用分割显示模式");
      split = std::move(data);
    } else {
      log_line("Host", "📋 使用普通显示模式");
    }
  }

  const auto painted = paint_theme(theme, path, *share, split ? &*split : nullptr, args.enable_watermark,
                                   args.watermark_text, pages.display_name());
  log_line(trace_line("generate", std::string("图片渲染函数已返回, result_ok=") + bool_text(painted.ok())));
  if (!painted) {
    fs::remove(*claimed, ec);
    return to_json(failed("图片生成失败: " + painted.error()));
  }

  PromotionImageResult result;
  result.success = true;
  // A path may hold bytes that are not UTF-8, which JSON text can't carry. The result gets the
  // converted text, while the file calls keep using the claimed path.
  result.image_path = utf8::to_lossy(path);
  log_line(trace_line("generate", "图片生成成功，开始读取文件信息"));
  // ec is overwritten here and tested three lines further down, after the file has been read. No
  // other call using ec may come between the two, or the test would speak of that call and not of
  // the size.
  const std::uintmax_t file_size = fs::file_size(*claimed, ec);
  log_line(trace_line("generate", "开始读取图片文件并编码 Base64"));
  auto bytes = read_file(*claimed);
  result.image_info = ec ? "未知" : picture_info(bytes ? std::string_view(*bytes) : std::string_view(), file_size);
  // The picture is already on disk, so a failed read costs only the base64 text: the result still
  // reports success and gives the path.
  if (!bytes) {
    log_line(trace_line("generate", "读取图片文件失败: " + bytes.error()));
    log_line("警告：无法读取图片文件进行Base64编码: " + bytes.error());
  } else {
    result.image_base64 = base64::encode(*bytes);
    log_line(trace_line("generate", "Base64 编码完成, length=" + std::to_string(result.image_base64->size())));
    log_line("推广图片Base64编码成功，长度: " + std::to_string(result.image_base64->size()) + " 字符");
  }
  result.message = "推广图片生成成功，共 " + std::to_string(share->files.size()) +
                   " 个项目。文件列表: " + entry_summary(share->files);
  log_line("✅ " + result.message);
  result.title = share->title;
  result.files = share->files;
  return to_json(result);
}

// Gathers the command's arguments and adds the default HTTP settings, the application folder and
// the capture environment. A missing extract code becomes an empty one. The values go into args by
// position, so their order must follow the fields of PromotionImageArgs.
Result<Json> generate_promotion_image(const drives::SharePages& pages, ipc::CommandEnv& env, std::string share_link,
                                      std::optional<std::string> extract_code, bool enable_watermark,
                                      std::string watermark_text, std::optional<std::string> theme,
                                      std::string cookie, std::optional<browser::EdgeConfig> edge_config) {
  PromotionImageArgs args{std::move(share_link),    extract_code.value_or(""), enable_watermark,
                          std::move(watermark_text), std::move(theme),          std::move(cookie),
                          std::move(edge_config)};
  return promotion_image(pages, drives::DriveHttp{}, env.mediator.app_data_dir(), args,
                         capture::command_capture_env(env));
}

// Tries APPDATA, then HOME, then a folder relative to the working directory. A variable that is
// unset, empty or not valid UTF-8 is passed over for the next choice. With HOME=/home/u alone the
// result is /home/u/.lumdra, and enhanced_promotion_image puts its pictures in the temp folder
// below it.
fs::path enhanced_data_folder(const platform::EnvLookup& env) {
  if (auto appdata = env("APPDATA"); appdata && !appdata->empty() && utf8::is_valid(*appdata)) {
    return fs::path(*appdata) / "Lumdra";
  }
  if (auto home = env("HOME"); home && !home->empty() && utf8::is_valid(*home)) return fs::path(*home) / ".lumdra";
  return fs::path("./data");
}

// Unlike promotion_image, this asks split_display for a decision whatever the number of files, and
// reports every failure as a failed command. The folder is created before the first request, so an
// unusable one costs no network traffic.
Result<Json> enhanced_promotion_image(const drives::SharePages& pages, const drives::DriveHttp& http,
                                      const fs::path& data_folder, const std::string& share_link,
                                      bool enable_watermark, const std::string& watermark_text,
                                      const std::string& theme, const std::optional<std::string>& cookie) {
  const drives::ShareReader* reader = pages.share_reader();
  if (!reader) return fail(std::string(drives::kNoShareReading));
  log_line("Host", "🚀 开始生成增强推广图片 (支持分割显示)...");
  const fs::path folder = data_folder / "temp";
  log_line("Host", "输出目录: " + utf8::to_lossy(folder.string()));
  log_line("Host", "📂 创建输出目录...");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    log_line("Host", "❌ 创建输出目录失败: " + os_error_text(ec));
    return fail("创建输出目录失败: " + os_error_text(ec));
  }
  log_line("Host", "🌐 正在解析分享链接: " + share_link);
  auto share = reader->read_share(http, share_link);
  if (!share) {
    log_line("Host", "❌ 解析分享链接失败: " + share.error());
    return fail("解析分享链接失败: " + share.error());
  }
  log_line("Host", "✅ 分享信息解析成功:");
  log_line("Host", "  - 标题: " + share->title);
  log_line("Host", "  - 文件数量: " + std::to_string(share->files.size()));
  auto stoken = reader->share_token(http, share->share_id, reader->link_passcode(share_link));
  if (!stoken) return fail("获取stoken失败: " + stoken.error());
  const SplitDisplayData split = reader->split_display(http, *share, *stoken, cookie);
  if (split.right_files) {
    log_line("Host", "🔄 启用分割显示模式: 左侧" + std::to_string(split.left_files.size()) + "个文件，右侧" +
                std::to_string(split.right_files->size()) + "个文件");
  } else {
    log_line("Host", "📝 使用普通显示模式: " + std::to_string(split.left_files.size()) + "个文件");
  }
  // Checked before the file is claimed, so an unknown theme leaves no empty picture behind. Past
  // this line the theme is one of three, which lets the last else of the painter choice stand for
  // mac; a new theme needs a branch there as well as a name here.
  if (theme != "windows" && theme != "win10" && theme != "mac") return fail("不支持的主题类型");
  const bool enhanced = split.right_files.has_value();
  // A split picture is marked in its name, as in promotion_mac_1700000000_enhanced.png.
  auto claimed = claim_picture_path(folder, "promotion_" + theme + "_" + seconds_now() + (enhanced ? "_enhanced" : ""));
  if (!claimed) return fail("创建输出目录失败: " + claimed.error());
  const std::string path = claimed->string();
  log_line("Host", "🎨 生成" + theme + "风格图片: " + utf8::to_lossy(path));

  Result<void> painted;
  if (theme == "windows") {
    painted = enhanced ? render_windows_split_view(path, *share, split, enable_watermark, watermark_text)
                       : render_windows_folder_view(path, *share, enable_watermark, watermark_text);
  } else if (theme == "win10") {
    painted = enhanced ? render_win10_split_view(path, *share, split, enable_watermark, watermark_text,
                                                 pages.display_name())
                       : render_win10_explorer(path, share->title, share->files,
                                               enable_watermark ? watermark_text : std::string(), pages.display_name());
  } else {
    painted = enhanced ? render_mac_split_view(path, *share, split, enable_watermark, watermark_text)
                       : render_mac_folder_view(path, *share, enable_watermark, watermark_text);
  }
  if (!painted) {
    fs::remove(*claimed, ec);
    log_line("Host", "❌ 图片生成失败: " + painted.error());
    return fail("图片生成失败: " + painted.error());
  }
  log_line("Host", "✅ 图片生成成功!");

  PromotionImageResult result;
  result.success = true;
  result.message = "图片生成成功";
  result.image_path = utf8::to_lossy(path);
  result.image_info = theme + "风格推广图片" + (enhanced ? "（增强分割显示）" : "");
  // As in promotion_image, a picture that can't be read back is still a success, only without its
  // base64 text.
  if (auto bytes = read_file(*claimed)) {
    result.image_base64 = base64::encode(*bytes);
  } else {
    log_line("Host", "⚠️ 读取图片为base64失败: " + bytes.error());
  }
  result.title = share->title;
  result.files = share->files;
  return to_json(result);
}

Result<Json> generate_enhanced_promotion_image(const drives::SharePages& pages, std::string share_link,
                                               bool enable_watermark, std::string watermark_text, std::string theme,
                                               std::optional<std::string> cookie) {
  return enhanced_promotion_image(pages, drives::DriveHttp{}, enhanced_data_folder(platform::process_env()),
                                  share_link, enable_watermark, watermark_text, theme, cookie);
}

// Guesses the kind from the name, since the caller's list holds nothing else. A name without a dot
// or with a slash at its end counts as a folder: "Photos" and "v1.2/" are folders, "notes.txt" is
// a file.
PromotionFileItem listed_entry(const std::string& name) {
  PromotionFileItem item;
  item.name = name;
  item.is_folder = name.find('.') == std::string::npos || name.ends_with('/');
  return item;
}

namespace {

void host(std::string_view line) { log_line("Host", line); }

// Builds text for the log: two names a and b give ["a", "b"], no names give []. Quotes inside a
// name are not escaped, so this is not JSON to be parsed.
std::string name_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
  return out + "]";
}

}  // namespace

namespace {

// The capture branch of listed_promotion_image. Problems with the folder or the claim are not
// returned here; the capture is run with a path in any case.
Result<Json> listed_capture(const drives::SharePages& pages, const Result<fs::path>& app_folder,
                            const ListedPictureArgs& args, const capture::CaptureEnv& capture_env) {
  // The picture's name is fixed before the browser starts; an unusable
  // folder shows when the picture is written.
  const fs::path folder = (app_folder ? *app_folder : fs::path(".")) / kPictureFolderName;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string stem = std::string(kListedCaptureStem) + picture_name_part(args.title) + "_" + seconds_now();
  auto claimed = claim_picture_path(folder, stem);
  // Without a claim the capture gets the plain stem as its path. No file was created then, which
  // is why the removal below asks for claimed first.
  const fs::path path = claimed ? *claimed : folder / (stem + ".png");
  // No share has been read on this route, so the place where promotion_image passes the share's
  // contents stays empty.
  drives::SharePageCapture request{args.edge_config, args.share_link,  args.extract_code,     args.title,
                                   std::nullopt,     path.string(),    args.enable_watermark, args.watermark_text};
  auto captured = pages.capture(request, capture_env, capture::capture_pictures());
  if (!captured) {
    if (claimed) fs::remove(*claimed, ec);
    return fail(captured.error());
  }
  return to_json(*captured);
}

}  // namespace

// Paints from the names in args and makes no request to the drive itself; the link and extract
// code serve only the log and the page capture. The names are turned into a ShareContents, so the
// same painters can be used as for a share that was read.
Result<Json> listed_promotion_image(const drives::SharePages& pages, const Result<fs::path>& app_folder,
                                    const ListedPictureArgs& args, const capture::CaptureEnv& capture_env) {
  const std::string drive(pages.display_name());
  log_line("========== [Host] " + drive + "推广图片生成开始 ==========");
  host("📋 输入参数:");
  host("  分享链接: " + args.share_link);
  host("  提取码: " + args.extract_code);
  host("  标题: " + args.title);
  host("  文件数量: " + std::to_string(args.files.size()));
  host("  文件列表: " + name_list(args.files));
  host("  右侧文件数量: " + std::to_string(args.right_files ? args.right_files->size() : 0));
  host("  选中索引: " + (args.selected_index ? "Some(" + std::to_string(*args.selected_index) + ")" : "None"));
  host(std::string("  水印开关: ") + bool_text(args.enable_watermark));
  host("  水印文字: " + args.watermark_text);
  host("  主题: " + args.theme);
  // Branches off before the checks below, so a capture may come with an empty title or an empty
  // file list; the painters' route refuses both.
  if (args.theme == pages.capture_theme()) return listed_capture(pages, app_folder, args, capture_env);

  host("🔍 验证输入参数...");
  if (args.title.empty()) {
    host("❌ 标题为空，验证失败");
    return fail("标题不能为空");
  }
  if (args.files.empty()) {
    host("❌ 文件列表为空，验证失败");
    return fail("文件列表不能为空");
  }
  host("✅ 输入参数验证通过");
  host("📦 构造分享信息结构...");
  ShareContents share;
  share.title = args.title;
  share.share_title = args.title;
  for (std::size_t i = 0; i < args.files.size(); ++i) {
    share.files.push_back(listed_entry(args.files[i]));
    const char* kind = share.files.back().is_folder ? "文件夹" : "文件";
    host("  文件 " + std::to_string(i + 1) + ": " + args.files[i] + " (" + kind + ")");
  }
  host("✅ 分享信息结构构造完成");
  host("📁 获取应用目录...");
  if (!app_folder) return fail("获取应用目录失败: " + app_folder.error());
  host("应用目录: " + utf8::to_lossy(app_folder->string()));
  const fs::path folder = *app_folder / kPictureFolderName;
  host("输出目录: " + utf8::to_lossy(folder.string()));
  host("📂 创建输出目录...");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    host("❌ 创建输出目录失败: " + os_error_text(ec));
    return fail("创建输出目录失败: " + os_error_text(ec));
  }
  host("✅ 输出目录创建成功");
  host("🏷️ 生成图片文件名...");
  auto claimed = claim_picture_path(folder, std::string(kListedPaintingStem) + seconds_now());
  if (!claimed) return fail("创建输出目录失败: " + claimed.error());
  const std::string path = claimed->string();
  host("图片文件路径: " + utf8::to_lossy(path));
  host("🎨 开始生成图片...");
  Result<void> painted;
  // A right list that is missing and one that is present but empty both give the single view, so
  // the split painter never gets an empty right pane from here.
  if (!args.right_files || args.right_files->empty()) {
    painted = render_windows_folder_view(path, share, args.enable_watermark, args.watermark_text);
  } else {
    SplitDisplayData split;
    split.selected_index = args.selected_index;
    // Copied and not moved, because the painter also receives share and the result takes its files
    // at the end.
    split.left_files = share.files;
    split.right_files.emplace();
    for (const auto& name : *args.right_files) split.right_files->push_back(listed_entry(name));
    painted = render_windows_split_view(path, share, split, args.enable_watermark, args.watermark_text);
  }
  if (!painted) {
    // Takes away the file reserved above, so a failed painting leaves no empty or half-written
    // picture in the folder.
    fs::remove(*claimed, ec);
    host("❌ 图片生成失败: " + painted.error());
    host("========== " + drive + "推广图片生成失败 ==========");
    return fail("图片生成失败: " + painted.error());
  }
  host("✅ 图片生成成功: " + utf8::to_lossy(path));
  host("📖 读取图片文件...");
  PromotionImageResult result;
  if (auto bytes = read_file(*claimed)) {
    result.image_base64 = base64::encode(*bytes);
    host("图片文件大小: " + std::to_string(bytes->size()) + " 字节");
    host("Base64编码长度: " + std::to_string(result.image_base64->size()) + " 字符");
  } else {
    host("❌ 读取图片失败: " + bytes.error());
  }
  host("📦 构造返回结果...");
  result.success = true;
  result.message = drive + "推广图片生成成功";
  result.image_path = utf8::to_lossy(path);
  result.image_info = "生成了 " + std::to_string(args.files.size()) + " 个文件的预览图";
  result.title = args.title;
  // share is not used after this, so its files can be moved into the result.
  result.files = std::move(share.files);
  host("✅ 返回结果构造完成");
  host("========== " + drive + "推广图片生成完成 ==========");
  return to_json(result);
}

// Packs the arguments by position, so their order must follow the fields of ListedPictureArgs. The
// application folder is passed on as a Result, errors included, because the two routes treat a
// missing one differently: painting fails, a capture falls back to the working directory.
Result<Json> generate_listed_promotion_image(const drives::SharePages& pages, ipc::CommandEnv& env,
                                             std::string share_link, std::string extract_code, std::string title,
                                             std::vector<std::string> files,
                                             std::optional<std::vector<std::string>> right_files,
                                             std::optional<std::size_t> selected_index, bool enable_watermark,
                                             std::string watermark_text, std::string theme,
                                             std::optional<browser::EdgeConfig> edge_config) {
  ListedPictureArgs args{std::move(share_link), std::move(extract_code),   std::move(title),
                         std::move(files),      std::move(right_files),    selected_index,
                         enable_watermark,      std::move(watermark_text), std::move(theme),
                         std::move(edge_config)};
  return listed_promotion_image(pages, env.mediator.app_data_dir(), args, capture::command_capture_env(env));
}

}  // namespace lumdra::promotion::content
