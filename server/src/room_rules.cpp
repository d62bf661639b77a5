#include "room_rules.hpp"

#include <algorithm>

namespace corvana::arena {
namespace {

int collation_weight(char c) {
  static constexpr std::string_view order = "-!?.*&#$0123456789abcdefghijklmnopqrstuvwxyz";
  char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  auto pos = order.find(lower);
  return pos == std::string_view::npos ? 100 + static_cast<unsigned char>(c) : static_cast<int>(pos);
}

}  // namespace

std::string_view state_name(RoomState s) {
  switch (s) {
    case RoomState::Lobby: return "LOBBY";
    case RoomState::Picking: return "PICKING";
    case RoomState::Playing: return "PLAYING";
    case RoomState::Result: return "RESULT";
    case RoomState::Closed: return "CLOSED";
  }
  return "CLOSED";
}

bool transition_allowed(RoomState from, RoomState to) {
  switch (to) {
    case RoomState::Lobby: return from == RoomState::Result;
    case RoomState::Picking: return from == RoomState::Lobby;
    case RoomState::Playing: return from == RoomState::Picking;
    case RoomState::Result: return from == RoomState::Playing;
    case RoomState::Closed: return from != RoomState::Closed;
  }
  return false;
}

bool valid_display_name(std::string_view name) {
  if (name.empty() || name.size() > 6) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view(".-*&!?#$").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool display_name_less(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    int wa = collation_weight(a[i]), wb = collation_weight(b[i]);
    if (wa != wb) return wa < wb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Same letters ignoring case: lower case sorts first at the first difference.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

MemberState* RoomRecord::member(std::string_view player_id) {
  for (auto& m : members)
    if (m.player_id == player_id) return &m;
  return nullptr;
}

const MemberState* RoomRecord::member(std::string_view player_id) const {
  for (const auto& m : members)
    if (m.player_id == player_id) return &m;
  return nullptr;
}

std::vector<const MemberState*> RoomRecord::slot_order() const {
  std::vector<const MemberState*> out;
  for (const auto& m : members) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [&](const MemberState* a, const MemberState* b) {
    bool ha = a->player_id == host_id, hb = b->player_id == host_id;
    if (ha != hb) return ha;
    return display_name_less(a->display_name, b->display_name);
  });
  return out;
}

}  // namespace corvana::arena
