// The program's command table: name, kind and argument keys in reading
// order. Bodies live in the modules of their areas.
#include "app/dispatcher.hpp"
#include "ipc/command_table.hpp"
#include "browser/automation_control.hpp"
#include "browser/browser_config.hpp"
#include "browser/edge_config_arg.hpp"
#include "commands/hashes.hpp"
#include "commands/secrets.hpp"
#include "commands/system.hpp"
#include "drives/baidu/baidu_cookie.hpp"
#include "drives/baidu/baidu_folder_stats.hpp"
#include "drives/baidu/baidu_oauth.hpp"
#include "drives/baidu/baidu_qr.hpp"
#include "drives/baidu/baidu_share_pages.hpp"
#include "drives/baidu/baidu_script_upload.hpp"
#include "drives/baidu/baidu_official_upload.hpp"
#include "drives/baidu/baidu_web.hpp"
#include "drives/quark/quark_qr.hpp"
#include "drives/quark/quark_folder_stats.hpp"
#include "drives/quark/quark_download.hpp"
#include "drives/quark/quark_files.hpp"
#include "drives/quark/quark_oss.hpp"
#include "drives/quark/quark_folder_content.hpp"
#include "drives/quark/quark_share_pages.hpp"
#include "drives/quark/uc_qr.hpp"
#include "drives/xunlei/xunlei_chat.hpp"
#include "drives/xunlei/xunlei_files.hpp"
#include "drives/xunlei/xunlei_link_convert.hpp"
#include "drives/xunlei/xunlei_local_files.hpp"
#include "drives/xunlei/xunlei_share_saving.hpp"
#include "drives/xunlei/xunlei_share_sync.hpp"
#include "drives/xunlei/xunlei_shares.hpp"
#include "drives/xunlei/xunlei_signin.hpp"
#include "drives/xunlei/xunlei_tokens.hpp"
#include "drives/xunlei/xunlei_uploads.hpp"
#include "http/downloads/download_chunked.hpp"
#include "http/downloads/download_range.hpp"
#include "http/http_request_args.hpp"
#include "http/network_connectivity.hpp"
#include "promotion/content/content_commands.hpp"
#include "promotion/content/picture_commands.hpp"
#include "promotion/preview_commands.hpp"
#include "publish/ai_content.hpp"
#include "publish/bilibili/bilibili_publisher.hpp"
#include "publish/image_base64.hpp"
#include "publish/content_block_args.hpp"
#include "browser/edge_config_arg.hpp"
#include "publish/tieba/tieba_publisher.hpp"
#include "publish/twitter/twitter_cancel.hpp"
#include "publish/twitter/twitter_publisher.hpp"
#include "publish/weibo/weibo_publisher.hpp"
#include "publish/xiaohongshu/xiaohongshu_publisher.hpp"
#include "shell/plugins/updater.hpp"

