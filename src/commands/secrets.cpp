/*
 * Seals text into Base64 and opens it again through the protected storage reached from the command
 * environment. Decryption undoes the steps in reverse order and stops at the first failure, each
 * with its own message.
 */
#include "commands/secrets.hpp"

#include <utility>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "platform/protected_storage.hpp"

namespace lumdra::commands {

Result<std::string> dpapi_encrypt(ipc::CommandEnv& env, const std::string& plaintext) {
  Result<std::string> sealed = env.mediator.protected_storage().protect(plaintext);
  if (!sealed) return fail("CryptProtectData 调用失败");
  return base64::encode(*sealed);
}

Result<std::string> dpapi_decrypt(ipc::CommandEnv& env, const std::string& ciphertext) {
  Result<std::string> sealed = base64::decode(ciphertext);
  if (!sealed) return step_failed("base64 解码", sealed.error());
  Result<std::string> plain = env.mediator.protected_storage().unprotect(*sealed);
  if (!plain) return fail("CryptUnprotectData 调用失败");
  // validate returns a value only on bad input; unsealed bytes need not be text.
  if (auto error = utf8::validate(*plain)) return fail("DPAPI 解密结果非 UTF-8: " + error->text());
  return std::move(plain).value();
}

}  // namespace lumdra::commands
