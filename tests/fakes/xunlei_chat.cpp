/*
 * Answers chat routes from groups held in memory and gives tests a control entry to set them up
 * and inspect them. answer() matches method and path as one string, finds the group through
 * member_group(), and then reads or changes it. A caller outside the group gets the same failure
 * as for a group that does not exist. Groups and records draw their ids from one counter, and both
 * the record route and the control command store messages through post(). Nothing here locks, so
 * calls must not overlap.
 */
#include "fakes/xunlei_chat.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace lumdra::fakes {
namespace {

std::pair<int, std::string> ok(Json body) {
  body["result"] = "ok";
  return {200, dump_sorted(body)};
}

// A refusal also has HTTP status 200; a client must read "result" to tell it from success.
std::pair<int, std::string> fail(const std::string& message) {
  return {200, dump_sorted({{"result", "fail"}, {"message", message}})};
}

std::string param(const std::vector<std::pair<std::string, std::string>>& query, const std::string& key) {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return "";
}

// Ids may arrive as numbers or as text. Anything unreadable becomes 0, which no group has because
// ids start at 1001, so the lookup then fails in the normal way. std::stoll stops at the first
// non-digit, so "12ab" reads as 12.
long long number(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_string()) {
    try {
      return std::stoll(value.get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

// The ids go out as text, while class and created_at stay numbers.
Json record_json(const XunleiChatGroup& group, const XunleiChatRecord& record) {
  return {{"id", std::to_string(record.id)},
          {"group_id", std::to_string(group.id)},
          {"sender", record.sender},
          {"content", record.content},
          {"class", record.record_class},
          {"created_at", record.created_at}};
}

Json member_json(const XunleiChatMember& member) {
  Json roles = Json::array();
  if (!member.role.empty()) roles.push_back(member.role);
  return {{"user_id", member.user_id}, {"nickname", member.nickname}, {"avatar_url", ""}, {"roles", roles}};
}

}  // namespace

long long XunleiChat::add_group(std::string name, std::vector<XunleiChatMember> members) {
  // The counter is raised first and shared with records: the first group gets 1001, and a record
  // posted next gets 1002.
  const long long id = ++next_id_;
  // A role already set on the first member is kept.
  if (!members.empty() && members.front().role.empty()) members.front().role = "creator";
  // The values follow the field order of XunleiChatGroup, so reordering that struct would break
  // this line. bare_replies is left at its default.
  groups_[id] = XunleiChatGroup{id, std::move(name), "", false, std::move(members), {}};
  return id;
}

long long XunleiChat::post(long long group_id, const std::string& sender, std::string content, int record_class) {
  auto it = groups_.find(group_id);
  if (it == groups_.end()) return 0;
  const long long id = ++next_id_;
  // The clock moves one second per record across all groups, so later records have later times
  // without using real time. The sender is not checked for membership. An unknown group returned 0
  // above, before using up an id or a tick.
  it->second.records.push_back(XunleiChatRecord{id, sender, std::move(content), record_class, clock_++});
  return id;
}

// The pointer leads into the map. Adding groups does not move it, as std::map keeps its nodes in
// place.
const XunleiChatGroup* XunleiChat::group(long long id) const {
  auto it = groups_.find(id);
  return it == groups_.end() ? nullptr : &it->second;
}

XunleiChatGroup* XunleiChat::member_group(long long id, const std::string& user) {
  auto it = groups_.find(id);
  if (it == groups_.end()) return nullptr;
  auto& members = it->second.members;
  const bool in = std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.user_id == user; });
  return in ? &it->second : nullptr;
}

// The POST routes read body with value(), which throws unless body is a JSON object.
std::optional<std::pair<int, std::string>> XunleiChat::answer(
    const std::string& method, const std::string& path, const std::vector<std::pair<std::string, std::string>>& query,
    const Json& body, const std::string& user) {
  const auto nick = [](const XunleiChatGroup& group, const std::string& uid) {
    for (const auto& member : group.members) {
      if (member.user_id == uid) return member.nickname;
    }
    // A sender who was removed still has records in the group, so the id stands in for the
    // nickname.
    return uid;
  };
  const auto creator = [&](const XunleiChatGroup& group) {
    // The right comes from being first in the list, not from the role text. If the first member is
    // removed, the next one holds it.
    return !group.members.empty() && group.members.front().user_id == user;
  };
  // Until a group is added the fake's echo answers every chat call.
  if (groups_.empty()) return std::nullopt;
  const std::string route = method + " " + path;
  if (route == "GET group/sessions") {
    Json sessions = Json::array();
    for (const auto& [id, group] : groups_) {
      // Sessions follow the map's order, by ascending group id, and not the time of the last
      // record.
      if (!member_group(id, user)) continue;
      Json session = {{"group", {{"group_id", std::to_string(id)}, {"name", group.name}}}, {"user_id", "0"}, {"unread", 0}};
      // A group without records gets neither "record" nor "sender" in its session.
      if (!group.records.empty()) {
        const auto& last = group.records.back();
        session["record"] = record_json(group, last);
        session["sender"] = {{"uid", last.sender}, {"nick_name", nick(group, last.sender)}};
      }
      sessions.push_back(session);
    }
    return ok({{"sessions", sessions}});
  }
  if (route == "GET group/records") {
    XunleiChatGroup* group = member_group(number(param(query, "group_id")), user);
    if (!group) return fail("group not found");
    // A missing, unreadable or negative limit becomes 1, so the reply then holds just the latest
    // record.
    const long long limit = std::max(1LL, number(param(query, "limit")));
    Json records = Json::array();
    Json users = Json::object();
    // Takes the newest records but lists them oldest first: with 5 records and limit 2, from is 3
    // and records 3 and 4 go out. The size test comes first because the unsigned subtraction would
    // wrap when limit is larger.
    const std::size_t from = group->records.size() > static_cast<std::size_t>(limit) ? group->records.size() - limit : 0;
    for (std::size_t i = from; i < group->records.size(); ++i) {
      records.push_back(record_json(*group, group->records[i]));
      // Keyed by sender, so someone with several records appears once.
      users[group->records[i].sender] = {{"nick_name", nick(*group, group->records[i].sender)}};
    }
    return ok({{"records", records}, {"user_info", users}});
  }
  if (route == "POST group/record") {
    XunleiChatGroup* group = member_group(number(body.value("group_id", Json())), user);
    if (!group) return fail("group not found");
    if (group->silenced && !creator(*group)) return fail("全员禁言中");
    // A message without a class is stored as 11, the same default that post() has.
    const int record_class = static_cast<int>(number(body.value("class", Json(11))));
    const long long id = post(group->id, user, body.value("content", std::string()), record_class);
    // The record is already stored at this point; just its id is held back from the reply.
    if (group->bare_replies) return ok({{"record", Json::object()}});
    return ok({{"record", {{"id", std::to_string(id)}}}});
  }
  if (route == "POST v1/group/member/query") {
    XunleiChatGroup* group = member_group(number(body.value("group_id", Json())), user);
    if (!group) return fail("group not found");
    Json members = Json::array();
    for (const auto& member : group->members) members.push_back(member_json(member));
    return ok({{"members", members}});
  }
  if (route == "POST v1/group/query") {
    XunleiChatGroup* group = member_group(number(body.value("group_id", Json())), user);
    if (!group) return fail("group not found");
    return ok({{"data", {{"group_id", std::to_string(group->id)}, {"name", group->name}, {"announce", group->announce}}}});
  }
  if (route == "GET v1/group/link") {
    XunleiChatGroup* group = member_group(number(param(query, "group_id")), user);
    if (!group) return fail("group not found");
    return ok({{"data", {{"link_url", "https://pan.example/group/" + std::to_string(group->id)}}}});
  }
  // These three routes share the membership and creator tests, which must both pass before
  // anything changes.
  if (route == "POST v1/group/update" || route == "POST v1/group/member/kick" || route == "POST v1/silence/flag") {
    XunleiChatGroup* group = member_group(number(body.value("group_id", Json())), user);
    if (!group) return fail("group not found");
    if (!creator(*group)) return fail("无权限");
    if (path == "v1/group/update") {
      // A field that is left out keeps its old value, so name and announcement can be changed
      // separately.
      if (body.contains("group_name")) group->name = body["group_name"].get<std::string>();
      if (body.contains("announce")) group->announce = body["announce"].get<std::string>();
    } else if (path == "v1/group/member/kick") {
      // Going through number() lets 42 and "42" name the same member. An id that matches nobody
      // removes nothing and still answers ok.
      const std::string gone = std::to_string(number(body.value("user_id", Json())));
      std::erase_if(group->members, [&](const auto& m) { return m.user_id == gone; });
    } else {
      // Leaving out "enable" counts as false and lifts the silence.
      group->silenced = body.value("enable", false);
    }
    return ok(Json::object());
  }
  return std::nullopt;
}

Json XunleiChat::control(const Json& command) {
  const std::string op = command.value("op", std::string());
  if (op == "addGroup") {
    std::vector<XunleiChatMember> members;
    for (const auto& entry : command.value("members", Json::array())) {
      // Roles are left empty here, so add_group() makes the first member the creator.
      members.push_back({entry.value("user_id", std::string()), entry.value("nickname", std::string()), ""});
    }
    const long long id = add_group(command.value("name", std::string()), std::move(members));
    // add_group() takes no such flag, so it is set afterwards on the entry just created.
    groups_[id].bare_replies = command.value("bare_replies", false);
    return {{"group_id", std::to_string(id)}};
  }
  if (op == "post") {
    const long long id =
        post(number(command.value("group_id", Json())), command.value("sender", std::string()), command.value("content", std::string()));
    // An unknown group shows up as the id "0", not as an error.
    return {{"id", std::to_string(id)}};
  }
  if (op == "group") {
    const XunleiChatGroup* found = group(number(command.value("group_id", Json())));
    // nullptr converts to JSON null, which tells the caller that the group does not exist.
    if (!found) return nullptr;
    Json records = Json::array();
    for (const auto& record : found->records) records.push_back(record_json(*found, record));
    Json members = Json::array();
    for (const auto& member : found->members) members.push_back(member_json(member));
    return {{"name", found->name}, {"announce", found->announce}, {"members", members}, {"records", records}};
  }
  return {{"error", "unknown op " + op}};
}

}  // namespace lumdra::fakes
