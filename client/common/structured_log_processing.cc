#include "client/common/structured_log_processing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "absl/time/time.h"
#include "client/base/errno_status.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl.h"
#include "google/protobuf/text_format.h"

ABSL_FLAG(std::string, structured_log_file, "", "Path to structured log file to process");
ABSL_FLAG(std::string, structured_log_output_file, "structured_log.txt", "Path to write output to");
ABSL_FLAG(std::string, structured_log_regex, "",
          "Regex to determine which structured log entries to display");
ABSL_FLAG(std::string, structured_log_exclude_regex, "",
          "Regex to determine which structured log entries not to display");
ABSL_FLAG(bool, print_to_stdout, false, "Whether to write to stdout instead of a file");
ABSL_FLAG(bool, one_line, false, "Whether entries should be printed on a single line");
ABSL_FLAG(bool, output_raw_logs, false,
          "Write the completed entries as length-delimited raw protocol-buffer records, for a "
          "message viewer. Cannot be combined with --structured_log_regex or "
          "--structured_log_exclude_regex.");

namespace ombrel {
namespace {

using Entry = StructuredLogEntry;

// Sets of an account: rotated files oldest first, the current file last.
constexpr const char* kSetSuffixes[] = {"4", "3", "2", "1", ""};

std::string TextFormat(const google::protobuf::Message& message) {
  std::string text;
  google::protobuf::TextFormat::Printer printer;
  printer.PrintToString(message, &text);
  return text;
}

int64_t SortKey(const Entry& entry) {
  return entry.has_start_timestamp_usec() ? entry.start_timestamp_usec() : entry.timestamp_usec();
}

std::string EnumValueName(const google::protobuf::EnumDescriptor* descriptor, int number) {
  const auto* value = descriptor->FindValueByNumber(number);
  return value == nullptr ? std::string() : value->name();
}

std::string StatusNameOf(const Entry& entry) {
  const int64_t code =
      entry.status_code() != 0 ? entry.status_code() : static_cast<int64_t>(entry.status());
  return EnumValueName(plenko::ds::Status_descriptor(), static_cast<int32_t>(code));
}

std::string TypeNameOf(const Entry& entry) {
  return EnumValueName(Entry::EntryType_descriptor(), entry.type());
}

// ---------------------------------------------------------------------------------------------
// Hydration.

struct UserRecord {
  std::unordered_map<int64_t, std::string> item_ids;
  std::unordered_map<int64_t, std::string> titles;
};

class Users {
 public:
  // The record of the session's user, or null for a session without a user e-mail.
  UserRecord* ForSession(const Entry& session) {
    if (!session.has_user_email()) return nullptr;
    return &users_[session.user_email()];
  }

 private:
  std::unordered_map<std::string, UserRecord> users_;
};

void RecordItemId(UserRecord* user, int64_t stable_id, const std::string& item_id) {
  if (item_id.rfind("local-", 0) == 0) return;
  user->item_ids.emplace(stable_id, item_id);
}

void LearnItemIds(const Entry& entry, UserRecord* user) {
  if (entry.has_stable_id() && entry.has_item_id()) {
    RecordItemId(user, entry.stable_id(), entry.item_id());
  }
  if (entry.parent_stable_id_size() == 1 && entry.has_parent_item_id()) {
    RecordItemId(user, entry.parent_stable_id(0), entry.parent_item_id());
  }
  if (entry.has_mutate_item_request()) {
    const auto& request = entry.mutate_item_request();
    if (request.has_stable_id() && request.has_id()) {
      RecordItemId(user, request.stable_id(), request.id());
    }
    if (request.has_stable_id() && request.has_existing_item_id()) {
      RecordItemId(user, request.stable_id(), request.existing_item_id());
    }
  }
}

void FillItemIds(const UserRecord& user, Entry* entry) {
  if (entry->has_stable_id() && !entry->has_item_id()) {
    auto it = user.item_ids.find(entry->stable_id());
    if (it != user.item_ids.end()) entry->set_item_id(it->second);
  }
  if (entry->parent_stable_id_size() == 1 && !entry->has_parent_item_id()) {
    auto it = user.item_ids.find(entry->parent_stable_id(0));
    if (it != user.item_ids.end()) entry->set_parent_item_id(it->second);
  }
}

void SwapTitles(std::unordered_map<int64_t, std::string>* titles, int64_t a, int64_t b) {
  auto first = titles->find(a);
  auto second = titles->find(b);
  if (first != titles->end() && second != titles->end()) {
    std::swap(first->second, second->second);
  } else if (first != titles->end()) {
    std::string title = std::move(first->second);
    titles->erase(first);
    (*titles)[b] = std::move(title);
  } else if (second != titles->end()) {
    std::string title = std::move(second->second);
    titles->erase(second);
    (*titles)[a] = std::move(title);
  }
}

void MaybeHydrateTitle(std::unordered_map<int64_t, std::string>* titles, Entry* entry) {
  const int64_t stable_id = entry->stable_id();
  switch (entry->type()) {
    case Entry::OMBREL_FS_RENAME:
      if (entry->has_title()) {
        (*titles)[stable_id] = entry->title();
      } else {
        OMBREL_LOG(ERROR) << "Missing title field for event: " << TextFormat(*entry);
        titles->erase(stable_id);
      }
      return;
    case Entry::SWAP:
      if (!entry->has_other_stable_id()) {
        OMBREL_LOG(ERROR) << "Missing other stable ID for event: " << TextFormat(*entry);
        return;
      }
      SwapTitles(titles, stable_id, entry->other_stable_id());
      return;
    default:
      break;
  }
  if (entry->has_title()) {
    (*titles)[stable_id] = entry->title();
    return;
  }
  auto it = titles->find(stable_id);
  if (it != titles->end()) entry->set_title(it->second);
}

// What later entries on a handle take from the handle's open entry.
struct OpenEntryIds {
  std::optional<int64_t> stable_id;
  std::optional<int64_t> entry_id;

