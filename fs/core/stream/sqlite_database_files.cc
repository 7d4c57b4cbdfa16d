#include "fs/core/stream/sqlite_database_files.h"

#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel::fs {
namespace {

constexpr const char* kSqliteCompanionSuffixes[] = {"", "-wal", "-shm", "-journal"};

void AppendWithCompanions(const std::string& path, std::vector<std::string>* files) {
  for (const char* suffix : kSqliteCompanionSuffixes) files->push_back(path + suffix);
}

}  // namespace

std::vector<std::string> SqliteDatabaseFiles(const std::string& path) {
  std::vector<std::string> files;
  AppendWithCompanions(path, &files);
  AppendWithCompanions(path + "_local_counter", &files);
  files.push_back(path + "_is_corrupted");
  return files;
}

void DeleteSqliteDatabaseFiles(const std::string& path) {
  for (const std::string& file : SqliteDatabaseFiles(path)) {
    if (!filesystem::PathExists(file, false)) continue;
    const plenko::ds::Status status = filesystem::DeleteFile(file);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Could not delete " << file << ": Status::"
                        << plenko::ds::Status_Name(status);
    }
  }
}

}  // namespace ombrel::fs
