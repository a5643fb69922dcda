// The chat API of the Xunlei fake (below "/chitchat/"): groups with members
// and roles, chat records, sessions with each group's last record, group
// links and silence. The caller (the Xunlei fake) checks tokens and captcha
// tokens and holds its lock while calling in. Changing a group or removing
// members is the creator's: others get result "fail" with a message.
//
// Control (out-of-process callers, POST /__fake/chat): {"op": "addGroup",
// "name", "members": [{"user_id", "nickname"}]} → {"group_id"}; {"op": "post",
// "group_id", "sender", "content"} → {"id"}; {"op": "group", "group_id"} →
// the group with its records. A group added with "bare_replies": true
// answers a posted record without its id, as some chat hosts do.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace lumdra::fakes {

struct XunleiChatMember {
  std::string user_id;
  std::string nickname;
  std::string role;  // "creator", "admin" or ""
};

struct XunleiChatRecord {
  long long id = 0;
  std::string sender;
  std::string content;
  int record_class = 11;
  long long created_at = 0;  // Unix seconds
};

struct XunleiChatGroup {
  long long id = 0;
  std::string name;
  std::string announce;
  bool silenced = false;
  std::vector<XunleiChatMember> members;
  std::vector<XunleiChatRecord> records;
  bool bare_replies = false;  // a posted record is answered without its id
};

class XunleiChat {
 public:
  // A group whose first member is its creator.
  long long add_group(std::string name, std::vector<XunleiChatMember> members);
  long long post(long long group_id, const std::string& sender, std::string content, int record_class = 11);
  const XunleiChatGroup* group(long long id) const;

  // The reply (status, body) to a chat route for `user`, or nullopt for a
  // path it does not know. `path` is below "/chitchat/".
  std::optional<std::pair<int, std::string>> answer(const std::string& method, const std::string& path,
                                                    const std::vector<std::pair<std::string, std::string>>& query,
                                                    const Json& body, const std::string& user);
  // The control route's reply.
  Json control(const Json& command);

 private:
  XunleiChatGroup* member_group(long long id, const std::string& user);
  std::map<long long, XunleiChatGroup> groups_;
  long long next_id_ = 1000;
  long long clock_ = 1'700'000'000;
};

}  // namespace lumdra::fakes
