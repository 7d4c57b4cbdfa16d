#include "client/sync/sync_engine_task_factory_impl.h"

#include <memory>
#include <string>

#include "client/sync/content_rw_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using testing_support::ContentRwFixture;

class SyncEngineTaskFactoryImplTest : public ContentRwFixture {
 protected:
  SyncEngineTask::Result Write(int32_t mode, int64_t offset, const std::string& text) {
    ombrel::Buffer data;
    data.Append(text.data(), text.size());
    std::unique_ptr<SyncEngineTask> task = factory_.CreateWriteContentTask(
        SyncEngineTask::TypeId("WriteContentTask"), context_, mode, offset, std::move(data),
        &task_context_);
    return RunTask(task.get());
  }

  SyncEngineTaskFactoryImpl factory_{RealClock()};
};

// The content tasks the factory makes work on one another's state: a buffered write is seen by a
// read made by the factory, and a truncation cuts what the read returns.
TEST_F(SyncEngineTaskFactoryImplTest, ContentTasksWriteTruncateAndReadBack) {
  OpenFile();
  ASSERT_EQ(Write(WRITE, 0, "hello world").status, plenko::ds::SUCCESS);
  ASSERT_EQ(Write(TRUNCATE, 5, "").status, plenko::ds::SUCCESS);

  std::unique_ptr<SyncEngineTask> read = factory_.CreateReadContentTask(
      SyncEngineTask::TypeId("ReadContentTask"), SyncEngineTask::TypeId("FetchContentTask"),
      context_, 0, 100, &task_context_);
  SyncEngineTask::Result result = RunTask(read.get());

  ASSERT_EQ(result.status, plenko::ds::SUCCESS);
  EXPECT_EQ(result.data.AsStringView(), "hello");
  EXPECT_EQ(Queued().size(), 1u);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
