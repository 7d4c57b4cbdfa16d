// The store object's construction and its entry for the cloud-store assembly.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

class CountingClientFactory : public HttpClientFactory {
 public:
  std::unique_ptr<CurlApi> Create() override {
    ++created;
    return nullptr;
  }
  int created = 0;
};

class StoreObjectTest : public testing::Test {
 protected:
  std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> MakeStore() {
    PlenkoV2CloudStoreNoCombraImpl::Params params;
    params.options = &options_;
    params.client_factory = &factory_;
    return std::make_shared<PlenkoV2CloudStoreNoCombraImpl>(std::move(params));
  }

  PlenkoApiOptions options_;
  CountingClientFactory factory_;
};

TEST_F(StoreObjectTest, AsksTheFactoryForOneClient) {
  auto store = MakeStore();
  EXPECT_EQ(factory_.created, 1);
}

TEST_F(StoreObjectTest, AssemblyEntryCreatesTheDirectJsonStore) {
  std::shared_ptr<PlenkoV2CloudStoreNoCombra> store =
      CreatePlenkoV2CloudStoreNoCombra(&options_, &factory_, nullptr, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<PlenkoV2CloudStoreNoCombraImpl>(store), nullptr);
  EXPECT_EQ(factory_.created, 1);
}

}  // namespace
}  // namespace ombrel