  explicit OpenEntryIds(const Entry& open) {
    if (open.has_stable_id()) stable_id = open.stable_id();
    if (open.has_entry_id()) entry_id = open.entry_id();
  }

  // Copies the ids into a later entry on the same handle that lacks them.
  void FillInto(Entry* entry) const {
    if (!entry->has_stable_id() && stable_id) entry->set_stable_id(*stable_id);
    if (!entry->has_entry_id() && entry_id) entry->set_entry_id(*entry_id);
  }
};

// Completes the entries of a merged, time-ordered list. Learn must see every entry, in order,
// before Complete sees the first; Complete then takes them in the same order.
class Hydrator {
 public:
  // Pass 1: process names and item ids, from the whole list.
  void Learn(const Entry& entry) {
    if (entry.type() == Entry::SESSION_INFO) {
      learning_user_ = users_.ForSession(entry);
      return;
    }
    if (entry.type() == Entry::DISCOVER_PROCESS) process_names_[entry.pid()] = entry.process_name();
    if (learning_user_ != nullptr) LearnItemIds(entry, learning_user_);
  }

  // Pass 2: fills `entry` from what was learned and from earlier entries.
  void Complete(Entry* entry) {
    if (entry->type() == Entry::SESSION_INFO) {
      open_handles_.clear();
      user_ = users_.ForSession(*entry);
      return;
    }
    FillProcessName(entry);
    FillFromHandle(entry);
    if (user_ != nullptr) {
      FillItemIds(*user_, entry);
      if (entry->has_stable_id()) MaybeHydrateTitle(&user_->titles, entry);
    }
    FillUrl(entry);
    CountOpenFiles(entry);
  }

 private:
  void FillProcessName(Entry* entry) const {
    if (!entry->has_pid() || entry->has_process_name()) return;
    auto it = process_names_.find(entry->pid());
    if (it != process_names_.end()) entry->set_process_name(it->second);
  }

  void FillFromHandle(Entry* entry) {
    if (entry->handle() <= 0) return;
    if (entry->type() == Entry::OMBREL_FS_OPEN) {
      open_entries_.insert_or_assign(entry->handle(), OpenEntryIds(*entry));
      return;
    }
    auto it = open_entries_.find(entry->handle());
    if (it == open_entries_.end()) return;
    it->second.FillInto(entry);
    if (entry->type() == Entry::OMBREL_FS_CLOSE) open_entries_.erase(it);
  }

  void FillUrl(Entry* entry) {
    if (entry->type() == Entry::DISCOVER_URL) {
      urls_[entry->hash()] = entry->url();
    } else if ((entry->type() == Entry::BEGIN_HTTP_REQUEST ||
                entry->type() == Entry::END_HTTP_REQUEST) &&
               !entry->has_url()) {
      auto it = urls_.find(entry->hash());
      if (it != urls_.end()) entry->set_url(it->second);
    }
  }

  void CountOpenFiles(Entry* entry) {
    if (!entry->has_handle()) return;
    if (entry->type() == Entry::OMBREL_FS_OPEN) {
      open_handles_.insert(entry->handle());
    } else if (entry->type() == Entry::OMBREL_FS_CLOSE) {
      open_handles_.erase(entry->handle());
    } else {
      return;
    }
    entry->set_total_open_files(static_cast<int32_t>(open_handles_.size()));
  }