namespace lumdra::app {

namespace {

using namespace lumdra::commands;
using ipc::CommandRow;
using ipc::async_command;
using ipc::sync_command;

// A promotion body that takes a drive's share pages first, as the row of
// that drive calls it: `Pages` names the drive.
template <auto Pages, auto Body>
struct OnSharePages;
// Splits the type of Body into its result R and the parameters A that follow the leading const
// SharePages&. A body of type R(const SharePages&, X, Y) gives A = X, Y, and so a call that takes
// (X, Y). The primary template above is declared but not defined, so a body whose first parameter
// has another type matches no definition and its row does not compile. Pages takes no part in the
// matching and is passed on as given. The pack A may stand before Body because the compiler
// deduces it from Body; no row spells it out.
template <auto Pages, class R, class... A, R (*Body)(const drives::SharePages&, A...)>
struct OnSharePages<Pages, Body> {
  // Pages() runs anew at each call, inside the call expression, so this struct holds no drive
  // state and a row costs nothing until its command is called. A holds the exact parameter types
  // of Body and is not deduced from the caller's arguments. std::forward therefore moves a
  // parameter that Body takes by value and passes one that it takes by reference as that same
  // reference, so a long text is not copied a second time on its way in. The result goes back as R
  // unchanged, and a body returning void works as well.
  static R call(A... args) { return Body(Pages(), std::forward<A>(args)...); }
};
// The address of call as a compile-time constant, which it has to be to serve as a template
// argument of async_command. It is already a pointer, so the rows write on_share_pages<...> with
// no & in front, unlike the rows that name a function directly. Its type is R (*)(A...), with the
// SharePages parameter gone: the table sees a plain function whose parameters all come from the
// caller. Each pair of Pages and Body yields a function of its own, so one body can serve two
// drives in two rows without a choice at run time.
template <auto Pages, auto Body>
constexpr auto on_share_pages = &OnSharePages<Pages, Body>::call;

// Holds the function itself, not its result: nothing is called here, and OnSharePages calls it
// when a command runs. It has to be constexpr, because the rows pass it as a template argument.
// Three rows use it: generate_enhanced_promotion_image, generate_promotion_image and
// get_enhanced_file_list_for_ai. Their key lists name only what the caller sends, and the pages
// never appear there. The row of get_enhanced_file_list_for_ai, for example, has the two keys
// shareLink and cookie, while its body takes the pages in front of its other arguments.
constexpr auto quark_pages = &drives::quark_share_pages;
// The counterpart for the other drive, used by one row, generate_baidu_promotion_image. That row
// calls generate_listed_promotion_image, whose name differs from the command's, so look for the
// body by the pointer in the row and not by the command name. Its keys differ from those of the
// quark image rows too: it has files, rightFiles and selectedIndex but no cookie. Swapping
// baidu_pages for quark_pages in a row would still compile if both functions return the same type,
// so check the drive by eye when copying a row.
constexpr auto baidu_pages = &drives::baidu_share_pages;

// Each row joins a body, given as a template argument, with the name and the comma-separated keys,
// written without spaces. Name and keys are plain strings apart from the C++ names, so renaming a
// function leaves its command as it was, while changing a string changes what callers must send.
// Nothing here compares names, so a new row needs one that no other row has. The rows are nearly
// alphabetical but not sorted: xunlei_create_upload stands before xunlei_create_share, which rules
// out a binary search over the table as it stands. The array takes its length from the rows, so
// there is no count to update.
constexpr CommandRow kCommands[] = {
    async_command<&drives::baidu_complete_cookie_from_bduss>("baidu_complete_cookie_from_bduss", "bduss"),
    async_command<&drives::baidu_get_folder_stats>("baidu_get_folder_stats", "cookie,folderPath"),
    async_command<&drives::baidu_oauth_get_device_code>("baidu_oauth_get_device_code", ""),
    async_command<&drives::baidu_oauth_poll_token>("baidu_oauth_poll_token", "deviceCode"),
    async_command<&drives::baidu_oauth_refresh_token>("baidu_oauth_refresh_token", "refreshToken"),
    async_command<&drives::baidu_official_locate_upload>("baidu_official_locate_upload", "accessToken,path,uploadid"),
    async_command<&drives::baidu_official_upload_slice>(
        "baidu_official_upload_slice", "accessToken,uploadHost,path,uploadid,partseq,filePath,offset,length"),
    async_command<&drives::baidu_precreate_upload>("baidu_precreate_upload", "url,params,data,cookie"),
    async_command<&drives::baidu_qr_check_status>("baidu_qr_check_status", "sessionId"),
    async_command<&drives::baidu_qr_get_token>("baidu_qr_get_token", ""),
    async_command<&publish::bilibili_post_article>(
        "bilibili_post_article",
        "title,content,tags,imagePaths,shareLink,enableShareLink,resourceList,enableResourceList,edgeConfig"),
    async_command<&browser::browser_automation_cancel>("browser_automation_cancel", ""),
    async_command<&browser::browser_automation_stop>("browser_automation_stop", ""),
    sync_command<&calculate_file_md5>("calculate_file_md5", "fileData"),
    sync_command<&http::cancel_download>("cancel_download", "downloadId"),
    sync_command<&shell::plugins::cancel_update_download>("cancel_update_download", ""),
    sync_command<&create_dir_all>("create_dir_all", "path"),
    sync_command<&create_test_folder_structure>("create_test_folder_structure", "basePath"),
    sync_command<&browser::detect_browser_path>("detect_browser_path", "browserType"),
    async_command<&drives::download_file>("download_file", "url,filePath,headers"),
    async_command<&http::download_file_chunked>("download_file_chunked",
                                                "url,filePath,headers,expectedSize,maxWorkers,downloadId"),
    async_command<&drives::download_file_with_progress>("download_file_with_progress", "url,filePath,headers"),
    async_command<&http::download_range_to_file>("download_range_to_file",
                                                 "url,headers,offset,length,filePath,hashId"),
    sync_command<&dpapi_decrypt>("dpapi_decrypt", "ciphertext"),
    sync_command<&dpapi_encrypt>("dpapi_encrypt", "plaintext"),
    async_command<&drives::extract_archive_content>("extract_archive_content", "archiveFid,cookie"),
    sync_command<&file_exists>("file_exists", "path"),
    sync_command<&file_slice_md5>("file_slice_md5", "filePath,offset,length"),
    async_command<&publish::generate_ai_content>("generate_ai_content", "resourceTitle,fileList,prompt,apiKey,model"),
    async_command<on_share_pages<baidu_pages, &promotion::content::generate_listed_promotion_image>>(
        "generate_baidu_promotion_image",
        "shareLink,extractCode,title,files,rightFiles,selectedIndex,enableWatermark,watermarkText,theme,edgeConfig"),
    async_command<on_share_pages<quark_pages, &promotion::content::generate_enhanced_promotion_image>>(
        "generate_enhanced_promotion_image", "shareLink,enableWatermark,watermarkText,theme,cookie"),
    sync_command<&promotion::generate_icon_test_image>("generate_icon_test_image", ""),
    async_command<on_share_pages<quark_pages, &promotion::content::generate_promotion_image>>(
        "generate_promotion_image", "shareLink,extractCode,enableWatermark,watermarkText,theme,cookie,edgeConfig"),
    sync_command<&promotion::generate_theme_preview>("generate_theme_preview",
                                                     "title,files,enableWatermark,watermarkText,theme"),
    async_command<&get_app_data_dir>("get_app_data_dir", ""),
    sync_command<&get_app_directory>("get_app_directory", ""),
    sync_command<&get_available_space>("get_available_space", "path"),
    async_command<&drives::get_baidu_bdstoken>("get_baidu_bdstoken", "cookie"),
    async_command<&drives::get_baidu_file_list>("get_baidu_file_list", "path,cookie"),
    async_command<on_share_pages<quark_pages, &promotion::content::get_enhanced_file_list_for_ai>>(
        "get_enhanced_file_list_for_ai", "shareLink,cookie"),
    async_command<&drives::get_folder_content>("get_folder_content", "folderFid,cookie"),
    sync_command<&http::http_abort>("http_abort", "requestId"),
    async_command<&http::http_request>("http_request", "request,preserveRawCookie"),
    sync_command<&list_directory>("list_directory", "path"),
    sync_command<&open_devtools>("open_devtools", ""),
    async_command<&drives::quark_file_hashes>("quark_file_hashes", "filePath"),
    async_command<&drives::quark_file_stat>("quark_file_stat", "filePath"),
    async_command<&drives::quark_get_folder_stats>("quark_get_folder_stats", "cookie,fid"),
    async_command<&drives::quark_oss_complete>("quark_oss_complete", "url,headers,body"),
    async_command<&drives::quark_oss_post_object>("quark_oss_post_object", "url,fields,filePath,contentType"),
    async_command<&drives::quark_oss_put_part>("quark_oss_put_part", "url,headers,filePath,offset,length"),
    async_command<&drives::quark_qr_check_status>("quark_qr_check_status", "sessionId"),
    async_command<&drives::quark_qr_get_token>("quark_qr_get_token", ""),
    async_command<&drives::quark_walk_dir>("quark_walk_dir", "dir"),
    async_command<&publish::read_image_as_base64>("read_image_as_base64", "imagePath"),
    sync_command<&read_text_file>("read_text_file", "path"),
    async_command<&drives::run_baidu_upload>("run_baidu_upload", "localPath,remotePath,overwrite,cookie"),
    async_command<&drives::run_baidu_upload_complete>(
        "run_baidu_upload_complete", "mode,targetPath,cookie,overwrite,fileName,folderName,fileCount,totalSize,fileSize"),
    sync_command<&stream_hash_finish>("stream_hash_finish", "hashId"),
    async_command<&http::test_network_connectivity>("test_network_connectivity", ""),
    async_command<&publish::tieba_post_thread>(
        "tieba_post_thread", "forumName,title,content,imagePaths,contentBlocks,edgeConfig"),
    async_command<&publish::twitter_cancel_publish>("twitter_cancel_publish", ""),
    async_command<&publish::twitter_post_tweet>(
        "twitter_post_tweet", "title,text,mediaFiles,contentBlocks,shareLink,enableShareLink,edgeConfig"),
    async_command<&drives::uc_qr_check_status>("uc_qr_check_status", "sessionId"),
    async_command<&drives::uc_qr_get_token>("uc_qr_get_token", ""),
    async_command<&drives::upload_baidu_chunk>("upload_baidu_chunk", "chunkData,partseq,uploadid,cookie"),
    async_command<&drives::upload_baidu_file_content>("upload_baidu_file_content", "fileData,params,cookie"),
    async_command<&publish::weibo_post_weibo>(
        "weibo_post_weibo", "title,content,images,contentBlocks,shareLink,enableShareLink,edgeConfig"),
    sync_command<&write_clipboard>("write_clipboard", "text"),
    sync_command<&write_text_file>("write_text_file", "path,content"),
    async_command<&publish::xiaohongshu_post_note>(
        "xiaohongshu_post_note",
        "title,content,images,tags,shareLink,enableShareLink,resourceList,enableResourceList,edgeConfig"),
    async_command<&drives::xunlei_cancel_shares>("xunlei_cancel_shares", "accessToken,deviceId,shareIds"),
    async_command<&drives::xunlei_chitchat_request>("xunlei_chitchat_request", "accessToken,deviceId,method,path,query,body"),
    async_command<&drives::xunlei_copy>("xunlei_copy", "accessToken,deviceId,fileIds,parentId"),
    async_command<&drives::xunlei_create_upload>("xunlei_create_upload", "accessToken,deviceId,parentId,name,gcid,size,uploadType"),
    async_command<&drives::xunlei_create_share>("xunlei_create_share", "accessToken,deviceId,fileIds,expirationDays,restoreLimit,title"),
    async_command<&drives::xunlei_drive_list>("xunlei_drive_list", "accessToken,deviceId,parentId"),
    async_command<&drives::xunlei_drive_search>("xunlei_drive_search", "accessToken,deviceId,keyword,parentId"),
    async_command<&drives::xunlei_file_gcid>("xunlei_file_gcid", "filePath"),
    async_command<&drives::xunlei_get_file>("xunlei_get_file", "accessToken,deviceId,fileId"),
    async_command<&drives::xunlei_link_convert>("xunlei_link_convert", "accessToken,deviceId,shareUrl,passCode,parentId,title"),
    async_command<&drives::xunlei_mkdir>("xunlei_mkdir", "accessToken,deviceId,parentId,name"),
    async_command<&drives::xunlei_mobile_token>("xunlei_mobile_token", "refreshToken"),
    async_command<&drives::xunlei_move>("xunlei_move", "accessToken,deviceId,fileIds,parentId"),
    async_command<&drives::xunlei_my_shares>("xunlei_my_shares", "accessToken,deviceId,pageToken"),
    async_command<&drives::xunlei_oss_multipart_upload>("xunlei_oss_multipart_upload", "accessKeyId,accessKeySecret,securityToken,bucket,endpoint,key,filePath"),
    async_command<&drives::xunlei_oss_post_object>("xunlei_oss_post_object", "url,fields,filePath,contentType"),
    async_command<&drives::xunlei_qr_check_status>("xunlei_qr_check_status", "sessionId"),
    async_command<&drives::xunlei_qr_get_token>("xunlei_qr_get_token", ""),
    async_command<&drives::xunlei_refresh_token>("xunlei_refresh_token", "refreshToken"),
    async_command<&drives::xunlei_rename>("xunlei_rename", "accessToken,deviceId,fileId,name"),
    async_command<&drives::xunlei_share_list>("xunlei_share_list", "accessToken,deviceId,shareUrl,passCode,parentId,passCodeToken"),
    async_command<&drives::xunlei_sync_share>("xunlei_sync_share", "accessToken,deviceId,shareUrl,passCode,parentId,knownIds,shareParentId"),
    async_command<&drives::xunlei_transfer>("xunlei_transfer", "accessToken,deviceId,shareUrl,passCode,parentId"),
    async_command<&drives::xunlei_trash>("xunlei_trash", "accessToken,deviceId,fileId"),
    async_command<&drives::xunlei_walk_dir>("xunlei_walk_dir", "dir"),
};

}  // namespace

// The way out of this file for the table, since kCommands sits in the unnamed namespace and cannot
// be named elsewhere. The span copies no rows: it points at the constexpr array and takes its
// length from the array's type, so an added row shows up without a change here. The array has
// static storage and is filled at compile time. The span and pointers to its rows therefore stay
// valid until the process ends, and the function may be called even while static objects of other
// files are being set up. Callers can read the rows but not change them.
std::span<const ipc::CommandRow> program_commands() { return kCommands; }

}  // namespace lumdra::app
