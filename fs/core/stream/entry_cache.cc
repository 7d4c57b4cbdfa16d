// Entry records and the entry cache.

#include "fs/core/stream/entry_cache.h"

#include <utility>

namespace ombrel::fs {

Entry::Entry(StableId stable_id, std::string name, StableId shared_plenko_stable_id,
             std::vector<EntryId> parents, int64_t version, EntryMetadata metadata, bool shared)
    : metadata(std::move(metadata)),
      stable_id(stable_id),
      shared_plenko_stable_id(shared_plenko_stable_id),
      name(std::move(name)),
      parents(std::move(parents)),
      version(version),
      shared(shared) {}

std::unique_ptr<Entry> CloneEntryRecord(const Entry& entry) { return entry.Clone(); }

void CopyEntryRecordBody(Entry* entry, const EntryMetadata& metadata) {
  const EntryId id = entry->metadata.id;
  entry->metadata = metadata;
  entry->metadata.id = id;
}

}  // namespace ombrel::fs