  Users users_;
  absl::flat_hash_map<int64_t, std::string> process_names_;
  UserRecord* learning_user_ = nullptr;

  UserRecord* user_ = nullptr;
  absl::flat_hash_map<int64_t, OpenEntryIds> open_entries_;
  absl::flat_hash_map<uint64_t, std::string> urls_;
  std::unordered_set<int64_t> open_handles_;
};

// ---------------------------------------------------------------------------------------------
// Output.

// An include or exclude filter over an entry's one-line text. Matching ignores case and may hit
// any part of the text. The polynomial engine keeps matching time and stack use linear in the
// text's length (the default back-tracking engine recurses once per character).
struct Filters {
  std::optional<std::regex> include;
  std::optional<std::regex> exclude;

  bool any() const { return include.has_value() || exclude.has_value(); }

  bool Keeps(const std::string& text) const {
    std::string flat = absl::StrReplaceAll(text, {{"\n", " "}});
    if (include && !std::regex_search(flat, *include)) return false;
    if (exclude && std::regex_search(flat, *exclude)) return false;
    return true;
  }
};

// Compiles `pattern` when it is not empty; on failure says why in `error`.
bool CompilePattern(const std::string& pattern, std::optional<std::regex>* out,
                    std::string* error) {
  if (pattern.empty()) return true;
  try {
    out->emplace(pattern, std::regex::ECMAScript | std::regex::icase |
                              std::regex_constants::__polynomial);
    return true;
  } catch (const std::regex_error& regex_error) {
    *error = absl::StrCat("Invalid structured log regex \"", pattern, "\": ", regex_error.what());
    return false;
  }
}

PrintableStructuredLogEntry MakePrintable(const Entry& entry, const std::optional<std::string>& user_id) {
  PrintableStructuredLogEntry printable;
  printable.set_time(absl::FormatTime("%Y-%m-%d %H:%M:%E3SZ", absl::FromUnixMicros(SortKey(entry)),
                                      absl::UTCTimeZone()));
  printable.set_type(TypeNameOf(entry));
  printable.set_status(StatusNameOf(entry));
  if (entry.has_start_timestamp_usec() && entry.has_timestamp_usec()) {
    printable.set_latency_ms(static_cast<double>(entry.timestamp_usec() - entry.start_timestamp_usec()) /
                             1000.0);
  }
  Entry* copy = printable.mutable_entry();
  *copy = entry;
  copy->clear_type();
  copy->clear_timestamp_usec();
  copy->clear_start_timestamp_usec();
  copy->clear_status();
  if (user_id && !user_id->empty()) printable.set_user_id(*user_id);
  return printable;
}

// The one-line summary, or nothing for the types that have none.
std::optional<std::string> OneLine(const PrintableStructuredLogEntry& printable, const Entry& entry) {
  switch (entry.type()) {
    case Entry::DISCOVER_URL:
    case Entry::BEGIN_HTTP_REQUEST:
      return std::nullopt;
    case Entry::END_HTTP_REQUEST:
      return absl::StrFormat("%-29s\t pid=%-6d type=%-24s http_code=%-4d url=%s\n", printable.time(), 0,
                             "END_HTTP_REQUEST", entry.http_code(), entry.url());
    default:
      return absl::StrFormat(
          "%-29s\t pid=%-6d type=%-24s status=%-32s entry_id=%-8d stable_id=%-8d "
          "parent_entry_id=%-8d handle=%-6d size=%-8d mtime=%-12d other_stable_id=%-8d title=%-16s\n",
          printable.time(), entry.pid(), printable.type(), printable.status(), entry.entry_id(),
          entry.stable_id(), entry.parent_entry_id(), entry.handle(), entry.size(), entry.mtime(),
          entry.other_stable_id(), entry.title());
  }
}

// The text block: the position in quotes, the printable entry's fields indented by three spaces.
std::string Block(size_t index, const std::string& text) {
  std::string block = absl::StrCat("\"", index, "\": {\n   ");
  for (size_t i = 0; i < text.size(); ++i) {
    block.push_back(text[i]);
    if (text[i] == '\n' && i + 1 < text.size()) block.append("   ");
  }
  block.append("}\n");
  return block;
}

// Writes completed entries one at a time in the form the flags choose. Problems with the flags
// are logged by Finish, after everything the caller logged meanwhile, and then nothing is written.
class Printer {
 public:
  Printer(const std::optional<std::string>& user_id, std::ostream* output)
      : user_id_(user_id),
        output_(output),
        raw_(absl::GetFlag(FLAGS_output_raw_logs)),
        one_line_(absl::GetFlag(FLAGS_one_line)) {
    if (!CompilePattern(absl::GetFlag(FLAGS_structured_log_regex), &filters_.include, &error_) ||
        !CompilePattern(absl::GetFlag(FLAGS_structured_log_exclude_regex), &filters_.exclude,
                        &error_)) {
      return;
    }
    if (raw_ && filters_.any()) {
      error_ = "Cannot apply regex filter to raw log output.";
      return;
    }
    if (raw_) {
      stream_.emplace(output_);
      coded_.emplace(&*stream_);
    }
  }

