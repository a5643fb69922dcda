// The program's command table: name, kind and argument keys in reading
// order. Bodies live in the modules of their areas.
#include "app/dispatcher.hpp"
#include "ipc/command_table.hpp"
#include "commands/hashes.hpp"
#include "commands/secrets.hpp"
#include "commands/system.hpp"
#include "drives/baidu_cookie.hpp"
#include "drives/baidu_oauth.hpp"
#include "drives/baidu_qr.hpp"
#include "drives/qr_login.hpp"
#include "http/download_chunked.hpp"
#include "http/download_range.hpp"
#include "http/download_single.hpp"
#include "http/http_request_args.hpp"
#include "http/network_test.hpp"

namespace lumdra::app {

namespace {

using namespace lumdra::commands;
using ipc::CommandRow;
using ipc::async_command;
using ipc::sync_command;

constexpr CommandRow kCommands[] = {
    async_command<&drives::baidu_complete_cookie_from_bduss>("baidu_complete_cookie_from_bduss", "bduss"),
    async_command<&drives::baidu_oauth_get_device_code>("baidu_oauth_get_device_code", ""),
    async_command<&drives::baidu_oauth_poll_token>("baidu_oauth_poll_token", "deviceCode"),
    async_command<&drives::baidu_oauth_refresh_token>("baidu_oauth_refresh_token", "refreshToken"),
    async_command<&drives::baidu_qr_check_status>("baidu_qr_check_status", "sessionId"),
    async_command<&drives::baidu_qr_get_token>("baidu_qr_get_token", ""),
    sync_command<&calculate_file_md5>("calculate_file_md5", "fileData"),
    sync_command<&http::cancel_download>("cancel_download", "downloadId"),
    sync_command<&create_dir_all>("create_dir_all", "path"),
    sync_command<&create_test_folder_structure>("create_test_folder_structure", "basePath"),
    async_command<&http::download_file>("download_file", "url,filePath,headers"),
    async_command<&http::download_file_chunked>("download_file_chunked",
                                                "url,filePath,headers,expectedSize,maxWorkers,downloadId"),
    async_command<&http::download_file_with_progress>("download_file_with_progress", "url,filePath,headers"),
    async_command<&http::download_range_to_file>("download_range_to_file",
                                                 "url,headers,offset,length,filePath,hashId"),
    sync_command<&dpapi_decrypt>("dpapi_decrypt", "ciphertext"),
    sync_command<&dpapi_encrypt>("dpapi_encrypt", "plaintext"),
    sync_command<&file_exists>("file_exists", "path"),
    sync_command<&file_slice_md5>("file_slice_md5", "filePath,offset,length"),
    async_command<&get_app_data_dir>("get_app_data_dir", ""),
    sync_command<&get_app_directory>("get_app_directory", ""),
    sync_command<&get_available_space>("get_available_space", "path"),
    sync_command<&http::http_abort>("http_abort", "requestId"),
    async_command<&http::http_request>("http_request", "request,preserveRawCookie"),
    sync_command<&list_directory>("list_directory", "path"),
    sync_command<&open_devtools>("open_devtools", ""),
    async_command<&drives::quark_qr_check_status>("quark_qr_check_status", "sessionId"),
    async_command<&drives::quark_qr_get_token>("quark_qr_get_token", ""),
    sync_command<&read_text_file>("read_text_file", "path"),
    sync_command<&stream_hash_finish>("stream_hash_finish", "hashId"),
    async_command<&http::test_network_connectivity>("test_network_connectivity", ""),
    async_command<&drives::uc_qr_check_status>("uc_qr_check_status", "sessionId"),
    async_command<&drives::uc_qr_get_token>("uc_qr_get_token", ""),
    sync_command<&write_clipboard>("write_clipboard", "text"),
    sync_command<&write_text_file>("write_text_file", "path,content"),
};

}  // namespace

std::span<const ipc::CommandRow> program_commands() { return kCommands; }

}  // namespace lumdra::app
