#include "apiclient/data/data_writer.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace zarnokapis_client {
namespace {

std::string ReadWritten(DataReader* reader) {
  std::string out;
  reader->ReadToString(1 << 20, &out);
  return out;
}

TEST(StringDataWriterTest, WritesBeginOnTheirOwnAndReadersViewTheString) {
  std::string target = "old";
  std::unique_ptr<DataWriter> writer(NewStringDataWriter(&target));
  EXPECT_TRUE(writer->Write("hello ").ok());  // begins, which empties the target
  EXPECT_TRUE(writer->Write("world").ok());
  EXPECT_EQ(target, "hello world");
  EXPECT_EQ(writer->size(), 11);
  writer->End();
  std::unique_ptr<DataReader> reader(writer->NewDataReader(nullptr));
  EXPECT_EQ(ReadWritten(reader.get()), "hello world");

  writer->Clear();
  EXPECT_EQ(target, "");
  EXPECT_EQ(writer->size(), 0);
}

TEST(StringDataWriterTest, NegativeWriteIsRefusedWithoutFailingTheWriter) {
  std::unique_ptr<DataWriter> writer(NewStringDataWriter());
  EXPECT_EQ(writer->Write(-1, "x"), absl::InvalidArgumentError("attempted negative write"));
  EXPECT_TRUE(writer->status().ok());
  EXPECT_TRUE(writer->Write("ok").ok());
}

TEST(StringDataWriterTest, CopiesTheRemainingBytesOfAReader) {
  std::string source(10000, 'x');
  source[9999] = 'y';
  std::unique_ptr<DataReader> reader(NewInMemoryDataReader(source.data(), source.size()));
  char skip[3];
  reader->ReadToBuffer(3, skip);
  std::string target;
  std::unique_ptr<DataWriter> writer(NewStringDataWriter(&target));
  EXPECT_TRUE(writer->Write(reader.get(), -1).ok());
  EXPECT_EQ(target, source.substr(3));

  reader->SetOffset(0);
  writer->Clear();
  EXPECT_TRUE(writer->Write(reader.get(), 5).ok());
  EXPECT_EQ(target, "xxxxx");
}

TEST(StringDataWriterTest, ReaderFailureFailsTheWriterAndItsReaders) {
  std::unique_ptr<DataReader> bad(NewInvalidDataReader(absl::DataLossError("torn"), nullptr));
  bad->SetOffset(0);  // re-applies the failure; the reader stays failed
  std::unique_ptr<DataWriter> writer(NewStringDataWriter());
  writer->Begin();
  EXPECT_EQ(writer->Write(bad.get(), -1), absl::DataLossError("torn"));
  EXPECT_EQ(writer->Write("more"), absl::DataLossError("torn"));

  std::unique_ptr<DataReader> reader(writer->NewDataReader(nullptr));
  EXPECT_TRUE(reader->done());
  EXPECT_EQ(reader->status(), absl::DataLossError("torn"));

  writer->Clear();
  EXPECT_TRUE(writer->status().ok());
}

}  // namespace
}  // namespace zarnokapis_client