  // `index` is the entry's position in the merged list, filtered or not.
  void Print(size_t index, const Entry& entry) {
    if (!error_.empty()) return;
    if (raw_) {
      coded_->WriteVarint64(entry.ByteSizeLong());
      entry.SerializePartialToCodedStream(&*coded_);
      return;
    }
    const PrintableStructuredLogEntry printable = MakePrintable(entry, user_id_);
    const std::string text = TextFormat(printable);
    if (filters_.any() && !filters_.Keeps(text)) return;
    if (!one_line_) {
      *output_ << Block(index, text);
    } else if (auto line = OneLine(printable, entry)) {
      *output_ << *line;
    }
  }

  // Hands everything to the output stream, or logs why nothing was written.
  void Finish() {
    if (!error_.empty()) {
      OMBREL_LOG(ERROR) << error_;
      return;
    }
    if (raw_) {
      coded_.reset();
      stream_.reset();
      return;
    }
    output_->flush();
  }

 private:
  const std::optional<std::string> user_id_;
  std::ostream* const output_;
  const bool raw_;
  const bool one_line_;
  Filters filters_;
  std::string error_;
  std::optional<google::protobuf::io::OstreamOutputStream> stream_;
  std::optional<google::protobuf::io::CodedOutputStream> coded_;
};

// ---------------------------------------------------------------------------------------------
// Reading a set.

// An account's set as the processor keeps it: the files' bytes as read, and for each accepted entry
// where it lies and how it sorts, in 16 bytes. Entries are decoded again each time they are
// needed; a full message per entry would take tens of times the size of the files.
class RecordSet {
 public:
  // Reads the five files of the set whose current file is `path` and orders their entries.
  explicit RecordSet(const std::string& path) {
    for (const char* suffix : kSetSuffixes) Add(path + suffix);
    // Equal keys keep reading order (file, then offset), as a stable sort would keep them, without
    // the stable sort's buffer of another copy of the list.
    std::sort(refs_.begin(), refs_.end(), [](const Ref& a, const Ref& b) {
      return std::tie(a.key, a.file, a.begin) < std::tie(b.key, b.file, b.begin);
    });
  }

  size_t size() const { return refs_.size(); }

  // Decodes the `index`th entry in merged order into `entry`.
  void Decode(size_t index, Entry* entry) const {
    const Ref& ref = refs_[index];
    if (ref.length == 0) {
      // A marker: its type, and the time stamp it sorts by when it has one.
      entry->Clear();
      entry->set_type(Entry::INVALID_ENTRY);
      if (ref.key != 0) entry->set_timestamp_usec(ref.key);
      return;
    }
    if (!entry->ParsePartialFromArray(files_[ref.file].data() + ref.begin,
                                      static_cast<int>(ref.length))) {
      OMBREL_LOG(ERROR) << "A structured log entry that was read no longer decodes";
      std::abort();
    }
  }

 private:
  // An entry: a payload, or a marker (length 0, where its stretch begins). Offsets and lengths fit:
  // no file is larger than kMaxStructuredLogFileBytes.
  struct Ref {
    int64_t key;
    uint32_t begin;
    uint32_t length : 28;
    uint32_t file : 4;
  };
  static_assert(kMaxStructuredLogFileBytes < (int64_t{1} << 28));

  void Add(const std::string& path) {
    std::string content;
    if (ReadStructuredLogFile(path, &content) != plenko::ds::SUCCESS) return;
    const uint32_t file = static_cast<uint32_t>(files_.size());
    ScanStructuredLogRecords(
        content,
        [&](const Entry& entry, std::string_view payload) {
          refs_.push_back({SortKey(entry), static_cast<uint32_t>(payload.data() - content.data()),
                           static_cast<uint32_t>(payload.size()), file});
        },
        nullptr);
    files_.push_back(std::move(content));
  }

