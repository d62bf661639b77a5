#include "parsers/daken/daken_parser.hpp"

#include "core/path_key.hpp"
#include "parsers/daken/field_text.hpp"
#include "text/unicode.hpp"

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>

namespace corvana_arena_client_lib {

namespace {

constexpr const char* kSource = "inf_daken_counter";

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view skip_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  return text;
}

}  // namespace

DocumentState today_update_document_state(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string_view rest = skip_space(text);
  if (rest.empty()) return DocumentState::Empty;
  // The prolog: declaration, comments, a document type.
  while (rest.starts_with("<?") || rest.starts_with("<!")) {
    const std::string_view end = rest.starts_with("<?") ? "?>" : rest.starts_with("<!--") ? "-->" : ">";
    const std::size_t at = rest.find(end, 2);
    if (at == std::string_view::npos) return DocumentState::Open;
    rest = skip_space(rest.substr(at + end.size()));
  }
  if (!rest.starts_with('<')) return DocumentState::Open;
  std::size_t name_end = 1;
  while (name_end < rest.size() && !is_xml_space(rest[name_end]) && rest[name_end] != '/' && rest[name_end] != '>') {
    ++name_end;
  }
  const std::string_view name = rest.substr(1, name_end - 1);
  const std::size_t tag_end = rest.find('>', name_end);
  if (name.empty() || tag_end == std::string_view::npos) return DocumentState::Open;
  if (rest[tag_end - 1] == '/') return DocumentState::Closed;  // <Results/>

  // The end tag of the root, possibly with white space before its ">", ends the document.
  std::string_view tail = rest.substr(tag_end + 1);
  while (!tail.empty() && is_xml_space(tail.back())) tail.remove_suffix(1);
  if (!tail.ends_with('>')) return DocumentState::Open;
  tail.remove_suffix(1);
  while (!tail.empty() && is_xml_space(tail.back())) tail.remove_suffix(1);
  const std::string closing = "</" + std::string(name);
  return tail.ends_with(closing) ? DocumentState::Closed : DocumentState::Open;
}

Expected<TodayUpdateRead> parse_today_update(std::string_view text, ItemCache* cache) {
  auto items = daken::split_items(text);
  if (!items) {
    return Expected<TodayUpdateRead>::failure("inf_daken_counter today_update.xml is missing a closing </item> tag.");
  }
  TodayUpdateRead read;
  read.items.reserve(items->size());
  ItemCache kept;
  for (std::string_view item : *items) {
    const CachedItem* entry = nullptr;
    if (cache) {
      if (auto again = kept.find(item); again != kept.end()) {
        entry = &again->second;  // the same text twice in one file
      } else if (auto known = cache->find(item); known != cache->end()) {
        entry = &kept.insert(cache->extract(known)).position->second;
      }
    }
    CachedItem fresh;
    if (!entry) {
      auto parsed = daken::parse_item(item);
      if (parsed) {
        fresh.item = std::move(parsed).value();
      } else {
        fresh.failure = parsed.error();
      }
      entry = cache ? &kept.try_emplace(std::string(item), std::move(fresh)).first->second : &fresh;
    }
    if (entry->item) {
      read.items.push_back(*entry->item);
    } else {
      read.skipped.push_back(entry->failure);
    }
  }
  if (cache) *cache = std::move(kept);
  return read;
}

namespace {

// Whether the file now ends with its root element's end tag, judged from its first and last bytes
// alone: a file the tool is still writing does not, and need not be read whole to know it. Says
// yes when unsure; the whole read decides then.
bool may_be_whole(const std::filesystem::path& path) {
  char head[512], tail[128];
#ifdef _WIN32
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::streamoff>(in.tellg());
  if (size <= static_cast<std::streamoff>(sizeof head + sizeof tail)) return true;
  in.seekg(0);
  in.read(head, sizeof head);
  in.seekg(size - static_cast<std::streamoff>(sizeof tail));
  in.read(tail, sizeof tail);
  if (!in) return true;
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st {};
  ssize_t head_n = -1, tail_n = -1;
  if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(sizeof head + sizeof tail)) {
    head_n = ::pread(fd, head, sizeof head, 0);
    tail_n = ::pread(fd, tail, sizeof tail, st.st_size - static_cast<off_t>(sizeof tail));
  }
  ::close(fd);
  if (head_n != static_cast<ssize_t>(sizeof head) || tail_n != static_cast<ssize_t>(sizeof tail)) return true;
#endif
  // The head's prolog and root start tag, with the tail's end as the document's end.
  std::string joined(head, sizeof head);
  const auto declaration_end = joined.find("?>");
  const auto root = joined.find('<', declaration_end == std::string::npos ? 0 : declaration_end + 2);
  if (root == std::string::npos || root + 1 >= joined.size() || joined[root + 1] == '!' || joined[root + 1] == '?') return true;
  const auto root_tag_end = joined.find('>', root);
  if (root_tag_end == std::string::npos) return true;
  joined.resize(root_tag_end + 1);
  joined.append(tail, sizeof tail);
  return today_update_document_state(joined) != DocumentState::Open;
}

}  // namespace

