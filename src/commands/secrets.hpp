// Sealing of secrets for the page: the text's UTF-8 bytes are sealed with
// the application's protected storage and carried as standard Base64 with
// padding, on one line. Sealing the same text twice gives different texts.
#pragma once

#include <string>

#include "ipc/command_env.hpp"
#include "base/result.hpp"

namespace lumdra::commands {

// Fails with "CryptProtectData 调用失败".
Result<std::string> dpapi_encrypt(ipc::CommandEnv& env, const std::string& plaintext);

// Fails with "base64 解码失败: {}" (the strict decoder's cause),
// "CryptUnprotectData 调用失败" (sealed under another key, damaged, or not a
// sealed blob), or "DPAPI 解密结果非 UTF-8: {}" (the UTF-8 error).
Result<std::string> dpapi_decrypt(ipc::CommandEnv& env, const std::string& ciphertext);

}  // namespace lumdra::commands
