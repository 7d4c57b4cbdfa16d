#include "client/common/ombrel/ombrel_impl.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/common/ombrel/ombrel_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Status;
using testing_support::kNotInitializedCheck;
using testing_support::OmbrelImplTest;

// Before start-up has completed, guarded operations answer inside the call, report the failed
// check once per call and reach no component.
TEST_F(OmbrelImplTest, GuardedOperationsAnswerPreconditionFailedBeforeInitialize) {
  Create();
  std::unique_ptr<plenko::ds::ItemQueryResponse> page;
  ombrel_->PagedQuery(plenko::ds::ItemQueryWithOptions(),
                      [&](std::unique_ptr<plenko::ds::ItemQueryResponse> r) { page = std::move(r); });
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->status(), plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(page->item_size(), 0);
  EXPECT_EQ(page->error_message(), "Initialization has not completed.");

  Status account = plenko::ds::UNKNOWN_STATUS;
  ombrel_->GetAccount(plenko::ds::UserAccountRequest(),
                      [&](const plenko::ds::UserAccountResponse& r) { account = r.status(); });
  Status category = plenko::ds::UNKNOWN_STATUS;
  plenko::ds::CategoryMetadataRequest by_stable_id;
  by_stable_id.set_item_stable_id(5);
  ombrel_->GetCategoryMetadata(by_stable_id, [&](const plenko::ds::CategoryMetadataResponse& r) {
    category = r.status();
  });
  EXPECT_EQ(account, plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(category, plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(FailedChecks(kNotInitializedCheck), 3u);
  EXPECT_TRUE(cloud_->call_log().empty());
}

TEST_F(OmbrelImplTest, DefaultsStandInForMissingCachesAndMetrics) {
  params_.metrics_delegate = nullptr;
  Create();
  Status status = plenko::ds::UNKNOWN_STATUS;
  ombrel_->GetAppList(plenko::ds::AppSettingsRequest(),
                      [&](const plenko::ds::AppSettingsResponse& r) { status = r.status(); });
  EXPECT_EQ(status, plenko::ds::PRECONDITION_FAILED);
  StartInitialize();
  CompleteInitTask(plenko::ds::SUCCESS);
  EXPECT_EQ(init_status_, plenko::ds::SUCCESS);
}

TEST_F(OmbrelImplTest, InitializeStartsComponentsInOrderAndReportsFourDurations) {
  Create();
  StartInitialize();
  EXPECT_EQ(init_status_, plenko::ds::UNKNOWN_STATUS);
  // A second start-up while the first waits would replace the engine it waits on.
  Status second = plenko::ds::UNKNOWN_STATUS;
  ombrel_->Initialize(options_, [&](Status s) { second = s; });
  EXPECT_EQ(second, plenko::ds::PRECONDITION_FAILED);

  CompleteInitTask(plenko::ds::SUCCESS);
  EXPECT_EQ(init_status_, plenko::ds::SUCCESS);
  ASSERT_EQ(metrics_->latencies.size(), 1u);
  const InitializeLatencies& latencies = metrics_->latencies[0];
  for (absl::Duration d : {latencies.content_cache, latencies.thumbnail_cache,
                           latencies.local_store, latencies.sync_engine}) {
    EXPECT_NE(d, absl::InfiniteDuration());
  }
  std::vector<std::string> log = cloud_->call_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Initialize");

  ombrel_->Initialize(options_, [&](Status s) { second = s; });
  EXPECT_EQ(second, plenko::ds::PRECONDITION_FAILED);
}

TEST_F(OmbrelImplTest, SharedRootFieldInDefaultFieldsFailsBeforeAnyComponent) {
  options_.add_default_field(plenko::ds::COLOR_RGB);
  Create();
  StartInitialize();
  EXPECT_EQ(init_status_, plenko::ds::INVALID_ARGUMENT);
  EXPECT_TRUE(cloud_->call_log().empty());
  EXPECT_TRUE(factory_.created().empty());
}

// A failed cache stops start-up there; the instance stays unusable but may be started again.
TEST_F(OmbrelImplTest, ThumbnailCacheFailureStopsStartupAndAllowsARetry) {
  params_.content_cache = CreateContentCache(nullptr);
  params_.thumbnail_cache = CreateContentCache(nullptr);
  options_.mutable_content_cache_options()->set_root_directory(dir_.Join("content"));
  options_.mutable_content_cache_options()->set_range_db_base_path(dir_.Join("content-ranges"));
  *options_.mutable_thumbnail_cache_options() = BrokenCacheOptions();
  Create();
  StartInitialize();
  EXPECT_NE(init_status_, plenko::ds::SUCCESS);
  EXPECT_NE(init_status_, plenko::ds::UNKNOWN_STATUS);
  EXPECT_TRUE(cloud_->call_log().empty());
  EXPECT_TRUE(factory_.OfType("InitTask").empty());
  EXPECT_TRUE(metrics_->latencies.empty());
  Status account = plenko::ds::UNKNOWN_STATUS;
  ombrel_->GetAccount(plenko::ds::UserAccountRequest(),
                      [&](const plenko::ds::UserAccountResponse& r) { account = r.status(); });
  EXPECT_EQ(account, plenko::ds::PRECONDITION_FAILED);

  options_.mutable_thumbnail_cache_options()->set_root_directory(dir_.Join("thumbs"));
  options_.mutable_thumbnail_cache_options()->set_range_db_base_path(dir_.Join("thumb-ranges"));
  init_status_ = plenko::ds::UNKNOWN_STATUS;
  StartInitialize();
  CompleteInitTask(plenko::ds::SUCCESS);
  EXPECT_EQ(init_status_, plenko::ds::SUCCESS);
}

TEST_F(OmbrelImplTest, BackfillQueriesAreCheckedAndCombinedWithTheCorpusFilter) {
  plenko::ds::ItemQueryRequest* zero_limit =
      options_.mutable_backfill_options()->add_backfill_queries();
  zero_limit->set_limit(0);
  options_.mutable_corpus_filter()->set_trashed(false);
  Create();
  StartInitialize();
  CompleteInitTask(plenko::ds::SUCCESS);
  EXPECT_EQ(init_status_, plenko::ds::SUCCESS);
  EXPECT_EQ(FailedChecks(1243210336), 1u);
  const plenko::ds::ItemQueryRequest& stored = ombrel_->GetOptions().backfill_options().backfill_queries(0);
  EXPECT_TRUE(stored.has_trashed());
  EXPECT_FALSE(stored.trashed());
}

// The platform reports network changes from its own thread; the library hears them on its own.
TEST_F(OmbrelImplTest, NetworkChangesReachTheLibraryThread) {
  delegate_->online = false;
  InitializeFully();
  ASSERT_EQ(delegate_->listeners.size(), 1u);
  EXPECT_FALSE(ombrel_->network_change_notifier().IsNetworkAvailable());
  std::thread platform_thread([this] { delegate_->listeners[0](true); });
  platform_thread.join();
  EXPECT_FALSE(ombrel_->network_change_notifier().IsNetworkAvailable());
  executor_.RunUntilIdle();
  EXPECT_TRUE(ombrel_->network_change_notifier().IsNetworkAvailable());
  EXPECT_EQ(ombrel_->CallPlatformHook(1, 2, 3), 123);
}

TEST_F(OmbrelImplTest, ShutdownSkipsPendingTasksAndASecondCallOnlyAnswers) {
  InitializeFully();
  bool ran = false;
  ombrel_->executor()->PostTask(OMBREL_FROM_HERE, [&ran] { ran = true; });
  int done = 0;
  ombrel_->Shutdown([&done] { ++done; });
  ombrel_->Shutdown([&done] { ++done; });
  executor_.RunUntilIdle();
  EXPECT_FALSE(ran);
  EXPECT_EQ(done, 2);
  EXPECT_TRUE(ombrel_->IsShutdown());
  EXPECT_EQ(delegate_->shutdown_begins, 1);
  EXPECT_EQ(delegate_->shutdown_ends, 1);
}

class OmbrelAccountTest : public OmbrelImplTest {
 protected:
  void StoreAccount(int64_t age_sec) {
    plenko::ds::Account account;
    account.mutable_user()->set_name("stored");
    account.set_last_updated_sec(executor_.clock()->NowUnixMillis() / 1000 - age_sec);
    Status stored = plenko::ds::UNKNOWN_STATUS;
    params_.local_store->SetAccount(account, [&](Status s) { stored = s; });
    executor_.RunUntilIdle();
    ASSERT_EQ(stored, plenko::ds::SUCCESS);
  }

  plenko::ds::UserAccountResponse GetAccount(bool cached_only = false) {
    plenko::ds::UserAccountRequest request;
    request.set_cached_only(cached_only);
    plenko::ds::UserAccountResponse answer;
    answer.set_status(plenko::ds::UNKNOWN_STATUS);
    ombrel_->GetAccount(request, [&](const plenko::ds::UserAccountResponse& r) { answer = r; });
    executor_.RunUntilIdle();
    return answer;
  }
};

// A stale account the service cannot refresh is answered as stored, and one refresh is scheduled
// however often that happens.
TEST_F(OmbrelAccountTest, StaleAccountAndCloudFailureAnswerTheStoredAccountAndRefreshOnce) {
  options_.set_account_update_sec(60);
  options_.set_account_update_delay_msec(1000);
  InitializeFully();
  StoreAccount(3600);
  cloud_->get_account.SetDefaultStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);

  for (int call = 1; call <= 2; ++call) {
    plenko::ds::UserAccountResponse answer = GetAccount();
    EXPECT_EQ(answer.status(), plenko::ds::SUCCESS);
    EXPECT_EQ(answer.account().user().name(), "stored");
    EXPECT_EQ(cloud_->get_account.call_count(), static_cast<size_t>(call));
  }
  executor_.AdvanceTime(absl::Seconds(1));
  EXPECT_EQ(cloud_->get_account.call_count(), 3u);
  executor_.AdvanceTime(absl::Seconds(10));
  EXPECT_EQ(cloud_->get_account.call_count(), 3u);

  // cached_only never asks the service about a stale account.
  EXPECT_EQ(GetAccount(/*cached_only=*/true).status(), plenko::ds::SUCCESS);
  EXPECT_EQ(cloud_->get_account.call_count(), 3u);
}

TEST_F(OmbrelAccountTest, FreshAccountIsStoredWithItsFetchTime) {
  InitializeFully();
  cloud_->get_account.Push([](const plenko::ds::UserAccountRequest&) {
    plenko::ds::UserAccountResponse response;
    response.set_status(plenko::ds::SUCCESS);
    response.mutable_account()->mutable_user()->set_name("cloud");
    return response;
  });
  plenko::ds::UserAccountResponse answer = GetAccount();
  EXPECT_EQ(answer.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(answer.account().user().name(), "cloud");
  // The default freshness keeps the stored copy from now on.
  answer = GetAccount();
  EXPECT_EQ(answer.account().user().name(), "cloud");
  EXPECT_GT(answer.account().last_updated_sec(), 0);
  EXPECT_EQ(cloud_->get_account.call_count(), 1u);
}

// An item without a cloud id is never asked about with an empty id.
TEST_F(OmbrelAccountTest, CategoryOfAnUnmappedStableIdIsUnavailableWithoutAskingTheService) {
  InitializeFully();
  plenko::ds::CategoryMetadataRequest request;
  request.set_item_stable_id(777);
  Status status = plenko::ds::UNKNOWN_STATUS;
  ombrel_->GetCategoryMetadata(request, [&](const plenko::ds::CategoryMetadataResponse& r) {
    status = r.status();
  });
  executor_.RunUntilIdle();
  EXPECT_EQ(status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(cloud_->get_category_metadata.call_count(), 0u);

  request.set_item_id("cloud-id");
  ombrel_->GetCategoryMetadata(request, [&](const plenko::ds::CategoryMetadataResponse& r) {
    status = r.status();
  });
  executor_.RunUntilIdle();
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  ASSERT_EQ(cloud_->get_category_metadata.call_count(), 1u);
  EXPECT_EQ(cloud_->get_category_metadata.requests()[0].item_stable_id(), 777);
}

TEST_F(OmbrelAccountTest, AccountSettingsCallersJoinOneFetch) {
  InitializeFully();
  cloud_->get_account_settings.Push([](const plenko::ds::ListUserPrefsRequest&) {
    plenko::ds::ListUserPrefsResponse response;
    response.set_status(plenko::ds::SUCCESS);
    response.mutable_user_preferences()->add_pref()->set_value("theme");
    return response;
  });
  std::vector<plenko::ds::ListUserPrefsResponse> answers;
  for (int i = 0; i < 2; ++i) {
    ombrel_->GetAccountSettings(plenko::ds::ListUserPrefsRequest(),
                                [&](const plenko::ds::ListUserPrefsResponse& r) {
                                  answers.push_back(r);
                                });
  }
  executor_.RunUntilIdle();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(cloud_->get_account_settings.call_count(), 1u);
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.status(), plenko::ds::SUCCESS);
    ASSERT_EQ(answer.user_preferences().pref_size(), 1);
    EXPECT_EQ(answer.user_preferences().pref(0).value(), "theme");
  }
}

// Continuations hold the library weakly: answers arriving after it is gone call nobody.
TEST_F(OmbrelAccountTest, AnswersAfterTheLibraryIsGoneAreDropped) {
  InitializeFully();
  cloud_->SetAnswerMode(FakeAnswerMode::kHeld);
  plenko::ds::UserAccountRequest request;
  request.set_skip_localstore(true);
  bool answered = false;
  ombrel_->GetAccount(request, [&](const plenko::ds::UserAccountResponse&) { answered = true; });
  ombrel_->Shutdown(nullptr);
  ombrel_.reset();
  cloud_->DeliverHeld();
  executor_.RunUntilIdle();
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace ombrel