struct DakenParser::Attempt {
  enum class Kind { Missing, Whole, HalfWritten, Failed };
  Kind kind = Kind::Missing;
  TodayUpdateRead read;
  bool already_parsed = false;  // Whole, with the content of the last whole read
  FileStamp stamp;
  bool settled = false;
  std::size_t fingerprint = 0;
  std::string message;  // Failed: the failure; HalfWritten: what to say if it stays so
  bool empty = false;
};

DakenParser::DakenParser(const SourcePathsConfig& paths, ParserRuntime runtime, DiagnosticWriter diagnostics)
    : file_path_(path_from_utf8(text::trim(paths.daken_today_update_xml))),
      file_key_(normalize_path_key(file_path_)),
      runtime_(std::move(runtime)),
      diagnostics_(std::move(diagnostics)) {
  // Everything in the file at the start was played before it. A file that does not exist yet
  // holds no plays; any other file that does not read whole is waited for.
  Attempt first = attempt(false);
  switch (first.kind) {
    case Attempt::Kind::Missing: break;
    case Attempt::Kind::Whole:
      baseline_pending_ = true;
      apply(first.read);
      if (first.settled) last_whole_ = first.stamp;
      last_fingerprint_ = first.fingerprint;
      break;
    case Attempt::Kind::HalfWritten:
    case Attempt::Kind::Failed:
      baseline_pending_ = true;
      note_broken();
      break;
  }
}

DakenParser::Attempt DakenParser::attempt(bool explain) const {
  Attempt a;
  if (!explain && !may_be_whole(file_path_)) {
    a.kind = Attempt::Kind::HalfWritten;
    return a;
  }
  FileSnapshot snapshot = read_file_snapshot(file_path_);
  a.stamp = snapshot.stamp;
  a.settled = snapshot.settled;
  switch (snapshot.state) {
    case FileSnapshot::State::Missing: return a;
    case FileSnapshot::State::Failed:
      a.kind = Attempt::Kind::Failed;
      a.message = std::move(snapshot.error);
      return a;
    case FileSnapshot::State::ChangedWhileRead:
      a.kind = Attempt::Kind::HalfWritten;
      a.message = "inf_daken_counter today_update.xml kept changing while it was read.";
      return a;
    case FileSnapshot::State::Read: break;
  }
  switch (today_update_document_state(snapshot.content)) {
    case DocumentState::Empty:
      a.kind = Attempt::Kind::HalfWritten;
      a.empty = true;
      a.message = "inf_daken_counter today_update.xml is empty.";
      return a;
    case DocumentState::Open:
      // Cut anywhere, even inside a UTF-8 sequence: not looked at further, but for what to say
      // should it stay so.
      a.kind = Attempt::Kind::HalfWritten;
      if (explain) {
        a.message = daken::split_items(snapshot.content)
                        ? "inf_daken_counter today_update.xml ends before its root element is closed."
                        : "inf_daken_counter today_update.xml is missing a closing </item> tag.";
      }
      return a;
    case DocumentState::Closed: break;
  }
  a.kind = Attempt::Kind::Failed;
  if (!text::is_valid_utf8(snapshot.content)) {
    a.message = "Failed to read " + path_text(file_path_) + ": stream did not contain valid UTF-8";
    return a;
  }
  a.fingerprint = content_fingerprint(snapshot.content);
  if (!baseline_pending_ && last_fingerprint_ == a.fingerprint) {
    a.kind = Attempt::Kind::Whole;
    a.already_parsed = true;
    return a;
  }
  auto read = parse_today_update(snapshot.content, &items_);
  if (!read) {
    a.message = read.error();
    return a;
  }
  a.kind = Attempt::Kind::Whole;
  a.read = std::move(read).value();
  return a;
}

void DakenParser::note_broken() {
  const auto now = runtime_.now();
  if (!broken_) broken_ = Broken{now, now, false};
  broken_->last_attempt = now;
}

