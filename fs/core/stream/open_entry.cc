// The table of open handles.

#include "fs/core/stream/open_entry.h"

#include <utility>

#include "client/base/logging.h"

namespace ombrel::fs {

OpenEntryTable::~OpenEntryTable() {
  if (counts_.empty()) return;
  OMBREL_LOG(ERROR) << counts_.size() << " entries have open handles";
}

int64_t OpenEntryTable::Add(EntryId entry, std::shared_ptr<ContentContext> context) {
  const int64_t handle = (*id_counter_)++;
  AddWithHandle(handle, entry, std::move(context));
  return handle;
}

void OpenEntryTable::AddWithHandle(int64_t handle, EntryId entry,
                                   std::shared_ptr<ContentContext> context) {
  // Counting a row that was not stored would leave the entry counted as open for good.
  if (!handles_.try_emplace(handle, OpenEntry{entry, std::move(context)}).second) return;
  ++counts_[entry];
}

std::shared_ptr<ContentContext> OpenEntryTable::Remove(int64_t handle) {
  auto row = handles_.find(handle);
  if (row == handles_.end()) return nullptr;
  const EntryId entry = row->second.entry_id;
  std::shared_ptr<ContentContext> context = std::move(row->second.context);
  handles_.erase(row);
  auto count = counts_.find(entry);
  if (--count->second == 0) counts_.erase(count);
  return context;
}

EntryId OpenEntryTable::GetEntryId(int64_t handle) const {
  auto row = handles_.find(handle);
  return row == handles_.end() ? EntryId() : row->second.entry_id;
}

std::shared_ptr<ContentContext> OpenEntryTable::GetContentContext(int64_t handle) const {
  auto row = handles_.find(handle);
  return row == handles_.end() ? nullptr : row->second.context;
}

std::vector<int64_t> OpenEntryTable::GetHandlesForEntry(EntryId entry) const {
  std::vector<int64_t> handles;
  for (const auto& [handle, row] : handles_) {
    if (row.entry_id == entry) handles.push_back(handle);
  }
  return handles;
}

std::vector<int64_t> OpenEntryTable::GetHandlesForContentContext(
    const ContentContext* context) const {
  std::vector<int64_t> handles;
  for (const auto& [handle, row] : handles_) {
    if (row.context.get() == context) handles.push_back(handle);
  }
  return handles;
}

}  // namespace ombrel::fs
