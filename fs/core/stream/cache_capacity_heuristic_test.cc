#include "fs/core/stream/cache_capacity_heuristic.h"

#include <vector>

#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

TEST(VoidHeuristicTest, ReportsCapacityZeroOnceAtInit) {
  VoidHeuristic heuristic;
  std::vector<int64_t> reported;
  Heuristic::Params params;
  params.max_capacity_kbytes = 1048576;
  params.on_capacity = [&reported](int64_t bytes) { reported.push_back(bytes); };
  heuristic.Init(std::move(params));
  heuristic.DidInitialDiskScan();
  EXPECT_EQ(reported, std::vector<int64_t>{0});
  int64_t capacity = -1;
  EXPECT_EQ(heuristic.GetCapacity(&capacity), plenko::ds::SUCCESS);
  EXPECT_EQ(capacity, 0);
}

}  // namespace
}  // namespace ombrel::fs