ParseOutcome DakenParser::take(Attempt a, ParserOutput output) {
  switch (a.kind) {
    case Attempt::Kind::Missing:
      // No file holds no plays; the plays seen so far stay seen.
      broken_.reset();
      return output;
    case Attempt::Kind::Failed:
      // A whole document that is wrong, not one being written: said at once.
      broken_.reset();
      return ParseFailure{std::move(a.message), path_text(file_path_)};
    case Attempt::Kind::HalfWritten:
      // The writer's next write brings another notification; the seen items stay as they are.
      note_broken();
      return IgnoreChange{};
    case Attempt::Kind::Whole: break;
  }
  broken_.reset();
  last_whole_.reset();
  if (a.settled) last_whole_ = a.stamp;
  last_fingerprint_ = a.fingerprint;
  if (!a.already_parsed) output.observations = apply(a.read);
  return output;
}

std::vector<Observation> DakenParser::apply(const TodayUpdateRead& read) {
  for (const std::string& failure : read.skipped) diagnostics_(std::string(kSource) + ": skipped item: " + failure);
  const auto& items = read.items;
  std::unordered_map<std::string_view, std::uint32_t> counts;
  counts.reserve(items.size());
  for (const auto& item : items) ++counts[item.key];

  std::vector<Observation> fresh;
  if (baseline_pending_) {
    baseline_pending_ = false;
  } else {
    auto seen_count = [&](std::string_view key) -> std::uint32_t {
      auto it = seen_.find(std::string(key));
      return it == seen_.end() ? 0 : it->second;
    };
    const bool shares_an_item =
        std::any_of(counts.begin(), counts.end(), [&](const auto& entry) { return seen_count(entry.first) > 0; });
    if (!shares_an_item && items.size() < seen_items_) {
      // A shorter list with none of the known plays: the tool started a new list.
      seen_.clear();
      seen_items_ = 0;
    }
    // The file lists the newest play first, so a key's new occurrences are its topmost ones.
    std::unordered_map<std::string_view, std::uint32_t> new_left;
    for (const auto& [key, count] : counts) {
      const std::uint32_t known = seen_count(key);
      if (count > known) new_left[key] = count - known;
    }
    std::vector<const Observation*> newest_first;
    for (const auto& item : items) {
      auto it = new_left.find(item.key);
      if (it == new_left.end() || it->second == 0) continue;
      --it->second;
      newest_first.push_back(&item.observation);
    }
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) fresh.push_back(**it);
  }
  // Never forgotten while the list goes on: a later read that looks shorter cannot bring a play
  // back as new.
  for (const auto& [key, count] : counts) {
    std::uint32_t& known = seen_[std::string(key)];
    if (count > known) {
      seen_items_ += count - known;
      known = count;
    }
  }
  return fresh;
}

ParseOutcome DakenParser::parse_change(const std::filesystem::path& changed_path) {
  const auto size = changed_file_size(changed_path);
  if (!size) return ParseFailure{size.error()};

  ParserOutput output;
  output.source = SourceType::DakenCounter;
  output.file_size_bytes = size.value();
  if (normalize_path_key(changed_path) != file_key_) {
    output.file_path = path_text(changed_path);
    return output;
  }
  output.file_path = path_text(file_path_);
  // The same version as the last whole read (the tool's writes raise one notification each): no
  // new plays, and no need to read it again. A version read just after it was written is not
  // known by its stamp alone: it is read again, but not parsed again when its content is the same.
  if (!broken_ && last_whole_ && stamp_of(file_path_) == last_whole_) return output;
  return take(attempt(false), std::move(output));
}

ParseOutcome DakenParser::on_idle() {
  if (!broken_) return IgnoreChange{};
  const auto now = runtime_.now();
  if (now - broken_->last_attempt < kDakenRetryWait) return IgnoreChange{};
  Attempt a = attempt(true);
  broken_->last_attempt = now;
  if (a.kind == Attempt::Kind::Missing) {
    // Gone while broken: its next version is read from the start.
    broken_.reset();
    if (baseline_pending_) baseline_pending_ = false;
    return IgnoreChange{};
  }
  if (a.kind != Attempt::Kind::HalfWritten) {
    ParserOutput output;
    output.source = SourceType::DakenCounter;
    output.file_path = path_text(file_path_);
    output.file_size_bytes = a.stamp.size;
    return take(std::move(a), std::move(output));
  }
  if (now - broken_->since < kDakenBrokenBound || broken_->reported) return IgnoreChange{};
  if (baseline_pending_ && a.empty) {
    // Empty since the start and for longer than any write takes: it holds no plays.
    baseline_pending_ = false;
    broken_.reset();
    return IgnoreChange{};
  }
  broken_->reported = true;
  return ParseFailure{std::move(a.message), path_text(file_path_)};
}

}  // namespace corvana_arena_client_lib
