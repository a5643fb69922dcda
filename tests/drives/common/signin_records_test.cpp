/*
 * Compares the sign-in and upload records with their exact JSON text, so key order, nulls and
 * empty strings all count. Device login records are built from a status and a message; upload
 * credentials are built from a service's reply, which is sorted into complete, form, resumable or
 * one of two failures.
 */
#include "drives/common/signin_records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "drives/support/signin_support.hpp"

namespace lumdra::drives {
namespace {

using testing::json_text;

// Fields without a value are written as null and not left out. "waiting" counts as a success,
// while "expired" does not.
TEST(DeviceLoginResult, StatusRepliesWriteEveryKey) {
  EXPECT_EQ(json_text(device_login_from_status("waiting", "等待扫码")),
            R"({"success":true,"message":"等待扫码","device_code":null,"user_code":null,)"
            R"("verification_uri_complete":null,"session_id":null,"status":"waiting","access_token":null,)"
            R"("refresh_token":null,"device_id":null,"user_id":null,"name":null})");
  EXPECT_FALSE(device_login_from_status("expired", "已过期").success);
  EXPECT_TRUE(device_login_from_status("success", "").success);
}

TEST(UploadCredential, OneOfFiveShapesComesFromTheReply) {
  // The tail shared by every credential without resumable data: its eight fields are present but
  // empty.
  const std::string empty_oss =
      R"("oss_provider":"","oss_access_key_id":"","oss_access_key_secret":"","oss_security_token":"",)"
      R"("oss_bucket":"","oss_endpoint":"","oss_region":"","oss_key":"")";
  // The cases show which part of a reply wins. An empty file id fails even when an upload type is
  // given. PHASE_TYPE_COMPLETE ends the matter, so f1's form address is dropped. A form address is
  // enough without an upload type, as f3 shows, and may come with no fields. A form with an empty
  // address and no resumable part is a failure, yet f5 keeps its id in the record.
  const struct {
    std::string reply;
    std::string credential;
  } cases[] = {
      {R"({"file":{"id":""},"upload_type":"UPLOAD_TYPE_FORM"})",
       R"({"success":false,"message":"建文件失败: {\"file\":{\"id\":\"\"},\"upload_type\":\"UPLOAD_TYPE_FORM\"}",)"
       R"("complete":false,"file_id":"","phase":"","upload_type":"UPLOAD_TYPE_FORM","form_url":"","form_fields":{},)" +
           empty_oss + "}"},
      {R"({"file":{"id":"f1","phase":"PHASE_TYPE_COMPLETE"},"form":{"url":"http://f"}})",
       R"({"success":true,"message":null,"complete":true,"file_id":"f1","phase":"PHASE_TYPE_COMPLETE","upload_type":"",)"
       R"("form_url":"","form_fields":{},)" + empty_oss + "}"},
      {R"({"file":{"id":"f2","phase":"PHASE_TYPE_PENDING"},"upload_type":"UPLOAD_TYPE_FORM",)"
       R"("form":{"url":"http://up","multi_parts":{"z":"1","a":"2"}}})",
       R"({"success":true,"message":null,"complete":false,"file_id":"f2","phase":"PHASE_TYPE_PENDING",)"
       R"("upload_type":"UPLOAD_TYPE_FORM","form_url":"http://up","form_fields":{"z":"1","a":"2"},)" + empty_oss + "}"},
      {R"({"file":{"id":"f3"},"form":{"url":"http://up","multi_parts":{}}})",
       R"({"success":true,"message":null,"complete":false,"file_id":"f3","phase":"","upload_type":"",)"
       R"("form_url":"http://up","form_fields":{},)" + empty_oss + "}"},
      {R"({"file":{"id":"f4"},"upload_type":"UPLOAD_TYPE_RESUMABLE","resumable":{"provider":"PROVIDER_ALIYUN",)"
       R"("params":{"access_key_id":"id","access_key_secret":"sec","security_token":"tok","bucket":"b",)"
       R"("endpoint":"e","region":"r","key":"k"}}})",
       R"({"success":true,"message":null,"complete":false,"file_id":"f4","phase":"","upload_type":"UPLOAD_TYPE_RESUMABLE",)"
       R"("form_url":"","form_fields":{},"oss_provider":"PROVIDER_ALIYUN","oss_access_key_id":"id",)"
       R"("oss_access_key_secret":"sec","oss_security_token":"tok","oss_bucket":"b","oss_endpoint":"e",)"
       R"("oss_region":"r","oss_key":"k"})"},
      {R"({"file":{"id":"f5"},"form":{"url":""}})",
       R"({"success":false,"message":"未返回 form/resumable 且非秒传: {\"file\":{\"id\":\"f5\"},\"form\":{\"url\":\"\"}}",)"
       R"("complete":false,"file_id":"f5","phase":"","upload_type":"","form_url":"","form_fields":{},)" + empty_oss + "}"},
  };
  for (const auto& c : cases) {
    // The reply is parsed first, and form fields keep the order they had there: "z" stays before
    // "a".
    EXPECT_EQ(json_text(upload_credential_from_reply(Json::parse(c.reply))), c.credential) << c.reply;
  }
}

TEST(UploadCredential, AFailureQuotesAtMost220CharactersOfTheReply) {
  // 300 letters push the reply's text well past the limit of 220.
  const Json reply = {{"file", {{"id", ""}}}, {"note", std::string(300, 'x')}};
  const auto credential = upload_credential_from_reply(reply);
  ASSERT_TRUE(credential.message.has_value());
  // The limit applies to the quoted reply alone; the prefix comes on top. The text is plain ASCII,
  // so 220 bytes are also 220 characters.
  EXPECT_EQ(*credential.message, "建文件失败: " + reply.dump().substr(0, 220));
}

}  // namespace
}  // namespace lumdra::drives