  std::vector<std::string> files_;
  // A deque grows without copying: no moment holds the list twice.
  std::deque<Ref> refs_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading, merging and completing.

std::optional<std::string> ParseUserIdFromFileName(const std::string& path) {
  static const std::regex kPattern("^structured_log_([0-9]{2,})$", std::regex::ECMAScript);
  const std::string name = filesystem::BaseName(path);
  std::smatch match;
  if (!std::regex_search(name, match, kPattern)) return std::nullopt;
  std::string user_id = match[1].str();
  OMBREL_LOG(INFO) << "We have a match! User id: " << user_id;
  return user_id;
}

std::vector<StructuredLogEntry> ReadStructuredLogSet(const std::string& path) {
  const RecordSet set(path);
  std::vector<Entry> merged(set.size());
  for (size_t i = 0; i < merged.size(); ++i) set.Decode(i, &merged[i]);
  return merged;
}

void HydrateStructuredLogEntries(std::vector<StructuredLogEntry>* entries) {
  Hydrator hydrator;
  for (const Entry& entry : *entries) hydrator.Learn(entry);
  for (Entry& entry : *entries) hydrator.Complete(&entry);
}

// ---------------------------------------------------------------------------------------------
// Processor.

int StructuredLogProcessorMain(const std::string& directory, std::ostream* output) {
  std::unique_ptr<std::ofstream> output_file;
  if (output == nullptr) {
    if (absl::GetFlag(FLAGS_print_to_stdout)) {
      output = &std::cout;
    } else {
      const std::string name = absl::GetFlag(FLAGS_structured_log_output_file);
      output_file = std::make_unique<std::ofstream>(name, std::ios::binary | std::ios::trunc);
      if (!output_file->is_open()) {
        OMBREL_LOG(ERROR) << "Unable to open output file " << name;
        return 1;
      }
      output = output_file.get();
    }
  }

  const std::string given_file = absl::GetFlag(FLAGS_structured_log_file);
  if (!given_file.empty()) {
    CollateStructuredLogs(given_file, output);
    return 0;
  }
  std::string path;
  if (FindMostRecentStructuredLogFile(directory, &path) != plenko::ds::SUCCESS) return 1;
  OMBREL_LOG(INFO) << "Found structured log file: " << path;
  CollateStructuredLogs(path, output);
  return 0;
}

plenko::ds::Status FindMostRecentStructuredLogFile(const std::string& directory, std::string* path) {
  std::vector<filesystem::FileMetadata> listing;
  const plenko::ds::Status status = filesystem::ListDirMetadata(directory, &listing, false);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "ReadDir failed: " << StatusString(status) << ", when reading: " << directory;
    return status;
  }
  static const std::regex kName("^structured_log[_0-9]*$", std::regex::ECMAScript);
  const filesystem::FileMetadata* newest = nullptr;
  for (const auto& metadata : listing) {
    OMBREL_LOG(INFO) << "path: " << metadata.path;
    OMBREL_LOG(INFO) << "mtime: " << absl::FormatTime(metadata.modification_time, absl::LocalTimeZone());
  }
  for (const auto& metadata : listing) {
    if (!std::regex_search(filesystem::BaseName(metadata.path), kName)) continue;
    if (newest == nullptr || metadata.modification_time > newest->modification_time) newest = &metadata;
  }
  if (newest == nullptr) {
    OMBREL_LOG(ERROR) << "Structured log file not found!";
    return plenko::ds::UNAVAILABLE_RESOURCE;
  }
  *path = newest->path;
  return plenko::ds::SUCCESS;
}

void CollateStructuredLogs(const std::string& path, std::ostream* output) {
  const std::optional<std::string> user_id = ParseUserIdFromFileName(path);
  const RecordSet set(path);
  // One entry at a time, decoded afresh for each pass: only the set's bytes stay in memory.
  Entry entry;
  Hydrator hydrator;
  for (size_t i = 0; i < set.size(); ++i) {
    set.Decode(i, &entry);
    hydrator.Learn(entry);
  }
  Printer printer(user_id, output);
  for (size_t i = 0; i < set.size(); ++i) {
    set.Decode(i, &entry);
    hydrator.Complete(&entry);
    printer.Print(i, entry);
  }
  printer.Finish();
}

void OutputStructuredLogs(const std::vector<StructuredLogEntry>& entries,
                          const std::optional<std::string>& user_id, std::ostream* output) {
  Printer printer(user_id, output);
  for (size_t i = 0; i < entries.size(); ++i) printer.Print(i, entries[i]);
  printer.Finish();
}

}  // namespace ombrel
