#include "fs/core/stream/notification.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

// Names the operation each notice reached, with what it carried.
class RecordingVisitor : public NotificationVisitor {
 public:
  void Visit(const LegacyNotification& n) override {
    seen.push_back("legacy " + std::to_string(n.type()) + " " + std::to_string(n.detail1()) +
                   " " + std::to_string(n.detail2()) + " " + n.text());
  }
  void Visit(const DatabaseFullErrorNotification&) override { seen.push_back("database full"); }
  void Visit(const CantUploadStorageFullNotification& n) override {
    seen.push_back("storage full " + std::string(n.shared() ? "shared " : "own ") + n.path());
  }
  void Visit(const DownloadQuotaNotification&) override { seen.push_back("download quota"); }

  std::vector<std::string> seen;
};

TEST(NotificationTest, EachClassReachesItsOwnVisitorOperation) {
  std::vector<std::unique_ptr<Notification>> notices;
  notices.push_back(std::make_unique<LegacyNotification>(
      notifications::CANT_DELETE_TP, 1, 0, "Team"));
  notices.push_back(std::make_unique<DatabaseFullErrorNotification>());
  notices.push_back(std::make_unique<CantUploadStorageFullNotification>(true, "/v/a.txt"));
  notices.push_back(std::make_unique<DownloadQuotaNotification>());
  RecordingVisitor visitor;
  for (const auto& notice : notices) notice->Accept(visitor);
  EXPECT_EQ(visitor.seen,
            (std::vector<std::string>{"legacy 20 1 0 Team", "database full",
                                      "storage full shared /v/a.txt", "download quota"}));
}

}  // namespace
}  // namespace ombrel::fs
