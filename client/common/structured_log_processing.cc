#include "client/common/structured_log_processing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "absl/time/time.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/base/errno_status.h"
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

// The window of plausible time stamps: 1999-12-25T00:00:00Z to 2099-11-30T00:00:00Z inclusive.
constexpr int64_t kEarliestTimestampUsec = 946080000000000;
constexpr uint64_t kTimestampWindowUsec = 3153600000000001;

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

int32_t ReadLittleEndian32(const char* bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  return static_cast<int32_t>(value);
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

// Copies the open entry's stable id and entry id into a later entry on the same handle that lacks
// them.
void FillFromOpenEntry(const Entry& open, Entry* entry) {
  if (!entry->has_stable_id() && open.has_stable_id()) entry->set_stable_id(open.stable_id());
  if (!entry->has_entry_id() && open.has_entry_id()) entry->set_entry_id(open.entry_id());
}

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

bool CompilePattern(const std::string& pattern, std::optional<std::regex>* out) {
  if (pattern.empty()) return true;
  try {
    out->emplace(pattern, std::regex::ECMAScript | std::regex::icase |
                              std::regex_constants::__polynomial);
    return true;
  } catch (const std::regex_error& error) {
    OMBREL_LOG(ERROR) << "Invalid structured log regex \"" << pattern << "\": " << error.what();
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

void WriteRaw(const std::vector<Entry>& entries, std::ostream* output) {
  google::protobuf::io::OstreamOutputStream stream(output);
  google::protobuf::io::CodedOutputStream coded(&stream);
  for (const auto& entry : entries) {
    coded.WriteVarint64(entry.ByteSizeLong());
    entry.SerializePartialToCodedStream(&coded);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading and merging.

bool IsValidEntry(const StructuredLogEntry& entry) {
  if (!entry.has_type() || !StructuredLogEntry::EntryType_IsValid(entry.type()) ||
      !entry.has_timestamp_usec()) {
    return false;
  }
  const int64_t timestamp = entry.timestamp_usec();
  if (static_cast<uint64_t>(timestamp) - static_cast<uint64_t>(kEarliestTimestampUsec) <
      kTimestampWindowUsec) {
    return true;
  }
  OMBREL_LOG(ERROR) << "Invalid timestamp " << timestamp;
  return false;
}

plenko::ds::Status ProcessStructuredLogs(const std::string& path, const StructuredLogEntrySink& sink) {
  Buffer content;
  const plenko::ds::Status read_status = filesystem::ReadFile(path, &content);
  if (read_status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Unable to read file " << path << " with status " << StatusString(read_status);
    return read_status;
  }
  OMBREL_LOG(INFO) << "Processing " << path;

  const char* bytes = reinterpret_cast<const char*>(content.data());
  const int64_t size = static_cast<int64_t>(content.size());
  int64_t offset = 0;
  std::string pending_error;
  int64_t last_good_timestamp = -1;
  bool report = true;
  while (true) {
    if (!pending_error.empty()) {
      if (report) {
        OMBREL_LOG(ERROR) << "Found invalid entry at offset " << offset << ": " << pending_error;
        Entry marker;
        marker.set_type(Entry::INVALID_ENTRY);
        if (last_good_timestamp > 0) marker.set_timestamp_usec(last_good_timestamp);
        sink(marker);
        report = false;
      }
      ++offset;
    }
    if (offset == size) return plenko::ds::SUCCESS;
    if (offset + 4 > size) {
      OMBREL_LOG(ERROR) << "Not enough room left for message header";
      return plenko::ds::GENERIC_ERROR;
    }
    const int32_t length = ReadLittleEndian32(bytes + offset);
    if (length <= 0) {
      pending_error = absl::StrFormat("Invalid message size: %d", length);
      continue;
    }
    if (offset + 4 + length > size) {
      pending_error = absl::StrFormat("Offset %d + total_size %d > content size %d", offset,
                                      static_cast<int64_t>(length) + 4, size);
      continue;
    }
    Entry entry;
    if (!entry.ParsePartialFromArray(bytes + offset + 4, length)) {
      pending_error = "Parsing failed";
      continue;
    }
    if (!IsValidEntry(entry)) {
      pending_error = absl::StrFormat("Not a valid entry: %s", TextFormat(entry));
      continue;
    }
    pending_error.clear();
    last_good_timestamp = entry.timestamp_usec();
    report = true;
    sink(entry);
    offset += 4 + length;
  }
}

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
  std::vector<Entry> merged;
  for (const char* suffix : kSetSuffixes) {
    ProcessStructuredLogs(path + suffix, [&merged](const Entry& entry) { merged.push_back(entry); });
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const Entry& a, const Entry& b) { return SortKey(a) < SortKey(b); });
  return merged;
}

// ---------------------------------------------------------------------------------------------
// Hydration.

void HydrateStructuredLogEntries(std::vector<StructuredLogEntry>* entries) {
  Users users;
  absl::flat_hash_map<int64_t, std::string> process_names;

  // Pass 1: learn process names and item ids from the whole log.
  UserRecord* user = nullptr;
  for (const Entry& entry : *entries) {
    if (entry.type() == Entry::SESSION_INFO) {
      user = users.ForSession(entry);
      continue;
    }
    if (entry.type() == Entry::DISCOVER_PROCESS) process_names[entry.pid()] = entry.process_name();
    if (user != nullptr) LearnItemIds(entry, user);
  }

  // Pass 2: fill entries from what was learned and from earlier entries.
  user = nullptr;
  absl::flat_hash_map<int64_t, Entry> open_entries;
  absl::flat_hash_map<uint64_t, std::string> urls;
  std::unordered_set<int64_t> open_handles;
  for (Entry& entry : *entries) {
    if (entry.type() == Entry::SESSION_INFO) {
      open_handles.clear();
      user = users.ForSession(entry);
      continue;
    }
    if (entry.has_pid() && !entry.has_process_name()) {
      auto it = process_names.find(entry.pid());
      if (it != process_names.end()) entry.set_process_name(it->second);
    }
    if (entry.handle() > 0) {
      if (entry.type() == Entry::OMBREL_FS_OPEN) {
        open_entries[entry.handle()] = entry;
      } else {
        auto it = open_entries.find(entry.handle());
        if (it != open_entries.end()) {
          FillFromOpenEntry(it->second, &entry);
          if (entry.type() == Entry::OMBREL_FS_CLOSE) open_entries.erase(it);
        }
      }
    }
    if (user != nullptr) {
      FillItemIds(*user, &entry);
      if (entry.has_stable_id()) MaybeHydrateTitle(&user->titles, &entry);
    }
    if (entry.type() == Entry::DISCOVER_URL) {
      urls[entry.hash()] = entry.url();
    } else if ((entry.type() == Entry::BEGIN_HTTP_REQUEST || entry.type() == Entry::END_HTTP_REQUEST) &&
               !entry.has_url()) {
      auto it = urls.find(entry.hash());
      if (it != urls.end()) entry.set_url(it->second);
    }
    if (entry.has_handle() &&
        (entry.type() == Entry::OMBREL_FS_OPEN || entry.type() == Entry::OMBREL_FS_CLOSE)) {
      if (entry.type() == Entry::OMBREL_FS_OPEN) {
        open_handles.insert(entry.handle());
      } else {
        open_handles.erase(entry.handle());
      }
      entry.set_total_open_files(static_cast<int32_t>(open_handles.size()));
    }
  }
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
  std::vector<Entry> entries = ReadStructuredLogSet(path);
  HydrateStructuredLogEntries(&entries);
  OutputStructuredLogs(entries, user_id, output);
}

void OutputStructuredLogs(const std::vector<StructuredLogEntry>& entries,
                          const std::optional<std::string>& user_id, std::ostream* output) {
  Filters filters;
  if (!CompilePattern(absl::GetFlag(FLAGS_structured_log_regex), &filters.include) ||
      !CompilePattern(absl::GetFlag(FLAGS_structured_log_exclude_regex), &filters.exclude)) {
    return;
  }
  if (absl::GetFlag(FLAGS_output_raw_logs)) {
    if (filters.any()) {
      OMBREL_LOG(ERROR) << "Cannot apply regex filter to raw log output.";
      return;
    }
    WriteRaw(entries, output);
    return;
  }
  const bool one_line = absl::GetFlag(FLAGS_one_line);
  for (size_t i = 0; i < entries.size(); ++i) {
    const PrintableStructuredLogEntry printable = MakePrintable(entries[i], user_id);
    const std::string text = TextFormat(printable);
    if (filters.any() && !filters.Keeps(text)) continue;
    if (one_line) {
      if (auto line = OneLine(printable, entries[i])) *output << *line;
    } else {
      *output << Block(i, text);
    }
  }
  output->flush();
}

}  // namespace ombrel
