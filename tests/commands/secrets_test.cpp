/*
 * Checks that text sealed by the encrypt command comes back unchanged from the decrypt command,
 * and that altered, foreign or badly encoded input is refused with an exact message. Both commands
 * reach the protected storage through a fake mediator, with the key file in a temporary folder.
 * Decrypting passes three stages, each with its own error: strict base64, opening the sealed
 * bytes, and a UTF-8 check on the result.
 */
#include "commands/secrets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/base64.hpp"
#include "common/fake_mediator.hpp"
#include "platform/protected_storage.hpp"
#include "runtime/task_pool.hpp"
#include "platform/support/temp_dir.hpp"

namespace lumdra::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using lumdra::testing::TempDir;

// Declaration order matters: the storage needs the key path, which needs the folder, and env is
// built from the mediator and the pool.
class SecretsTest : public ::testing::Test {
 protected:
  SecretsTest() {
    mediator.set_app_dir(dir.path());
    mediator.set_protected_storage(&storage);
  }

  std::string seal(const std::string& plain) {
    Result<std::string> sealed = dpapi_encrypt(env, plain);
    EXPECT_TRUE(sealed.ok()) << sealed.error();
    // A failed seal is recorded above and yields an empty text, so the caller never reads the
    // value of a failed Result.
    return sealed.ok() ? *sealed : std::string();
  }

  TempDir dir;
  const fs::path key_file = dir.path() / ".keys" / "seal.key";
  platform::ProtectedStorage storage{key_file};
  testing::FakeMediator mediator;
  runtime::TaskPool blocking;
  ipc::CommandEnv env{mediator, blocking};
};

TEST_F(SecretsTest, TextsSurviveARoundTrip) {
  for (const std::string& plain : {""s, "cookie=BDUSS abc; token=xyz"s, "网盘密钥 🔐 emoji 👩‍💻 和中文"s}) {
    const std::string sealed = seal(plain);
    EXPECT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.size() % 4, 0u);
    EXPECT_EQ(sealed.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    Result<std::string> opened = dpapi_decrypt(env, sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, plain);
  }
  // The test never creates the key file itself, so finding it shows that sealing did. Its mode
  // must let nobody but the owner in.
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SecretsTest, SealingTwiceGivesTwoTextsThatBothOpen) {
  const std::string a = seal("same secret");
  const std::string b = seal("same secret");
  // Equal secrets must not be recognisable by equal sealed texts.
  EXPECT_NE(a, b);
  EXPECT_EQ(dpapi_decrypt(env, a).value(), "same secret");
  EXPECT_EQ(dpapi_decrypt(env, b).value(), "same secret");
}

TEST_F(SecretsTest, ChangingAnyOneCharacterNeverOpensToAText) {
  const std::string sealed = seal("pw");
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  for (std::size_t at = 0; at < sealed.size(); ++at) {
    // Steps to the next base64 character: '/' at index 63 wraps to 'A', and '=' at index 64
    // becomes 'B'. On the last character before the padding, the step changes just bits that carry
    // no data, so a lenient decoder would return the original bytes; the text must still be
    // refused.
    for (char replacement : {alphabet[(alphabet.find(sealed[at]) + 1) % 64], '='}) {
      if (replacement == sealed[at]) continue;
      std::string changed = sealed;
      changed[at] = replacement;
      Result<std::string> opened = dpapi_decrypt(env, changed);
      // *opened is evaluated only when the assertion fails, which is when there is a value to
      // show.
      ASSERT_FALSE(opened.ok()) << "position " << at << " opened to: " << *opened;
      const bool known = opened.error().rfind("base64 解码失败: ", 0) == 0 ||
                         opened.error() == "CryptUnprotectData 调用失败";
      EXPECT_TRUE(known) << at << ": " << opened.error();
    }
  }
}

TEST_F(SecretsTest, RefusesTextsThatAreNotStrictBase64) {
  // 34 bytes are eleven groups of three and one byte over, which gives 48 characters with two of
  // padding.
  const std::string sealed = seal("ab");  // 34 bytes sealed: ends in "=="
  ASSERT_EQ(sealed.substr(sealed.size() - 2), "==");

  Result<std::string> unpadded = dpapi_decrypt(env, sealed.substr(0, sealed.size() - 2));
  ASSERT_FALSE(unpadded.ok());
  EXPECT_EQ(unpadded.error(), "base64 解码失败: Invalid padding");

  // The error names the newline by its byte value, 10, and by its position, 8.
  Result<std::string> wrapped = dpapi_decrypt(env, sealed.substr(0, 8) + "\n" + sealed.substr(8));
  ASSERT_FALSE(wrapped.ok());
  EXPECT_EQ(wrapped.error(), "base64 解码失败: Invalid symbol 10, offset 8.");
}

TEST_F(SecretsTest, RefusesWhatThisUserDidNotSeal) {
  TempDir other_dir;
  // Another key file means another key, so the blob is well formed but not openable here.
  platform::ProtectedStorage other(other_dir.path() / ".keys" / "seal.key");
  Result<std::string> foreign = other.protect("someone else's secret");
  ASSERT_TRUE(foreign.ok());

  for (const std::string& text : {base64::encode(*foreign), base64::encode("not a sealed blob"), ""s}) {
    Result<std::string> opened = dpapi_decrypt(env, text);
    ASSERT_FALSE(opened.ok()) << text;
    EXPECT_EQ(opened.error(), "CryptUnprotectData 调用失败") << text;
  }
}

TEST_F(SecretsTest, OpenedBytesMustBeUtf8) {
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"\xff\xfe", "DPAPI 解密结果非 UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok \xe4\xb8", "DPAPI 解密结果非 UTF-8: incomplete utf-8 byte sequence from index 3"},
  };
  for (const auto& c : cases) {
    // Sealed through the storage directly, so the bytes open correctly and the UTF-8 check is what
    // refuses them. 0xff can never start a sequence; e4 b8 are the first two bytes of a three-byte
    // character, cut off after "ok ".
    Result<std::string> sealed = storage.protect(c.bytes);
    ASSERT_TRUE(sealed.ok());
    Result<std::string> opened = dpapi_decrypt(env, base64::encode(*sealed));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.error);
  }
}

}  // namespace
}  // namespace lumdra::commands
